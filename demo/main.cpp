// The demo host: plays the host EGL library on the simulated platform. It
// loads the library with dlopen, starts it through eglSubDriverMain, drives a
// window surface, a recordable surface and images through the slots frame
// after frame, checks every frame the consumers received against the scene
// model as it arrives, and writes what a person can look at: PNG pictures,
// the recording as Y4M, a trace of the frame pipeline, the library's log,
// and summaries.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "demo/library.h"
#include "demo/logcat_output.h"
#include "demo/options.h"
#include "demo/output_folder.h"
#include "demo/platform_setup.h"
#include "demo/progress.h"
#include "demo/run_report.h"
#include "demo/runs.h"
#include "demo/summary.h"
#include "demo/summary_json.h"
#include "demo/trace_output.h"
#include "demo/verdict.h"
#include "harness/platform_run.h"
#include "sim/log.h"
#include "sim/platform.h"

namespace {

using namespace demo;

// The armhf build of this program under qemu-arm, with the same arguments
// less --armhf. Returns only when it could not be started.
int runArmhf(int argc, char** argv) {
    const std::string program = EGLSUB_DEMO_ARMHF_PROGRAM;
    // Checked ahead of the exec so that a missing build gets a message of its own; otherwise
    // qemu-arm would start and fail on it.
    if (access(program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "demo: the armhf build is not there (%s); scripts/demo.sh --armhf builds it\n",
                     program.c_str());
        return kNotStarted;
    }
    std::vector<std::string> args = {"qemu-arm", "-L", EGLSUB_DEMO_ARMHF_SYSROOT, program};
    // The option has to go, or the armhf program would try to start itself through qemu-arm again.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) != "--armhf") args.emplace_back(argv[i]);
    std::vector<char*> pointers;
    // Collected only after args is complete, since a growing vector may move its strings and leave
    // these pointers dangling. execvp needs the closing null.
    for (auto& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    execvp("qemu-arm", pointers.data());
    std::perror("demo: qemu-arm");
    return kNotStarted;
}

std::string joined(const std::vector<OutputReport>& outputs) {
    std::string text;
    for (const auto& output : outputs)
        if (output.written)
            text += (text.empty() ? "" : "; ") + output.file + (output.detail.empty() ? "" : " " + output.detail);
    return text.empty() ? "nothing" : text;
}

LogClock logClockOf(const RunReport& report) {
    return LogClock{report.origin, report.wallOrigin, static_cast<int>(getpid())};
}

// The trace, the log and the summaries, once the runs are over.
void writeRecords(RunReport& report, OutputFolder& out, const std::vector<sim::LogLine>& lines) {
    std::string error;
    TraceBuilder trace(report.origin);
    trace.addReport(report);
    out.record("trace.json", trace.write(out.path("trace.json").string(), &error), "", error);
    error.clear();
    out.record("logcat.txt", writeLogcat(out.path("logcat.txt").string(), lines, logClockOf(report), &error),
               "(" + std::to_string(lines.size()) + " lines)", error);
    // The summaries tell the verdict with every output but themselves.
    report.outputs = out.reports();
    addOutputReasons(report);
    const size_t summaries = report.outputs.size();
    report.wallSeconds = std::chrono::duration<double>(Clock::now() - report.origin).count();
    const std::string text = summaryText(report);
    std::printf("\n%s", text.c_str());
    out.text("summary.txt", text);
    out.text("summary.json", summaryJson(report));
    report.outputs = out.reports();
    addOutputReasons(report, summaries);
}

}  // namespace

int main(int argc, char** argv) {
    // Set-up: the command line, the output folder, the platform, the library.
    std::string error;
    const std::optional<Options> parsed = parseOptions(argc, argv, &error);
    if (!parsed) {
        const bool listing = error.rfind("services:", 0) == 0;
        std::fprintf(listing ? stdout : stderr, "%s%s\n", listing ? "" : "demo: ", error.c_str());
        return listing ? kFine : kUsage;
    }
    const Options& options = *parsed;
    if (options.help) {
        std::fputs(usage(argv[0]).c_str(), stdout);
        return kFine;
    }
    if (options.armhf) return runArmhf(argc, argv);

    OutputFolder out;
    std::vector<std::string> removed;
    if (!out.prepare(options.outputFolder, &error, &removed)) {
        std::fprintf(stderr, "demo: %s\n", error.c_str());
        return kOutputFailure;
    }
    if (!removed.empty())
        std::fprintf(stderr, "demo: removed %zu outputs of an earlier run from %s\n", removed.size(),
                     options.outputFolder.c_str());

    RunReport report;
    report.options = options;
    report.origin = Clock::now();
    report.wallOrigin = logClockFrom(report.origin).wallAtOrigin;
    const sim::AccountingSnapshot before = setUpPlatform(options);
    if (options.verbose)
        sim::setLogObserver([clock = logClockOf(report)](const sim::LogLine& line) {
            std::fprintf(stderr, "%s\n", logcatLine(line, clock).c_str());
        });

    Library library;
    report.libraryPath = options.library.empty() ? EGLSUB_DEMO_LIBRARY : options.library;
    if (!library.load(report.libraryPath)) {
        std::fprintf(stderr, "demo: %s\n", library.error().c_str());
        return kNotStarted;
    }
    EglSubDriver driver{};
    if (!library.start(driver)) {
        std::fprintf(stderr, "demo: eglSubDriverMain refused the driver record\n");
        return kNotStarted;
    }
    std::printf("demo: %s loaded and started; %dx%d, %d frames, GPU id %u\n", report.libraryPath.c_str(), options.width,
                options.height, options.frames, options.gpuId);
    std::fflush(stdout);  // before the progress lines on the standard error

    // The runs, each frame checked as it arrives.
    Progress progress(stderr);
    RunsOutcome runs = runAll(driver, library, options, out, progress);
    sim::setLogObserver({});
    report.surfaces = std::move(runs.surfaces);
    report.jobs = std::move(runs.jobs);
    report.imageLines = std::move(runs.imageLines);
    report.faults = faultOutcomes(options);
    sim::clearFaults();

    // The verdict of the run, then the outputs that tell it.
    report.auditFindings = harness::auditPlatform(before);
    const std::vector<sim::LogLine> lines = sim::logLines();
    for (sim::LogLevel level :
         {sim::LogLevel::Error, sim::LogLevel::Warning, sim::LogLevel::Info, sim::LogLevel::Trace})
        report.logCounts.push_back({level, sim::countLog(level)});
    addRunReasons(report, runs.wrong, runs.failures, lines);
    writeRecords(report, out, lines);

    std::printf("\nWritten to %s: %s\n", out.folder().c_str(), joined(report.outputs).c_str());
    for (const OutputReport& output : report.outputs)
        if (output.skipped) std::printf("note: %s not written: %s\n", output.file.c_str(), output.error.c_str());
    std::fputs(verdictText(report).c_str(), stdout);
    return report.status();
}
