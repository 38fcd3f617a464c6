/*
 * Drives a driver record's slots through the life of one window surface: startDriver fills the
 * record, createSurface puts a surface on a simulated window, and each frame asks for the back
 * buffer, has the GPU fill it and swaps with the fill's timestamp. The fill needs the row layout,
 * which layoutOf works out by comparing the target's address with the render buffer's mapping.
 * Host wraps one record and one SurfaceHost for a run, and tears both surface and window down
 * before the audit.
 */
#include "harness/surface_host.h"

#include "harness/platform_run.h"
#include "platform/gralloc.h"
#include "platform/hal.h"
#include "sim/gpu.h"
#include "sim/host.h"

namespace harness {

bool startDriver(EglSubDriver& driver, EntryPoint entry) {
    sim::initHostRecord(driver);
    // The record is initialised even when entry is null, which counts as a failed start.
    return entry != nullptr && entry(&driver) == EGL_TRUE;
}

SurfaceHost::~SurfaceHost() { destroy(); }

DriverConfig SurfaceHost::defaultConfig() { return sim::makeConfig(8, 8, 8, 8, 0x30C3, 32); }

sim::NativeWindow& SurfaceHost::createWindow(const sim::WindowOptions& options) {
    // The old surface was created on the window that the assignment below frees, so it has to go
    // first.
    destroySurface();
    window_ = std::make_unique<sim::NativeWindow>(options);
    return *window_;
}

WindowSurface* SurfaceHost::createSurfaceOnWindow(DriverConfig config) {
    destroySurface();
    // Each surface starts its buffer ids again at 0.
    swaps_ = 0;
    WindowSurface* surface = nullptr;
    // Needs an earlier createWindow, as window_ is dereferenced unchecked. On failure surface_
    // stays null from the destroySurface above.
    if (record_.CreateWindowSurface(&record_, &config, window_->window(), 0, &surface) != EGL_TRUE) return nullptr;
    surface_ = surface;
    return surface;
}

WindowSurface* SurfaceHost::createSurface(const sim::WindowOptions& options, DriverConfig config) {
    createWindow(options);
    return createSurfaceOnWindow(config);
}

EGLBoolean SurfaceHost::destroySurface() {
    if (surface_ == nullptr) return EGL_TRUE;
    const EGLBoolean result = record_.DestroySurface(&record_, surface_);
    // Cleared even when the slot failed, so the same handle is never passed to DestroySurface
    // twice.
    surface_ = nullptr;
    return result;
}

void SurfaceHost::destroy() {
    destroySurface();
    window_.reset();
}

bool SurfaceHost::getBackBuffer(RenderTarget& target, EGLint bufferId) {
    // Id 0 before the first swap, 1 after it, then 0 again; repeated calls within a frame ask for
    // the same id.
    if (bufferId < 0) bufferId = static_cast<EGLint>(swaps_ % 2);
    return record_.GetBackBuffer(&record_, surface_, bufferId, &target.hostptr, &target.gpuaddr, &target.size) ==
           EGL_TRUE;
}

namespace {

// As the GPU writes them: RGB 565 in two bytes, every other format in four.
uint32_t BytesPerPixel(int format) { return format == hal::PIXEL_FORMAT_RGB_565 ? 2 : 4; }

// The library's shadow buffers: RGBA rows of the width rounded up to 32.
constexpr uint32_t kShadowBytesPerPixel = 4;
uint32_t ShadowStrideBytes(int width) {
    // A width of 33 gives 64 pixels, so 256 bytes; a width of 32 stays 32, so 128 bytes.
    return kShadowBytesPerPixel * ((static_cast<uint32_t>(width) + 31) & ~uint32_t{31});
}

}  // namespace

bool SurfaceHost::layoutOf(const RenderTarget& target, TargetLayout& layout) {
    const ANativeWindowBuffer* buffer = record_.GetRenderBufferANDROID(&record_, surface_);
    if (buffer == nullptr) return false;
    layout.width = buffer->width;
    layout.height = buffer->height;
    // GetBackBuffer hands out the back buffer's own mapping unless the
    // surface renders through a shadow buffer.
    layout.shadowed = buffer->handle == nullptr || target.hostptr != buffer->handle->base;
    if (layout.shadowed) {
        layout.format = hal::PIXEL_FORMAT_RGBA_8888;
        layout.bytesPerPixel = kShadowBytesPerPixel;
        layout.strideBytes = ShadowStrideBytes(buffer->width);
    } else {
        layout.format = buffer->format;
        layout.bytesPerPixel = BytesPerPixel(buffer->format);
        // The buffer's stride counts pixels: 64 of them in RGB 565 make 128 bytes.
        layout.strideBytes = static_cast<uint32_t>(buffer->stride) * layout.bytesPerPixel;
    }
    return true;
}

uint32_t SurfaceHost::render(const RenderTarget& target, uint32_t seed, CopybitRect rect) {
    TargetLayout layout;
    if (!layoutOf(target, layout)) return 0;
    return sim::gpu::submitFill(target.gpuaddr, layout.strideBytes, layout.bytesPerPixel, rect, seed);
}

uint32_t SurfaceHost::renderWhole(const RenderTarget& target, uint32_t seed) {
    TargetLayout layout;
    if (!layoutOf(target, layout)) return 0;
    return sim::gpu::submitFill(target.gpuaddr, layout.strideBytes, layout.bytesPerPixel,
                                CopybitRect{0, 0, layout.width, layout.height}, seed);
}

uint32_t SurfaceHost::render(uint32_t seed, CopybitRect rect) {
    RenderTarget target;
    if (!getBackBuffer(target)) return 0;
    return render(target, seed, rect);
}

uint32_t SurfaceHost::renderWhole(uint32_t seed) {
    RenderTarget target;
    if (!getBackBuffer(target)) return 0;
    return renderWhole(target, seed);
}

EGLBoolean SurfaceHost::setSwapRectangle(EGLint left, EGLint top, EGLint width, EGLint height) {
    return record_.SetSwapRectangleANDROID(&record_, surface_, left, top, width, height, 1);
}

EGLBoolean SurfaceHost::setSwapInterval(EGLint interval) {
    return record_.SetSwapInterval(&record_, surface_, interval);
}

EGLint SurfaceHost::transformHint() {
    EGLint transform = 0;
    if (record_.GetTransformHint(&record_, surface_, &transform, nullptr) != EGL_TRUE) return 0;
    return transform;
}

EGLBoolean SurfaceHost::swap(uint32_t timestamp) { return swap(timestamp, sim::gpu::waitFunc, nullptr); }

EGLBoolean SurfaceHost::swap(uint32_t timestamp, EglWaitFunc wait, void* waitState, uint32_t waitId) {
    // Counted before the call and whatever it returns, so a failed swap also moves on to the other
    // buffer id.
    ++swaps_;
    return record_.SwapBuffers(&record_, surface_, 0, wait, waitState, waitId, timestamp);
}

Host::Host(const sim::AccountingSnapshot& before, EntryPoint entry) : before_(before) {
    started_ = startDriver(driver_, entry);
}

// Findings are dropped here; a caller who wants them calls finish() first.
Host::~Host() { finish(); }

std::vector<std::string> Host::finish() {
    if (finished_) return {};
    // Set before the work, so the destructor does nothing after an explicit finish().
    finished_ = true;
    // Must precede the audit, which would otherwise find the surface's and window's resources
    // still held. After a failed start there is no surface, so no slot is called.
    surfaces_.destroy();
    return auditPlatform(before_);
}

}  // namespace harness
