// The render target of each frame: the back buffer locked for writing and
// mapped into the GPU, or the shadow buffer of a recordable surface.
#include <optional>

#include "platform/genlock.h"
#include "platform/gsl.h"
#include "platform/hal.h"
#include "services/buffer_description.h"
#include "services/error_word.h"
#include "services/logging.h"
#include "services/trace.h"
#include "shadow/shadow_copy.h"
#include "shadow/shadow_window.h"
#include "surface/surface_internal.h"
#include "surface/surface_operations.h"
#include "surface/surface_validation.h"
#include "updater/frame_release.h"
#include "updater/updater_state.h"

namespace {

// The memory kind the GPU maps a back buffer as; none for memory it cannot map.
std::optional<uint32_t> MemoryKind(uint32_t flags) {
    // The tests run in order and the first match wins, so a handle carrying both the ION and the
    // ASHMEM bit is mapped as ION.
    if ((flags & GRALLOC_FLAG_ION) != 0) return GSL_MEMORY_KIND_ION;
    if ((flags & GRALLOC_FLAG_ASHMEM) != 0) return GSL_MEMORY_KIND_ASHMEM;
    if ((flags & (GRALLOC_FLAG_DEVICE_MEMORY | GRALLOC_FLAG_OTHER_MEMORY)) != 0) return GSL_MEMORY_KIND_DEVICE;
    return std::nullopt;
}

// The rows the GPU renders into: stride pixels of the format's size each. A
// format without a size here is taken at one byte a pixel, the least any
// format has.
uint64_t RenderedBytes(const eglsub::BufferDescription& buffer) {
    uint64_t bytesPerPixel = 1;
    switch (buffer.format) {
        case hal::PIXEL_FORMAT_RGBA_8888:
        case hal::PIXEL_FORMAT_RGBX_8888:
        case hal::PIXEL_FORMAT_BGRA_8888: bytesPerPixel = 4; break;
        case hal::PIXEL_FORMAT_RGB_565: bytesPerPixel = 2; break;
        default: break;
    }
    // The operands are widened to 64 bits before they are multiplied, so a large buffer cannot
    // wrap the product. A stride of 1024 in RGBA_8888 with 600 rows gives 1024 * 4 * 600 = 2457600
    // bytes. The stride is used and not the width, since the padding at the end of a row is part
    // of the memory.
    return static_cast<uint64_t>(buffer.stride) * bytesPerPixel * static_cast<uint64_t>(buffer.height);
}

// The host's three output pointers, bundled for the two target functions. GetBackBuffer rejects
// null pointers before it builds one, so the users of this type write through them without a
// check.
struct RenderTarget {
    void** hostptr;
    uint32_t* gpuaddr;
    uint32_t* size;

    // Can be const because it changes what the pointers refer to and not the pointers themselves.
    void clear() const {
        *hostptr = nullptr;
        *gpuaddr = 0;
        *size = 0;
    }
};

// Fills the target from the shadow buffer, taking one from the shadow window if this frame has
// none yet. The back buffer must already be dequeued, since its width and height size the shadow
// buffer.
[[nodiscard]] bool ShadowTarget(WindowSurface* surface, EGLint bufferId, const RenderTarget& target) {
    ShadowWindow* shadowWindow = surface->shadowWindow;
    // The frame is converted into the back buffer in the encoder's layout.
    if (!eglsub::BufferFits("GetBackBuffer", eglsub::LOG_ERROR, surface->backBuffer, eglsub::EncoderLayoutBytes))
        return false;
    // The shadow buffer stays in the surface until SwapBuffers hands it on. A second call in the
    // same frame therefore gets the same buffer, and bufferId has a say only in the call that
    // dequeues it.
    if (surface->shadowBuffer == nullptr)
        shadowWindow->dequeue_buffer(shadowWindow, bufferId, surface->backBuffer->width, surface->backBuffer->height,
                                     &surface->shadowBuffer);
    ShadowBuffer* shadow = surface->shadowBuffer;
    // Success is judged by the pointer the dequeue left behind, which also covers a buffer kept
    // from an earlier call.
    if (shadow == nullptr) {
        EGLSUB_LOG_AS("GetBackBuffer", eglsub::LOG_ERROR, "global_shadow_buffer is NULL");
        return false;
    }
    *target.hostptr = shadow->hostptr;
    *target.gpuaddr = shadow->gpuaddr;
    *target.size = static_cast<uint32_t>(shadow->size);
    return true;
}

// Fills the target from the back buffer itself and maps it into the GPU on first use. On failure
// the outputs may already hold values; GetBackBuffer clears them.
[[nodiscard]] bool MappedTarget(WindowSurface* surface, const RenderTarget& target) {
    ANativeWindowBuffer* buffer = surface->backBuffer;
    // The size check comes before the handle is read or the buffer is made known to the updater,
    // so a buffer too small for the rendered rows goes no further.
    if (!eglsub::BufferFits("GetBackBuffer", eglsub::LOG_ERROR, buffer, RenderedBytes)) return false;
    GrallocBufferHandle* handle = buffer->handle;
    updater_add_active_buffer(surface->updater, buffer);
    *target.gpuaddr = handle->gpuaddr;
    *target.size = handle->size;
    *target.hostptr = handle->base;
    // The base address is required even for a buffer that already has a GPU address, as the host
    // is given both.
    if (handle->base == nullptr) {
        EGLSUB_LOG_AS("GetBackBuffer", eglsub::LOG_ERROR, "handle base address is NULL");
        return false;
    }
    // A gpuaddr of 0 in the handle stands for "not mapped yet". The mapping belongs to the buffer
    // and not to the frame, so a buffer that comes round again from the window returns here.
    if (handle->gpuaddr != 0) return true;  // mapped in an earlier call
    const std::optional<uint32_t> kind = MemoryKind(handle->flags);
    if (!kind) {
        EGLSUB_LOG_AS("GetBackBuffer", eglsub::LOG_ERROR, "invalid memory type for fd=%d offs=%u, flags=%x", handle->fd,
                      handle->offset, handle->flags);
        return false;
    }
    // The new address goes straight into the host's output and is copied to the handle only after
    // success. A failed mapping so leaves the handle at 0, and the next call tries again.
    if (gsl_memory_map_fd_pure(handle->fd, handle->base, handle->size, handle->offset, *kind, target.gpuaddr) != 0) {
        EGLSUB_LOG_AS("GetBackBuffer", eglsub::LOG_ERROR, "failed to map the memory for fd=%d offs=%u", handle->fd,
                      handle->offset);
        return false;
    }
    handle->gpuaddr = *target.gpuaddr;
    return true;
}

}  // namespace

