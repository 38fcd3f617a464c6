/*
 * Turns surface runs into events of the JSON trace format that trace viewers read, and collects
 * them in one array until write puts them in a file. Each call of addRun adds the slices of one
 * run and a flow that links a frame's stages across threads. Runs share the time origin, the list
 * of named threads and a run counter that keeps their flow ids apart.
 */
#include "demo/trace_output.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace demo {

// `namedThreads` holds the ids whose name event is already in the list.
struct TraceBuilder::Events {
    nlohmann::json list = nlohmann::json::array();
    std::vector<int> namedThreads;
};

namespace {

constexpr int kProcess = 1;

}  // namespace

TraceBuilder::TraceBuilder(Clock::time_point origin) : origin_(origin), events_(std::make_unique<Events>()) {
    events_->list.push_back(
        {{"ph", "M"}, {"pid", kProcess}, {"name", "process_name"}, {"args", {{"name", "eglsub demo"}}}});
}

// Defined here because unique_ptr needs the complete Events type to delete it.
TraceBuilder::~TraceBuilder() = default;

void TraceBuilder::addRun(const SurfaceRunResult& run, const std::vector<UpdaterFrame>& updater,
                          const std::vector<sim::gpu::JobRecord>& jobs) {
    auto micros = [&](Clock::time_point at) { return std::chrono::duration<double, std::micro>(at - origin_).count(); };
    // A thread keeps its first name, so the host and GPU threads are not named again when a second
    // run is added.
    auto name = [&](int thread, const std::string& text) {
        for (int named : events_->namedThreads)
            if (named == thread) return;
        events_->namedThreads.push_back(thread);
        events_->list.push_back(
            {{"ph", "M"}, {"pid", kProcess}, {"tid", thread}, {"name", "thread_name"}, {"args", {{"name", text}}}});
    };
    const int gpuThread = sim::gpu::gpuThreadId();
    name(run.hostThread, "host");
    name(gpuThread, "sim GPU");
    if (run.updaterThread != 0) name(run.updaterThread, "GL updater (" + run.name + ")");

    // Phase X is a slice with its own duration, in microseconds like its start. An end before the
    // begin gives a duration of 0 rather than a negative one.
    auto slice = [&](int thread, const char* what, Clock::time_point begin, Clock::time_point end, int frame) {
        events_->list.push_back({{"ph", "X"},
                                 {"pid", kProcess},
                                 {"tid", thread},
                                 {"name", what},
                                 {"cat", run.name},
                                 {"ts", micros(begin)},
                                 {"dur", std::max(0.0, micros(end) - micros(begin))},
                                 {"args", {{"surface", run.name}, {"frame", frame}}}});
    };
    // A flow point a little inside its slice, so that it binds to it.
    auto flow = [&](const char* phase, int thread, Clock::time_point at, int frame) {
        // Frame 7 of the second run gets id 1000007, so ids stay distinct while a run has fewer
        // than a million frames.
        nlohmann::json event = {{"ph", phase},           {"pid", kProcess}, {"tid", thread},
                                {"name", "frame"},       {"cat", run.name}, {"id", runs_ * 1000000 + frame},
                                {"ts", micros(at) + 0.5}};
        // Binds the flow's end to the slice around it; by default it would go to the next slice
        // that starts.
        if (std::string(phase) == "f") event["bp"] = "e";
        events_->list.push_back(event);
    };

    // The index is the frame number, for the updater's entries as well, since runSurface keeps its
    // frames in order without gaps.
    for (size_t i = 0; i < run.frames.size(); ++i) {
        const HostFrame& host = run.frames[i];
        const int frame = static_cast<int>(i);
        slice(run.hostThread, "GetBackBuffer", host.getBackBufferStart, host.getBackBufferEnd, frame);
        slice(run.hostThread, "render", host.renderStart, host.renderEnd, frame);
        slice(run.hostThread, "SwapBuffers", host.swapStart, host.swapEnd, frame);
        flow("s", run.hostThread, host.renderStart, frame);

        // The frame's GPU jobs, first start to last retirement.
        std::optional<Interval> gpu;
        // The jobs may include those of other frames; the timestamps, both ends included, pick out
        // this one's. With no match, the slice and its flow point are left out.
        for (const auto& job : jobs)
            if (job.timestamp >= host.gpu.firstTimestamp && job.timestamp <= host.gpu.lastTimestamp) {
                if (!gpu) gpu = Interval{job.started, job.retired};
                gpu->begin = std::min(gpu->begin, job.started);
                gpu->end = std::max(gpu->end, job.retired);
            }
        if (gpu) {
            slice(gpuThread, "GPU job", gpu->begin, gpu->end, frame);
            flow("t", gpuThread, gpu->begin, frame);
        }
        // The updater may have fewer entries than the host has frames. Such a frame keeps its host
        // and GPU events, but its flow has no end.
        if (i >= updater.size()) continue;
        const UpdaterFrame& stages = updater[i];
        if (stages.wait) {
            slice(run.updaterThread, "wait", stages.wait->begin, stages.wait->end, frame);
            flow("t", run.updaterThread, stages.wait->begin, frame);
        }
        if (stages.copy) slice(run.updaterThread, "partial-update copy", stages.copy->begin, stages.copy->end, frame);
        if (stages.conversion)
            slice(run.updaterThread, "conversion", stages.conversion->begin, stages.conversion->end, frame);
        if (stages.post) {
            slice(run.updaterThread, "post", stages.post->begin, stages.post->end, frame);
            flow("f", run.updaterThread, stages.post->begin, frame);
        }
    }
    // Raised only after the run's events are added, as their flow ids use the old value.
    ++runs_;
}

bool TraceBuilder::write(const std::string& path) const {
    std::ofstream out(path);
    // The display unit concerns only how a viewer shows times; the values stay in microseconds.
    out << nlohmann::json{{"traceEvents", events_->list}, {"displayTimeUnit", "ms"}}.dump(1) << '\n';
    return static_cast<bool>(out);
}

}  // namespace demo
