// A host driving one window surface of the library on the simulated
// platform, as the host EGL library does: the platform reset, the driver
// record filled by the library's entry point, a window and a surface on it,
// and the host's steps of a frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"
#include "sim/accounting.h"
#include "sim/window.h"

namespace bench {

// The memory the GPU renders a frame into, as GetBackBuffer returned it.
struct RenderTarget {
    void* hostptr = nullptr;
    uint32_t gpuaddr = 0;
    uint32_t size = 0;
};

// Resets the platform for a fresh run: host thread state with the transform
// hint enabled on every thread (as a host shows it), and the call log off, so
// that recording every call does not weigh on the figures (calls are still
// counted). Returns the accounting to audit against.
sim::AccountingSnapshot ResetPlatformForRun();

// Findings of the platform's audit since `before`: leaked resources and
// broken platform contracts. Empty when all is well.
std::vector<std::string> AuditPlatform(const sim::AccountingSnapshot& before);

class SurfaceHost {
public:
    explicit SurfaceHost(const sim::WindowOptions& options);
    ~SurfaceHost();
    SurfaceHost(const SurfaceHost&) = delete;
    SurfaceHost& operator=(const SurfaceHost&) = delete;

    // False when the entry point or the surface creation failed.
    bool ready() const { return surface_ != nullptr; }

    bool getBackBuffer(RenderTarget& target);
    // The GPU fills the whole back buffer; returns the job's timestamp.
    uint32_t render(const RenderTarget& target);
    // SwapBuffers with the GPU's frame wait for `timestamp`.
    bool swap(uint32_t timestamp);

    sim::NativeWindow& window() { return *window_; }

    // Destroys the surface (the last frame is still posted), lets the GPU
    // finish and audits the platform. Returns the findings.
    std::vector<std::string> finish();

private:
    sim::AccountingSnapshot before_{};
    EglSubDriver driver_{};
    std::unique_ptr<sim::NativeWindow> window_;
    WindowSurface* surface_ = nullptr;
};

}  // namespace bench
