// The interleavings of the host's thread and a surface's updater thread that
// matter, each forced in lock step: the updater held in a frame's wait (a
// gate) or right after a post (the window's hook) while the host acts, then
// let go. Under ThreadSanitizer these also prove the hand-over race free.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sim/copybit.h"
#include "sim/genlock.h"
#include "sim/gpu.h"
#include "sim/service.h"
#include "sim/wait.h"
#include "support/background_call.h"
#include "support/frame_gate.h"
#include "support/surface_test.h"
#include "surface/window_surface.h"
#include "updater/updater_state.h"

namespace {

using namespace std::chrono_literals;

// Holds the poster of the next frame inside the window's queueBuffer, after
// the frame was handed over, until opened. Bounded like a FrameGate.
class PostHold {
public:
    void arm() {
        std::lock_guard lock(mutex_);
        armed_ = true;
    }
    void operator()(const ANativeWindowBuffer*) {
        std::unique_lock lock(mutex_);
        if (!armed_) return;
        armed_ = false;
        held_ = true;
        changed_.notify_all();
        if (!changed_.wait_for(lock, FrameGate::kGateBound, [&] { return open_; })) ranOut_ = true;
        held_ = false;
        changed_.notify_all();
    }
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return held_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool ranOut() const {
        std::lock_guard lock(mutex_);
        return ranOut_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool held_ = false;
    bool open_ = false;
    bool ranOut_ = false;
};

// How long a call may take to reach the wait the platform sees it blocked in.
constexpr auto kReachesItsWait = 5s;

class LockStepTest : public SurfaceTest {
protected:
    void TearDown() override {
        // A test that stopped early may have left the updater held.
        gate_.open();
        breakingGate_.open();
        hold_.open();
        background_.join();
        if (window_) window().view().setAfterQueue(nullptr);
        SurfaceTest::TearDown();
    }

    FrameGate gate_{FrameGate::Then::WaitForGpu};
    FrameGate breakingGate_{FrameGate::Then::Break};
    PostHold hold_;
    BackgroundCall<EGLBoolean> background_;
};

// A destroy asked while a frame is still queued waits for that frame to be
// posted, then gives back everything: the thread posts before it ends.
TEST_F(LockStepTest, AStopRequestedWhileAFrameIsQueuedPostsItFirst) {
    ASSERT_NE(createSurface(), nullptr);
    ANativeWindowBuffer* queued = surface_->backBuffer;
    ASSERT_EQ(swap(renderWhole(1), FrameGate::wait, &gate_), EGL_TRUE);
    ASSERT_TRUE(gate_.waitUntilEntered());

    WindowSurface* surface = surface_;
    surface_ = nullptr;  // the background destroys it
    background_.start([this, surface] { return driver_.DestroySurface(&driver_, surface); });
    ASSERT_TRUE(background_.waitUntilStarted());
    ASSERT_TRUE(sim::waitUntilBlocked(background_.threadId(), sim::BlockedIn::Join, kReachesItsWait))
        << "the destroy did not wait for the updater to end";
    EXPECT_FALSE(background_.returned()) << "the destroy did not wait for the queued frame";
    EXPECT_EQ(window().view().frameCount(), 0u);

    gate_.open();
    const std::optional<EGLBoolean> destroyed = background_.waitForResult();
    ASSERT_TRUE(destroyed.has_value());
    EXPECT_EQ(*destroyed, EGL_TRUE);
    ASSERT_TRUE(window().view().waitForFrames(1, 5s));
    const auto frames = window().view().frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].buffer, queued);
    EXPECT_TRUE(frames[0].gpuFinished);
    EXPECT_EQ(sim::genlockState(queued->handle).processReaders, 0) << "the posted buffer's lock was kept";
    EXPECT_FALSE(gate_.ranOut());
}

