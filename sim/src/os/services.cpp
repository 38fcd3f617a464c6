// The os_ services: accounted allocations, mutexes, formatted output,
// sleeping and the log with its capture.
#include <unistd.h>

#include <atomic>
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
#include "sim/src/core/reset.h"
#include "sim/src/core/threads.h"

extern "C" {
// Implements the os_ calls on top of the C library while tracking what they hand out. Allocations
// and mutexes are entered in sets within one shared state, so a later free, lock or unlock can
// look a handle up before touching its memory. Log lines collect in the same state, where the
// query functions copy or count them. The calls first pass through serviceCall, whose result makes
// some of them fail on purpose. The state's own mutex guards the sets and the log, and is never
// held while waiting for an os_ mutex.
unsigned int g_alogDebugMask = 0;
}

namespace sim {
namespace {

// An os_ mutex and the thread that holds it (kNoThread while free). Only the
// holder writes `owner`; others read it to tell a foreign unlock.
struct OsMutex {
    std::mutex mutex;
    std::atomic<detail::ThreadNumber> owner{detail::kNoThread};
};

// The mutex guards every other field. The sets hold exactly the handles that are live: an entry
// goes in on creation and comes out just before the memory is released.
struct OsState {
    std::mutex mutex;
    std::set<void*> allocations;
    std::set<void*> mutexes;
    std::vector<LogLine> log;
    bool echo = false;
    std::function<void(const LogLine&)> observer;
};

OsState& osState() {
    static OsState instance;
    return instance;
}

// Null comes from a failed allocation, which must be neither counted nor entered as live.
void rememberAllocation(void* pointer) {
    if (pointer == nullptr) return;
    auto& s = osState();
    std::lock_guard lock(s.mutex);
    s.allocations.insert(pointer);
    account(Resource::OsAllocation, 1);
}

}  // namespace

// Live blocks and mutexes stay registered, so an os_free or os_mutex_free after the reset still
// finds them. The observer stays installed too.
void detail::resetOs() {
    clearLog();
    setLogEcho(false);
    __atomic_store_n(&g_alogDebugMask, 0u, __ATOMIC_RELAXED);
}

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

void setLogObserver(std::function<void(const LogLine&)> observer) {
    auto& s = osState();
    std::lock_guard lock(s.mutex);
    s.observer = std::move(observer);
}

std::string logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Warning: return "warning";
        case LogLevel::Error: return "error";
        case LogLevel::Info: return "info";
        case LogLevel::Trace: return "trace";
    }
    // Reached for values outside the enumerators, which os_alog can produce because it casts
    // whatever int it is given.
    return "level " + std::to_string(static_cast<int>(level));
}

std::optional<LogLevel> logLevelNamed(std::string_view name) {
    // Goes through logLevelName so both directions share one table. Only the four named levels
    // match; a fallback text such as "level 9" gives nullopt.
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

// All given fields must match exactly, but an empty function accepts lines from any function.
int countLog(LogLevel level, const std::string& message, const std::string& function) {
    auto& s = osState();
    std::lock_guard lock(s.mutex);
    int count = 0;
    for (const auto& line : s.log)
        if (line.level == level && line.message == message && (function.empty() || line.function == function)) ++count;
    return count;
}

void setDebugMask(unsigned mask) { __atomic_store_n(&g_alogDebugMask, mask, __ATOMIC_RELAXED); }

// Turning tracing off clears the whole mask, including bits set earlier through setDebugMask.
void setTracing(bool on) { setDebugMask(on ? kTraceMask : 0u); }

}  // namespace sim

using sim::serviceCall;

