// Frames end to end: the host renders every frame on the GPU through the
// address GetBackBuffer returned and swaps with the GPU's wait function; the
// window's consumer checks each frame it receives against a model of what the
// host drew: inside the swap rectangle this frame, outside it the frame
// before, carried over by the copybit copy.
#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <set>

#include "platform/hal.h"
#include "sim/genlock.h"
#include "sim/gpu.h"
#include "sim/gralloc.h"
#include "sim/host.h"
#include "sim/service.h"
#include "sim/wait.h"
#include "support/background_call.h"
#include "support/frame_gate.h"
#include "support/surface_test.h"
#include "surface/window_surface.h"

namespace {

using namespace std::chrono_literals;

// What the consumer must see in one frame.
struct ExpectedFrame {
    int width = 0;
    int height = 0;
    int transform = 0;             // the buffers transform sent with it
    std::vector<uint32_t> pixels;  // width * height, row by row
};

// The picture the host has drawn so far, as the window should show it.
class FrameModel {
public:
    void reset(int width, int height) {
        width_ = width;
        height_ = height;
        pixels_.assign(static_cast<size_t>(width) * height, 0);
    }
    void fill(const CopybitRect& rect, uint32_t seed) {
        for (int y = std::max(rect.t, 0); y < std::min(rect.b, height_); ++y)
            for (int x = std::max(rect.l, 0); x < std::min(rect.r, width_); ++x)
                pixels_[static_cast<size_t>(y) * width_ + x] = sim::gpu::pixelPattern(seed, x, y);
    }
    ExpectedFrame snapshot(int transform) const { return ExpectedFrame{width_, height_, transform, pixels_}; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint32_t> pixels_;
};

int SentTransform(int recorded) { return (recorded & hal::TRANSFORM_ROT_90) != 0 ? recorded ^ 3 : recorded; }

// The first pixel that differs, or an empty text.
std::string CompareFrame(const sim::PostedFrame& posted, const ExpectedFrame& expected) {
    if (posted.width != expected.width || posted.height != expected.height)
        return "size " + std::to_string(posted.width) + "x" + std::to_string(posted.height) + ", expected " +
               std::to_string(expected.width) + "x" + std::to_string(expected.height);
    if (posted.transform != expected.transform)
        return "transform " + std::to_string(posted.transform) + ", expected " + std::to_string(expected.transform);
    const size_t rowBytes = static_cast<size_t>(posted.stride) * 4;
    if (posted.pixels.size() < rowBytes * static_cast<size_t>(posted.height)) return "pixels were not recorded";
    for (int y = 0; y < posted.height; ++y) {
        for (int x = 0; x < posted.width; ++x) {
            uint32_t value;
            std::memcpy(&value, posted.pixels.data() + y * rowBytes + x * 4, 4);
            const uint32_t want = expected.pixels[static_cast<size_t>(y) * expected.width + x];
            if (value != want)
                return "pixel (" + std::to_string(x) + "," + std::to_string(y) + ") " + std::to_string(value) +
                       ", expected " + std::to_string(want);
        }
    }
    return {};
}

class FramePipelineTest : public SurfaceTest, public ::testing::WithParamInterface<sim::Consumer> {
protected:
    void SetUp() override {
        SurfaceTest::SetUp();
        // Pre-rotation is wanted on the host's thread and seen by the updater's.
        sim::setThreadState(sim::ThreadStateMode::HintEnabled);
        sim::setDefaultThreadState(sim::ThreadStateMode::HintEnabled);
        sim::setCallLogging(false);  // thousands of frames
        // A GPU that takes a moment, so that a frame posted before it finished shows.
        sim::gpu::setJobDuration(std::chrono::microseconds(100));
    }

