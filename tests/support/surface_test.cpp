#include "support/surface_test.h"

#include "sim/gpu.h"
#include "sim/host.h"
#include "shadow/shadow_window.h"
#include "surface/window_surface.h"

void SurfaceTest::TearDown() {
    destroySurface();
    window_.reset();
    DriverTest::TearDown();
}

DriverConfig SurfaceTest::defaultConfig() { return sim::makeConfig(8, 8, 8, 8, 0x30C3, 32); }

WindowSurface* SurfaceTest::createSurface(const sim::WindowOptions& options, DriverConfig config) {
    destroySurface();
    swaps_ = 0;
    window_ = std::make_unique<sim::NativeWindow>(options);
    WindowSurface* surface = nullptr;
    if (driver_.CreateWindowSurface(&driver_, &config, window_->window(), 0, &surface) != EGL_TRUE) return nullptr;
    surface_ = surface;
    return surface;
}

void SurfaceTest::destroySurface() {
    if (surface_ == nullptr) return;
    EXPECT_EQ(driver_.DestroySurface(&driver_, surface_), EGL_TRUE);
    surface_ = nullptr;
}

bool SurfaceTest::getBackBuffer(BackBuffer& target, EGLint bufferId) {
    if (bufferId < 0) bufferId = static_cast<EGLint>(swaps_ % 2);
    return driver_.GetBackBuffer(&driver_, surface_, bufferId, &target.hostptr, &target.gpuaddr, &target.size) ==
           EGL_TRUE;
}

uint32_t SurfaceTest::render(uint32_t seed, CopybitRect rect) {
    BackBuffer target;
    if (!getBackBuffer(target)) return 0;
    // A shadow-buffered surface renders into its RGBA shadow buffer's rows.
    if (const ShadowBuffer* shadow = surface_->shadowBuffer)
        return sim::gpu::submitFill(target.gpuaddr, static_cast<uint32_t>(shadow->stride), 4, rect, seed);
    const ANativeWindowBuffer* buffer = driver_.GetRenderBufferANDROID(&driver_, surface_);
    const uint32_t bytesPerPixel = buffer->format == 4 ? 2 : 4;
    return sim::gpu::submitFill(target.gpuaddr, static_cast<uint32_t>(buffer->stride) * bytesPerPixel,
                                bytesPerPixel, rect, seed);
}

uint32_t SurfaceTest::renderWhole(uint32_t seed) {
    const ANativeWindowBuffer* buffer = surface_ != nullptr ? surface_->backBuffer : nullptr;
    if (buffer == nullptr) {
        BackBuffer target;
        if (!getBackBuffer(target)) return 0;
        buffer = surface_->backBuffer;
    }
    return render(seed, CopybitRect{0, 0, buffer->width, buffer->height});
}

EGLBoolean SurfaceTest::swap(uint32_t timestamp) { return swap(timestamp, sim::gpu::waitFunc, nullptr); }

EGLBoolean SurfaceTest::swap(uint32_t timestamp, EglWaitFunc wait, void* waitState) {
    ++swaps_;
    return driver_.SwapBuffers(&driver_, surface_, 0, wait, waitState, 0, timestamp);
}
