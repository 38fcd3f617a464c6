/*
 * Turns a finished run's report into one JSON text and hands it back as a string. summaryJson
 * builds the top level and calls settingsOf for what was asked and surfaceOf for each surface,
 * which works out frame timings first and the stage figures from them. The process id and the
 * platform's accounting are not in the report: they are read during the call, so it belongs in the
 * run's own process, after the surfaces are gone.
 */
#include "demo/summary_json.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "demo/frame_timings.h"
#include "demo/image_source.h"
#include "demo/run_report.h"
#include "demo/summary.h"
#include "demo/y4m_output.h"
#include "sim/accounting.h"
#include "sim/log.h"

namespace demo {
namespace {

using nlohmann::json;

// Keeps "not measured" apart from a measured zero: an empty value becomes null, 0.0 stays 0.0.
json orNull(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }

json settingsOf(const RunReport& report) {
    const Options& options = report.options;
    json surfaces = json::array();
    if (options.windowSurface) surfaces.push_back("window");
    if (options.recordSurface) surfaces.push_back("record");
    if (options.images) surfaces.push_back("images");
    json imageFormats = json::array();
    for (int format : options.imageFormats) imageFormats.push_back(formatName(format));
    json properties = json::array();
    // The library makes an object of a braced list when each element is a pair that starts with a
    // string; otherwise it would make an array of arrays.
    for (const auto& [name, value] : options.properties) properties.push_back({{"name", name}, {"value", value}});
    json intervals = json::array();
    for (const IntervalChange& change : options.intervals)
        intervals.push_back({{"frame", change.frame}, {"interval", change.interval}});
    json faults = json::array();
    // The form --fail takes: service copybit.blit with nth 5 gives "copybit.blit:5".
    for (const InjectedFault& fault : options.faults) faults.push_back(fault.service + ":" + std::to_string(fault.nth));
    // The recording path here follows from the GPU id alone (203 gives "CPU", 204 "copybit"); what
    // each frame really took is in the surface's frames. Dividing by 1000.0 keeps fractions, so a
    // count of 2500 is written as 2.5. Frame 0 is a valid rotate_at, so only a negative one
    // becomes null.
    return {{"library", report.libraryPath},
            {"width", options.width},
            {"height", options.height},
            {"frames", options.frames},
            {"surfaces", surfaces},
            {"window_format", formatName(options.windowFormat)},
            {"image_formats", imageFormats},
            {"gpu_id", options.gpuId},
            {"recording_path", options.gpuId > 203 ? "copybit" : "CPU"},
            {"properties", properties},
            {"trace_mask", options.traceMask},
            {"gpu_time_ms", static_cast<double>(options.gpuTime.count()) / 1000.0},
            {"render_time_ms", static_cast<double>(options.renderTime.count()) / 1000.0},
            {"rotate_at", options.rotateAt >= 0 ? json(options.rotateAt) : json(nullptr)},
            {"intervals", intervals},
            {"faults", faults}};
}

json surfaceOf(const RunReport& report, const SurfaceReport& surface) {
    const SurfaceRunResult& run = surface.run;
    const std::vector<FrameTiming> timings = frameTimings(run, surface.updater, report.jobs);
    json stages = json::object();
    const std::vector<StageFigures> figures = stageFigures(timings);
    // Figures and stage fields are matched by index, so both must keep the same order. A stage
    // that never happened is left out here, while each frame below still has its key, with null.
    for (size_t i = 0; i < figures.size(); ++i) {
        if (figures[i].count == 0) continue;
        stages[stageFields()[i].key] = {{"name", figures[i].name},
                                        {"count", figures[i].count},
                                        {"median_ms", figures[i].median},
                                        {"worst_ms", figures[i].worst}};
    }
    json frames = json::array();
    // The index also picks the host's frame, so there must be no more timings than rendered
    // frames.
    for (size_t i = 0; i < timings.size(); ++i) {
        json frame = {{"frame", i}, {"transform", run.frames[i].transform}};
        // This list can be shorter than the timings: with 8 timings and 7 entries, frame 7 gets no
        // "path".
        if (i < surface.byCopybit.size()) frame["path"] = surface.byCopybit[i] ? "copybit" : "CPU";
        // Each stage field holds a pointer to a member of the timing, so a stage added to that
        // table appears here without a change.
        for (const StageField& field : stageFields()) frame[field.key] = orNull(timings[i].*field.value);
        frames.push_back(frame);
    }
    // The range of the recording's stream (its first frame's path); null
    // where no YUV frame was recorded.
    const json colourRange = surface.byCopybit.empty()
                                 ? json(nullptr)
                                 : json(y4mColourRange(rangeOf(surface.byCopybit.front(), surface.videoRange)));
    json preRotated = {{"first", nullptr}, {"frames", 0}};
    // rotationOf looks at the whole report, not at one surface, and runSurface never turns the
    // hint for a recordable one; other surfaces keep null and 0.
    if (run.name == "window") {
        const Rotation rotation = rotationOf(report);
        if (rotation.firstRotated >= 0)
            preRotated = {{"first", rotation.firstRotated}, {"frames", rotation.rotatedFrames}};
    }
    // A double, so that the averages keep fractions: 28 blits over 8 frames give 3.5. Frames that
    // copied nothing count too, and with no frame the averages are null instead of a division by
    // zero.
    const double rendered = static_cast<double>(run.frames.size());
    json copy = {
        {"mode", run.damageLimitedPreserve ? "damage-limited" : "full"},
        {"bytes_per_frame", rendered > 0 ? json(static_cast<double>(run.preserveBytes) / rendered) : json(nullptr)},
        {"blits_per_frame", rendered > 0 ? json(static_cast<double>(run.preserveBlits) / rendered) : json(nullptr)}};
    // "rendered" includes a frame whose SwapBuffers failed, since runSurface stores the frame
    // before it checks the result; it can therefore exceed "received".
    return {{"name", run.name},
            {"format", formatName(run.format)},
            {"width", run.width},
            {"height", run.height},
            {"created", run.created},
            {"rendered", run.frames.size()},
            {"received", surface.check.received},
            {"wrong", surface.check.wrong},
            {"missing", surface.check.missing},
            {"dropped", surface.check.dropped},
            {"first_wrong", surface.check.firstWrong},
            {"fps", orNull(framesPerSecond(run))},
            {"conversion_path", surface.conversionPath},
            {"colour_range", colourRange},
            {"pre_rotated", preRotated},
            {"copy", copy},
            {"stages", stages},
            {"frames", frames}};
}

}  // namespace

std::string summaryJson(const RunReport& report) {
    json surfaces = json::array();
    for (const SurfaceReport& surface : report.surfaces) surfaces.push_back(surfaceOf(report, surface));
    // Starts as an object, so that a run without log lines gives {} and not null.
    json log = json::object();
    for (const RunReport::LogCount& count : report.logCounts) log[sim::logLevelName(count.level)] = count.lines;
    json accounting = json::object();
    // Count serves as the end of the loop, so the resources must be numbered from 0 without gaps.
    for (size_t i = 0; i < static_cast<size_t>(sim::Resource::Count); ++i) {
        const auto resource = static_cast<sim::Resource>(i);
        accounting[sim::resourceName(resource)] = sim::live(resource);
    }
    json faults = json::array();
    for (const FaultReport& fault : report.faults)
        faults.push_back(
            {{"service", fault.service}, {"nth", fault.nth}, {"fired", fault.fired}, {"calls", fault.calls}});
    json outputs = json::array();
    for (const OutputReport& output : report.outputs)
        outputs.push_back(
            {{"file", output.file}, {"detail", output.detail}, {"written", output.written}, {"error", output.error}});
    json reasons = json::array();
    // Each reason keeps its own status, because the verdict has room for just one.
    for (const Reason& reason : report.reasons)
        reasons.push_back({{"status", reason.status}, {"name", exitStatusName(reason.status)}, {"text", reason.text}});
    // The library's default object sorts its keys, so the order here does not show in the text,
    // and two runs' summaries line up.
    const json summary = {
        {"schema", "eglsub-demo-summary"},
        {"version", kSummaryJsonVersion},
        {"pid", getpid()},
        {"settings", settingsOf(report)},
        {"surfaces", surfaces},
        {"images", report.imageLines},
        {"log", log},
        {"accounting", accounting},
        {"findings", report.auditFindings},
        {"faults", faults},
        {"outputs", outputs},
        {"verdict", {{"status", report.status()}, {"name", exitStatusName(report.status())}, {"reasons", reasons}}},
        {"wall_seconds", report.wallSeconds}};
    // Indents by one space a level. The strings must be valid UTF-8, or dump throws.
    return summary.dump(1) + "\n";
}

}  // namespace demo
