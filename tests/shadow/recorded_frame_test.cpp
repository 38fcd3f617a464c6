// Frames of a recordable surface from the host's render to the encoder: the
// GPU renders into the shadow buffer, the updater converts it into the
// window's YUV buffer and posts that.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "convert/rgba_to_yuv420sp.h"
#include "platform/hal.h"
#include "shadow/shadow_window.h"
#include "sim/copybit.h"
#include "sim/gpu.h"
#include "sim/gralloc.h"
#include "sim/system.h"
#include "support/surface_test.h"
#include "surface/window_surface.h"

namespace {

// Joins both ends of a recorded frame: one helper renders a known pattern into the shadow buffer,
// another computes the encoder frame that pattern must become. The pattern depends on seed and
// position alone, so neither end has to trust the other's memory.
class RecordedFrameTest : public SurfaceTest {
protected:
    // Both settings matter: the window has the encoder's YUV format and consumer, and the config
    // is marked recordable. The tests then check that the surface has a shadow window.
    WindowSurface* createRecordable(int width, int height) {
        sim::WindowOptions options;
        options.width = width;
        options.height = height;
        options.format = hal::PIXEL_FORMAT_NV12_ENCODEABLE;
        options.consumer = sim::Consumer::Encoder;
        DriverConfig config = defaultConfig();
        config.recordable = 1;
        return createSurface(options, config);
    }

    // The GPU fills the whole shadow buffer of this frame with the pattern.
    uint32_t renderShadow(EGLint bufferId, uint32_t seed) {
        BackBuffer target;
        // A timestamp of 0 stands for failure, which is why the tests check the result before they
        // swap.
        if (!getBackBuffer(target, bufferId)) return 0;
        // Read after getBackBuffer, which settles the shadow buffer of this frame; the host must
        // have been given that buffer's own addresses and size.
        const ShadowBuffer* shadow = surface_->shadowBuffer;
        EXPECT_EQ(target.hostptr, shadow->hostptr);
        EXPECT_EQ(target.gpuaddr, shadow->gpuaddr);
        EXPECT_EQ(target.size, static_cast<uint32_t>(shadow->size));
        // The stride is in bytes and a pixel has four. The returned timestamp goes to swap, so the
        // conversion can wait until this fill has finished.
        return sim::gpu::submitFill(target.gpuaddr, static_cast<uint32_t>(shadow->stride), 4,
                                    CopybitRect{0, 0, shadow->width, shadow->height}, seed);
    }

    // The encoder frame a CPU conversion of the pattern gives, as laid out in
    // a buffer of the window's format.
    static std::vector<uint8_t> expectedFrame(uint32_t seed, int width, int height, size_t bytes,
                                              const std::vector<uint8_t>& posted) {
        // A tight picture without row padding, its size computed in size_t from the first factor
        // on.
        std::vector<uint8_t> rgba(size_t{4} * static_cast<size_t>(width) * static_cast<size_t>(height));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // The source is computed again and not read from the shadow buffer, because with
                // three frames on two buffers the first frame's pixels have been overwritten by
                // the time of the check.
                const uint32_t value = sim::gpu::pixelPattern(seed, x, y);
                std::memcpy(&rgba[(size_t(y) * size_t(width) + size_t(x)) * 4], &value, 4);
            }
        }
        std::vector<uint8_t> frame = posted;  // bytes outside the picture stay as posted
        // If the posted buffer has another size than the layout, the two vectors differ in length
        // and the comparison fails.
        frame.resize(bytes);
        const uint32_t pitch = (static_cast<uint32_t>(width) + 15) & ~15u;
        // Chroma starts at the next 2 KiB boundary after the luma rows: for 176x144 the luma takes
        // 176 * 144 = 25344 bytes, so chroma begins at 26624.
        const size_t chroma = (size_t{pitch} * static_cast<uint32_t>(height) + 2047) & ~size_t{2047};
        pxlRGBA8888toNV21C(rgba.data(), 4 * static_cast<uint32_t>(width), static_cast<uint32_t>(width),
                           static_cast<uint32_t>(height), frame.data(), frame.data() + chroma, pitch);
        return frame;
    }
};

