// A call run on a thread of its own, for a test that shows the call blocked
// and then lets it go: the test learns when the call has started, can ask at
// any moment whether it has returned, and waits for it with a bound.
//
// The owner lets the call go (opens what holds it) before the object is
// destroyed; the destructor joins the thread.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

template <typename Result>
class BackgroundCall {
public:
    BackgroundCall() = default;
    ~BackgroundCall() { join(); }
    BackgroundCall(const BackgroundCall&) = delete;
    BackgroundCall& operator=(const BackgroundCall&) = delete;

    void start(std::function<Result()> call) {
        thread_ = std::thread([this, call = std::move(call)] {
            {
                std::lock_guard lock(mutex_);
                threadId_ = gettid();
                started_ = true;
            }
            changed_.notify_all();
            Result result = call();
            {
                std::lock_guard lock(mutex_);
                result_ = result;
            }
            changed_.notify_all();
        });
    }

    // The thread is about to make the call (or has made it).
    bool waitUntilStarted(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return started_; });
    }
    // The kernel id of the thread making the call, once it has started: what
    // sim::waitUntilBlocked asks about.
    pid_t threadId() const {
        std::lock_guard lock(mutex_);
        return threadId_;
    }
    bool returned() const {
        std::lock_guard lock(mutex_);
        return result_.has_value();
    }
    // The call's result, or nullopt when it did not return in time.
    std::optional<Result> waitForResult(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return result_.has_value(); });
        return result_;
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    pid_t threadId_ = 0;
    std::optional<Result> result_;
    std::thread thread_;
};
