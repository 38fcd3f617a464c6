// Whether a pointer the host passes is a live surface of this library, or a
// native window.
#include "surface/surface_validation.h"
#include "platform/hal.h"
#include "services/exported_data.h"
#include "services/logging.h"
#include "services/trace.h"
#include "surface/surface_operations.h"

namespace eglsub {

// The order of the tests matters: null is ruled out before any field is read, and the window
// pointer is looked at only once the type says that this is a window surface. The tag is not part
// of the answer; HasSurfaceTag tests that separately.
SurfaceShape ShapeOf(const WindowSurface* surface) {
    if (surface == nullptr) return SurfaceShape::Missing;
    if (surface->surfaceType == 0) return SurfaceShape::Untyped;
    if (surface->surfaceType != WINDOW_SURFACE_TYPE) return SurfaceShape::OtherType;
    return surface->window != nullptr ? SurfaceShape::Window : SurfaceShape::UnboundWindow;
}

bool HasSurfaceTag(const WindowSurface* surface) {
    return surface != nullptr && surface->magic == ANDROID_SURFACE_MAGICID;
}

}  // namespace eglsub

EGLBoolean ValidSurface(EglSubDriver* /*driver*/, WindowSurface* surface) {
    EGLBoolean valid = eglsub::HasSurfaceTag(surface) ? EGL_TRUE : EGL_FALSE;
    EGLSUB_TRACE("Surface: %p, Valid: %s", static_cast<void*>(surface), BoolToStr(valid));
    return valid;
}

// Only null is caught before the magic is read through the pointer, so any other value must point
// to readable memory.
EGLBoolean ValidNativeWindow(EglSubDriver* /*driver*/, ANativeWindow* window) {
    EGLBoolean valid = window != nullptr && window->common.magic == hal::ANDROID_NATIVE_WINDOW_MAGIC;
    EGLSUB_TRACE("Window: %p, Valid: %s", static_cast<void*>(window), BoolToStr(valid));
    return valid;
}
