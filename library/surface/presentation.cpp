// Presenting frames: the swap, the swap interval and the swap rectangle.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/properties.h"
#include "services/error_word.h"
#include "services/logging.h"
#include "services/trace.h"
#include "surface/surface_internal.h"
#include "surface/surface_operations.h"
#include "surface/surface_validation.h"
#include "updater/updater_state.h"

namespace {

// Equals the fallback given to the property read, so an unset property and one set to "-1" both
// mean no override.
constexpr int kNoOverride = -1;

// Reads the property anew on each call, so a changed value counts from the next use. Text that
// does not start with a number comes out of atoi as 0, which for the swap interval is an override
// and not the absence of one.
int IntegerProperty(const char* key, const char* fallback) {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(key, value, fallback);
    return std::atoi(value);
}

int SwapIntervalOverride() { return IntegerProperty("debug.egl.swapinterval", "-1"); }

// A login agreeing with "system" in its first four characters.
bool IsSystemProcess() {
    // getlogin may return null, for instance without a controlling terminal; such a process counts
    // as not being a system process.
    const char* login = getlogin();
    return login != nullptr && std::strncmp(login, "system", 4) == 0;
}

// With a window range of 1 to 4, an interval of 0 becomes 1, 7 becomes 4 and 2 stays as it is.
EGLint ClampToWindow(const ANativeWindow* window, EGLint interval) {
    if (interval < window->minSwapInterval) return window->minSwapInterval;
    if (interval > window->maxSwapInterval) return window->maxSwapInterval;
    return interval;
}

// Runs at the start of every swap. Outside a system process it rewrites the desired interval each
// time, so the property wins over an earlier SetSwapInterval; SwapBuffers then applies the
// difference after queueing the frame.
void ApplyIntervalOverride(WindowSurface* surface) {
    const int requested = SwapIntervalOverride();
    if (requested == kNoOverride) return;
    const EGLint clamped = ClampToWindow(surface->window, requested);
    if (!IsSystemProcess()) {
        surface->desiredSwapInterval = clamped;
        return;
    }
    // In a system process the override only slows swaps down, for debugging.
    const int delay = IntegerProperty("debug.egl.swapintervaldelay", "0");
    // The test for a positive delay also keeps a negative property value from turning into a huge
    // unsigned sleep.
    if (delay > 0 && clamped == 0) gfx_os_sleep(static_cast<unsigned>(delay));
}

// Called between handing over one frame and dequeuing the next, when the surface holds no back
// buffer of its own.
void ApplySwapInterval(WindowSurface* surface) {
    ANativeWindow* window = surface->window;
    updater_flush(surface->updater);  // no frame in flight while the window changes
    // The current interval is updated only on success. After a failure the two values still
    // differ, so the next swap tries again.
    if (window->setSwapInterval(window, surface->desiredSwapInterval) == 0) {
        eglsub::SetBufferCount(window);
        eglsub::ForgetPreservedDamage(surface->updater);  // the window may make every buffer anew
        surface->swapInterval = surface->desiredSwapInterval;
    } else {
        EGLSUB_LOG_AS("SwapBuffers", eglsub::LOG_ERROR, "setSwapInterval failed actual=%i, desired=%i",
                      surface->swapInterval, surface->desiredSwapInterval);
    }
}

void* AsPointer(uint32_t value) { return reinterpret_cast<void*>(static_cast<uintptr_t>(value)); }

}  // namespace

