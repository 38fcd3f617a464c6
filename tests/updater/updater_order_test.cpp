// What the updater's contract fixes beyond what a consumer can see: the
// order of the calls around each post, the level of the warnings when a lock
// is gone already, and which swap rectangles get a preserve copy.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/genlock.h"
#include "sim/copybit.h"
#include "sim/genlock.h"
#include "sim/service.h"
#include "support/surface_test.h"
#include "surface/window_surface.h"
#include "updater/updater_state.h"

namespace {

using namespace std::chrono_literals;

std::string PointerText(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

std::string AddressText(uint32_t gpuaddr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIx32, gpuaddr);
    return text;
}

class UpdaterOrderTest : public SurfaceTest {
protected:
    // Positions in the call log of `service` calls whose arguments start
    // with `argument`.
    static std::vector<size_t> positions(const std::vector<sim::CallRecord>& log, sim::Service service,
                                         const std::string& argument) {
        std::vector<size_t> found;
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].service == service && log[i].arguments.rfind(argument, 0) == 0) found.push_back(i);
        return found;
    }
    static bool anyBetween(const std::vector<size_t>& at, size_t after, size_t before) {
        for (size_t position : at)
            if (position > after && position < before) return true;
        return false;
    }
};

struct PostedBuffer {
    ANativeWindowBuffer* buffer;
    uint32_t gpuaddr;
};

// Each frame's write lock is turned into a read lock before the buffer is
// queued; the buffer posted before is unlocked, unmapped and dereferenced
// only after that, never between its own post and the next.
TEST_F(UpdaterOrderTest, TheLockTurnsBeforeThePostAndThePreviousBufferGoesAfterIt) {
    ASSERT_NE(createSurface(), nullptr);
    std::vector<PostedBuffer> posted;
    for (uint32_t frame = 1; frame <= 5; ++frame) {
        BackBuffer target;
        ASSERT_TRUE(getBackBuffer(target));
        posted.push_back({surface_->backBuffer, target.gpuaddr});
        ASSERT_EQ(swap(renderWhole(target, frame)), EGL_TRUE);
    }
    destroySurface();
    const std::vector<sim::CallRecord> log = sim::callLog();
    const std::vector<size_t> queued = positions(log, sim::svc::WindowQueueBuffer, "");
    ASSERT_EQ(queued.size(), posted.size());
    for (size_t i = 0; i < posted.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i + 1);
        const PostedBuffer& frame = posted[i];
        ASSERT_EQ(log[queued[i]].arguments, PointerText(frame.buffer));
        const size_t previousPost = i == 0 ? 0 : queued[i - 1];
        EXPECT_TRUE(anyBetween(positions(log, sim::svc::GenlockWriteToRead, PointerText(frame.buffer->handle)),
                               previousPost, queued[i]))
            << "the write lock was not turned before the post";
        if (i == 0) continue;
        const PostedBuffer& before = posted[i - 1];
        ASSERT_NE(before.buffer, frame.buffer);
        const std::vector<size_t> unlocks =
            positions(log, sim::svc::GenlockUnlockBuffer, PointerText(before.buffer->handle));
        const std::vector<size_t> unmaps =
            positions(log, sim::svc::GslMemoryUnmapAddrPure, AddressText(before.gpuaddr));
        const std::vector<size_t> decRefs = positions(log, sim::svc::WindowBufferDecRef, PointerText(before.buffer));
        EXPECT_FALSE(anyBetween(unlocks, queued[i - 1], queued[i])) << "unlocked before the next post";
        EXPECT_FALSE(anyBetween(unmaps, queued[i - 1], queued[i])) << "unmapped before the next post";
        EXPECT_FALSE(anyBetween(decRefs, queued[i - 1], queued[i])) << "dereferenced before the next post";
        const size_t until = i + 1 < queued.size() ? queued[i + 1] : log.size();
        EXPECT_TRUE(anyBetween(unlocks, queued[i], until));
        EXPECT_TRUE(anyBetween(unmaps, queued[i], until));
        EXPECT_TRUE(anyBetween(decRefs, queued[i], until));
    }
}

// A lock that is gone when the library gives it back: a warning (level 1)
// where the updater or the destroy lets a lock go, an error (level 2) where
// the window handed back the buffer posted last. The test then gives the
// lock back itself, as the platform's refusal left it.
TEST_F(UpdaterOrderTest, TheUpdaterWarnsWhenThePreviousBuffersLockIsGone) {
    ASSERT_NE(createSurface(), nullptr);
    ANativeWindowBuffer* first = surface_->backBuffer;
    ASSERT_EQ(swap(renderWhole(1)), EGL_TRUE);
    sim::failCall(sim::svc::GenlockUnlockBuffer, 1);
    ASSERT_EQ(swap(renderWhole(2)), EGL_TRUE);
    updater_flush(surface_->updater);
    EXPECT_EQ(logCount(sim::LogLevel::Warning, "genlock_unlock_buffer already unlocked", "updater_thread"), 1);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "genlock_unlock_buffer already unlocked"), 0);
    EXPECT_EQ(genlock_unlock_buffer(first->handle), 0) << "the refused lock was still held";
}

