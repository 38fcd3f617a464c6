// The shared host drives a surface through the slots alone: the rows it
// makes out of GetBackBuffer's memory must be the ones the library handed
// out, or what it renders reaches the consumer skewed; and a swap hands the
// library the host's own frame wait as given.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "harness/surface_host.h"
#include "platform/hal.h"
#include "sim/gpu.h"
#include "sim/service.h"
#include "support/platform_test.h"
#include "support/surface_record.h"
#include "support/surface_test.h"

namespace {

using namespace std::chrono_literals;

struct HostRenderCase {
    const char* name;
    int format;  // of the window's buffers
    int width;
    int height;
    bool recordable;         // a recordable config: rendered through the library's shadow buffers
    uint32_t bytesPerPixel;  // of the rows rendered
};

// Widths off the shadow buffers' 32-pixel rows and off the buffers' own
// stride rule, and the one format of two bytes a pixel.
const HostRenderCase kCases[] = {
    {"rgba8888", hal::PIXEL_FORMAT_RGBA_8888, 50, 20, false, 4},
    {"rgbx8888", hal::PIXEL_FORMAT_RGBX_8888, 50, 20, false, 4},
    {"rgb565", hal::PIXEL_FORMAT_RGB_565, 50, 20, false, 2},
    {"rgb565_even", hal::PIXEL_FORMAT_RGB_565, 64, 16, false, 2},
    {"recordable", hal::PIXEL_FORMAT_NV12_ENCODEABLE, 50, 20, true, 4},
    {"recordable_wide", hal::PIXEL_FORMAT_NV12_ENCODEABLE, 96, 16, true, 4},
};

class HostRenderTest : public SurfaceTest, public testing::WithParamInterface<HostRenderCase> {
protected:
    WindowSurface* create(const HostRenderCase& c) {
        sim::WindowOptions options;
        options.width = c.width;
        options.height = c.height;
        options.format = c.format;
        DriverConfig config = defaultConfig();
        if (c.recordable) {
            options.consumer = sim::Consumer::Encoder;
            config.recordable = 1;
        }
        return createSurface(options, config);
    }
};

std::string CaseName(const testing::TestParamInfo<HostRenderCase>& info) { return info.param.name; }

TEST_P(HostRenderTest, TheLayoutIsTheRowsTheLibraryHandedOut) {
    const HostRenderCase& c = GetParam();
    ASSERT_NE(create(c), nullptr);
    BackBuffer target;
    ASSERT_TRUE(getBackBuffer(target));
    harness::TargetLayout layout;
    ASSERT_TRUE(layoutOf(target, layout));

    const RecordedTarget recorded = RecordedTargetOf(surface_);
    ASSERT_TRUE(recorded.backBuffer);
    EXPECT_EQ(recorded.shadowed, c.recordable);
    EXPECT_EQ(layout.shadowed, recorded.shadowed);
    EXPECT_EQ(target.hostptr, recorded.shadowed ? recorded.shadowBase : recorded.bufferBase);
    EXPECT_EQ(layout.width, c.width);
    EXPECT_EQ(layout.height, c.height);
    EXPECT_EQ(layout.bytesPerPixel, c.bytesPerPixel);
    if (recorded.shadowed) {
        EXPECT_EQ(layout.format, hal::PIXEL_FORMAT_RGBA_8888);
        EXPECT_EQ(layout.strideBytes, static_cast<uint32_t>(recorded.shadowStrideBytes));
    } else {
        EXPECT_EQ(layout.format, c.format);
        EXPECT_EQ(layout.strideBytes, static_cast<uint32_t>(recorded.stride) * c.bytesPerPixel);
    }
    ASSERT_EQ(swap(renderWhole(target, 1)), EGL_TRUE);
}

TEST_P(HostRenderTest, WithoutABackBufferThereIsNoLayoutAndNoRender) {
    ASSERT_NE(create(GetParam()), nullptr);
    BackBuffer target;
    ASSERT_TRUE(getBackBuffer(target));
    sim::failCall(sim::svc::WindowDequeueBuffer, 1);  // the surface holds no buffer after this swap
    ASSERT_EQ(swap(renderWhole(target, 1)), EGL_FALSE);
    ASSERT_FALSE(RecordedTargetOf(surface_).backBuffer);
    harness::TargetLayout layout;
    EXPECT_FALSE(layoutOf(target, layout));
    EXPECT_EQ(renderWhole(target, 3), 0u);
}

// What the host rendered into a window buffer is what the consumer got,
// pixel for pixel at the buffer's stride.
TEST_P(HostRenderTest, AWindowBufferReachesTheConsumerAsRendered) {
    const HostRenderCase& c = GetParam();
    if (c.recordable) GTEST_SKIP() << "converted on posting: the recorded frame tests check it";
    ASSERT_NE(create(c), nullptr);
    constexpr uint32_t kSeed = 7;
    ASSERT_EQ(swap(renderWhole(kSeed)), EGL_TRUE);
    ASSERT_TRUE(window().view().waitForFrames(1, 5s));
    const sim::PostedFrame frame = window().view().frames().front();
    ASSERT_EQ(frame.width, c.width);
    ASSERT_EQ(frame.height, c.height);
    const size_t rowBytes = static_cast<size_t>(frame.stride) * c.bytesPerPixel;
    ASSERT_GE(frame.pixels.size(), rowBytes * static_cast<size_t>(c.height));
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const uint32_t expected = sim::gpu::pixelPattern(kSeed, x, y);
            uint32_t received = 0;
            std::memcpy(&received, &frame.pixels[static_cast<size_t>(y) * rowBytes + size_t(x) * c.bytesPerPixel],
                        c.bytesPerPixel);
            const uint32_t mask = c.bytesPerPixel == 4 ? ~0u : (1u << (8 * c.bytesPerPixel)) - 1;
            ASSERT_EQ(received, expected & mask) << "pixel " << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Formats, HostRenderTest, testing::ValuesIn(kCases), CaseName);

class HostStartTest : public PlatformTest {};

// The record as the host fills it, then an entry point: the library's, or
// one that hands it a record of another version, which the library refuses.
TEST_F(HostStartTest, TheEntryPointsAnswerIsTheStart) {
    EglSubDriver driver{};
    EXPECT_TRUE(harness::startDriver(driver, eglSubDriverMain));
    EXPECT_NE(driver.GetBackBuffer, nullptr);

    EglSubDriver refused{};
    const harness::EntryPoint otherVersion = [](EglSubDriver* record) {
        ++record->version;
        return eglSubDriverMain(record);
    };
    EXPECT_FALSE(harness::startDriver(refused, otherVersion));
    EXPECT_FALSE(harness::startDriver(refused, nullptr));
}

class HostSwapTest : public SurfaceTest {};

struct SeenWait {
    void* state = nullptr;
    uint32_t id = 0;
    uint32_t timestamp = 0;
    int calls = 0;
};

int RecordingWait(void* state, uint32_t waitId, uint32_t waitTs) {
    auto* seen = static_cast<SeenWait*>(state);
    seen->state = state;
    seen->id = waitId;
    seen->timestamp = waitTs;
    ++seen->calls;
    return sim::gpu::waitFunc(nullptr, waitId, waitTs);
}

TEST_F(HostSwapTest, TheHostsWaitGetsItsStateIdAndTimestamp) {
    ASSERT_NE(createSurface(), nullptr);
    SeenWait seen;
    const uint32_t timestamp = renderWhole(1);
    ASSERT_NE(timestamp, 0u);
    ASSERT_EQ(swap(timestamp, RecordingWait, &seen, sim::gpu::kTimestampId), EGL_TRUE);
    destroySurface();  // the updater posts the frame and ends
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.state, &seen);
    EXPECT_EQ(seen.id, sim::gpu::kTimestampId);
    EXPECT_EQ(seen.timestamp, timestamp);
}

}  // namespace
