/*
 * Turns the recorded time points of one surface's run into milliseconds per stage, then into
 * summary figures. frameTimings makes one entry per host frame, joining the updater's records by
 * index, posted frames by sequence number and GPU jobs by timestamp range. A stage that left no
 * record stays nullopt, so stageFigures can skip it instead of counting a zero. The table in
 * stageFields ties a stage's names to its FrameTiming member and sets the order of the figures.
 */
#include "demo/frame_timings.h"

#include <algorithm>

namespace demo {
namespace {

double ms(Clock::time_point begin, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - begin).count();
}

std::optional<double> lengthOf(const std::optional<Interval>& interval) {
    if (!interval) return std::nullopt;
    return interval->milliseconds();
}

}  // namespace

std::optional<Interval> gpuSpanOf(const HostFrame& frame, const std::vector<sim::gpu::JobRecord>& jobs) {
    std::optional<Interval> span;
    for (const auto& job : jobs) {
        // Both ends belong to the frame: with timestamps 10 to 12, jobs 10, 11 and 12 count.
        if (job.timestamp < frame.gpu.firstTimestamp || job.timestamp > frame.gpu.lastTimestamp) continue;
        // The first matching job seeds the span; later ones widen it, in whatever order they are
        // listed. Idle time between two jobs is therefore part of the result.
        if (!span) span = Interval{job.started, job.retired};
        span->begin = std::min(span->begin, job.started);
        span->end = std::max(span->end, job.retired);
    }
    return span;
}

std::vector<FrameTiming> frameTimings(const SurfaceRunResult& run, const std::vector<UpdaterFrame>& updater,
                                      const std::vector<sim::gpu::JobRecord>& jobs) {
    std::vector<FrameTiming> timings(run.frames.size());
    for (size_t i = 0; i < run.frames.size(); ++i) {
        const HostFrame& host = run.frames[i];
        FrameTiming& timing = timings[i];
        timing.getBackBuffer = ms(host.getBackBufferStart, host.getBackBufferEnd);
        timing.render = ms(host.renderStart, host.renderEnd);
        timing.swapBuffers = ms(host.swapStart, host.swapEnd);
        timing.gpu = lengthOf(gpuSpanOf(host, jobs));
        // The updater's list may be shorter than the host's; frames past its end keep nullopt in
        // these four stages.
        if (i < updater.size()) {
            timing.wait = lengthOf(updater[i].wait);
            timing.copy = lengthOf(updater[i].copy);
            timing.conversion = lengthOf(updater[i].conversion);
            timing.post = lengthOf(updater[i].post);
        }
    }
    for (const auto& posted : run.posted)
        if (!posted.dropped && posted.sequence < run.frames.size())
            timings[posted.sequence].toConsumer = ms(run.frames[posted.sequence].swapStart, posted.takenAt);
    return timings;
}

std::optional<double> framesPerSecond(const SurfaceRunResult& run) {
    if (run.frames.empty()) return std::nullopt;
    // Time between frames counts too, so this is the rate of the whole run: 30 frames over 500 ms
    // give 60.
    const double seconds = ms(run.frames.front().getBackBufferStart, run.frames.back().swapEnd) / 1000.0;
    if (seconds <= 0) return std::nullopt;
    return static_cast<double>(run.frames.size()) / seconds;
}

const std::vector<StageField>& stageFields() {
    static const std::vector<StageField> kFields = {
        {"GetBackBuffer", "get_back_buffer", &FrameTiming::getBackBuffer},
        {"render (host)", "render", &FrameTiming::render},
        {"SwapBuffers", "swap_buffers", &FrameTiming::swapBuffers},
        {"GPU job", "gpu", &FrameTiming::gpu},
        {"updater wait", "updater_wait", &FrameTiming::wait},
        {"partial-update copy", "copy", &FrameTiming::copy},
        {"conversion", "conversion", &FrameTiming::conversion},
        {"post", "post", &FrameTiming::post},
        {"swap to consumer", "swap_to_consumer", &FrameTiming::toConsumer},
    };
    return kFields;
}

std::vector<StageFigures> stageFigures(const std::vector<FrameTiming>& timings) {
    std::vector<StageFigures> figures;
    for (const StageField& field : stageFields()) {
        std::vector<double> values;
        for (const FrameTiming& timing : timings)
            if (const std::optional<double>& value = timing.*field.value) values.push_back(*value);
        StageFigures stage;
        stage.name = field.name;
        stage.count = values.size();
        if (!values.empty()) {
            std::sort(values.begin(), values.end());
            // Of 1, 2, 4, 9 half is 2, so the median is (2 + 4) / 2 = 3; of three values it is the
            // one at index 1. With no values median and worst stay 0, and count tells that from a
            // real zero.
            const size_t half = values.size() / 2;
            stage.median = values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
            stage.worst = values.back();
        }
        figures.push_back(stage);
    }
    return figures;
}

}  // namespace demo
