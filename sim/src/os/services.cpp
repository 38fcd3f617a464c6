// The os_ services: accounted allocations, mutexes, formatted output,
// sleeping and the log with its capture.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "platform/os.h"
#include "sim/accounting.h"
#include "sim/log.h"
#include "sim/service.h"
#include "sim/src/core/internal.h"

extern "C" {
unsigned int g_alogDebugMask = 0;
}

namespace sim {
namespace {

struct OsState {
    std::mutex mutex;
    std::set<void*> allocations;
    std::set<void*> mutexes;
    std::vector<LogLine> log;
    bool echo = false;
};

OsState& osState() {
    static OsState instance;
    return instance;
}

void rememberAllocation(void* pointer) {
    if (pointer == nullptr) return;
    auto& s = osState();
    std::lock_guard lock(s.mutex);
    s.allocations.insert(pointer);
    account(Resource::OsAllocation, 1);
}

void resetOs() {
    clearLog();
    setLogEcho(false);
    __atomic_store_n(&g_alogDebugMask, 0u, __ATOMIC_RELAXED);
}
detail::ResetHook hook(&resetOs);

}  // namespace

std::vector<LogLine> logLines() {
    auto& s = osState();
    std::lock_guard lock(s.mutex);
    return s.log;
}

void clearLog() {
    auto& s = osState();
    std::lock_guard lock(s.mutex);
    s.log.clear();
}

void setLogEcho(bool on) {
    auto& s = osState();
    std::lock_guard lock(s.mutex);
    s.echo = on;
}

std::string logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Warning: return "warning";
        case LogLevel::Error: return "error";
        case LogLevel::Info: return "info";
        case LogLevel::Trace: return "trace";
    }
    return "level " + std::to_string(static_cast<int>(level));
}

std::optional<LogLevel> logLevelNamed(std::string_view name) {
    for (LogLevel level : {LogLevel::Warning, LogLevel::Error, LogLevel::Info, LogLevel::Trace})
        if (name == logLevelName(level)) return level;
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, LogLevel level) { return out << logLevelName(level); }

int countLog(LogLevel level) {
    auto& s = osState();
    std::lock_guard lock(s.mutex);
    int count = 0;
    for (const auto& line : s.log)
        if (line.level == level) ++count;
    return count;
}

int countLog(LogLevel level, const std::string& message, const std::string& function) {
    auto& s = osState();
    std::lock_guard lock(s.mutex);
    int count = 0;
    for (const auto& line : s.log)
        if (line.level == level && line.message == message && (function.empty() || line.function == function)) ++count;
    return count;
}

void setDebugMask(unsigned mask) { __atomic_store_n(&g_alogDebugMask, mask, __ATOMIC_RELAXED); }

void setTracing(bool on) { setDebugMask(on ? kTraceMask : 0u); }

}  // namespace sim

using sim::serviceCall;

extern "C" {

// Faults: svc::OsMalloc / svc::OsCalloc return null.
void* os_malloc(size_t size) {
    if (serviceCall(sim::svc::OsMalloc, "%zu", size)) return nullptr;
    void* pointer = std::malloc(size == 0 ? 1 : size);
    sim::rememberAllocation(pointer);
    return pointer;
}

void* os_calloc(size_t count, size_t size) {
    if (serviceCall(sim::svc::OsCalloc, "%zu, %zu", count, size)) return nullptr;
    void* pointer = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    sim::rememberAllocation(pointer);
    return pointer;
}

void os_free(void* pointer) {
    serviceCall(sim::svc::OsFree, "%p", pointer);
    if (pointer == nullptr) return;
    auto& s = sim::osState();
    {
        std::lock_guard lock(s.mutex);
        if (s.allocations.erase(pointer) == 0) {
            sim::violation(sim::Rule::Os, "os_free(%p): not a live os_malloc/os_calloc block", pointer);
            return;  // freeing it would corrupt the heap
        }
    }
    sim::account(sim::Resource::OsAllocation, -1);
    std::free(pointer);
}

void* os_memset(void* pointer, int value, size_t count) { return std::memset(pointer, value, count); }

int os_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}

// Fault: svc::OsMutexCreate returns null.
void* os_mutex_create(const char* name) {
    if (serviceCall(sim::svc::OsMutexCreate, "%s", name ? name : "(null)")) return nullptr;
    auto* mutex = new std::mutex;
    auto& s = sim::osState();
    std::lock_guard lock(s.mutex);
    s.mutexes.insert(mutex);
    sim::account(sim::Resource::OsMutex, 1);
    return mutex;
}

static std::mutex* liveMutex(void* handle, const char* operation) {
    auto& s = sim::osState();
    std::lock_guard lock(s.mutex);
    if (s.mutexes.count(handle) == 0) {
        sim::violation(sim::Rule::Os, "%s(%p): not a live os mutex", operation, handle);
        return nullptr;
    }
    return static_cast<std::mutex*>(handle);
}

int os_mutex_lock(void* handle) {
    serviceCall(sim::svc::OsMutexLock);
    std::mutex* mutex = liveMutex(handle, "os_mutex_lock");
    if (mutex == nullptr) return -1;
    mutex->lock();
    return 0;
}

int os_mutex_unlock(void* handle) {
    serviceCall(sim::svc::OsMutexUnlock);
    std::mutex* mutex = liveMutex(handle, "os_mutex_unlock");
    if (mutex == nullptr) return -1;
    mutex->unlock();
    return 0;
}

int os_mutex_free(void* handle) {
    serviceCall(sim::svc::OsMutexFree);
    std::mutex* mutex = liveMutex(handle, "os_mutex_free");
    if (mutex == nullptr) return -1;
    {
        auto& s = sim::osState();
        std::lock_guard lock(s.mutex);
        s.mutexes.erase(handle);
    }
    sim::account(sim::Resource::OsMutex, -1);
    delete mutex;
    return 0;
}

// The duration is in milliseconds.
void gfx_os_sleep(unsigned int duration) {
    serviceCall(sim::svc::GfxOsSleep, "%u", duration);
    usleep(static_cast<useconds_t>(duration) * 1000u);
}

void os_alog(int level, const char* tag, int zero, int line, const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = sim::detail::formatV(format, args);
    va_end(args);
    if (zero != 0) sim::violation(sim::Rule::Os, "os_alog: third argument %d, expected 0", zero);
    auto& s = sim::osState();
    std::lock_guard lock(s.mutex);
    s.log.push_back({static_cast<sim::LogLevel>(level), tag ? tag : "", function ? function : "", line, message});
    if (s.echo)
        std::fprintf(stderr, "[%d] %s %s:%d: %s\n", level, tag ? tag : "", function ? function : "", line,
                     message.c_str());
}

}  // extern "C"
