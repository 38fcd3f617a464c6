// Which preserve copy the updater makes: the property that chooses it.
#pragma once

namespace eglsub {

// "debug.egl.swaprect.damage" read as a number, nonzero meaning the
// damage-limited copy; unset or 0 keeps the full copy of everything outside
// the swap rectangle.
[[nodiscard]] bool DamageLimitedPreserveRequested();

}  // namespace eglsub
