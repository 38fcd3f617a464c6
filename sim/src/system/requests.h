// Threads the platform starts for itself (its GPU, its consumers) are not
// the caller's: pthread_create calls made inside this scope on the current
// thread are neither recorded nor failed by a "pthread_create" fault.
#pragma once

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

}  // namespace sim::detail
