/*
 * Plays the host's side of the driver record: makes a window and a surface, asks for a back
 * buffer, submits GPU fills at the address it got, and swaps. The swap counter picks the next
 * buffer id, and the timestamp a fill returns is what the caller passes on to the swap. Host adds
 * a started record and an audit that runs once.
 */
#include "harness/surface_host.h"

#include "harness/platform_run.h"
#include "shadow/shadow_window.h"
#include "sim/gpu.h"
#include "sim/host.h"
#include "surface/window_surface.h"

namespace harness {

bool startDriver(EglSubDriver& driver) {
    sim::initHostRecord(driver);
    return eglSubDriverMain(&driver) == EGL_TRUE;
}

SurfaceHost::~SurfaceHost() { destroy(); }

DriverConfig SurfaceHost::defaultConfig() { return sim::makeConfig(8, 8, 8, 8, 0x30C3, 32); }

WindowSurface* SurfaceHost::createSurface(const sim::WindowOptions& options, DriverConfig config) {
    destroySurface();
    swaps_ = 0;
    window_ = std::make_unique<sim::NativeWindow>(options);
    WindowSurface* surface = nullptr;
    // On failure surface_ is still null from destroySurface above, so a later destroy touches the
    // window alone.
    if (record_.CreateWindowSurface(&record_, &config, window_->window(), 0, &surface) != EGL_TRUE) return nullptr;
    surface_ = surface;
    return surface;
}

EGLBoolean SurfaceHost::destroySurface() {
    if (surface_ == nullptr) return EGL_TRUE;
    const EGLBoolean result = record_.DestroySurface(&record_, surface_);
    // Forgotten even when DestroySurface fails, so the same record is not handed to it twice.
    surface_ = nullptr;
    return result;
}

void SurfaceHost::destroy() {
    destroySurface();
    window_.reset();
}

bool SurfaceHost::getBackBuffer(RenderTarget& target, EGLint bufferId) {
    // After 0, 1 and 2 swaps the id is 0, 1 and 0 again.
    if (bufferId < 0) bufferId = static_cast<EGLint>(swaps_ % 2);
    return record_.GetBackBuffer(&record_, surface_, bufferId, &target.hostptr, &target.gpuaddr, &target.size) ==
           EGL_TRUE;
}

namespace {

// The GPU's fill of the rows of a buffer.
uint32_t fillBuffer(const RenderTarget& target, const ANativeWindowBuffer& buffer, uint32_t seed, CopybitRect rect) {
    // The stride counts pixels and the fill wants bytes: a stride of 48 becomes 96 for RGB 565 and
    // 192 for a 32-bit format.
    const uint32_t bytesPerPixel = buffer.format == 4 ? 2 : 4;  // RGB 565 or a 32-bit format
    return sim::gpu::submitFill(target.gpuaddr, static_cast<uint32_t>(buffer.stride) * bytesPerPixel, bytesPerPixel,
                                rect, seed);
}

}  // namespace

uint32_t SurfaceHost::render(const RenderTarget& target, uint32_t seed, CopybitRect rect) {
    // A shadow-buffered surface renders into its RGBA shadow buffer's rows.
    if (const ShadowBuffer* shadow = surface_->shadowBuffer)
        return sim::gpu::submitFill(target.gpuaddr, static_cast<uint32_t>(shadow->stride), 4, rect, seed);
    return fillBuffer(target, *record_.GetRenderBufferANDROID(&record_, surface_), seed, rect);
}

uint32_t SurfaceHost::renderWhole(const RenderTarget& target, uint32_t seed) {
    if (surface_->shadowBuffer != nullptr) {
        // The size comes from the window's buffer, while render takes the address and row pitch of
        // the shadow.
        const ANativeWindowBuffer* buffer = surface_->backBuffer;
        return render(target, seed, CopybitRect{0, 0, buffer->width, buffer->height});
    }
    const ANativeWindowBuffer* buffer = record_.GetRenderBufferANDROID(&record_, surface_);
    return fillBuffer(target, *buffer, seed, CopybitRect{0, 0, buffer->width, buffer->height});
}

uint32_t SurfaceHost::render(uint32_t seed, CopybitRect rect) {
    RenderTarget target;
    if (!getBackBuffer(target)) return 0;
    return render(target, seed, rect);
}

uint32_t SurfaceHost::renderWhole(uint32_t seed) {
    // The size of the back buffer the render gets: the one the surface
    // holds, or the one an earlier GetBackBuffer brings when it holds none.
    const ANativeWindowBuffer* buffer = surface_ != nullptr ? surface_->backBuffer : nullptr;
    if (buffer == nullptr) {
        RenderTarget target;
        if (!getBackBuffer(target)) return 0;
        buffer = surface_->backBuffer;
    }
    // This asks for the back buffer again, with the same id, since no swap came between.
    return render(seed, CopybitRect{0, 0, buffer->width, buffer->height});
}

EGLBoolean SurfaceHost::swap(uint32_t timestamp) { return swap(timestamp, sim::gpu::waitFunc, nullptr); }

EGLBoolean SurfaceHost::swap(uint32_t timestamp, EglWaitFunc wait, void* waitState) {
    // Counted whatever SwapBuffers returns, so a failed swap also moves the id on.
    ++swaps_;
    return record_.SwapBuffers(&record_, surface_, 0, wait, waitState, 0, timestamp);
}

Host::Host(const sim::AccountingSnapshot& before) : before_(before) { started_ = startDriver(driver_); }

Host::~Host() { finish(); }

std::vector<std::string> Host::finish() {
    if (finished_) return {};
    // Set before the work, so the destructor does nothing after an explicit call.
    finished_ = true;
    surfaces_.destroy();
    return auditPlatform(before_);
}

}  // namespace harness