extern "C" {

// Faults: svc::OsMalloc / svc::OsCalloc return null.
void* os_malloc(size_t size) {
    if (serviceCall(sim::svc::OsMalloc, "%zu", size)) return nullptr;
    // malloc(0) may return null, which a caller would take for a failure. Asking for one byte
    // gives a distinct block that os_free can find.
    void* pointer = std::malloc(size == 0 ? 1 : size);
    sim::rememberAllocation(pointer);
    return pointer;
}

void* os_calloc(size_t count, size_t size) {
    if (serviceCall(sim::svc::OsCalloc, "%zu, %zu", count, size)) return nullptr;
    // Zero is raised to one for each factor separately, so 0 blocks of 8 bytes become 1 block of
    // 8. If the product overflows, calloc returns null and nothing is recorded.
    void* pointer = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    sim::rememberAllocation(pointer);
    return pointer;
}

// A failing os_free keeps the block (it has no result to say so).
void os_free(void* pointer) {
    const bool fault = serviceCall(sim::svc::OsFree, "%p", pointer);
    if (pointer == nullptr) return;
    auto& s = sim::osState();
    {
        std::lock_guard lock(s.mutex);
        // Catches a second free of the same block as well as a pointer that came from elsewhere,
        // since both are absent from the set.
        if (s.allocations.count(pointer) == 0) {
            sim::violation(sim::Rule::OsFreeNotABlock, "os_free(%p): not a live os_malloc/os_calloc block", pointer);
            return;  // freeing it would corrupt the heap
        }
        // The block stays in the set and in the account, so the caller can free it again later.
        if (fault) {
            sim::releaseRefused(sim::Resource::OsAllocation, reinterpret_cast<uintptr_t>(pointer));
            return;
        }
        // The entry must go before std::free. Once the memory is released, another thread's
        // os_malloc may get the same address, and a late erase would drop that new block's entry.
        s.allocations.erase(pointer);
    }
    sim::account(sim::Resource::OsAllocation, -1);
    sim::releasedAfterRefusal(sim::Resource::OsAllocation, reinterpret_cast<uintptr_t>(pointer));
    std::free(pointer);
}

void* os_memset(void* pointer, int value, size_t count) { return std::memset(pointer, value, count); }

int os_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The result is the length of the full text, not of what fitted: a result of size or more
    // means the output was truncated.
    int length = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}

// Fault: svc::OsMutexCreate returns null.
void* os_mutex_create(const char* name) {
    if (serviceCall(sim::svc::OsMutexCreate, "%s", name ? name : "(null)")) return nullptr;
    auto* mutex = new sim::OsMutex;
    auto& s = sim::osState();
    std::lock_guard lock(s.mutex);
    s.mutexes.insert(mutex);
    sim::account(sim::Resource::OsMutex, 1);
    return mutex;
}

// Looks the address up without dereferencing it, so a handle that was already freed can be
// reported. The state's lock is released on return, before the caller works with the mutex.
static sim::OsMutex* liveMutex(void* handle, const char* operation) {
    auto& s = sim::osState();
    std::lock_guard lock(s.mutex);
    if (s.mutexes.count(handle) == 0) {
        sim::violation(sim::Rule::OsMutexNotLive, "%s(%p): not a live os mutex", operation, handle);
        return nullptr;
    }
    return static_cast<sim::OsMutex*>(handle);
}

// False, after reporting it, when the calling thread does not hold `mutex`:
// another thread holds it, or nobody does.
static bool callerHolds(const sim::OsMutex& mutex, void* handle, const char* operation) {
    // No lock is needed: owner equals the caller only if this same thread stored it, and no other
    // thread can change that while it holds the mutex.
    const sim::detail::ThreadNumber owner = mutex.owner.load();
    const sim::detail::ThreadNumber caller = sim::detail::currentThread();
    if (owner == caller) return true;
    if (owner == sim::detail::kNoThread)
        sim::violation(sim::Rule::OsMutexOwner, "%s(%p): nobody holds the mutex", operation, handle);
    else
        sim::violation(sim::Rule::OsMutexOwner, "%s(%p): thread %llu holds the mutex, not the caller (thread %llu)",
                       operation, handle, static_cast<unsigned long long>(owner),
                       static_cast<unsigned long long>(caller));
    return false;
}

