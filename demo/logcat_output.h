// The library's log lines as logcat prints them in its threadtime form:
//   "MM-DD HH:MM:SS.mmm  PID  TID L TAG: function: message"
// The time is the trace's clock: the wall time at the trace's zero (read
// once) plus the line's steady-clock offset from that zero, so a line and
// the trace's slices around it show the same instant.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "sim/log.h"

namespace demo {

struct LogClock {
    std::chrono::steady_clock::time_point origin;        // the trace's zero
    std::chrono::system_clock::time_point wallAtOrigin;  // the wall clock then
    int pid = 0;                                         // of the process that logged
};

// The clock of a run whose trace starts at `origin`, the wall clock read now
// and set back by the steady time elapsed since the origin.
LogClock logClockFrom(std::chrono::steady_clock::time_point origin);

// The local wall time of a steady-clock instant: "MM-DD HH:MM:SS.mmm".
std::string logcatTime(const LogClock& clock, std::chrono::steady_clock::time_point at);

// One line, or several for a message of several lines, each with the head;
// no newline at the end. Trace lines are D, information I, failures W and E.
std::string logcatLine(const sim::LogLine& line, const LogClock& clock);

// false with the reason in *error when the file cannot be written in full.
bool writeLogcat(const std::string& path, const std::vector<sim::LogLine>& lines, const LogClock& clock,
                 std::string* error);

}  // namespace demo
