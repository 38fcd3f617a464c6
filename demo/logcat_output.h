// The library's log lines as logcat prints them in its brief form: level
// letter, tag, the thread that logged, the message.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "sim/log.h"

namespace demo {

// "D/Zorvan200-EGLSUB( 1234): GetBackBuffer: Enter ..." (trace lines are D).
std::string logcatLine(const sim::LogLine& line);
bool writeLogcat(const std::string& path, const std::vector<sim::LogLine>& lines);

}  // namespace demo
