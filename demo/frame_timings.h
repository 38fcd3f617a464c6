// What each stage of each frame took, from the host's time points, the GPU's
// job records and the updater's call records: one source for the summaries
// and the trace.
#pragma once

#include <optional>
#include <vector>

#include "demo/pipeline.h"
#include "demo/surface_run.h"
#include "sim/gpu.h"

namespace demo {

// The frame's GPU work: the first start to the last retirement of the jobs
// with its timestamps; nullopt when none of them ran.
std::optional<Interval> gpuSpanOf(const HostFrame& frame, const std::vector<sim::gpu::JobRecord>& jobs);

// Milliseconds per stage; nullopt where the stage did not happen.
struct FrameTiming {
    std::optional<double> getBackBuffer, render, swapBuffers, gpu;
    std::optional<double> wait, copy, conversion, post;  // the updater's
    std::optional<double> toConsumer;                    // from SwapBuffers to the consumer taking it
};

// Per frame the host rendered, in order.
std::vector<FrameTiming> frameTimings(const SurfaceRunResult& run, const std::vector<UpdaterFrame>& updater,
                                      const std::vector<sim::gpu::JobRecord>& jobs);

// The frames over the time from the first GetBackBuffer to the last
// SwapBuffers (for one frame: its own span); nullopt when no frame was timed.
std::optional<double> framesPerSecond(const SurfaceRunResult& run);

// One stage over the frames: how many had it, the median and the worst.
struct StageFigures {
    const char* name = "";
    size_t count = 0;
    double median = 0;
    double worst = 0;
};

// Every stage in pipeline order, named as the summaries show them, with
// the figures of the frames that had it.
std::vector<StageFigures> stageFigures(const std::vector<FrameTiming>& timings);

// The stage names and their members, in pipeline order.
struct StageField {
    const char* name;  // "GetBackBuffer", "render (host)", ...
    const char* key;   // "get_back_buffer", "render", ... (JSON)
    std::optional<double> FrameTiming::*value;
};
const std::vector<StageField>& stageFields();

}  // namespace demo