// The order matters: the override first, then the hand-over of the frame, then an interval change,
// and last the dequeue of the next buffer.
EGLBoolean SwapBuffers(EglSubDriver* driver, WindowSurface* surface, uintptr_t /*ignored*/, EglWaitFunc waitFunc,
                       void* waitState, uint32_t waitId, uint32_t waitTs) {
    eglsub::SetError(driver, EGL_SUCCESS);
    EGLSUB_TRACE("Enter surface:%p, waitFunc:%p, waitSate: %p, wait_id: %p, wait_ts: %p.", static_cast<void*>(surface),
                 reinterpret_cast<void*>(waitFunc), waitState, AsPointer(waitId), AsPointer(waitTs));
    if (!eglsub::IsWindowSurface(eglsub::ShapeOf(surface))) {
        EGLSUB_TRACE("Return %s", BoolToStr(EGL_FALSE));
        return EGL_FALSE;
    }
    ApplyIntervalOverride(surface);

    // The frame takes the surface's reference on the buffer and its write lock.
    updater_queue_buffer(surface->updater, surface->shadowBuffer, surface->backBuffer, waitFunc, waitState, waitId,
                         waitTs, surface->transformHint, surface->swapRectLeft, surface->swapRectTop,
                         surface->swapRectWidth, surface->swapRectHeight);
    surface->backBufferLocked = 0;
    surface->lastPostedBuffer = surface->backBuffer;
    // Ownership has passed to the frame, so the surface must forget the buffer. If the pointer
    // stayed set, DequeueBuffer would return true at once and the next frame would be drawn into
    // the buffer just queued.
    surface->backBuffer = nullptr;
    surface->shadowBuffer = nullptr;

    if (surface->swapInterval != surface->desiredSwapInterval) ApplySwapInterval(surface);
    // On failure the back buffer stays null, and the next GetBackBuffer asks the window again.
    if (!eglsub::DequeueBuffer(surface)) return EGL_FALSE;
    EGLSUB_TRACE("Return %s", BoolToStr(EGL_TRUE));
    return EGL_TRUE;
}

// Touches neither the window's interval nor the updater; it stores a wish that SwapBuffers
// compares with the interval in force.
EGLBoolean SetSwapInterval(EglSubDriver* driver, WindowSurface* surface, EGLint interval) {
    eglsub::SetError(driver, EGL_SUCCESS);
    EGLSUB_TRACE("surface: %p, interval: %d", static_cast<void*>(surface), interval);
    if (eglsub::ShapeOf(surface) != eglsub::SurfaceShape::Window) {
        EGLSUB_LOG(eglsub::LOG_ERROR, "interval: %d not set", interval);
        return EGL_FALSE;
    }
    const int override = SwapIntervalOverride();
    // The override replaces the argument before clamping, so it too is held to the window's range:
    // a forced 0 on a window whose minimum is 1 is stored as 1.
    if (override != kNoOverride && !IsSystemProcess()) interval = override;
    surface->desiredSwapInterval = ClampToWindow(surface->window, interval);
    EGLSUB_TRACE("%s() %s", __func__, BoolToStr(EGL_TRUE));
    return EGL_TRUE;
}

EGLBoolean SetSwapRectangleANDROID(EglSubDriver* driver, WindowSurface* surface, EGLint left, EGLint top, EGLint width,
                                   EGLint height, EGLint preserve) {
    if (left < 0 || top < 0 || width < 0 || height < 0) {
        eglsub::SetError(driver, EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    EGLSUB_TRACE("surface: %p, left: %d, top: %d, width: %d, height: %d, perserve: %d", static_cast<void*>(surface),
                 left, top, width, height, preserve);
    EGLBoolean result = EGL_FALSE;
    if (eglsub::ShapeOf(surface) != eglsub::SurfaceShape::Missing && surface->backBuffer != nullptr) {
        surface->swapRectLeft = left;
        surface->swapRectTop = top;
        // Left and top are kept even when the size is dropped: 10, 20, 100, 50 with a preserve
        // flag of 0 is stored as 10, 20, 0, 0. SwapBuffers passes the four fields on without
        // resetting them, so the rectangle also holds for later swaps until it is changed.
        surface->swapRectWidth = preserve != 0 ? width : 0;
        surface->swapRectHeight = preserve != 0 ? height : 0;
        eglsub::SetError(driver, EGL_SUCCESS);
        result = EGL_TRUE;
    } else {
        eglsub::SetError(driver, EGL_BAD_SURFACE);
    }
    EGLSUB_TRACE("Return: %s", BoolToStr(result));
    return result;
}