int os_mutex_lock(void* handle) {
    serviceCall(sim::svc::OsMutexLock);
    sim::OsMutex* mutex = liveMutex(handle, "os_mutex_lock");
    if (mutex == nullptr) return -1;
    // This may block, so the state's mutex must not be held here. The holder needs it in liveMutex
    // to unlock, and both threads would wait forever.
    mutex->mutex.lock();
    mutex->owner.store(sim::detail::currentThread());
    return 0;
}

// An unlock by a thread that does not hold the mutex changes nothing: the
// holder, if any, keeps it.
int os_mutex_unlock(void* handle) {
    serviceCall(sim::svc::OsMutexUnlock);
    sim::OsMutex* mutex = liveMutex(handle, "os_mutex_unlock");
    if (mutex == nullptr) return -1;
    if (!callerHolds(*mutex, handle, "os_mutex_unlock")) return -1;
    // Cleared while the mutex is still held. After the unlock, the next holder may already have
    // stored its own number, which this would overwrite.
    mutex->owner.store(sim::detail::kNoThread);
    mutex->mutex.unlock();
    return 0;
}

// A mutex that a thread holds is not freed (its holder would unlock freed
// memory); it stays live, and counted.
int os_mutex_free(void* handle) {
    const bool fault = serviceCall(sim::svc::OsMutexFree);
    sim::OsMutex* mutex = liveMutex(handle, "os_mutex_free");
    if (mutex == nullptr) return -1;
    if (fault) {  // the mutex stays live
        sim::releaseRefused(sim::Resource::OsMutex, reinterpret_cast<uintptr_t>(handle));
        return -1;
    }
    // Tested after the fault, so a refused free is reported as such even when a thread holds the
    // mutex.
    if (const sim::detail::ThreadNumber owner = mutex->owner.load(); owner != sim::detail::kNoThread) {
        sim::violation(sim::Rule::OsMutexOwner, "os_mutex_free(%p): thread %llu still holds the mutex", handle,
                       static_cast<unsigned long long>(owner));
        return -1;
    }
    {
        auto& s = sim::osState();
        std::lock_guard lock(s.mutex);
        // Removed before the delete, so a later call with this handle fails in liveMutex instead
        // of reading freed memory.
        s.mutexes.erase(handle);
    }
    sim::account(sim::Resource::OsMutex, -1);
    sim::releasedAfterRefusal(sim::Resource::OsMutex, reinterpret_cast<uintptr_t>(handle));
    delete mutex;
    return 0;
}

// The duration is in milliseconds.
void gfx_os_sleep(unsigned int duration) {
    serviceCall(sim::svc::GfxOsSleep, "%u", duration);
    // usleep takes microseconds: a duration of 16 becomes 16000.
    usleep(static_cast<useconds_t>(duration) * 1000u);
}

void os_alog(int level, const char* tag, int zero, int line, const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Formatted before the state's mutex is taken, so other threads are not held up by it.
    std::string message = sim::detail::formatV(format, args);
    va_end(args);
    // A wrong argument is only reported; the line is still logged.
    if (zero != 0) sim::violation(sim::Rule::OsAlogArgument, "os_alog: third argument %d, expected 0", zero);
    auto& s = sim::osState();
    std::lock_guard lock(s.mutex);
    s.log.push_back({static_cast<sim::LogLevel>(level), tag ? tag : "", function ? function : "", line, message,
                     static_cast<int>(gettid()), std::chrono::steady_clock::now()});
    if (s.echo)
        std::fprintf(stderr, "[%d] %s %s:%d: %s\n", level, tag ? tag : "", function ? function : "", line,
                     message.c_str());
    // Runs with the state's mutex held, so the observer must not call os_malloc, os_free or the
    // log functions, which would lock it again. The reference points into the log, so an observer
    // that needs the line later must copy it.
    if (s.observer) s.observer(s.log.back());
}

}  // extern "C"
