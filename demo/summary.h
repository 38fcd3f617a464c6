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
// says of it: "--rotate-at 5" turns the hint before frame 5, whose buffer
// SwapBuffers of frame 4 already dequeued, so frame 6 is the first.
struct Rotation {
    int asked = -1;         // the frame before which the hint turned; -1: never
    int firstRotated = -1;  // -1: no frame
    int rotatedFrames = 0;
};
Rotation rotationOf(const RunReport& report);

// The sections the entry point fills until it keeps a RunReport: frames,
// latency, the copy, images, log lines by level, accounting.
struct RunSummary {
    const SurfaceRunResult* run = nullptr;
    FrameCheck check;
    std::vector<UpdaterFrame> updater;
    std::string conversionPath;  // record run only
};
std::string summaryTable(const std::vector<RunSummary>& runs, const std::vector<sim::gpu::JobRecord>& jobs,
                         const std::vector<std::string>& imageLines, const std::vector<std::string>& auditFindings);

}  // namespace demo
