/*
 * Turns a finished report into the text summary. summaryText joins the sections in a fixed order
 * with a blank line between them, and relies on each builder ending its text with a newline. The
 * builders do not change the report, but the process id and the counts of held resources are read
 * from the running process, so the text belongs to the moment it is made. rotationOf works out the
 * window's rotation once for both the settings and the frames sections.
 */
#include "demo/summary.h"

#include <unistd.h>

#include <cstdio>

#include "demo/frame_timings.h"
#include "demo/image_source.h"
#include "demo/logcat_output.h"
#include "demo/run_report.h"
#include "demo/string_format.h"
#include "demo/y4m_output.h"
#include "sim/accounting.h"
#include "sim/log.h"

namespace demo {
namespace {

std::string listed(const std::vector<std::string>& items, const char* none = "none") {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
    return text.empty() ? none : text;
}

// The name is padded to 14 columns, so an empty name gives a continuation line with its value in
// the same column.
std::string setting(const char* name, const std::string& value) { return format("  %-14s %s\n", name, value.c_str()); }

// The pointer refers into the report and is valid only as long as its surfaces are left alone. It
// is null when that surface did not run.
const SurfaceReport* surfaceNamed(const RunReport& report, const std::string& name) {
    for (const SurfaceReport& surface : report.surfaces)
        if (surface.run.name == name) return &surface;
    return nullptr;
}

// Compares the frame the turn was asked for with the first frame that came out turned. Asked at 20
// and first seen at 21, the text gives both and adds that the hint was told late; when both are
// 20, it stops after naming the frame.
std::string rotationSetting(const RunReport& report) {
    const Rotation rotation = rotationOf(report);
    if (rotation.asked < 0) return "never: the window's transform hint stays upright";
    std::string text = "the hint turns before frame " + std::to_string(rotation.asked) + "'s buffer is dequeued";
    // Covers a turn asked for past the last frame as well as one that never showed in any frame.
    if (rotation.firstRotated < 0) return text + "; no frame was rendered pre-rotated";
    text += "; frame " + std::to_string(rotation.firstRotated) + " is the first pre-rotated";
    // The hint turns before that frame's buffer is dequeued; a later first
    // frame is one the library did not pre-rotate when it could have.
    if (rotation.firstRotated != rotation.asked)
        text += " (not frame " + std::to_string(rotation.asked) +
                ": GetTransformHint told the turn only for a later buffer)";
    return text;
}

std::string faultLine(const FaultReport& fault) {
    std::string text = fault.service + " call " + std::to_string(fault.nth) + ": ";
    if (fault.fired) return text + "fired";
    // The number of calls made shows how far the run was from the n-th call, so a fault set too
    // high can be told from one that fired.
    return text + "never fired: the run made only " + std::to_string(fault.calls) +
           (fault.calls == 1 ? " call" : " calls");
}

std::string settingsSection(const RunReport& report) {
    const Options& options = report.options;
    std::string text = "Settings\n";
    text += setting("library", report.libraryPath);
    text += setting("process", "pid " + std::to_string(getpid()));
    text += setting("size", format("%dx%d, %d frames a surface", options.width, options.height, options.frames));
    std::vector<std::string> surfaces;
    if (options.windowSurface) surfaces.emplace_back("window");
    if (options.recordSurface) surfaces.emplace_back("record");
    if (options.images) surfaces.emplace_back("images");
    text += setting("surfaces", listed(surfaces));
    text += setting("window format", formatName(options.windowFormat));
    if (options.images) {
        std::vector<std::string> formats;
        for (int format : options.imageFormats) formats.emplace_back(formatName(format));
        // An empty list here means no restriction, so it must not read "none" as the other lists
        // do.
        text += setting("image formats", listed(formats, "every format the library takes"));
    }
    // Told from the id alone. The path the frames really took stands in the conversion column of
    // the frames table, and the two can differ, for instance when a blit fails.
    text += setting("GPU id",
                    format("%u: the recording converts %s", options.gpuId,
                           options.gpuId > 203 ? "by copybit (ids above 203)" : "on the CPU (ids of 203 and below)"));
    std::vector<std::string> properties;
    for (const auto& [name, value] : options.properties) properties.push_back(name + "=" + value);
    text += setting("properties", listed(properties));
    // Only the one bit that turns on trace lines is tested; the number is printed whole, so other
    // bits in the mask remain visible.
    text += setting("trace mask", format("%u: the library's trace lines %s", options.traceMask,
                                         (options.traceMask & sim::kTraceMask) != 0 ? "on" : "off"));
    // The counts are divided by 1000 to give milliseconds: 2500 prints as 2.500.
    text += setting("GPU time", format("%.3f ms a frame; host render %.3f ms a frame",
                                       static_cast<double>(options.gpuTime.count()) / 1000.0,
                                       static_cast<double>(options.renderTime.count()) / 1000.0));
    if (options.windowSurface) text += setting("rotate-at", rotationSetting(report));
    std::vector<std::string> intervals;
    for (const IntervalChange& change : options.intervals)
        intervals.push_back("from frame " + std::to_string(change.frame) + ": interval " +
                            std::to_string(change.interval));
    text += setting("intervals", listed(intervals, "none: the window's default"));
    // Exactly one of this line and the loop prints something. Just the first fault carries the
    // label, the others line up beneath it.
    if (report.faults.empty()) text += setting("faults", "none");
    for (size_t i = 0; i < report.faults.size(); ++i)
        text += setting(i == 0 ? "faults" : "", faultLine(report.faults[i]));
    return text;
}

std::string framesSection(const RunReport& report) {
    std::string text = "Frames\n";
    // The header and the rows use the same column widths; a change to one needs the same change in
    // the other.
    text += format("  %-8s %8s %8s %8s %8s %8s %8s  %s\n", "surface", "rendered", "received", "wrong", "missing",
                   "dropped", "fps", "conversion");
    bool oneFrame = false;
    for (const SurfaceReport& surface : report.surfaces) {
        const SurfaceRunResult& run = surface.run;
        // Has no value when no frame was timed, which prints as a dash and not as a rate of zero.
        const std::optional<double> perSecond = framesPerSecond(run);
        const std::string fps = perSecond ? format("%.1f", *perSecond) : "-";
        // One surface with a single frame is enough to add the note on how its fps is measured.
        oneFrame = oneFrame || run.frames.size() == 1;
        // conversionPath is set by the record run only, so the window's row shows a dash.
        text += format("  %-8s %8zu %8d %8d %8d %8d %8s  %s\n", run.name.c_str(), run.frames.size(),
                       surface.check.received, surface.check.wrong, surface.check.missing, surface.check.dropped,
                       fps.c_str(), surface.conversionPath.empty() ? "-" : surface.conversionPath.c_str());
    }
    text += "  fps: the frames over the time from the first GetBackBuffer to the last SwapBuffers";
    text += oneFrame ? " (of one frame: that frame's own span)" : "";
    text += "; - where no frame was timed\n";
    const Rotation rotation = rotationOf(report);
    // Stays silent when no window frame was turned, which includes a run without a window surface.
    if (rotation.rotatedFrames > 0)
        text += format("  %-8s %d frames pre-rotated a quarter turn by the transform hint, from frame %d\n", "window",
                       rotation.rotatedFrames, rotation.firstRotated);
    // A second pass, so that the long descriptions follow the table and do not break up its rows.
    for (const SurfaceReport& surface : report.surfaces)
        if (!surface.check.firstWrong.empty())
            text += format("  %-8s first wrong: %s\n", surface.run.name.c_str(), surface.check.firstWrong.c_str());
    return text;
}

std::string latencySection(const RunReport& report) {
    std::string text = "Latency per stage (ms)\n";
    text += format("  %-8s %-22s %5s %10s %10s\n", "surface", "stage", "n", "median", "worst");
    // Timings are worked out surface by surface from its run, its updater stages and the jobs of
    // the whole report.
    for (const SurfaceReport& surface : report.surfaces)
        for (const StageFigures& stage : stageFigures(frameTimings(surface.run, surface.updater, report.jobs)))
            if (stage.count > 0)
                text += format("  %-8s %-22s %5zu %10.3f %10.3f\n", surface.run.name.c_str(), stage.name, stage.count,
                               stage.median, stage.worst);
    return text;
}

std::string copySection(const RunReport& report) {
    std::string text = "Partial-update copy per frame (debug.egl.swaprect.damage)\n";
    text += format("  %-8s %-15s %6s %12s %11s %10s\n", "surface", "mode", "frames", "bytes", "blits", "median-ms");
    for (const SurfaceReport& surface : report.surfaces) {
        const SurfaceRunResult& run = surface.run;
        // Skipped because the averages below divide by the number of frames.
        if (run.frames.empty()) continue;
        double median = 0;
        for (const StageFigures& stage : stageFigures(frameTimings(run, surface.updater, report.jobs)))
            if (std::string(stage.name) == "partial-update copy") median = stage.median;
        const double frames = static_cast<double>(run.frames.size());
        // Bytes and blits are means over all frames of the run, while the time is a median. With
        // 3000000 bytes over 60 frames the row shows 50000.
        text += format("  %-8s %-15s %6zu %12.0f %11.2f %10.3f\n", run.name.c_str(),
                       run.damageLimitedPreserve ? "damage-limited" : "full", run.frames.size(),
                       static_cast<double>(run.preserveBytes) / frames, static_cast<double>(run.preserveBlits) / frames,
                       median);
    }
    return text;
}

std::string logSection(const RunReport& report, bool withClock = true) {
    std::string text = "Log lines by level\n";
    int total = 0;
    for (const RunReport::LogCount& count : report.logCounts) {
        text += format("  %-8s %6d\n", sim::logLevelName(count.level).c_str(), count.lines);
        total += count.lines;
    }
    // Tested on the sum, as the levels are listed even when their counts are zero.
    if (total == 0)
        text += "  no line logged: the library logs only failures unless --trace-mask 8 turns its trace lines on\n";
    if (!withClock) return text;
    const LogClock clock{report.origin, report.wallOrigin, getpid()};
    // Dropping six characters removes the month, day and space that logcat puts before the time of
    // day. substr throws if the text is shorter than that.
    text += "  logcat times are the trace's clock: the trace's 0 is at " + logcatTime(clock, report.origin).substr(6) +
            "\n";
    return text;
}

std::string recordingSiting(const RunReport& report) {
    const SurfaceReport* record = surfaceNamed(report, "record");
    // Nothing to tell without a record surface, after an RGBA recording, or when no frame was
    // converted; the caller then prints no line.
    if (record == nullptr || record->byCopybit.empty()) return {};
    // The file's header is written once, when the first frame arrives, so the first frame decides
    // the tag for the whole file.
    const bool firstByCopybit = record->byCopybit.front();
    const ChromaSiting siting = sitingOf(firstByCopybit);
    std::string text = format("chroma siting %s (%s, as %s makes it)", y4mColourSpace(siting), sitingName(siting),
                              firstByCopybit ? "copybit" : "the CPU path");
    // One frame by the other path is enough for the note, so the search stops there.
    for (bool byCopybit : record->byCopybit)
        if (byCopybit != firstByCopybit) {
            text += "; frames came by both paths: the tag is the first frame's";
            break;
        }
    const ColourRange range = rangeOf(firstByCopybit, record->videoRange);
    // The line break carries four spaces of its own, to line up with the indent outputsSection
    // puts before the first line.
    text += format("\n    colour range %s (%s)", y4mColourRange(range),
                   firstByCopybit                  ? "as copybit makes it"
                   : range == ColourRange::Limited ? "video range, debug.egl.recordable.videorange"
                                                   : "full range, as the CPU path makes it by default");
    return text;
}

std::string outputsSection(const RunReport& report) {
    std::string text = "Outputs\n";
    if (report.outputs.empty()) text += "  none\n";
    for (const OutputReport& output : report.outputs) {
        text += "  " + output.file + (output.detail.empty() ? "" : " " + output.detail);
        text += output.written ? "\n" : ": NOT WRITTEN: " + output.error + "\n";
        // The name has to match the one recordRun records the file under. A file that was not
        // written gets no siting line.
        if (output.written && output.file == "record.y4m") {
            const std::string siting = recordingSiting(report);
            if (!siting.empty()) text += "    " + siting + "\n";
        }
    }
    return text;
}

std::string accountingSection(const RunReport& report) {
    std::string text = "Platform accounting at the end (resources held)\n";
    // Walks the enum from 0 up to Count, so a resource added before Count shows up here by itself.
    for (size_t i = 0; i < static_cast<size_t>(sim::Resource::Count); ++i) {
        const auto resource = static_cast<sim::Resource>(i);
        // Asked of the platform at this moment and not taken from the report; summarising before
        // the run has released its resources would show them as held.
        text += format("  %-18s %6ld\n", sim::resourceName(resource), sim::live(resource));
    }
    if (report.auditFindings.empty()) text += "  audit: nothing leaked, no contract broken\n";
    for (const auto& finding : report.auditFindings) text += "  audit: " + finding + "\n";
    return text;
}

std::string verdictSection(const RunReport& report) {
    std::string text = "Verdict\n";
    if (report.reasons.empty())
        text += "  PASSED: every frame as the scene has it, nothing leaked, no failure reported\n";
    // All reasons are listed in the order found, but the exit status is the first one's: a wrong
    // frame followed by a platform finding prints two FAILED lines and exit status 1.
    for (const Reason& reason : report.reasons)
        text += format("  FAILED (%d, %s): %s\n", reason.status, exitStatusName(reason.status), reason.text.c_str());
    text += format("  exit status %d; wall time %.3f s\n", report.status(), report.wallSeconds);
    return text;
}

}  // namespace

Rotation rotationOf(const RunReport& report) {
    Rotation rotation;
    // A negative option means no turn was asked for, and asked keeps its default.
    if (report.options.rotateAt >= 0) rotation.asked = report.options.rotateAt;
    const SurfaceReport* window = surfaceNamed(report, "window");
    if (window == nullptr) return rotation;
    // The counter goes up only for turned frames, because the && skips it otherwise, and its old
    // value of 0 marks the first. Transforms 0, 0, 7, 7 give firstRotated 2 and rotatedFrames 2.
    for (size_t i = 0; i < window->run.frames.size(); ++i)
        if (window->run.frames[i].transform != 0 && rotation.rotatedFrames++ == 0)
            rotation.firstRotated = static_cast<int>(i);
    return rotation;
}

std::string summaryText(const RunReport& report) {
    std::string text = settingsSection(report);
    text += "\n" + framesSection(report);
    text += "\n" + latencySection(report);
    text += "\n" + copySection(report);
    // The heading appears only when there are lines, so a run without images has no empty section.
    if (!report.imageLines.empty()) {
        text += "\nImages\n";
        for (const auto& line : report.imageLines) text += "  " + line + "\n";
    }
    text += "\n" + logSection(report);
    text += "\n" + outputsSection(report);
    text += "\n" + accountingSection(report);
    text += "\n" + verdictSection(report);
    return text;
}

}  // namespace demo