TEST_F(UpdaterOrderTest, TheEndingUpdaterWarnsWhenTheLastPostedLockIsGone) {
    ASSERT_NE(createSurface(), nullptr);
    ANativeWindowBuffer* last = surface_->backBuffer;
    ASSERT_EQ(swap(renderWhole(1)), EGL_TRUE);
    updater_flush(surface_->updater);
    sim::failCall(sim::svc::GenlockUnlockBuffer, 1);
    destroySurface();
    EXPECT_EQ(logCount(sim::LogLevel::Warning, "genlock_unlock_buffer already unlocked", "updater_thread"), 1);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "genlock_unlock_buffer already unlocked"), 0);
    EXPECT_EQ(genlock_unlock_buffer(last->handle), 0);
}

TEST_F(UpdaterOrderTest, DestroyWarnsWhenTheBackBuffersWriteLockIsGone) {
    ASSERT_NE(createSurface(), nullptr);
    BackBuffer target;
    ASSERT_TRUE(getBackBuffer(target));
    ANativeWindowBuffer* locked = surface_->backBuffer;
    sim::failCall(sim::svc::GenlockUnlockBuffer, 1);
    destroySurface();
    EXPECT_EQ(logCount(sim::LogLevel::Warning, "genlock_unlock_buffer already unlocked", "DestroySurface"), 1);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "genlock_unlock_buffer already unlocked"), 0);
    EXPECT_TRUE(sim::genlockState(locked->handle).writeLocked);
    EXPECT_EQ(window().view().bufferState(locked), sim::BufferState::Free)
        << "the buffer still goes back to the window";
    EXPECT_EQ(genlock_unlock_buffer(locked->handle), 0);
}

TEST_F(UpdaterOrderTest, TheBufferPostedLastComingBackWithItsLockGoneIsAnError) {
    sim::WindowOptions options;
    options.consumer = sim::Consumer::Encoder;  // releases each frame at once
    options.dequeueNewestFree = true;
    ASSERT_NE(createSurface(options), nullptr);
    ANativeWindowBuffer* posted = surface_->backBuffer;
    sim::failCall(sim::svc::WindowDequeueBuffer, 1);  // the next dequeue comes once the frame is back
    EXPECT_EQ(swap(renderWhole(1)), EGL_FALSE);
    ASSERT_TRUE(window().view().waitForFrames(1, 5s));
    ASSERT_EQ(window().view().bufferState(posted), sim::BufferState::Free);
    sim::failCall(sim::svc::GenlockUnlockBuffer, 1);
    EGLint width = 0;
    ASSERT_EQ(driver_.GetSurfaceSize(&driver_, surface_, &width, nullptr, nullptr, nullptr), EGL_TRUE);
    ASSERT_EQ(surface_->backBuffer, posted);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "genlock_unlock_buffer already unlocked", "DequeueBuffer"), 1);
    EXPECT_EQ(logCount(sim::LogLevel::Warning, "genlock_unlock_buffer already unlocked"), 0);
    EXPECT_EQ(genlock_unlock_buffer(posted->handle), 0);
    ASSERT_EQ(swap(renderWhole(2)), EGL_TRUE);
    destroySurface();
    EXPECT_EQ(logCount(sim::LogLevel::Warning, "genlock_unlock_buffer already unlocked"), 0)
        << "the updater gave back a lock that was no longer its own";
}

// A rectangle with no width or no height preserves nothing: no copy at all,
// and the trace says why. A rectangle with both gets its four bands.
TEST_F(UpdaterOrderTest, ARectangleWithoutWidthOrHeightGetsNoPreserveCopy) {
    const struct {
        EGLint width, height;
        size_t blits;
    } cases[] = {{8, 0, 0}, {0, 8, 0}, {8, 8, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        ASSERT_NE(createSurface(), nullptr);
        ASSERT_EQ(swap(renderWhole(1)), EGL_TRUE);
        updater_flush(surface_->updater);
        sim::clearBlitLog();
        sim::clearLog();
        sim::setTracing(true);
        ASSERT_EQ(driver_.SetSwapRectangleANDROID(&driver_, surface_, 2, 2, c.width, c.height, 1), EGL_TRUE);
        ASSERT_EQ(swap(renderWhole(2)), EGL_TRUE);
        updater_flush(surface_->updater);
        sim::setTracing(false);
        EXPECT_EQ(sim::blitLog().size(), c.blits);
        EXPECT_EQ(logCount(sim::LogLevel::Trace, "SWAP_RECT_EXT: Swap width, height not set", "updater_thread"),
                  c.blits == 0 ? 1 : 0);
        destroySurface();
    }
}

}  // namespace
