// The read lock of the buffer the updater posted last, when the window hands
// that buffer back to the host. Whatever the surface's own bookkeeping says
// (a swap without a back buffer hands over no buffer), the lock must be
// given back before the host's write lock asks for it, exactly once, and
// only while the updater still holds it.
#include <chrono>

#include "sim/genlock.h"
#include "sim/gpu.h"
#include "sim/log.h"
#include "sim/service.h"
#include "sim/wait.h"
#include "support/frame_gate.h"
#include "support/surface_test.h"
#include "surface/window_surface.h"
#include "updater/updater_state.h"

namespace {

using namespace std::chrono_literals;

class PostedLockTest : public SurfaceTest {
protected:
    // A window whose consumer (the encoder) lets each frame go as it reads
    // it, and which hands the buffer that went free last out again.
    WindowSurface* createReturningSurface(int maxSwapInterval = 1) {
        sim::WindowOptions options;
        options.consumer = sim::Consumer::Encoder;
        options.dequeueNewestFree = true;
        options.maxSwapInterval = maxSwapInterval;
        return createSurface(options);
    }

    // Renders and swaps the back buffer with the next dequeue refused
    // (-EBUSY), then waits until the updater posted it and the consumer let
    // it go: the updater holds its read lock, the host holds no buffer.
    ANativeWindowBuffer* postWithTheNextDequeueRefused(uint32_t seed) {
        const uint32_t timestamp = renderWhole(seed);
        EXPECT_NE(timestamp, 0u);
        ANativeWindowBuffer* posted = surface_->backBuffer;
        sim::failCall(sim::svc::WindowDequeueBuffer, 1);
        EXPECT_EQ(swap(timestamp), EGL_FALSE);
        EXPECT_EQ(surface_->backBuffer, nullptr);
        updater_flush(surface_->updater);
        EXPECT_TRUE(sim::waitUntil([&] { return window().view().bufferState(posted) == sim::BufferState::Free; }, 5s));
        EXPECT_EQ(sim::genlockState(posted->handle).processReaders, 1) << "the updater holds the posted buffer";
        return posted;
    }

