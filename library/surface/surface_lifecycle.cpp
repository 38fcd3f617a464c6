// Creation and destruction of window surfaces.
#include <cstring>

#include "core/scoped.h"
#include "platform/gralloc.h"
#include "platform/hal.h"
#include "services/error_word.h"
#include "services/exported_data.h"
#include "services/logging.h"
#include "services/recordable.h"
#include "services/trace.h"
#include "shadow/shadow_window.h"
#include "surface/stereoscopic_probe.h"
#include "surface/surface_internal.h"
#include "surface/surface_operations.h"
#include "surface/surface_validation.h"
#include "updater/frame_release.h"
#include "updater/updater_state.h"

namespace {

constexpr int kSurfaceUsage = hal::GRALLOC_USAGE_HW_RENDER | hal::GRALLOC_USAGE_SW_READ_OFTEN;

// Balances the reference CreateWindowSurface takes, when creation stops before the surface owns
// it.
void DropWindowReference(ANativeWindow* window) { window->common.decRef(&window->common); }

// Frees the record alone. During creation the window reference, shadow window and updater have
// scoped owners of their own, so nothing is released twice.
void FreeSurfaceRecord(WindowSurface* surface) {
    surface->magic = nullptr;
    os_free(surface);
}

// Gives an unposted back buffer back to the window.
void ReturnBackBuffer(WindowSurface* surface) {
    ANativeWindow* window = surface->window;
    ANativeWindowBuffer* buffer = surface->backBuffer;
    // The flag is 1 only if GetBackBuffer locked the buffer in this frame. A buffer that
    // SwapBuffers dequeued ahead and nobody asked for is not locked, so there is nothing to
    // unlock.
    if (surface->backBufferLocked == 1 && eglsub::UnlockBuffer(buffer, "DestroySurface")) surface->backBufferLocked = 0;
    eglsub::GiveBackUnposted(window, buffer);
    // The surface's reference goes last, because the buffer must stay alive while it is unlocked
    // and given back.
    buffer->common.decRef(&buffer->common);
    surface->backBuffer = nullptr;
}

}  // namespace

namespace eglsub {

// A window that keeps at least 1 buffer undequeued gets a count of 3, one that keeps 2 gets 4.
// Used at creation and again after each successful interval change.
void SetBufferCount(ANativeWindow* window) {
    int minUndequeued = 0;
    int count =
        window->query(window, hal::NATIVE_WINDOW_MIN_UNDEQUEUED_BUFFERS, &minUndequeued) == 0 ? minUndequeued + 2 : 3;
    window->perform(window, hal::NATIVE_WINDOW_SET_BUFFER_COUNT, count);
}

}  // namespace eglsub

