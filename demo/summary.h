// The summary table at the end of a run: frames and frame rate per surface,
// the latency of each stage (median and worst), the conversion path, the log
// lines by level, and what the platform's accounting holds at the end.
#pragma once

#include <string>
#include <vector>

#include "demo/frame_check.h"
#include "demo/pipeline.h"
#include "demo/surface_run.h"
#include "sim/gpu.h"

namespace demo {

struct RunSummary {
    const SurfaceRunResult* run = nullptr;
    FrameCheck check;
    std::vector<UpdaterFrame> updater;
    std::string conversionPath;  // record run only
};

std::string summaryTable(const std::vector<RunSummary>& runs, const std::vector<sim::gpu::JobRecord>& jobs,
                         const std::vector<std::string>& imageLines, const std::vector<std::string>& auditFindings);

}  // namespace demo
