// The verdict of a run: every reason it did not pass, each with the exit
// status that names its kind, in the order of the statuses' precedence.
#pragma once

#include <string>
#include <vector>

#include "demo/run_report.h"

namespace demo {

// Wrong frames, then the platform's findings, then the library's failures
// (what its slots reported, and each failure line it logged).
void addRunReasons(RunReport& report, const std::vector<std::string>& wrong,
                   const std::vector<std::string>& libraryFailures, const std::vector<sim::LogLine>& lines);
// Each output from report.outputs[from] on that could not be written.
void addOutputReasons(RunReport& report, size_t from = 0);

// The closing lines: each reason, the faults, PASSED when there is none.
std::string verdictText(const RunReport& report);

}  // namespace demo
