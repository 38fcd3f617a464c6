// A host driving window surfaces of the library on the simulated platform,
// as the host EGL library does: the driver record filled through the
// library's entry point, a window and a surface on it, and the host's steps
// of a frame (ask for the back buffer, render it on the GPU, swap).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/copybit.h"
#include "platform/host.h"
#include "sim/accounting.h"
#include "sim/window.h"

namespace harness {

// Fills the host record as the host does and runs the library's entry point
// on it; true when the entry point returned EGL_TRUE.
bool startDriver(EglSubDriver& driver);

// The memory the GPU renders a frame into, as GetBackBuffer returned it.
struct RenderTarget {
    void* hostptr = nullptr;
    uint32_t gpuaddr = 0;
    uint32_t size = 0;
};

// One window surface at a time on a driver record that the entry point
// filled. A test fixture may derive from it and reach its state.
class SurfaceHost {
public:
    explicit SurfaceHost(EglSubDriver& driver) : record_(driver) {}
    // Destroys the surface, then the window.
    ~SurfaceHost();
    SurfaceHost(const SurfaceHost&) = delete;
    SurfaceHost& operator=(const SurfaceHost&) = delete;

    // An RGBA 8888 window config, as the host lists it.
    static DriverConfig defaultConfig();

    // Makes the window (after destroying any earlier surface; the earlier
    // window goes once the new one stands) and a surface on it; null when
    // the creation failed (the window stays).
    WindowSurface* createSurface(const sim::WindowOptions& options = {}, DriverConfig config = defaultConfig());
    // DestroySurface's result; EGL_TRUE when there is no surface.
    EGLBoolean destroySurface();
    // The surface, then the window.
    void destroy();

    // GetBackBuffer. The buffer id alternates with every swap, as a host
    // with two shadow slots does, unless one is given.
    bool getBackBuffer(RenderTarget& target, EGLint bufferId = -1);
    // The GPU fills `rect` of a target that getBackBuffer returned with the
    // pattern of `seed`: the render buffer's rows, or the shadow buffer's of
    // a shadow-buffered surface. Returns the job's timestamp.
    uint32_t render(const RenderTarget& target, uint32_t seed, CopybitRect rect);
    uint32_t renderWhole(const RenderTarget& target, uint32_t seed);
    // The same, asking for the back buffer first; 0 when none could be had.
    uint32_t render(uint32_t seed, CopybitRect rect);
    uint32_t renderWhole(uint32_t seed);
    // SwapBuffers with the GPU's frame wait for `timestamp`.
    EGLBoolean swap(uint32_t timestamp);
    // With a frame wait of the caller's own in place of the GPU's.
    EGLBoolean swap(uint32_t timestamp, EglWaitFunc wait, void* waitState);

    WindowSurface* surface() const { return surface_; }
    sim::NativeWindow& window() { return *window_; }

protected:
    std::unique_ptr<sim::NativeWindow> window_;
    WindowSurface* surface_ = nullptr;
    unsigned swaps_ = 0;

private:
    EglSubDriver& record_;  // a fixture has the record under its own name
};

// A host for a whole run outside a test: a driver record started on a
// platform whose accounting was `before`, and one surface host on it.
// finish() destroys what the host made and audits the platform since.
class Host {
public:
    explicit Host(const sim::AccountingSnapshot& before);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // False when the entry point failed.
    bool started() const { return started_; }
    SurfaceHost& surfaces() { return surfaces_; }
    EglSubDriver& driver() { return driver_; }

    // The surface and window destroyed (the last frame is still posted),
    // the GPU finished, the platform's findings since `before`. Once: later
    // calls find nothing.
    std::vector<std::string> finish();

private:
    sim::AccountingSnapshot before_;
    EglSubDriver driver_{};
    SurfaceHost surfaces_{driver_};
    bool started_ = false;
    bool finished_ = false;
};

}  // namespace harness
