// A bounded wait for what the platform's own threads (the GPU, a window's
// consumer) or the library's do meanwhile.
#pragma once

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

}  // namespace sim
