/*
 * Turns stored log lines into text and writes them to a file. A clock ties one steady instant to
 * the wall time it had, and each line is dated by its steady distance from that instant, so a
 * system clock stepped during the run does not disturb the order or spacing of the times. Each
 * line's head is built once from that time and the level's letter, then reused for the further
 * lines of its message.
 */
#include "demo/logcat_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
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

LogClock logClockFrom(std::chrono::steady_clock::time_point origin) {
    const auto sinceOrigin = std::chrono::steady_clock::now() - origin;
    return LogClock{
        origin,
        std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceOrigin),
        static_cast<int>(getpid())};
}

std::string logcatTime(const LogClock& clock, std::chrono::steady_clock::time_point at) {
    using namespace std::chrono;
    const auto wall = clock.wallAtOrigin + duration_cast<system_clock::duration>(at - clock.origin);
    const auto sinceEpoch = duration_cast<milliseconds>(wall.time_since_epoch());
    // Floor, so that an instant before the epoch's second still names its own second.
    long long millis = sinceEpoch.count() % 1000;
    time_t seconds = static_cast<time_t>(sinceEpoch.count() / 1000);
    // For -250 ms the division gives second 0 and the remainder -250; this step makes it 750 ms of
    // second -1.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d %02d:%02d:%02d.%03lld", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, millis);
    return text;
}

std::string logcatLine(const sim::LogLine& line, const LogClock& clock) {
    char pidTid[32];
    std::snprintf(pidTid, sizeof pidTid, " %5d %5d %c ", clock.pid, line.thread, levelLetter(line.level));
    const std::string head = logcatTime(clock, line.at) + pidTid + line.tag + ": ";
    std::string text = head;
    if (!line.function.empty()) text += line.function + ": ";
    // A message over several lines is printed as logcat does: each line with the head.
    // A final newline ends the message; it opens no empty line.
    const size_t end =
        !line.message.empty() && line.message.back() == '\n' ? line.message.size() - 1 : line.message.size();
    // The message "a\nb\n" gives two lines, both with the head, but the function name stands only
    // on the first.
    for (size_t i = 0; i < end; ++i) {
        text += line.message[i];
        if (line.message[i] == '\n') text += head;
    }
    return text;
}

bool writeLogcat(const std::string& path, const std::vector<sim::LogLine>& lines, const LogClock& clock,
                 std::string* error) {
    // The pointer owns the file, so it is closed even if formatting a line throws.
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "w"), &std::fclose);
    if (!file) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    for (const auto& line : lines) std::fprintf(file.get(), "%s\n", logcatLine(line, clock).c_str());
    // fclose writes what is buffered; an earlier write that failed set the error.
    const bool failedBefore = std::ferror(file.get()) != 0;
    // release() gives up ownership first, so the file is not closed twice. fclose stands on the
    // left of the test so that it runs even after an earlier write failed.
    if (std::fclose(file.release()) != 0 || failedBefore) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace demo
