// Which range the CPU path of a recording converts into: the property that
// chooses it.
#pragma once

namespace eglsub {

// "debug.egl.recordable.videorange" read as a number, nonzero meaning video
// range (luma 16..235, chroma 16..240), what encoders take unless told
// otherwise; unset or 0 keeps the full range.
[[nodiscard]] bool VideoRangeRecordingRequested();

}  // namespace eglsub
