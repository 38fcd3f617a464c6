/*
 * Formats log lines and writes them to a text file, one record after another. logcatLine builds
 * the head once and repeats it after each line break in a message, and writeLogcat adds the final
 * newline.
 */
#include "demo/logcat_output.h"

#include <memory>

namespace demo {
namespace {

char levelLetter(sim::LogLevel level) {
    switch (level) {
        case sim::LogLevel::Warning: return 'W';
        case sim::LogLevel::Error: return 'E';
        case sim::LogLevel::Info: return 'I';
        case sim::LogLevel::Trace: return 'D';
    }
    return 'V';
}

}  // namespace

std::string logcatLine(const sim::LogLine& line) {
    char head[64];
    // A very long tag is cut to fit the 64 bytes of the head; the function name and message are
    // appended outside it and keep their full length.
    std::snprintf(head, sizeof head, "%c/%s(%5d): ", levelLetter(line.level), line.tag.c_str(), line.thread);
    std::string text = head;
    if (!line.function.empty()) text += line.function + ": ";
    // A message over several lines is printed as logcat does: each line with the head.
    for (char c : line.message) {
        text += c;
        if (c == '\n') text += head;
    }
    return text;
}

bool writeLogcat(const std::string& path, const std::vector<sim::LogLine>& lines) {
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "w"), &std::fclose);
    if (!file) return false;
    for (const auto& line : lines) std::fprintf(file.get(), "%s\n", logcatLine(line).c_str());
    return std::ferror(file.get()) == 0;
}

}  // namespace demo
