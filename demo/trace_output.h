// The frame pipeline in the Chrome trace-event format (JSON), which Perfetto's
// UI and chrome://tracing open: per frame, slices on the host thread
// (GetBackBuffer, render, SwapBuffers), the simulated GPU (its jobs of the
// frame) and the surface's updater thread (wait, partial-update copy,
// conversion, post), with a flow arrow through one frame's stages.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "demo/pipeline.h"
#include "demo/surface_run.h"
#include "sim/gpu.h"

namespace demo {

class TraceBuilder {
public:
    explicit TraceBuilder(Clock::time_point origin);
    ~TraceBuilder();
    TraceBuilder(const TraceBuilder&) = delete;
    TraceBuilder& operator=(const TraceBuilder&) = delete;

    void addRun(const SurfaceRunResult& run, const std::vector<UpdaterFrame>& updater,
                const std::vector<sim::gpu::JobRecord>& jobs);
    bool write(const std::string& path) const;

private:
    struct Events;
    Clock::time_point origin_;
    std::unique_ptr<Events> events_;
    int runs_ = 0;
};

}  // namespace demo
