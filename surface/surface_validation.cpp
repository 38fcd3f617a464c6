// Whether a pointer the host passes is a live surface of this library, or a
// native window.
#include "base/exported_data.h"
#include "base/logging.h"
#include "surface/surface_operations.h"
#include "base/trace.h"
#include "platform/hal.h"
#include "surface/window_surface.h"

EGLBoolean ValidSurface(EglSubDriver* /*driver*/, WindowSurface* surface) {
    // An address comparison: another copy of the text is not our tag.
    EGLBoolean valid = surface != nullptr && surface->magic == ANDROID_SURFACE_MAGICID;
    EGLSUB_TRACE("Surface: %p, Valid: %s", static_cast<void*>(surface), BoolToStr(valid));
    return valid;
}

// The same magic test that CreateWindowSurface makes before it takes a reference on the window.
EGLBoolean ValidNativeWindow(EglSubDriver* /*driver*/, ANativeWindow* window) {
    EGLBoolean valid = window != nullptr && window->common.magic == hal::ANDROID_NATIVE_WINDOW_MAGIC;
    EGLSUB_TRACE("Window: %p, Valid: %s", static_cast<void*>(window), BoolToStr(valid));
    return valid;
}
