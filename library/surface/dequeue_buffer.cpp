// Taking the next back buffer from the window ahead of time.
#include <cstring>

#include "platform/hal.h"
#include "services/host_state.h"
#include "services/logging.h"
#include "surface/surface_internal.h"
#include "updater/updater_state.h"

namespace {

// Sizes the window's buffers for the hint and returns the pre-rotation to
// record: a quarter turn either way is recorded as ROT_90, a half turn as none.
int32_t ApplyPreRotation(ANativeWindow* window, int32_t hint, int width, int height) {
    switch (hint) {
        case hal::TRANSFORM_ROT_90:
        case hal::TRANSFORM_ROT_270:
            window->perform(window, hal::NATIVE_WINDOW_SET_BUFFERS_DIMENSIONS, height, width);
            return hal::TRANSFORM_ROT_90;
        case hal::TRANSFORM_NONE:
        case hal::TRANSFORM_ROT_180:
            window->perform(window, hal::NATIVE_WINDOW_SET_BUFFERS_DIMENSIONS, width, height);
            return hal::TRANSFORM_NONE;
        default:  // the flips: no dimensions are set
            return hint;
    }
}

}  // namespace

namespace eglsub {

bool DequeueBuffer(WindowSurface* surface) {
    if (surface == nullptr || surface->window == nullptr) {
        EGLSUB_LOG(LOG_ERROR, "invalid surf=%p, native_window=%p", static_cast<void*>(surface),
                   static_cast<void*>(surface != nullptr ? surface->window : nullptr));
        return false;
    }
    if (surface->backBuffer != nullptr) return true;

    ANativeWindow* window = surface->window;
    int32_t hint = 0;
    const bool hintEnabled = TransformHintEnabled();
    int width = 0;
    int height = 0;
    window->query(window, hal::NATIVE_WINDOW_DEFAULT_WIDTH, &width);
    window->query(window, hal::NATIVE_WINDOW_DEFAULT_HEIGHT, &height);
    if (hintEnabled && window->query(window, hal::NATIVE_WINDOW_TRANSFORM_HINT, &hint) != 0) hint = 0;
    const int32_t recorded = ApplyPreRotation(window, hint, width, height);

    ANativeWindowBuffer* buffer = nullptr;
    int result = window->dequeueBuffer(window, &buffer);
    if (result != 0 || buffer == nullptr) {
        EGLSUB_LOG(LOG_ERROR, "dequeue native buffer fail: %s", std::strerror(-result));
        return false;
    }
    surface->backBuffer = buffer;
    buffer->common.incRef(&buffer->common);

    // When the window handed back the buffer the updater posted last and
    // still holds read-locked, that lock goes, so the coming write lock does
    // not wait on our own read lock. The updater says which buffer that is:
    // the last swap may have handed over none.
    if (!ReleasePostedLock(surface->updater, buffer)) EGLSUB_LOG(LOG_ERROR, "genlock_unlock_buffer already unlocked");
    surface->transformHint = recorded;
    return true;
}

}  // namespace eglsub
