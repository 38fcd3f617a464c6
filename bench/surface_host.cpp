/*
 * Drives one window surface through the function pointers of a driver record. The constructor
 * resets the platform, fills the record, then creates the window and its surface. A frame goes
 * getBackBuffer, render, swap, with the timestamp from render passed to swap.
 */
#include "bench/surface_host.h"

#include "sim/gpu.h"
#include "sim/host.h"
#include "sim/platform.h"
#include "sim/service.h"

namespace bench {

sim::AccountingSnapshot ResetPlatformForRun() {
    sim::resetPlatform();
    sim::setThreadState(sim::ThreadStateMode::HintEnabled);
    sim::setDefaultThreadState(sim::ThreadStateMode::HintEnabled);
    sim::setCallLogging(false);
    return sim::accountingSnapshot();
}

std::vector<std::string> AuditPlatform(const sim::AccountingSnapshot& before) {
    sim::gpu::drain();
    return sim::auditSince(before);
}

SurfaceHost::SurfaceHost(const sim::WindowOptions& options) : before_(ResetPlatformForRun()) {
    sim::initHostRecord(driver_);
    // Returning here leaves window_ and surface_ null, so ready() is false and finish() reports no
    // findings.
    if (eglSubDriverMain(&driver_) != EGL_TRUE) return;
    window_ = std::make_unique<sim::NativeWindow>(options);
    DriverConfig config = sim::makeConfig(8, 8, 8, 8, 0x30C3, 32);
    WindowSurface* surface = nullptr;
    if (driver_.CreateWindowSurface(&driver_, &config, window_->window(), 0, &surface) == EGL_TRUE)
        surface_ = surface;
}

SurfaceHost::~SurfaceHost() { finish(); }

bool SurfaceHost::getBackBuffer(RenderTarget& target) {
    return driver_.GetBackBuffer(&driver_, surface_, 0, &target.hostptr, &target.gpuaddr, &target.size) == EGL_TRUE;
}

uint32_t SurfaceHost::render(const RenderTarget& target) {
    const ANativeWindowBuffer* buffer = driver_.GetRenderBufferANDROID(&driver_, surface_);
    // The stride counts pixels: 1280 of them make a pitch of 2560 bytes in format 4, 5120
    // otherwise.
    const uint32_t bytesPerPixel = buffer->format == 4 ? 2 : 4;  // RGB 565 or a 32-bit format
    return sim::gpu::submitFill(target.gpuaddr, static_cast<uint32_t>(buffer->stride) * bytesPerPixel, bytesPerPixel,
                                CopybitRect{0, 0, buffer->width, buffer->height}, 1);
}

bool SurfaceHost::swap(uint32_t timestamp) {
    return driver_.SwapBuffers(&driver_, surface_, 0, sim::gpu::waitFunc, nullptr, 0, timestamp) == EGL_TRUE;
}

std::vector<std::string> SurfaceHost::finish() {
    if (surface_ != nullptr) {
        // Must precede the window's release, since destroying the surface still posts the last
        // frame to it.
        driver_.DestroySurface(&driver_, surface_);
        surface_ = nullptr;
    }
    // A null window_ also marks a finished run, so the destructor's call after an explicit
    // finish() does not audit again.
    if (window_ == nullptr) return {};
    window_.reset();
    return AuditPlatform(before_);
}

}  // namespace bench
