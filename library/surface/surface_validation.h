// The one place that tells what a surface pointer from the host is. Each
// slot decides from the shape what its own contract asks for.
#pragma once

#include "surface/window_surface.h"

namespace eglsub {

enum class SurfaceShape {
    Missing,        // null
    Untyped,        // a record whose type word is 0
    OtherType,      // a record of a surface type other than a window's
    UnboundWindow,  // a window surface that has no native window
    Window,         // a window surface on its native window
};

[[nodiscard]] SurfaceShape ShapeOf(const WindowSurface* surface);

// A window surface, with or without its native window.
inline bool IsWindowSurface(SurfaceShape shape) {
    return shape == SurfaceShape::Window || shape == SurfaceShape::UnboundWindow;
}

// Tagged by this library while it lives: an address comparison with
// ANDROID_SURFACE_MAGICID, since another copy of the text is not our tag.
[[nodiscard]] bool HasSurfaceTag(const WindowSurface* surface);

}  // namespace eglsub