// Works in three steps: make sure a back buffer is held, lock it once for the frame, then fill the
// outputs from the shadow or the mapped buffer. Calling it again before the swap skips the first
// two steps and yields the same buffer.
EGLBoolean GetBackBuffer(EglSubDriver* driver, WindowSurface* surface, EGLint bufferId, void** hostptr,
                         uint32_t* gpuaddr, uint32_t* size) {
    eglsub::SetError(driver, EGL_SUCCESS);
    EGLSUB_TRACE("surface: %p, bufid: %d", static_cast<void*>(surface), bufferId);
    if (hostptr == nullptr || gpuaddr == nullptr || size == nullptr) {
        EGLSUB_LOG(eglsub::LOG_ERROR, "invalid input parameters");
        return EGL_FALSE;
    }
    const RenderTarget target{hostptr, gpuaddr, size};
    // Cleared before the first step that can fail, so the early returns below leave null and zeros
    // and not the values of an earlier frame.
    target.clear();
    if (!eglsub::DequeueBuffer(surface)) return EGL_FALSE;

    ANativeWindow* window = surface->window;
    GrallocBufferHandle* handle = surface->backBuffer->handle;
    // The flag spans the calls of one frame: set here after both locks, reset by SwapBuffers when
    // the lock passes to the updater. Without it a second call in the frame would lock the same
    // buffer twice.
    if (surface->backBufferLocked == 0) {
        window->lockBuffer(window, surface->backBuffer);
        if (genlock_lock_buffer(handle, GENLOCK_WRITE_LOCK, GENLOCK_TIMEOUT_MS) != 0) {
            EGLSUB_LOG(eglsub::LOG_ERROR, "genlock_lock_buffer GENLOCK_WRITE_LOCK failed");
            return EGL_FALSE;
        }
        surface->backBufferLocked = 1;
    }

    // The presence of a shadow window, settled when the surface was created, picks the path for
    // the surface's whole life.
    const bool ready =
        surface->shadowWindow != nullptr ? ShadowTarget(surface, bufferId, target) : MappedTarget(surface, target);
    if (ready) {
        EGLSUB_TRACE("Return: %s", BoolToStr(EGL_TRUE));
        return EGL_TRUE;
    }
    // The buffer stays dequeued; the next call starts again at the lock.
    static_cast<void>(eglsub::UnlockBuffer(surface->backBuffer, "GetBackBuffer"));
    surface->backBufferLocked = 0;
    // MappedTarget stores size and base address before its later checks, so a failure there would
    // otherwise leave a half-filled target with the host.
    target.clear();
    EGLSUB_TRACE("Return: %s", BoolToStr(EGL_FALSE));
    return EGL_FALSE;
}

// Reports the buffer already held and does not dequeue one. After a swap whose dequeue failed it
// returns null until another call obtains a buffer.
ANativeWindowBuffer* GetRenderBufferANDROID(EglSubDriver* driver, WindowSurface* surface) {
    EGLSUB_TRACE("surface: %p", static_cast<void*>(surface));
    ANativeWindowBuffer* buffer =
        eglsub::ShapeOf(surface) != eglsub::SurfaceShape::Missing ? surface->backBuffer : nullptr;
    eglsub::SetError(driver, buffer != nullptr ? EGL_SUCCESS : EGL_BAD_SURFACE);
    EGLSUB_TRACE("native_buffer=%p", static_cast<void*>(buffer));
    return buffer;
}