TEST_F(RecordedFrameTest, WithoutCopybitEachFrameReachesTheEncoderConvertedOnTheCpu) {
    // Set before the surface is made, since the shadow window already has its copybit device, or
    // none, once it exists.
    sim::gpu::setGpuId(203);
    const int width = 176, height = 144;
    ASSERT_NE(createRecordable(width, height), nullptr);
    ASSERT_NE(surface_->shadowWindow, nullptr);
    ASSERT_EQ(surface_->shadowWindow->copybit_device, nullptr);
    const uint32_t seeds[] = {11, 22, 33};
    for (size_t frame = 0; frame < 3; ++frame) {
        // The ids run 0, 1, 0, so the third frame has to reuse a shadow buffer.
        const uint32_t timestamp = renderShadow(static_cast<EGLint>(frame % 2), seeds[frame]);
        ASSERT_NE(timestamp, 0u);
        ASSERT_EQ(swap(timestamp), EGL_TRUE);
    }
    // Conversion and posting happen behind the swap, on the updater's side, so the frames may be
    // read only after this wait.
    ASSERT_TRUE(window().view().waitForFrames(3, std::chrono::seconds(5)));
    const auto frames = window().view().frames();
    ASSERT_EQ(frames.size(), 3u);
    for (size_t frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        EXPECT_TRUE(frames[frame].gpuFinished);
        EXPECT_EQ(frames[frame].format, hal::PIXEL_FORMAT_NV12_ENCODEABLE);
        const std::vector<uint8_t>& posted = frames[frame].pixels;
        ASSERT_FALSE(posted.empty());
        const auto layout = sim::bufferLayout(hal::PIXEL_FORMAT_NV12_ENCODEABLE, width, height);
        EXPECT_TRUE(posted == expectedFrame(seeds[frame], width, height, layout.bytes, posted))
            << "frame " << frame << " is not the CPU conversion of what was rendered";
    }
    // Two shadow buffers, made once each and reused.
    EXPECT_EQ(sim::ashmemRegions().size(), 2u);
    // No blit at all was logged, so no copybit had a part in these frames.
    EXPECT_TRUE(sim::blitLog().empty());
}

TEST_F(RecordedFrameTest, WithCopybitTheDeviceConvertsTheShadowBufferIntoThePostedBuffer) {
    sim::gpu::setGpuId(225);
    ASSERT_NE(createRecordable(320, 240), nullptr);
    ASSERT_NE(surface_->shadowWindow->copybit_device, nullptr);
    const uint32_t timestamp = renderShadow(0, 5);
    ASSERT_NE(timestamp, 0u);
    // Fetched before the swap, while the surface still has this frame's buffer as its current one.
    const ShadowBuffer* shadow = surface_->shadowBuffer;
    ASSERT_EQ(swap(timestamp), EGL_TRUE);
    ASSERT_TRUE(window().view().waitForFrames(1, std::chrono::seconds(5)));
    const auto frames = window().view().frames();
    ASSERT_EQ(frames.size(), 1u);

    bool converted = false;
    for (const sim::BlitRecord& blit : sim::blitLog()) {
        // The log may hold blits from other sources; only those that read this shadow buffer are
        // judged.
        if (blit.src.base != shadow->hostptr) continue;
        converted = true;
        EXPECT_EQ(blit.result, 0);
        EXPECT_EQ(blit.src.handle, shadow->handle);
        EXPECT_EQ(blit.dst.handle, frames[0].buffer->handle) << "into the buffer that was posted";
        EXPECT_EQ(blit.dst.format, hal::PIXEL_FORMAT_NV12_ENCODEABLE);
    }
    // Without this flag the test would pass when no blit matched and the checks in the loop did
    // not run.
    EXPECT_TRUE(converted);
    EXPECT_EQ(shadow->in_use, 0) << "given back after the conversion";
}

}  // namespace