// A wait that breaks off while the host is blocked handing over the next
// frame ends the thread; the blocked swap must learn it, drop its frame
// with everything it holds, and return.
TEST_F(LockStepTest, AWaitThatBreaksWhileTheNextSwapIsBlockedLetsThatSwapGo) {
    ASSERT_NE(createSurface(), nullptr);
    const uint32_t first = renderWhole(1);
    ASSERT_EQ(swap(first, FrameGate::wait, &breakingGate_), EGL_TRUE);
    ASSERT_TRUE(breakingGate_.waitUntilEntered());
    const uint32_t second = renderWhole(2);
    ASSERT_NE(second, 0u);
    ANativeWindowBuffer* secondBuffer = surface_->backBuffer;
    background_.start([this, second] { return swap(second); });
    ASSERT_TRUE(background_.waitUntilStarted());
    ASSERT_TRUE(sim::waitUntilBlocked(background_.threadId(), sim::BlockedIn::ConditionWait, kReachesItsWait))
        << "the second swap did not wait for the first frame";
    EXPECT_FALSE(background_.returned()) << "the second swap did not wait for the first frame";

    // A broken wait gives the frame back at once, GPU or not: let the GPU
    // finish the first frame, so that only the swap's release is at stake.
    ASSERT_TRUE(sim::gpu::waitForTimestamp(first, kReachesItsWait));
    breakingGate_.open();
    const std::optional<EGLBoolean> swapped = background_.waitForResult();
    ASSERT_TRUE(swapped.has_value()) << "the swap blocked behind a broken wait never returned";
    EXPECT_EQ(*swapped, EGL_TRUE);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "updater thread has ended; frame dropped", "updater_queue_buffer"), 1);
    EXPECT_FALSE(sim::genlockState(secondBuffer->handle).writeLocked) << "the dropped frame kept its write lock";
    destroySurface();
    EXPECT_EQ(window().view().frameCount(), 0u);
    EXPECT_EQ(window().view().dequeuedCount(), 0);
}

// The window hands back the buffer posted last while the updater is still
// busy with that post (it has not yet released the buffer posted before).
// The host must wait for the updater before it gives back the read lock:
// otherwise the updater takes that release for its own and keeps the lock
// of the buffer before.
TEST_F(LockStepTest, TheBufferPostedLastComingBackMidPostWaitsForTheUpdater) {
    sim::WindowOptions options;
    options.consumer = sim::Consumer::Encoder;  // releases each frame as it reads it
    options.dequeueNewestFree = true;
    ASSERT_NE(createSurface(options), nullptr);
    window().view().setAfterQueue([this](const ANativeWindowBuffer* buffer) { hold_(buffer); });
    window().view().setConsumerPaused(true);
    ANativeWindowBuffer* first = surface_->backBuffer;
    ASSERT_EQ(swap(renderWhole(1)), EGL_TRUE);
    updater_flush(surface_->updater);
    ANativeWindowBuffer* second = surface_->backBuffer;
    ASSERT_NE(second, first);

    hold_.arm();
    sim::failCall(sim::svc::WindowDequeueBuffer, 1);  // the host holds no buffer after this swap
    EXPECT_EQ(swap(renderWhole(2)), EGL_FALSE);
    ASSERT_TRUE(hold_.waitUntilHeld());
    window().view().setConsumerPaused(false);
    ASSERT_TRUE(window().view().waitForFrames(2, 5s));
    ASSERT_EQ(window().view().bufferState(second), sim::BufferState::Free);

    WindowSurface* surface = surface_;
    background_.start([this, surface] {
        EGLint width = 0;
        return driver_.GetSurfaceSize(&driver_, surface, &width, nullptr, nullptr, nullptr);
    });
    ASSERT_TRUE(background_.waitUntilStarted());
    ASSERT_TRUE(sim::waitUntilBlocked(background_.threadId(), sim::BlockedIn::ConditionWait, kReachesItsWait))
        << "the host did not wait for the updater to finish the post";
    EXPECT_FALSE(background_.returned()) << "the host did not wait for the updater to finish the post";
    EXPECT_EQ(sim::genlockState(second->handle).processReaders, 1);
    EXPECT_EQ(sim::genlockState(first->handle).processReaders, 1) << "released before the post was complete";

    hold_.open();
    const std::optional<EGLBoolean> sized = background_.waitForResult();
    ASSERT_TRUE(sized.has_value());
    EXPECT_EQ(*sized, EGL_TRUE);
    EXPECT_EQ(surface_->backBuffer, second) << "the window handed back the buffer posted last";
    EXPECT_EQ(sim::genlockState(first->handle).processReaders, 0) << "the buffer before kept its read lock";
    EXPECT_EQ(sim::genlockState(second->handle).processReaders, 0) << "the handed-back buffer kept its read lock";
    EXPECT_FALSE(hold_.ranOut());
    ASSERT_EQ(swap(renderWhole(3)), EGL_TRUE);
    destroySurface();
    EXPECT_EQ(logCount(sim::LogLevel::Warning, "genlock_unlock_buffer already unlocked"), 0);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "genlock_unlock_buffer already unlocked"), 0);
}

