// The summary a person reads at the end of a run, from the run's report:
// the settings, frames and frame rate per surface, the latency of each stage
// (median and worst), the partial-update copy, the images, the log lines by
// level, the outputs, what the platform's accounting holds at the end (read
// when this is called), the verdict and the wall time.
#pragma once

#include <string>

#include <vector>

#include "demo/frame_check.h"
#include "demo/pipeline.h"
#include "demo/surface_run.h"
#include "sim/gpu.h"

namespace demo {

struct RunReport;

std::string summaryText(const RunReport& report);

// The first frame the host rendered pre-rotated, and what the settings line
// says of it: "--rotate-at 5" turns the hint before the buffer of frame 5 is
// dequeued (by SwapBuffers of frame 4), so frame 5 is the first.
struct Rotation {
    int asked = -1;         // the first frame asked pre-rotated; -1: never
    int firstRotated = -1;  // -1: no frame
    int rotatedFrames = 0;
};
Rotation rotationOf(const RunReport& report);

}  // namespace demo
