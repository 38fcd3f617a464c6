// A host driving window surfaces of the library on the simulated platform,
// as the host EGL library does: the driver record filled through the
// library's entry point, a window and a surface on it, and the host's steps
// of a frame (ask for the back buffer, render it on the GPU, swap).
//
// It reaches the library through the record's slots alone and sees only what
// the host sees (the platform's records, the surface as an opaque handle),
// so a program that links the library and one that loads it at run time
// drive it the same way. What a test needs to look at inside the library's
// records is the test's own (tests/support).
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

// The library's entry point: the linked eglSubDriverMain, or the one looked
// up in a library loaded at run time.
using EntryPoint = EGLBoolean (*)(EglSubDriver* driver);

// Fills the host record as the host does and runs `entry` on it; true when
// it returned EGL_TRUE.
bool startDriver(EglSubDriver& driver, EntryPoint entry);

// The memory the GPU renders a frame into, as GetBackBuffer returned it.
struct RenderTarget {
    void* hostptr = nullptr;
    uint32_t gpuaddr = 0;
    uint32_t size = 0;
};

// The rows of a render target, as the host makes them out: the back buffer's
// (GetRenderBufferANDROID), or, when GetBackBuffer handed out memory other
// than that buffer's, the library's RGBA shadow buffer, rows of the width
// rounded up to 32 pixels. The picture is the back buffer's size either way.
struct TargetLayout {
    int width = 0;
    int height = 0;
    int format = 0;  // of the rows rendered
    uint32_t bytesPerPixel = 0;
    uint32_t strideBytes = 0;
    bool shadowed = false;  // converted into the back buffer when posted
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

    // Makes the window after destroying any earlier surface; the earlier
    // window goes once the new one stands.
    sim::NativeWindow& createWindow(const sim::WindowOptions& options = {});
    // A surface on the window createWindow made, after destroying any
    // earlier surface; null when the creation failed.
    WindowSurface* createSurfaceOnWindow(DriverConfig config = defaultConfig());
    // Both: the window, then a surface on it (null when the creation failed;
    // the window stays).
    WindowSurface* createSurface(const sim::WindowOptions& options = {}, DriverConfig config = defaultConfig());
    // DestroySurface's result; EGL_TRUE when there is no surface.
    EGLBoolean destroySurface();
    // The surface, then the window.
    void destroy();

    // GetBackBuffer. The buffer id alternates with every swap, as a host
    // with two shadow slots does, unless one is given.
    bool getBackBuffer(RenderTarget& target, EGLint bufferId = -1);
    // The rows of a target that getBackBuffer returned; false when the
    // surface holds no back buffer.
    bool layoutOf(const RenderTarget& target, TargetLayout& layout);
    // The GPU fills `rect` of a target that getBackBuffer returned with the
    // pattern of `seed`: the render buffer's rows, or the shadow buffer's of
    // a shadow-buffered surface. Returns the job's timestamp; 0 when the
    // surface holds no back buffer.
    uint32_t render(const RenderTarget& target, uint32_t seed, CopybitRect rect);
    uint32_t renderWhole(const RenderTarget& target, uint32_t seed);
    // The same, asking for the back buffer first; 0 when none could be had.
    uint32_t render(uint32_t seed, CopybitRect rect);
    uint32_t renderWhole(uint32_t seed);

    // SetSwapRectangleANDROID for the coming swap, the region kept.
    EGLBoolean setSwapRectangle(EGLint left, EGLint top, EGLint width, EGLint height);
    EGLBoolean setSwapInterval(EGLint interval);
    // GetTransformHint's transform; 0 when the slot refused.
    EGLint transformHint();
    // SwapBuffers with the GPU's frame wait for `timestamp`.
    EGLBoolean swap(uint32_t timestamp);
    // With a frame wait of the caller's own in place of the GPU's.
    EGLBoolean swap(uint32_t timestamp, EglWaitFunc wait, void* waitState, uint32_t waitId = 0);

    WindowSurface* surface() const { return surface_; }
    sim::NativeWindow& window() { return *window_; }

protected:
    std::unique_ptr<sim::NativeWindow> window_;
    WindowSurface* surface_ = nullptr;
    unsigned swaps_ = 0;

private:
    EglSubDriver& record_;  // a fixture has the record under its own name
};

// A host for a whole run outside a test: a driver record started through
// `entry` on a platform whose accounting was `before`, and one surface host
// on it. finish() destroys what the host made and audits the platform since.
class Host {
public:
    Host(const sim::AccountingSnapshot& before, EntryPoint entry);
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
