// The updater thread's stages of each frame, read from the platform's call
// records of that thread: each call is stamped when it entered, and lasts on
// its thread until the thread's next call.
//   wait        waitFunc, until the GPU finished the frame
//   copy        the partial-update copy: the preserve blits
//   conversion  (a shadowed surface) the lock turned to read, then the shadow frame converted
//               (a copybit blit, or the CPU) until the shadow buffer goes back
//   post        queueBuffer
#pragma once

#include <optional>
#include <vector>

#include "demo/surface_run.h"

namespace demo {

struct Interval {
    Clock::time_point begin, end;
    double milliseconds() const { return std::chrono::duration<double, std::milli>(end - begin).count(); }
};

struct UpdaterFrame {
    std::optional<Interval> wait, copy, conversion, post;
};

// One entry per frame the updater took, in order.
std::vector<UpdaterFrame> updaterStages(const SurfaceRunResult& run);

}  // namespace demo
