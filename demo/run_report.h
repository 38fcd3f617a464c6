// Everything a finished run tells: its settings, what each surface did and
// how its frames checked, the images, the platform's findings, the faults
// and whether they fired, the outputs and the verdict. The summaries (text
// and JSON) and the comparison of two runs are written from it alone.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "demo/frame_check.h"
#include "demo/options.h"
#include "demo/pipeline.h"
#include "demo/surface_run.h"
#include "sim/gpu.h"
#include "sim/log.h"

namespace demo {

// The exit status of the program; each reason has its own.
enum ExitStatus {
    kFine = 0,
    kWrongFrame = 1,
    kPlatformFinding = 2,
    kLibraryFailure = 3,
    kNotStarted = 4,
    kOutputFailure = 5,
    kUsage = 64,
};
const char* exitStatusName(ExitStatus status);

struct SurfaceReport {
    SurfaceRunResult run;  // the frames' pixels are not kept
    FrameCheck check;
    std::vector<UpdaterFrame> updater;
    std::string conversionPath;   // record run only: "CPU", "copybit" or both with counts
    std::vector<bool> byCopybit;  // record run only: per posted frame, copybit converted it (else the CPU)
    bool videoRange = false;      // record run only: the CPU path converted into video range
};

struct FaultReport {
    std::string service;
    unsigned nth = 1;
    bool fired = false;  // the call was made and failed
    unsigned calls = 0;  // calls of the service the run made (sim::callCount)
};

struct OutputReport {
    std::string file;    // name inside the output folder
    std::string detail;  // "(12 frames)", ...
    bool written = false;
    std::string error;     // why not, when not written
    bool skipped = false;  // this build makes no such file (no libpng): not a failure
};

struct Reason {
    ExitStatus status = kFine;
    std::string text;
};

struct RunReport {
    Options options;
    std::string libraryPath;
    Clock::time_point origin;  // the trace's zero
    // The wall clock at the origin, read once: logcat's times are the
    // origin's wall time plus a line's steady-clock offset from the origin.
    std::chrono::system_clock::time_point wallOrigin;
    std::vector<SurfaceReport> surfaces;
    std::vector<sim::gpu::JobRecord> jobs;
    std::vector<std::string> imageLines;
    std::vector<std::string> auditFindings;
    std::vector<FaultReport> faults;
    std::vector<OutputReport> outputs;  // filled as they are written
    struct LogCount {
        sim::LogLevel level;
        int lines = 0;
    };
    std::vector<LogCount> logCounts;  // error, warning, info, trace
    double wallSeconds = 0;           // from the start to the verdict
    std::vector<Reason> reasons;      // in the order found; empty when it passed
    ExitStatus status() const { return reasons.empty() ? kFine : reasons.front().status; }
};

}  // namespace demo