    // One frame as an application with partial updates draws it.
    void drawFrame(uint32_t seed, std::mt19937& random) {
        BackBuffer target;
        ASSERT_TRUE(getBackBuffer(target));
        const ANativeWindowBuffer* buffer = driver_.GetRenderBufferANDROID(&driver_, surface_);
        ASSERT_NE(buffer, nullptr);
        const int width = buffer->width;
        const int height = buffer->height;
        // After a size change, and now and then, the whole frame is drawn.
        const bool resized = width != model_.width() || height != model_.height();
        const bool partial = !resized && random() % 4 != 0;
        CopybitRect rect{0, 0, width, height};
        if (partial) {
            const int left = static_cast<int>(random() % static_cast<unsigned>(width));
            const int top = static_cast<int>(random() % static_cast<unsigned>(height));
            // Sometimes reaching past the edges.
            const int w = 1 + static_cast<int>(random() % static_cast<unsigned>(width));
            const int h = 1 + static_cast<int>(random() % static_cast<unsigned>(height));
            ASSERT_EQ(driver_.SetSwapRectangleANDROID(&driver_, surface_, left, top, w, h, 1), EGL_TRUE);
            rect = CopybitRect{left, top, std::min(left + w, width), std::min(top + h, height)};
        } else {
            ASSERT_EQ(driver_.SetSwapRectangleANDROID(&driver_, surface_, 0, 0, 0, 0, 0), EGL_TRUE);
            model_.reset(width, height);
        }
        const uint32_t timestamp =
            sim::gpu::submitFill(target.gpuaddr, static_cast<uint32_t>(buffer->stride) * 4, 4, rect, seed);
        model_.fill(rect, seed);
        expected_.push_back(model_.snapshot(SentTransform(surface_->transformHint)));
        ASSERT_EQ(swap(timestamp), EGL_TRUE);
    }

    // Draws `count` frames, turning the window now and then (its buffers are
    // made anew at each turn) and changing the swap interval; then checks
    // every frame the consumer took against the model. Each buffer the
    // window owned along the way goes into `seen`.
    void runFrames(int count, std::set<const ANativeWindowBuffer*>& seen) {
        sim::WindowOptions options;
        options.width = 40;
        options.height = 24;
        options.consumer = GetParam();
        options.maxSwapInterval = 2;
        ASSERT_NE(createSurface(options), nullptr);
        std::mt19937 random(20121222);
        const int hints[] = {0, 4, 3, 7, 1, 0, 7};
        for (int frame = 0; frame < count; ++frame) {
            if (frame % 211 == 100) window().view().setTransformHint(hints[(frame / 211) % 7]);
            if (frame % 97 == 50) {
                ASSERT_EQ(driver_.SetSwapInterval(&driver_, surface_, (frame / 97) % 3), EGL_TRUE);
            }
            drawFrame(static_cast<uint32_t>(frame) + 1, random);
            if (HasFatalFailure()) return;
            for (const ANativeWindowBuffer* buffer : window().view().buffers()) seen.insert(buffer);
        }
        destroySurface();  // the last frame is still posted
        ASSERT_TRUE(window().view().waitForFrames(expected_.size(), 10s));

        const std::vector<sim::PostedFrame> frames = window().view().frames();
        ASSERT_EQ(frames.size(), expected_.size());
        size_t checked = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            const sim::PostedFrame& posted = frames[i];
            ASSERT_EQ(posted.sequence, i) << "frames out of order";
            EXPECT_TRUE(posted.gpuFinished) << "frame " << i << " was posted before the GPU finished it";
            if (posted.dropped) continue;
            EXPECT_TRUE(posted.readUnderLock) << "frame " << i;
            const std::string difference = CompareFrame(posted, expected_[i]);
            ASSERT_TRUE(difference.empty()) << "frame " << i << ": " << difference;
            ++checked;
        }
        EXPECT_GT(checked, frames.size() / 10);
        EXPECT_EQ(sim::genlockTimeouts(), 0);
    }

