#include "demo/summary.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <optional>

#include "sim/accounting.h"
#include "sim/log.h"

namespace demo {
namespace {

__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...) {
    char text[256];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

double ms(Clock::time_point begin, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - begin).count();
}

struct Stage {
    const char* name;
    std::vector<double> values;
};

std::string stageRow(const std::string& surface, const Stage& stage) {
    if (stage.values.empty()) return {};
    std::vector<double> sorted = stage.values;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.size() % 2 == 1 ? sorted[sorted.size() / 2]
                                                 : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
    return format("  %-8s %-22s %5zu %10.3f %10.3f\n", surface.c_str(), stage.name, sorted.size(), median,
                  sorted.back());
}

}  // namespace

std::string summaryTable(const std::vector<RunSummary>& runs, const std::vector<sim::gpu::JobRecord>& jobs,
                         const std::vector<std::string>& imageLines, const std::vector<std::string>& auditFindings) {
    std::string text = "Frames\n";
    text += format("  %-8s %8s %8s %8s %8s %8s %8s  %s\n", "surface", "rendered", "received", "wrong", "missing",
                   "dropped", "fps", "conversion");
    for (const RunSummary& summary : runs) {
        const SurfaceRunResult& run = *summary.run;
        double fps = 0;
        if (run.frames.size() > 1) {
            const double seconds = ms(run.frames.front().getBackBufferStart, run.frames.back().swapEnd) / 1000.0;
            if (seconds > 0) fps = static_cast<double>(run.frames.size()) / seconds;
        }
        text += format("  %-8s %8zu %8d %8d %8d %8d %8.1f  %s\n", run.name.c_str(), run.frames.size(),
                       summary.check.received, summary.check.wrong, summary.check.missing, summary.check.dropped, fps,
                       summary.conversionPath.empty() ? "-" : summary.conversionPath.c_str());
    }

    for (const RunSummary& summary : runs) {
        const SurfaceRunResult& run = *summary.run;
        int rotated = 0, first = -1;
        for (size_t i = 0; i < run.frames.size(); ++i)
            if (run.frames[i].transform != 0 && rotated++ == 0) first = static_cast<int>(i);
        if (rotated > 0)
            text += format("  %-8s %d frames pre-rotated a quarter turn by the transform hint, from frame %d\n",
                           run.name.c_str(), rotated, first);
    }

    text += "\nLatency per stage (ms)\n";
    text += format("  %-8s %-22s %5s %10s %10s\n", "surface", "stage", "n", "median", "worst");
    for (const RunSummary& summary : runs) {
        const SurfaceRunResult& run = *summary.run;
        Stage getBack{"GetBackBuffer", {}}, render{"render (host)", {}}, swap{"SwapBuffers", {}}, gpu{"GPU job", {}};
        Stage wait{"updater wait", {}}, copy{"partial-update copy", {}}, conversion{"conversion", {}}, post{"post", {}};
        Stage toConsumer{"swap to consumer", {}};
        for (size_t i = 0; i < run.frames.size(); ++i) {
            const HostFrame& host = run.frames[i];
            getBack.values.push_back(ms(host.getBackBufferStart, host.getBackBufferEnd));
            render.values.push_back(ms(host.renderStart, host.renderEnd));
            swap.values.push_back(ms(host.swapStart, host.swapEnd));
            std::optional<Interval> job;
            for (const auto& record : jobs)
                if (record.timestamp >= host.gpu.firstTimestamp && record.timestamp <= host.gpu.lastTimestamp) {
                    if (!job) job = Interval{record.started, record.retired};
                    job->begin = std::min(job->begin, record.started);
                    job->end = std::max(job->end, record.retired);
                }
            if (job) gpu.values.push_back(job->milliseconds());
        }
        for (const UpdaterFrame& frame : summary.updater) {
            if (frame.wait) wait.values.push_back(frame.wait->milliseconds());
            if (frame.copy) copy.values.push_back(frame.copy->milliseconds());
            if (frame.conversion) conversion.values.push_back(frame.conversion->milliseconds());
            if (frame.post) post.values.push_back(frame.post->milliseconds());
        }
        for (const auto& posted : run.posted)
            if (!posted.dropped && posted.sequence < run.frames.size())
                toConsumer.values.push_back(ms(run.frames[posted.sequence].swapStart, posted.takenAt));
        for (const Stage* stage : {&getBack, &render, &swap, &gpu, &wait, &copy, &conversion, &post, &toConsumer})
            text += stageRow(run.name, *stage);
    }

    text += "\nPartial-update copy per frame (debug.egl.swaprect.damage)\n";
    text += format("  %-8s %-15s %6s %12s %11s %10s\n", "surface", "mode", "frames", "bytes", "blits", "median-ms");
    for (const RunSummary& summary : runs) {
        const SurfaceRunResult& run = *summary.run;
        if (run.frames.empty()) continue;
        std::vector<double> copies;
        for (const UpdaterFrame& frame : summary.updater)
            if (frame.copy) copies.push_back(frame.copy->milliseconds());
        std::sort(copies.begin(), copies.end());
        const double frames = static_cast<double>(run.frames.size());
        text += format("  %-8s %-15s %6zu %12.0f %11.2f %10.3f\n", run.name.c_str(),
                       run.damageLimitedPreserve ? "damage-limited" : "full", run.frames.size(),
                       static_cast<double>(run.preserveBytes) / frames, static_cast<double>(run.preserveBlits) / frames,
                       copies.empty() ? 0.0 : copies[copies.size() / 2]);
    }

    if (!imageLines.empty()) {
        text += "\nImages\n";
        for (const auto& line : imageLines) text += "  " + line + "\n";
    }

    text += "\nLog lines by level\n";
    for (sim::LogLevel level :
         {sim::LogLevel::Error, sim::LogLevel::Warning, sim::LogLevel::Info, sim::LogLevel::Trace})
        text += format("  %-8s %6d\n", sim::logLevelName(level).c_str(), sim::countLog(level));

    text += "\nPlatform accounting at the end (resources held)\n";
    for (size_t i = 0; i < static_cast<size_t>(sim::Resource::Count); ++i) {
        const auto resource = static_cast<sim::Resource>(i);
        text += format("  %-18s %6ld\n", sim::resourceName(resource), sim::live(resource));
    }
    if (auditFindings.empty()) {
        text += "  audit: nothing leaked, no contract broken\n";
    } else {
        for (const auto& finding : auditFindings) text += "  audit: " + finding + "\n";
    }
    return text;
}

}  // namespace demo
