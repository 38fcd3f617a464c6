// Operations the surface files share.
#pragma once

#include "surface/window_surface.h"

namespace eglsub {

// Takes the surface's next back buffer from the window ahead of time, sized
// for the current pre-rotation; true when the surface holds one afterwards.
[[nodiscard]] bool DequeueBuffer(WindowSurface* surface);

// Sets the window's buffer count to its minimum undequeued buffers plus two,
// or three when the window cannot say.
void SetBufferCount(ANativeWindow* window);

}  // namespace eglsub