    FrameModel model_;
    std::vector<ExpectedFrame> expected_;
};

TEST_P(FramePipelineTest, ThousandsOfFramesArriveInOrderCompleteAndFinished) {
    std::set<const ANativeWindowBuffer*> seen;
    runFrames(1500, seen);
}

// The buffers made anew at each turn of the window come back at the
// addresses of the ones they replace: a buffer pointer the library kept past
// its buffer's free would now name another buffer, and the frames show it.
TEST_P(FramePipelineTest, BuffersMadeAtFreedAddressesAreNotTakenForTheOldOnes) {
    sim::setFreedBufferReuse(true);
    std::set<const ANativeWindowBuffer*> seen;
    runFrames(700, seen);
    EXPECT_LT(seen.size(), window().view().allocations()) << "no buffer came back at a freed address";
}

INSTANTIATE_TEST_SUITE_P(EachConsumer, FramePipelineTest,
                         ::testing::Values(sim::Consumer::Compositor, sim::Consumer::Encoder, sim::Consumer::Dropping),
                         [](const ::testing::TestParamInfo<sim::Consumer>& consumer) {
                             switch (consumer.param) {
                                 case sim::Consumer::Compositor: return std::string("Compositor");
                                 case sim::Consumer::Encoder: return std::string("Encoder");
                                 case sim::Consumer::Dropping: return std::string("Dropping");
                             }
                             return std::string("Unknown");
                         });

class PipeliningTest : public SurfaceTest {
protected:
    void TearDown() override {
        // A test that stopped early may have left the updater held in a
        // frame's wait and a swap blocked behind it: let them go first.
        firstWait_.open();
        secondWait_.open();
        secondSwap_.join();
        SurfaceTest::TearDown();
    }

    struct SwapOutcome {
        EGLBoolean result = EGL_FALSE;
        unsigned posts = 0;  // frames the window had been given when it returned
    };
    // Outlive the updater, which TearDown ends.
    FrameGate firstWait_{FrameGate::Then::WaitForGpu};
    FrameGate secondWait_{FrameGate::Then::WaitForGpu};
    BackgroundCall<SwapOutcome> secondSwap_;
};

TEST_F(PipeliningTest, SwapReturnsBeforeTheFramesWaitAndTheNextWaitsForThePost) {
    ASSERT_NE(createSurface(), nullptr);
    ASSERT_EQ(swap(renderWhole(1), FrameGate::wait, &firstWait_), EGL_TRUE);
    // The frame's wait is left to the updater thread: SwapBuffers returned
    // with the wait still shut.
    EXPECT_FALSE(firstWait_.released()) << "SwapBuffers waited for the frame";
    ASSERT_TRUE(firstWait_.waitUntilEntered());
    EXPECT_EQ(sim::callCount(sim::svc::WindowQueueBuffer), 0u) << "posted before its wait ended";

    const uint32_t second = renderWhole(2);
    ASSERT_NE(second, 0u);
    secondSwap_.start([this, second] {
        const EGLBoolean result = swap(second, FrameGate::wait, &secondWait_);
        return SwapOutcome{result, sim::callCount(sim::svc::WindowQueueBuffer)};
    });
    ASSERT_TRUE(secondSwap_.waitUntilStarted());
    // Presentation runs at most one frame ahead: while the first frame is
    // held in its wait, the second swap cannot hand its frame over.
    EXPECT_FALSE(secondSwap_.returned());

    firstWait_.open();
    const std::optional<SwapOutcome> outcome = secondSwap_.waitForResult();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->result, EGL_TRUE);
    EXPECT_EQ(outcome->posts, 1u) << "the second swap returned once the first frame was posted";
    EXPECT_FALSE(secondWait_.released()) << "SwapBuffers waited for the frame";

    secondWait_.open();
    destroySurface();
    ASSERT_TRUE(window().view().waitForFrames(2, 5s));
    ASSERT_EQ(window().view().frameCount(), 2u);
    for (const auto& frame : window().view().frames()) EXPECT_TRUE(frame.gpuFinished);
    EXPECT_FALSE(firstWait_.ranOut());
    EXPECT_FALSE(secondWait_.ranOut());
}

