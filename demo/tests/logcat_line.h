// A line of logcat's threadtime form read back:
// "MM-DD HH:MM:SS.mmm  PID  TID L TAG: text".
#pragma once

#include <cctype>
#include <optional>
#include <string>

namespace demo_test {

// Reads a line strictly from left to right with one cursor that small lambdas share, each checking
// its piece and moving on. The first mismatch ends in nullopt, so a caller gets either a filled
// struct or nothing, and no half-read line can pass as data.
struct LogcatLine {
    int month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    int pid = 0, tid = 0;
    char level = 0;
    std::string tag, text;
    // The 60LL carries the sum in long long. The date takes no part, so values compare only within
    // one day.
    long long millisecondOfDay() const { return ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond; }
};

inline std::optional<LogcatLine> parseLogcat(const std::string& line) {
    size_t at = 0;
    auto number = [&](size_t digits, int maximum, int* value) {
        if (at + digits > line.size()) return false;
        *value = 0;
        for (size_t i = 0; i < digits; ++i) {
            const char c = line[at++];
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            *value = *value * 10 + (c - '0');
        }
        return *value <= maximum;
    };
    auto literal = [&](char c) { return at < line.size() && line[at++] == c; };
    // A number right-aligned in a field: spaces, then digits.
    auto field = [&](int* value) {
        // The separator space is required before padding is skipped, so both "  4242" and " 12345"
        // read.
        if (!literal(' ')) return false;
        while (at < line.size() && line[at] == ' ') ++at;
        const size_t start = at;
        *value = 0;
        while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])))
            *value = *value * 10 + (line[at++] - '0');
        return at > start && at - start < 10;
    };
    LogcatLine parsed;
    if (!number(2, 12, &parsed.month) || !literal('-') || !number(2, 31, &parsed.day) || !literal(' ') ||
        !number(2, 23, &parsed.hour) || !literal(':') || !number(2, 59, &parsed.minute) || !literal(':') ||
        !number(2, 60, &parsed.second) || !literal('.') || !number(3, 999, &parsed.millisecond) || parsed.month == 0 ||
        parsed.day == 0 || !field(&parsed.pid) || !field(&parsed.tid) || !literal(' ') || at >= line.size())
        return std::nullopt;
    parsed.level = line[at++];
    if (std::string("VDIWEF").find(parsed.level) == std::string::npos || !literal(' ')) return std::nullopt;
    // The tag ends at the first ": " after the level, so in "TAG: GetBackBuffer: x" the text keeps
    // its own colon. An empty tag is refused.
    const size_t colon = line.find(": ", at);
    if (colon == std::string::npos || colon == at) return std::nullopt;
    parsed.tag = line.substr(at, colon - at);
    parsed.text = line.substr(colon + 2);
    return parsed;
}

}  // namespace demo_test
