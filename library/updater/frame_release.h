// Giving back what a frame holds when it is not posted, or once the next one
// has been: its genlock lock, its GPU mapping, the window's buffer and the
// surface's reference.
#pragma once

#include "updater/updater_state.h"

namespace eglsub {

// A frame that will never be posted: write lock released, mapping released,
// buffer given back to the window unposted, reference dropped, shadow buffer
// returned to its window. `caller` names the operation in log lines.
void ReleaseUnpostedFrame(UpdaterSurfaceState* state, const UpdaterQueueEntry& entry, const char* caller);

// Unlocks a buffer lock the library holds; logs at level 1 when it was gone.
// True when a lock was released. Release paths go on either way: the
// warning is all a lock already gone calls for.
[[nodiscard]] bool UnlockBuffer(ANativeWindowBuffer* buffer, const char* caller);

// Gives a dequeued buffer back to the window unposted: cancelBuffer, or
// queueBuffer on a window without it.
void GiveBackUnposted(ANativeWindow* window, ANativeWindowBuffer* buffer);

// Releases the buffer's own GPU mapping when it has one.
void UnmapHandleAddress(ANativeWindowBuffer* buffer);

}  // namespace eglsub
