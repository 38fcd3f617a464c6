// The C library's waits, seen from the platform: while a thread is inside
// pthread_cond_wait or pthread_join it is marked blocked there, so that a
// test can wait until a caller is blocked instead of sleeping and hoping it
// has got there. Nothing is counted, failed or logged: these are the
// caller's own waits, and the platform's threads wait the same way.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "sim/src/system/real.h"
#include "sim/wait.h"

namespace sim {
namespace {

// The condition variables' current symbol version (sim/CMakeLists.txt): an
// unversioned lookup may find the old one, which takes another layout.
constexpr const char* kConditionVersion = SIM_CONDITION_VERSION;

using CondWait = int (*)(pthread_cond_t*, pthread_mutex_t*);
using Join = int (*)(pthread_t, void**);

// Zero until resolved; constant-initialised, so usable before any constructor.
std::atomic<void*> realCondWait{nullptr};
std::atomic<void*> realJoin{nullptr};

void* resolve(std::atomic<void*>& entry, const char* name, const char* version) {
    void* function = entry.load(std::memory_order_acquire);
    if (function != nullptr) return function;
    function = version != nullptr ? dlvsym(RTLD_NEXT, name, version) : dlsym(RTLD_NEXT, name);
    if (function == nullptr) {
        std::fprintf(stderr, "simulated platform: no real %s behind the interposer\n", name);
        std::abort();
    }
    entry.store(function, std::memory_order_release);
    return function;
}

// Resolved at load, as the other entries are (a lookup clears dlerror).
struct ResolveAtLoad {
    ResolveAtLoad() {
        resolve(realCondWait, "pthread_cond_wait", kConditionVersion);
        resolve(realJoin, "pthread_join", nullptr);
    }
} resolveAtLoad;

// One slot per thread inside a wait: no lock, so that a wait costs a few
// atomic operations and takes no lock of its own. A thread that finds every
// slot taken goes unmarked.
constexpr size_t kSlots = 512;
struct Slot {
    std::atomic<pid_t> thread{0};
    std::atomic<int> wait{0};
};
Slot slots[kSlots];

class Inside {
public:
    explicit Inside(BlockedIn wait) {
        const pid_t self = gettid();
        for (size_t i = 0; i < kSlots; ++i) {
            pid_t free = 0;
            if (slots[i].thread.compare_exchange_strong(free, self)) {
                slots[i].wait.store(static_cast<int>(wait));
                slot_ = &slots[i];
                return;
            }
        }
    }
    ~Inside() {
        if (slot_ == nullptr) return;
        slot_->wait.store(0);
        slot_->thread.store(0);
    }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

private:
    Slot* slot_ = nullptr;
};

}  // namespace

BlockedIn blockedIn(pid_t thread) {
    for (const Slot& slot : slots)
        if (slot.thread.load() == thread) return static_cast<BlockedIn>(slot.wait.load());
    return BlockedIn::Nothing;
}

bool waitUntilBlocked(pid_t thread, BlockedIn wait, std::chrono::steady_clock::duration timeout) {
    return waitUntil([&] { return blockedIn(thread) == wait; }, timeout);
}

}  // namespace sim

extern "C" {

// Defined at the C library's version, so that a versioned lookup finds it.
int interposedPthreadCondWait(pthread_cond_t* condition, pthread_mutex_t* mutex) __asm__("sim_pthread_cond_wait")
    __attribute__((visibility("default"), used));
__asm__(".symver sim_pthread_cond_wait, pthread_cond_wait@@" SIM_CONDITION_VERSION);
int interposedPthreadJoin(pthread_t thread, void** result) SIM_INTERPOSER(pthread_join);

int interposedPthreadCondWait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
    sim::Inside inside(sim::BlockedIn::ConditionWait);
    return reinterpret_cast<sim::CondWait>(
        sim::resolve(sim::realCondWait, "pthread_cond_wait", sim::kConditionVersion))(condition, mutex);
}

int interposedPthreadJoin(pthread_t thread, void** result) {
    sim::Inside inside(sim::BlockedIn::Join);
    return reinterpret_cast<sim::Join>(sim::resolve(sim::realJoin, "pthread_join", nullptr))(thread, result);
}

}  // extern "C"
