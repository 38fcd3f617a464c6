// A bounded wait for what the platform's own threads (the GPU, a window's
// consumer) or the library's do meanwhile, and the C library waits a thread
// is blocked in.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <thread>

namespace sim {

// Asks `condition` every `poll` until it holds or `timeout` has passed;
// returns what it said last (asked once more at the end).
template <typename Condition>
bool waitUntil(Condition&& condition, std::chrono::steady_clock::duration timeout,
               std::chrono::steady_clock::duration poll = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// The C library waits the platform marks a thread blocked in, from its
// entry until it returns.
enum class BlockedIn {
    Nothing,
    ConditionWait,  // pthread_cond_wait
    Join,           // pthread_join
};

// What the thread (its kernel id) is blocked in now.
BlockedIn blockedIn(pid_t thread);
// Waits until the thread is blocked in `wait`; false when `timeout` passed
// first. A test that shows a call blocked waits for this, then looks.
bool waitUntilBlocked(pid_t thread, BlockedIn wait, std::chrono::steady_clock::duration timeout);

}  // namespace sim
