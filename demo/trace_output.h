// The frame pipeline in the Chrome trace-event format (JSON), which Perfetto's
// UI and chrome://tracing open: per frame, slices on the host thread
// (GetBackBuffer, render, SwapBuffers), the simulated GPU (its jobs of the
// frame) and the surface's updater thread (wait, partial-update copy,
// conversion, post), with a flow arrow through one frame's stages.
//
// Every event carries cat, ts and args; ts is microseconds since the run's
// origin in steps of 1/8 us, exact in binary, so that a slice's end (ts +
// dur) equals the next one's ts where they abut. Slices on one thread never
// cross: one that begins before the previous one on its thread ended (the
// GPU's span of a frame can begin while the previous frame's last job still
// runs) starts where that one ended, and its args say what was clipped. A
// flow step has the ts of the slice it binds to and follows it in the file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "demo/pipeline.h"
#include "demo/surface_run.h"
#include "sim/gpu.h"

namespace demo {

struct RunReport;

class TraceBuilder {
public:
    // The process in the trace is this one (getpid()), or `pid`.
    explicit TraceBuilder(Clock::time_point origin);
    TraceBuilder(Clock::time_point origin, int pid);
    ~TraceBuilder();
    TraceBuilder(const TraceBuilder&) = delete;
    TraceBuilder& operator=(const TraceBuilder&) = delete;

    void addRun(const SurfaceRunResult& run, const std::vector<UpdaterFrame>& updater,
                const std::vector<sim::gpu::JobRecord>& jobs);
    // Every surface of the report.
    void addReport(const RunReport& report);
    std::string json() const;
    // false with the reason in *error when the file cannot be written in full.
    bool write(const std::string& path, std::string* error = nullptr) const;

private:
    struct Events;
    Clock::time_point origin_;
    int pid_;
    std::unique_ptr<Events> events_;
    int runs_ = 0;
};

}  // namespace demo