// The buffer posted last comes back while a frame without a buffer (a swap
// after a refused dequeue) is still with the updater. The surface handed
// that buffer over two swaps ago. When the updater still holds its read
// lock, the host must wait for the empty frame, then give the lock back, so
// that its own write lock does not wait on it. When that buffer went out
// without a lock, there is nothing to give back and nothing to wait for.
TEST_F(LockStepTest, TheBufferPostedLastComingBackBehindAnEmptyFrame) {
    const struct {
        const char* name;
        bool rendered;  // asked for and rendered, so posted read-locked
    } cases[] = {{"posted read-locked", true}, {"posted without a lock", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::WindowOptions options;
        options.consumer = sim::Consumer::Encoder;
        options.dequeueNewestFree = true;
        ASSERT_NE(createSurface(options), nullptr);
        ANativeWindowBuffer* posted = surface_->backBuffer;
        const uint32_t timestamp = c.rendered ? renderWhole(1) : 0;
        sim::failCall(sim::svc::WindowDequeueBuffer, 1);
        EXPECT_EQ(swap(timestamp), EGL_FALSE);
        updater_flush(surface_->updater);
        ASSERT_TRUE(sim::waitUntil([&] { return window().view().bufferState(posted) == sim::BufferState::Free; }, 5s));
        ASSERT_EQ(sim::genlockState(posted->handle).processReaders, c.rendered ? 1 : 0);

        FrameGate emptyFrame{FrameGate::Then::Return};
        BackgroundCall<EGLBoolean> emptySwap;
        emptySwap.start([&] { return swap(0, FrameGate::wait, &emptyFrame); });
        ASSERT_TRUE(emptyFrame.waitUntilEntered());
        if (c.rendered) {
            ASSERT_TRUE(sim::waitUntilBlocked(emptySwap.threadId(), sim::BlockedIn::ConditionWait, kReachesItsWait))
                << "the host did not wait for the empty frame";
            EXPECT_FALSE(emptySwap.returned()) << "the host did not wait for the empty frame";
            EXPECT_EQ(sim::genlockState(posted->handle).processReaders, 1);
            emptyFrame.open();
        }
        const std::optional<EGLBoolean> swapped = emptySwap.waitForResult();
        ASSERT_TRUE(swapped.has_value()) << "the swap waited for a frame that holds nothing of its buffer";
        EXPECT_EQ(*swapped, EGL_TRUE);
        emptyFrame.open();
        emptySwap.join();
        ASSERT_EQ(surface_->backBuffer, posted) << "the window handed back the buffer posted last";
        EXPECT_EQ(sim::genlockState(posted->handle).processReaders, 0) << "the updater's read lock was kept";
        BackBuffer target;
        ASSERT_TRUE(getBackBuffer(target));
        ASSERT_EQ(swap(renderWhole(target, 2)), EGL_TRUE);
        destroySurface();
        EXPECT_EQ(sim::genlockTimeouts(), 0);
        EXPECT_FALSE(emptyFrame.ranOut());
        EXPECT_EQ(logCount(sim::LogLevel::Warning, "genlock_unlock_buffer already unlocked"), 0);
        EXPECT_EQ(logCount(sim::LogLevel::Error, "genlock_unlock_buffer already unlocked"), 0);
        sim::clearLog();
    }
}

// A frame swapped without a GetBackBuffer carries no lock, so its post
// leaves the updater none to give back. When the window hands that buffer to
// the host again while the updater is still posting the next frame, the
// host's new write lock must stay the host's: the updater, releasing the
// buffer posted before, must not unlock what it never held.
TEST_F(LockStepTest, AFramePostedWithoutALockLeavesTheHostsNextLockAlone) {
    sim::WindowOptions options;
    options.consumer = sim::Consumer::Compositor;  // holds the newest frame, lets the one before go
    options.dequeueNewestFree = true;
    ASSERT_NE(createSurface(options), nullptr);
    window().view().setAfterQueue([this](const ANativeWindowBuffer* buffer) { hold_(buffer); });
    ANativeWindowBuffer* unlocked = surface_->backBuffer;
    sim::failCall(sim::svc::WindowDequeueBuffer, 1);
    EXPECT_EQ(swap(0), EGL_FALSE);  // queued without a lock; no next buffer
    ASSERT_TRUE(window().view().waitForFrames(1, 5s));
    updater_flush(surface_->updater);

    const uint32_t second = renderWhole(2);
    ASSERT_NE(second, 0u);
    ASSERT_NE(surface_->backBuffer, unlocked);
    hold_.arm();
    sim::failCall(sim::svc::WindowDequeueBuffer, 1);
    EXPECT_EQ(swap(second), EGL_FALSE);
    ASSERT_TRUE(hold_.waitUntilHeld());
    ASSERT_TRUE(window().view().waitForFrames(2, 5s));
    ASSERT_TRUE(sim::waitUntil([&] { return window().view().bufferState(unlocked) == sim::BufferState::Free; }, 5s));

    BackBuffer target;
    ASSERT_TRUE(getBackBuffer(target));
    ASSERT_EQ(surface_->backBuffer, unlocked) << "the window handed back the buffer posted without a lock";
    ASSERT_TRUE(sim::genlockState(unlocked->handle).writeLocked);
    hold_.open();
    updater_flush(surface_->updater);
    EXPECT_TRUE(sim::genlockState(unlocked->handle).writeLocked) << "the updater released the host's write lock";
    ASSERT_EQ(swap(renderWhole(target, 3)), EGL_TRUE);
    destroySurface();
    EXPECT_FALSE(hold_.ranOut());
}

// The region a frame preserves comes from the buffer posted before, which
// the updater keeps read-locked so that nobody draws into it meanwhile. A
// buffer posted without a lock has no such guard: the window may hand it to
// the host, whose GPU draws into it, while the next frame is in the updater.
// Nothing may then be copied out of it.
TEST_F(LockStepTest, NothingIsPreservedFromABufferPostedWithoutALock) {
    sim::WindowOptions options;
    options.consumer = sim::Consumer::Encoder;
    options.dequeueNewestFree = true;
    ASSERT_NE(createSurface(options), nullptr);
    ASSERT_NE(surface_->updater->copybitDevice, nullptr);
    window().view().setConsumerPaused(true);
    ANativeWindowBuffer* unlocked = surface_->backBuffer;
    ASSERT_EQ(swap(0), EGL_TRUE);  // queued without a lock
    updater_flush(surface_->updater);

    const uint32_t second = renderWhole(2);
    ASSERT_NE(second, 0u);
    ANativeWindowBuffer* next = surface_->backBuffer;
    ASSERT_EQ(driver_.SetSwapRectangleANDROID(&driver_, surface_, 2, 2, 8, 8, 1), EGL_TRUE);
    sim::failCall(sim::svc::WindowDequeueBuffer, 1);
    EXPECT_EQ(swap(second, FrameGate::wait, &gate_), EGL_FALSE);
    ASSERT_TRUE(gate_.waitUntilEntered());
    window().view().setConsumerPaused(false);
    ASSERT_TRUE(window().view().waitForFrames(1, 5s));
    ASSERT_TRUE(sim::waitUntil([&] { return window().view().bufferState(unlocked) == sim::BufferState::Free; }, 5s));

    sim::gpu::setJobDuration(std::chrono::milliseconds(300));  // still drawing when the updater goes on
    BackBuffer target;
    ASSERT_TRUE(getBackBuffer(target));
    ASSERT_EQ(surface_->backBuffer, unlocked);
    const uint32_t third = renderWhole(target, 3);
    sim::clearBlitLog();
    gate_.open();
    updater_flush(surface_->updater);
    for (const sim::BlitRecord& blit : sim::blitLog())
        EXPECT_NE(blit.src.handle, unlocked->handle) << "preserved from a buffer the host draws into";
    ASSERT_TRUE(window().view().waitForFrames(2, 5s));
    EXPECT_EQ(window().view().frames()[1].buffer, next);
    ASSERT_EQ(swap(third), EGL_TRUE);
    destroySurface();
}

}  // namespace
