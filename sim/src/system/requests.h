// Threads the platform starts for itself (its GPU, its consumers) are not
// the caller's: pthread_create calls made inside this scope on the current
// thread are neither recorded nor failed by a "pthread_create" fault.
#pragma once

#include <functional>
#include <thread>

#include "sim/rules.h"

namespace sim::detail {

class PlatformThreadScope {
public:
    PlatformThreadScope();
    ~PlatformThreadScope();
    PlatformThreadScope(const PlatformThreadScope&) = delete;
    PlatformThreadScope& operator=(const PlatformThreadScope&) = delete;

private:
    bool outer_;
};

// Starts one of the platform's own threads inside a PlatformThreadScope.
// No fault reaches it, but the system may still refuse it: then that is a
// violation of `rule` ("the platform could not start <role>: <error>"),
// nothing is thrown, and the result is not joinable, so that the caller
// carries on without the thread. `role` says which thread and what follows.
std::thread startPlatformThread(Rule rule, const char* role, std::function<void()> body);
// For tests: the system refuses the platform's next `count` threads, as it
// refuses a thread it has no room for (until the reset).
void refusePlatformThreads(unsigned count);

}  // namespace sim::detail