TEST_F(PipeliningTest, TheBufferPostedLastComesBackWithoutItsReadLock) {
    sim::WindowOptions options;
    options.consumer = sim::Consumer::Encoder;  // releases each frame at once
    options.dequeueNewestFree = true;
    WindowSurface* surface = createSurface(options);
    ASSERT_NE(surface, nullptr);
    const uint32_t first = renderWhole(1);
    ANativeWindowBuffer* posted = surface->backBuffer;
    // Let the next dequeue come only after the window has the frame back.
    sim::failCall(sim::svc::WindowDequeueBuffer, 1);
    EXPECT_EQ(swap(first), EGL_FALSE);
    // The encoder gives the frame back as it records it.
    ASSERT_TRUE(window().view().waitForFrames(1, 5s));
    ASSERT_EQ(window().view().bufferState(posted), sim::BufferState::Free);
    EXPECT_EQ(sim::genlockState(posted->handle).processReaders, 1) << "the updater holds the posted frame";

    auto start = std::chrono::steady_clock::now();
    BackBuffer target;
    ASSERT_TRUE(getBackBuffer(target));
    EXPECT_EQ(surface->backBuffer, posted) << "the window handed back the buffer posted last";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << "the write lock waited on our own read lock";
    EXPECT_EQ(sim::genlockTimeouts(), 0);
    EXPECT_TRUE(sim::genlockState(posted->handle).writeLocked);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "genlock_unlock_buffer already unlocked"), 0);
    ASSERT_EQ(swap(render(2, CopybitRect{0, 0, posted->width, posted->height})), EGL_TRUE);
    destroySurface();
    EXPECT_TRUE(window().view().waitForFrames(2, 5s));
    EXPECT_EQ(window().view().frameCount(), 2u);
}

TEST_F(PipeliningTest, DestroyingWhileDrawingIntoTheBufferPostedLastReleasesEachLockOnce) {
    sim::WindowOptions options;
    options.consumer = sim::Consumer::Encoder;
    options.dequeueNewestFree = true;
    WindowSurface* surface = createSurface(options);
    ASSERT_NE(surface, nullptr);
    ANativeWindowBuffer* posted = surface->backBuffer;
    sim::failCall(sim::svc::WindowDequeueBuffer, 1);
    EXPECT_EQ(swap(renderWhole(1)), EGL_FALSE);
    ASSERT_TRUE(window().view().waitForFrames(1, 5s));
    ASSERT_EQ(window().view().bufferState(posted), sim::BufferState::Free);
    BackBuffer target;
    ASSERT_TRUE(getBackBuffer(target));
    ASSERT_EQ(surface->backBuffer, posted);
    destroySurface();
    EXPECT_EQ(logCount(sim::LogLevel::Warning, "genlock_unlock_buffer already unlocked"), 0);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "genlock_unlock_buffer already unlocked"), 0);
    EXPECT_FALSE(sim::genlockState(posted->handle).writeLocked);
    EXPECT_EQ(sim::genlockState(posted->handle).processReaders, 0);
}

TEST_F(PipeliningTest, NoFrameOfAnEncoderWaitsOnTheLibrarysOwnReadLock) {
    sim::WindowOptions options;
    options.consumer = sim::Consumer::Encoder;
    ASSERT_NE(createSurface(options), nullptr);
    for (uint32_t frame = 1; frame <= 200; ++frame) ASSERT_EQ(swap(renderWhole(frame)), EGL_TRUE);
    destroySurface();
    EXPECT_EQ(sim::genlockTimeouts(), 0);
    EXPECT_TRUE(window().view().waitForFrames(200, 5s));
    EXPECT_EQ(window().view().frameCount(), 200u);
}

}  // namespace
