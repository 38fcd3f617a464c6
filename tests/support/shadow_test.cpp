/*
 * Keeps at most one shadow window per test and reaches its buffers through the window's function
 * pointers, so makeWindow must succeed before dequeue or queue.
 */
#include "support/shadow_test.h"

#include "sim/log.h"

void ShadowTest::TearDown() {
    // Destroyed ahead of the base teardown, whose audit looks for resources still held.
    if (window_ != nullptr) window_->destroy(window_);
    window_ = nullptr;
    PlatformTest::TearDown();
}

ShadowWindow* ShadowTest::makeWindow(int32_t capacity, int32_t format) {
    if (window_ != nullptr) window_->destroy(window_);
    window_ = ShadowWindowCreate(capacity, format);
    return window_;
}

ShadowBuffer* ShadowTest::dequeue(int32_t bufferId, int32_t width, int32_t height) {
    ShadowBuffer* buffer = nullptr;
    const int32_t result = window_->dequeue_buffer(window_, bufferId, width, height, &buffer);
    // Accepts only 1 with a buffer or 0 without one.
    EXPECT_EQ(result, buffer != nullptr ? 1 : 0) << "result and buffer disagree";
    return result == 1 ? buffer : nullptr;
}

void ShadowTest::queue(ShadowBuffer* buffer) { window_->queue_buffer(window_, buffer); }

int ShadowTest::linesAt(sim::LogLevel level) { return sim::countLog(level); }
