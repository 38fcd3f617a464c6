// Capture of the os_alog lines, and the contract of the other os_ services
// (platform/os.h) where it is stricter than their C library counterparts.
//
// os_ mutexes have an owner, the thread that locked them: os_mutex_unlock
// from a thread that does not hold the mutex (another holds it, or nobody
// does) is a violation (Rule::OsMutexOwner) that changes nothing and
// returns -1; os_mutex_free of a mutex that a thread holds is one too, and
// the mutex stays live. A lock by the holder waits for good, as on a device.
// os_free of a pointer that is no live os_malloc/os_calloc block, and any
// call on a handle that is no live mutex, are violations of Rule::Os.
//
// Faults (sim/service.h): svc::OsMalloc, svc::OsCalloc (null),
// svc::OsMutexCreate (null), svc::OsFree (no result to say so: the block
// stays), svc::OsMutexFree (-1, the mutex stays). A block or mutex kept so is
// a refused release (sim/accounting.h).
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The levels of os_alog (platform/os.h): 1 and 2 are failures, 3
// information, 5 trace. A line keeps the level it was logged at, named or
// not.
enum class LogLevel : int {
    Warning = 1,
    Error = 2,
    Info = 3,
    Trace = 5,
};

// "warning", "error", "info", "trace"; "level N" for a level without a name.
std::string logLevelName(LogLevel level);
// The level of a name above, for command lines; nullopt for any other name.
std::optional<LogLevel> logLevelNamed(std::string_view name);
std::ostream& operator<<(std::ostream& out, LogLevel level);

struct LogLine {
    LogLevel level{};
    std::string tag;
    std::string function;
    int sourceLine = 0;
    std::string message;
    int thread = 0;  // the kernel's id of the thread that logged it
    std::chrono::steady_clock::time_point at{};
};

std::vector<LogLine> logLines();
void clearLog();
// Lines are also printed to stderr while echo is on (default off).
void setLogEcho(bool on);
// Called with every line as it is logged, on the thread that logs it, in
// the order lines are kept (under the log's lock: it must not log). Empty:
// none. The reset leaves it as it is.
void setLogObserver(std::function<void(const LogLine&)> observer);
// The count of captured lines at `level` whose message equals `message`
// (and whose function equals `function` when that is not empty).
int countLog(LogLevel level, const std::string& message, const std::string& function = {});
// The count of captured lines at `level`, whatever their text.
int countLog(LogLevel level);

// Trace gate word of the logging service: kTraceMask (bit 3) switches trace
// lines on. setTracing sets the word to kTraceMask or 0.
inline constexpr unsigned kTraceMask = 8u;
void setDebugMask(unsigned mask);
void setTracing(bool on);

}  // namespace sim
