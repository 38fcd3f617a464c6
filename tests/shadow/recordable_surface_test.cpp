// A recordable surface's shadow buffers through the frames that are not
// posted and the frames that ask twice for their target.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/hal.h"
#include "shadow/shadow_window.h"
#include "sim/gpu.h"
#include "sim/service.h"
#include "sim/system.h"
#include "support/surface_test.h"
#include "surface/window_surface.h"
#include "updater/updater_state.h"

namespace {

class RecordableSurfaceTest : public SurfaceTest {
protected:
    void SetUp() override {
        SurfaceTest::SetUp();
        sim::gpu::setGpuId(203);  // frames convert on the CPU
        sim::WindowOptions options;
        options.width = 64;
        options.height = 32;
        options.format = hal::PIXEL_FORMAT_NV12_ENCODEABLE;
        options.consumer = sim::Consumer::Encoder;
        DriverConfig config = defaultConfig();
        config.recordable = 1;
        ASSERT_NE(createSurface(options, config), nullptr);
        ASSERT_NE(surface_->shadowWindow, nullptr);
    }

    // The frame's shadow buffer, rendered whole on the GPU.
    ShadowBuffer* renderShadow(EGLint bufferId, uint32_t seed, uint32_t& timestamp) {
        BackBuffer target;
        if (!getBackBuffer(target, bufferId)) return nullptr;
        ShadowBuffer* shadow = surface_->shadowBuffer;
        timestamp = sim::gpu::submitFill(target.gpuaddr, static_cast<uint32_t>(shadow->stride), 4,
                                         CopybitRect{0, 0, shadow->width, shadow->height}, seed);
        return shadow;
    }
};

// A frame that is never posted gives its shadow buffer back to the shadow
// window, whether its wait broke or the updater thread had ended before it
// was queued; otherwise the slot stays handed out for good.
TEST_F(RecordableSurfaceTest, AFrameThatIsNeverPostedGivesItsShadowBufferBack) {
    uint32_t timestamp = 0;
    ASSERT_NE(renderShadow(0, 1, timestamp), nullptr);
    ASSERT_EQ(swap(timestamp), EGL_TRUE);
    ASSERT_TRUE(window().view().waitForFrames(1, std::chrono::seconds(5)));

    sim::failCall(sim::svc::WaitFunc, 1);
    ShadowBuffer* broken = renderShadow(1, 2, timestamp);
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->in_use, 1);
    ASSERT_EQ(swap(timestamp), EGL_TRUE);
    updater_flush(surface_->updater);  // returns once the thread has ended
    EXPECT_EQ(broken->in_use, 0) << "the frame whose wait broke kept its shadow buffer";

    ShadowBuffer* dropped = renderShadow(0, 3, timestamp);
    ASSERT_NE(dropped, nullptr);
    EXPECT_NE(dropped, broken);
    ASSERT_EQ(swap(timestamp), EGL_TRUE);
    EXPECT_EQ(dropped->in_use, 0) << "the frame queued after the thread ended kept its shadow buffer";
    EXPECT_EQ(window().view().frameCount(), 1u);
}

// The target of a frame is fixed by its first GetBackBuffer: a second call,
// whatever buffer id it names, hands out the same shadow buffer again
// without dequeuing another.
TEST_F(RecordableSurfaceTest, ASecondGetBackBufferInAFrameGivesTheSameShadowBuffer) {
    BackBuffer first;
    ASSERT_TRUE(getBackBuffer(first, 0));
    ShadowBuffer* shadow = surface_->shadowBuffer;
    for (EGLint bufferId : {0, 1}) {
        SCOPED_TRACE(bufferId);
        BackBuffer again;
        ASSERT_TRUE(getBackBuffer(again, bufferId));
        EXPECT_EQ(again.hostptr, first.hostptr);
        EXPECT_EQ(again.gpuaddr, first.gpuaddr);
        EXPECT_EQ(again.size, first.size);
        EXPECT_EQ(surface_->shadowBuffer, shadow);
    }
    EXPECT_EQ(sim::ashmemRegions().size(), 1u) << "a second shadow buffer was made";
    EXPECT_EQ(logCount(sim::LogLevel::Warning, "shadow buffer already in use."), 0);
    EXPECT_EQ(surface_->shadowWindow->shadow_buffers[1], nullptr);
    ASSERT_EQ(swap(renderWhole(first, 4)), EGL_TRUE);
    ASSERT_TRUE(window().view().waitForFrames(1, std::chrono::seconds(5)));
    EXPECT_EQ(shadow->in_use, 0);
}

}  // namespace
