// The host's per-thread wish to have buffers pre-rotated by the window's
// transform hint.
#pragma once

namespace eglsub {

// False without a thread state, and when any link of its chain is missing.
bool TransformHintEnabled();

}  // namespace eglsub