// Each resource sits in a scoped owner until nothing can fail any more. An early return undoes
// them in reverse order of declaration: updater, shadow window, record, window reference. The
// window so outlives the updater that was created on it.
EGLBoolean CreateWindowSurface(EglSubDriver* driver, DriverConfig* config, ANativeWindow* window, uintptr_t /*ignored*/,
                               WindowSurface** surfaceOut) {
    eglsub::SetError(driver, EGL_SUCCESS);
    EGLSUB_TRACE("Enter driver: %p, config: %p, configID: %d, window: %p", static_cast<void*>(driver),
                 static_cast<void*>(config), config != nullptr ? config->configID : 0, static_cast<void*>(window));
    // Nothing may be touched through a record that is not a window.
    if (config == nullptr || surfaceOut == nullptr || window == nullptr ||
        window->common.magic != hal::ANDROID_NATIVE_WINDOW_MAGIC) {
        EGLSUB_LOG(eglsub::LOG_ERROR, "invalid config: %p, window: %p or output: %p", static_cast<void*>(config),
                   static_cast<void*>(window), static_cast<void*>(surfaceOut));
        return EGL_FALSE;
    }

    // Taken before the window is used any further, and owned from the next line on, so every
    // failure below drops it again.
    window->common.incRef(&window->common);
    auto windowReference = eglsub::MakeScoped(window, DropWindowReference);
    auto record =
        eglsub::MakeScoped(static_cast<WindowSurface*>(os_calloc(1, sizeof(WindowSurface))), FreeSurfaceRecord);
    if (!record) {
        eglsub::SetError(driver, EGL_BAD_ALLOC);
        EGLSUB_LOG(eglsub::LOG_ERROR, "Failed to allocate native window surface.");
        return EGL_FALSE;
    }
    WindowSurface* surface = record.get();
    surface->magic = ANDROID_SURFACE_MAGICID;
    surface->surfaceType = WINDOW_SURFACE_TYPE;
    // The record keeps a copy of the config's bytes and not the host's pointer.
    std::memcpy(&surface->config, config, sizeof(DriverConfig));
    // The record comes zeroed from os_calloc, so buffers start as null and the lock flag as 0;
    // only fields with another start value are set. Equal intervals mean that the first swap
    // leaves the window's interval alone unless a different one was wished for in between.
    surface->swapInterval = 1;
    surface->desiredSwapInterval = 1;

    if (eglsub::StereoscopicRunning())
        window->perform(window, hal::NATIVE_WINDOW_SET_STEREOSCOPIC, hal::STEREOSCOPIC_MODE_ARGUMENT);
    // Count and usage are set before the first dequeue at the end of this function, so that the
    // first buffer already follows them.
    eglsub::SetBufferCount(window);
    window->perform(window, hal::NATIVE_WINDOW_SET_USAGE, kSurfaceUsage);

    auto shadowWindow =
        eglsub::MakeScoped(static_cast<ShadowWindow*>(nullptr), [](ShadowWindow* shadow) { shadow->destroy(shadow); });
    // Otherwise the owner stays empty and surface->shadowWindow null, which makes GetBackBuffer
    // map the back buffer itself.
    if (eglsub::RecordableThroughRecord(driver) == 0 && config->recordable != 0) {
        EGLSUB_TRACE("ShadowBuffering surface: %p", static_cast<void*>(surface));
        shadowWindow.reset(ShadowWindowCreate(2, hal::PIXEL_FORMAT_RGBA_8888));
        if (!shadowWindow) {
            EGLSUB_TRACE("Creating ShadowWindow failed");
            eglsub::SetError(driver, EGL_BAD_ALLOC);
            return EGL_FALSE;
        }
    }

    auto updater = eglsub::MakeScoped(updater_create_surface_state(window), updater_destroy_surface_state);
    if (!updater) {
        eglsub::SetError(driver, EGL_BAD_ALLOC);
        EGLSUB_LOG(eglsub::LOG_ERROR, "No updater state.");
        return EGL_FALSE;
    }

    const hw_module_t* gralloc = nullptr;
    // Only the presence of the module matters here; the pointer is not kept.
    if (hw_get_module("gralloc", &gralloc) != 0) {
        EGLSUB_LOG(eglsub::LOG_ERROR, "hw_get_module failed");
        eglsub::SetError(driver, EGL_BAD_ALLOC);
        return EGL_FALSE;
    }

    // Nothing fails from here on: the surface owns all it took, and
    // DestroySurface gives it back.
    surface->window = windowReference.release();
    surface->shadowWindow = shadowWindow.release();
    surface->updater = updater.release();

    // Dequeues the first back buffer; a failure there does not fail creation.
    EGLint width = 0;
    EGLint height = 0;
    // Called for the dequeue it triggers; the size is dropped. It has to follow the assignments
    // above, because DequeueBuffer refuses a surface without a window and hands the updater on to
    // release a posted lock.
    GetSurfaceSize(driver, surface, &width, &height, nullptr, nullptr);
    *surfaceOut = record.release();
    EGLSUB_TRACE("Return Success, new window surface: %p", static_cast<void*>(surface));
    return EGL_TRUE;
}

// Takes things down in order of dependence: the updater, the unposted back buffer, the window
// reference, the shadow buffer, the shadow window and finally the record.
EGLBoolean DestroySurface(EglSubDriver* driver, WindowSurface* surface) {
    eglsub::SetError(driver, EGL_SUCCESS);
    EGLSUB_TRACE("Enter surface: %p", static_cast<void*>(surface));
    if (!eglsub::HasSurfaceTag(surface)) {
        EGLSUB_LOG(eglsub::LOG_ERROR, "Invalid surface: %p", static_cast<void*>(surface));
        return EGL_TRUE;  // nothing of ours to free
    }

    if (eglsub::ShapeOf(surface) == eglsub::SurfaceShape::Window) {
        if (surface->updater != nullptr) {
            // The thread posts a frame still queued before it ends.
            updater_destroy_surface_state(surface->updater);
            // Comes after the updater has ended, so a frame still queued reaches the window before
            // this buffer is cancelled and no other thread is posting meanwhile.
            if (surface->backBuffer != nullptr) ReturnBackBuffer(surface);
            surface->updater = nullptr;
        }
        // Dropped after the back buffer was returned, since that still calls into the window.
        surface->window->common.decRef(&surface->window->common);
    }
    if (surface->shadowWindow != nullptr) {
        // A shadow buffer is held here when GetBackBuffer ran without a swap after it. It goes
        // back to its shadow window before that window is destroyed.
        if (surface->shadowBuffer != nullptr)
            surface->shadowWindow->queue_buffer(surface->shadowWindow, surface->shadowBuffer);
        surface->shadowBuffer = nullptr;
        surface->shadowWindow->destroy(surface->shadowWindow);
        surface->shadowWindow = nullptr;
    }
    surface->transformHint = 0;
    surface->magic = nullptr;
    os_free(surface);
    EGLSUB_TRACE("Return %s", BoolToStr(EGL_TRUE));
    return EGL_TRUE;
}
