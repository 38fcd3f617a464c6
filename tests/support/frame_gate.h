// A frame wait that a test holds shut. Passed as a frame's wait function, it
// stops the updater thread inside the frame's wait, with the frame still
// queued, until the test opens it: what must not happen before a frame's wait
// is over is then shown by the state the test can see while the thread is
// held, and the order of what follows by what the test sees once it opens.
//
// Every wait has a bound. A gate nobody opens lets its caller go after
// kGateBound and says so (ranOut); the destructor opens the gate and waits
// until its caller has left, so that a test that stops early unwinds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "sim/gpu.h"

class FrameGate {
public:
    static constexpr std::chrono::seconds kGateBound{10};

    // What the wait does once the gate is open: return 1 at once, wait for
    // the frame's GPU timestamp as the host's own frame wait does, or return
    // 0 as a wait the host broke off.
    enum class Then {
        Return,
        WaitForGpu,
        Break
    };

    explicit FrameGate(Then then = Then::Return) : then_(then) {}
    ~FrameGate() {
        open();
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kGateBound, [&] { return inside_ == 0; });
    }
    FrameGate(const FrameGate&) = delete;
    FrameGate& operator=(const FrameGate&) = delete;

    // An EglWaitFunc; waitState is the gate.
    static int wait(void* waitState, uint32_t waitId, uint32_t waitTs) {
        auto* gate = static_cast<FrameGate*>(waitState);
        const Then then = gate->hold();
        if (then == Then::Break) return 0;
        return then == Then::WaitForGpu ? sim::gpu::waitFunc(nullptr, waitId, waitTs) : 1;
    }

    // True once a caller is held inside (or has been).
    bool waitUntilEntered(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return entered_ > 0; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

    int entered() const {
        std::lock_guard lock(mutex_);
        return entered_;
    }
    // A caller has come out of the gate.
    bool released() const {
        std::lock_guard lock(mutex_);
        return released_;
    }
    bool ranOut() const {
        std::lock_guard lock(mutex_);
        return ranOut_;
    }

private:
    Then hold() {
        std::unique_lock lock(mutex_);
        ++entered_;
        ++inside_;
        changed_.notify_all();
        if (!changed_.wait_for(lock, kGateBound, [&] { return open_; })) ranOut_ = true;
        released_ = true;
        --inside_;
        changed_.notify_all();
        return then_;
    }

    const Then then_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int entered_ = 0;
    int inside_ = 0;
    bool released_ = false;
    bool ranOut_ = false;
};