    static int unlockedTwiceLines() {
        return logCount(sim::LogLevel::Warning, "genlock_unlock_buffer already unlocked") +
               logCount(sim::LogLevel::Error, "genlock_unlock_buffer already unlocked");
    }
};

// The reported sequence: a refused dequeue, then a swap without a back
// buffer, whose own dequeue gets the buffer the updater posted last back.
// Every later frame must get its write lock at once; none waits out
// genlock's timeout on the library's own read lock.
TEST_F(PostedLockTest, ASwapWithoutABackBufferLeavesNoReadLockInTheHostsWay) {
    const struct {
        const char* name;
        bool intervalChangeBetween;  // the swap drains the updater, then sets the window's interval
    } cases[] = {
        {"straight back", false},
        {"interval changed by the empty swap", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(createReturningSurface(2), nullptr);
        ANativeWindowBuffer* posted = postWithTheNextDequeueRefused(1);
        if (c.intervalChangeBetween) {
            ASSERT_EQ(driver_.SetSwapInterval(&driver_, surface_, 2), EGL_TRUE);
        }

        ASSERT_EQ(swap(0), EGL_TRUE);  // nothing rendered: a frame without a buffer
        EXPECT_EQ(window().view().swapInterval(), c.intervalChangeBetween ? 2 : 1);
        ASSERT_EQ(surface_->backBuffer, posted) << "the window handed back the buffer posted last";
        EXPECT_EQ(sim::genlockState(posted->handle).processReaders, 0) << "its read lock stayed with the updater";

        for (uint32_t seed = 2; seed < 6; ++seed) {
            SCOPED_TRACE(seed);
            BackBuffer target;
            ASSERT_TRUE(getBackBuffer(target));
            ASSERT_EQ(swap(renderWhole(target, seed)), EGL_TRUE);
        }
        destroySurface();
        EXPECT_EQ(sim::genlockTimeouts(), 0) << "a write lock waited out its timeout";
        EXPECT_EQ(logCount(sim::LogLevel::Error, "genlock_lock_buffer GENLOCK_WRITE_LOCK failed"), 0);
        EXPECT_EQ(unlockedTwiceLines(), 0);
        EXPECT_EQ(window().view().dequeuedCount(), 0);
        for (const ANativeWindowBuffer* buffer : window().view().buffers()) {
            const sim::GenlockState lock = sim::genlockState(buffer->handle);
            EXPECT_FALSE(lock.writeLocked);
            EXPECT_EQ(lock.processReaders, 0);
        }
        sim::clearLog();
    }
}

// Several empty swaps in a row, the buffer posted last coming back only at
// the last of them: the updater keeps that buffer's lock through every empty
// frame, and the host gives it back once.
TEST_F(PostedLockTest, TheBufferPostedLastComingBackAfterSeveralEmptyFramesIsGivenBackOnce) {
    ASSERT_NE(createReturningSurface(), nullptr);
    ANativeWindowBuffer* posted = postWithTheNextDequeueRefused(1);
    for (int refused = 0; refused < 2; ++refused) {
        sim::failCall(sim::svc::WindowDequeueBuffer, 1);
        EXPECT_EQ(swap(0), EGL_FALSE);
        updater_flush(surface_->updater);
        EXPECT_EQ(sim::genlockState(posted->handle).processReaders, 1);
    }
    sim::clearCallLog();
    ASSERT_EQ(swap(0), EGL_TRUE);
    ASSERT_EQ(surface_->backBuffer, posted);
    EXPECT_EQ(sim::callCount(sim::svc::GenlockUnlockBuffer), 1u);
    EXPECT_EQ(sim::genlockState(posted->handle).processReaders, 0);

    BackBuffer target;
    ASSERT_TRUE(getBackBuffer(target));
    ASSERT_EQ(swap(renderWhole(target, 2)), EGL_TRUE);
    destroySurface();
    EXPECT_EQ(sim::genlockTimeouts(), 0);
    EXPECT_EQ(unlockedTwiceLines(), 0);
}

// The buffer posted last comes back while the next frame, of another
// buffer, is still with the updater: that post gives the lock back itself,
// so the host must neither give it back too nor wait for the updater.
TEST_F(PostedLockTest, TheBufferBeforeAFrameInFlightIsLeftToTheUpdater) {
    ASSERT_NE(createReturningSurface(), nullptr);
    ANativeWindowBuffer* first = surface_->backBuffer;
    // Held until the swap's own dequeue is done: posted and let go before
    // it, the first buffer would be the newest free one and come straight
    // back as the next back buffer.
    FrameGate firstHeld{FrameGate::Then::WaitForGpu};
    ASSERT_EQ(swap(renderWhole(1), FrameGate::wait, &firstHeld), EGL_TRUE);
    ANativeWindowBuffer* second = surface_->backBuffer;
    ASSERT_NE(second, first);
    firstHeld.open();
    updater_flush(surface_->updater);
    ASSERT_TRUE(sim::waitUntil([&] { return window().view().bufferState(first) == sim::BufferState::Free; }, 5s));

    FrameGate held{FrameGate::Then::WaitForGpu};
    sim::clearCallLog();
    ASSERT_EQ(swap(renderWhole(2), FrameGate::wait, &held), EGL_TRUE) << "the swap waited for the frame in flight";
    ASSERT_TRUE(held.waitUntilEntered());
    ASSERT_EQ(surface_->backBuffer, first);
    EXPECT_EQ(sim::callCount(sim::svc::GenlockUnlockBuffer), 0u) << "the host took the updater's release";
    EXPECT_EQ(sim::genlockState(first->handle).processReaders, 1);

    held.open();
    updater_flush(surface_->updater);
    EXPECT_EQ(sim::genlockState(first->handle).processReaders, 0) << "the updater kept the lock of the buffer before";
    EXPECT_EQ(sim::genlockState(second->handle).processReaders, 1);
    BackBuffer target;
    ASSERT_TRUE(getBackBuffer(target));
    ASSERT_EQ(swap(renderWhole(target, 3)), EGL_TRUE);
    destroySurface();
    EXPECT_FALSE(held.ranOut());
    EXPECT_EQ(unlockedTwiceLines(), 0);
}

// The thread's end when the frame whose wait breaks is the buffer posted
// last: an empty frame, the buffer posted last handed back and drawn again,
// then swapped with a wait that breaks. Its write lock, the read lock of its
// earlier post and every other lock go back exactly once.
TEST_F(PostedLockTest, AWaitThatBreaksOnTheBufferPostedLastGivesEachLockBackOnce) {
    ASSERT_NE(createReturningSurface(), nullptr);
    ANativeWindowBuffer* posted = postWithTheNextDequeueRefused(1);
    ASSERT_EQ(swap(0), EGL_TRUE);
    ASSERT_EQ(surface_->backBuffer, posted);

    BackBuffer target;
    ASSERT_TRUE(getBackBuffer(target));
    ASSERT_TRUE(sim::genlockState(posted->handle).writeLocked);
    FrameGate breaking{FrameGate::Then::Break};
    const uint32_t timestamp = renderWhole(target, 2);
    ASSERT_EQ(swap(timestamp, FrameGate::wait, &breaking), EGL_TRUE);
    ASSERT_TRUE(breaking.waitUntilEntered());
    ASSERT_NE(surface_->backBuffer, posted);
    ANativeWindowBuffer* next = surface_->backBuffer;
    // The host breaks the wait off once the GPU is done with the frame.
    ASSERT_TRUE(sim::gpu::waitForTimestamp(timestamp, 5s));
    breaking.open();
    ASSERT_TRUE(sim::waitUntil([&] { return window().view().bufferState(posted) == sim::BufferState::Free; }, 5s));
    EXPECT_FALSE(sim::genlockState(posted->handle).writeLocked) << "the broken frame kept its write lock";
    EXPECT_EQ(sim::genlockState(posted->handle).processReaders, 0);

    destroySurface();
    EXPECT_FALSE(breaking.ranOut());
    EXPECT_EQ(unlockedTwiceLines(), 0) << "a lock was given back twice";
    EXPECT_EQ(sim::genlockTimeouts(), 0);
    EXPECT_EQ(window().view().frameCount(), 1u) << "only the first frame was posted";
    EXPECT_EQ(window().view().bufferState(next), sim::BufferState::Free);
    // Two write locks taken: the first, turned into the read lock of its
    // post, went back when the buffer came back, the second with the
    // broken frame.
    EXPECT_EQ(sim::callCount(sim::svc::GenlockLockBuffer), 2u);
    EXPECT_EQ(sim::callCount(sim::svc::GenlockUnlockBuffer), 2u);
}

}  // namespace
