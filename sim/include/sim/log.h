// Capture of the os_alog lines.
#pragma once

#include <string>
#include <vector>

namespace sim {

struct LogLine {
    int level = 0;
    std::string tag;
    std::string function;
    int sourceLine = 0;
    std::string message;
};

std::vector<LogLine> logLines();
void clearLog();
// Lines are also printed to stderr while echo is on (default off).
void setLogEcho(bool on);
// The count of captured lines at `level` whose message equals `message`
// (and whose function equals `function` when that is not empty).
int countLog(int level, const std::string& message, const std::string& function = {});

// Trace gate word of the logging service (bit 3 switches trace on).
void setDebugMask(unsigned mask);

}  // namespace sim
