// What the simulated GPU samples from an image, as a host uses it: create,
// describe, lock, bind, sample, unlock on the sample's timestamp. The GPU
// must read the buffer's own pixels, for every format, at odd and even
// sizes and with rows wider than the layout's; a stale address faults.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "sim/gpu.h"
#include "sim/service.h"
#include "support/image_test.h"

namespace {

using namespace std::chrono_literals;
using sim::gpu::SampledImage;

// Adds one helper to the base image fixture: it takes an image through a full lock, bind, sample
// and unlock. A test then supplies only the image and the attributes it wants the GPU to use.
class ImageSamplingTest : public ImageTest {
protected:
    // The host's way: the read lock spans the GPU's read, handed over on its timestamp.
    SampledImage sampleLocked(NativeImage* image, const ImageAttributes& attributes) {
        SampledImage sampled;
        // The checks here are EXPECT and not ASSERT because an ASSERT can only return from a void
        // function, and this one returns the sample.
        EXPECT_EQ(lock(image), EGL_TRUE);
        EXPECT_EQ(bind(image), EGL_TRUE);
        // The job writes its result through the pointer to this local, so the function must not
        // return before the wait below has ended.
        const uint32_t timestamp = sim::gpu::submitSample(attributes, &sampled);
        // The unlock is given while the job may still be running. It names the job's timestamp
        // instead of following the wait, so the lock's release is tied to the end of the GPU's
        // read.
        EXPECT_EQ(unlockOnTimestamp(image, timestamp), EGL_TRUE);
        // The limit turns a job that never retires into a failed check instead of a hung test.
        EXPECT_TRUE(sim::gpu::waitForTimestamp(timestamp, 5s));
        EXPECT_TRUE(sampled.done);
        return sampled;
    }
};

// Adding to - 1 before the division rounds up, and an exact multiple stays as it is: Align(176,
// 128) is 303 / 128 * 128 = 256. It divides instead of masking, so `to` need not be a power of
// two, but it must not be zero.
size_t Align(size_t value, size_t to) { return (value + to - 1) / to * to; }

// Spreads a channel of `bits` bits over the full 0 to 255 by repeating its own top bits in the low
// ones. Five bits of 16 become 128, then 128 | 128 >> 5 = 132; 31 becomes 248 | 7 = 255, so full
// intensity stays full.
uint8_t Widen(uint32_t value, int bits) {
    // Zero must leave here: the loop below advances by `bits` and would not end.
    if (bits == 0) return 0;
    uint32_t wide = value << (8 - bits);
    for (int filled = bits; filled < 8; filled += bits) wide |= wide >> bits;
    return static_cast<uint8_t>(wide);
}

// The R, G, B, A bytes of pixel (x, y) of an RGB buffer, by the format's own definition.
std::array<uint8_t, 4> PixelOf(const ANativeWindowBuffer* buffer, int x, int y) {
    const sim::BufferLayout layout = LayoutOf(buffer);
    // The pitch is in bytes and includes the row padding, so widened rows are stepped over
    // correctly.
    const uint8_t* row = sim::bufferMemory(buffer) + static_cast<size_t>(y) * layout.planes[0].pitch;
    switch (buffer->format) {
        case hal::PIXEL_FORMAT_RGBA_8888: {
            const uint8_t* p = row + 4 * x;
            return {p[0], p[1], p[2], p[3]};
        }
        case hal::PIXEL_FORMAT_RGBX_8888: {
            const uint8_t* p = row + 4 * x;
            // The fourth byte in memory is ignored and the pixel is expected opaque, whatever the
            // fill put there.
            return {p[0], p[1], p[2], 0xff};
        }
        case hal::PIXEL_FORMAT_BGRA_8888: {
            const uint8_t* p = row + 4 * x;
            // Blue comes first in memory, so bytes 0 and 2 trade places to give R, G, B, A.
            return {p[2], p[1], p[0], p[3]};
        }
        case hal::PIXEL_FORMAT_RGB_565: {
            // The word is stored low byte first, with red in the top five bits: bytes 00 f8 make
            // 0xf800, so red is 31 and widens to 255 while green and blue are 0.
            const uint32_t word = row[2 * x] | (row[2 * x + 1] << 8);
            return {Widen(word >> 11, 5), Widen((word >> 5) & 0x3f, 6), Widen(word & 0x1f, 5), 0xff};
        }
        // Channels the format lacks are expected as 0 and alpha as 255; the same holds for the
        // two-channel format below.
        case hal::PIXEL_FORMAT_R_8: return {row[x], 0, 0, 0xff};
        case hal::PIXEL_FORMAT_RG_88: return {row[2 * x], row[2 * x + 1], 0, 0xff};
    }
    // Reached for a format with no case above. The failure is recorded without leaving the
    // function, and the caller gets four zero bytes.
    ADD_FAILURE() << "not an RGB format: " << buffer->format;
    return {};
}

// Builds the picture top row first, four bytes a pixel and no row padding, so 33x17 gives 33 * 17
// * 4 = 2244 bytes whatever the buffer's stride.
std::vector<uint8_t> RgbPixels(const ANativeWindowBuffer* buffer) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < buffer->height; ++y)
        for (int x = 0; x < buffer->width; ++x) {
            const auto p = PixelOf(buffer, x, y);
            pixels.insert(pixels.end(), p.begin(), p.end());
        }
    return pixels;
}

// `rows` rows of `bytes` bytes of a plane of the buffer, without padding.
std::vector<uint8_t> PlaneRows(const ANativeWindowBuffer* buffer, int plane, size_t rows, size_t bytes) {
    const sim::BufferPlane p = LayoutOf(buffer).planes[plane];
    const uint8_t* memory = sim::bufferMemory(buffer) + p.offset;
    std::vector<uint8_t> out;
    // Each row starts a whole pitch after the last, but only `bytes` of it are kept, so padding
    // does not enter the comparison.
    for (size_t r = 0; r < rows; ++r) out.insert(out.end(), memory + r * p.pitch, memory + r * p.pitch + bytes);
    return out;
}

// The planes as the sampler hands them back, from the buffer's own memory.
std::vector<std::vector<uint8_t>> YuvPlanes(const ANativeWindowBuffer* buffer, const ImageAttributes& attributes) {
    const size_t w = static_cast<size_t>(buffer->width);
    const size_t h = static_cast<size_t>(buffer->height);
    switch (buffer->format) {
        case hal::PIXEL_FORMAT_YV12:
            // The integer halves drop the remainder: a 33x17 buffer has chroma planes of 16x8.
            return {PlaneRows(buffer, 0, h, w), PlaneRows(buffer, 1, h / 2, w / 2), PlaneRows(buffer, 2, h / 2, w / 2)};
        case hal::PIXEL_FORMAT_GPU_NV12_TILED: {
            // The planes cover the buffer's own memory at the announced offsets.
            const uint8_t* memory = sim::bufferMemory(buffer);
            // The difference of the two plane addresses is the second plane's offset, so it can be
            // applied to CPU memory although the GPU addresses themselves cannot.
            const uint32_t y = attributes.planeGpuaddr[1] - attributes.planeGpuaddr[0];
            // With y at 40960, a 176x144 buffer adds 256 * 96 = 24576 bytes of chroma (72 rows
            // rounded up to 96), which makes 65536, already a multiple of 8192.
            const size_t total = Align(y + Align(w, 128) * Align(h / 2, 32), 8192);
            // The tiles are compared as raw memory, padding included, and are not untangled into
            // rows.
            return {std::vector<uint8_t>(memory, memory + y), std::vector<uint8_t>(memory + y, memory + total)};
        }
        // The semi-planar formats interleave two chroma bytes per pair of columns. A width of 33
        // gives 16 pairs, so 32 bytes a row and not 33.
        default: return {PlaneRows(buffer, 0, h, w), PlaneRows(buffer, 1, h / 2, 2 * (w / 2))};
    }
}

void ExpectSamplesTheBuffer(const SampledImage& sampled, const ANativeWindowBuffer* buffer,
                            const ImageAttributes& attributes) {
    // After a fault there are no pixels worth comparing. The ASSERT leaves this helper only; the
    // calling test goes on.
    ASSERT_FALSE(sampled.faulted);
    EXPECT_EQ(sampled.width, buffer->width);
    EXPECT_EQ(sampled.height, buffer->height);
    // A yuvLayout of 0 marks an RGB image, whose sample arrives in `rgba`; otherwise it arrives
    // plane by plane.
    if (attributes.yuvLayout == 0) {
        // Compared inside EXPECT_TRUE so that a mismatch prints the message and not two whole
        // buffers.
        EXPECT_TRUE(sampled.rgba == RgbPixels(buffer)) << "the GPU read other pixels than the buffer's";
        return;
    }
    const auto planes = YuvPlanes(buffer, attributes);
    for (size_t plane = 0; plane < planes.size(); ++plane)
        EXPECT_TRUE(sampled.planes[plane] == planes[plane]) << "plane " << plane << " differs from the buffer's";
}

struct Geometry {
    int width;
    int height;
};

TEST_F(ImageSamplingTest, TheGpuReadsTheBuffersOwnPixelsInEveryFormat) {
    // 33x17 has a remainder in both halves, and 2x2 is the smallest size here whose halves leave
    // one chroma sample.
    const Geometry geometries[] = {{64, 32}, {33, 17}, {176, 144}, {2, 2}};
    for (int32_t format : kImageFormats) {
        // The GPU's own YUV formats are laid out for the GPU: their rows are never wider.
        const bool gpuLayout = format == hal::PIXEL_FORMAT_GPU_NV12 || format == hal::PIXEL_FORMAT_GPU_NV12_TILED;
        for (const Geometry& g : geometries) {
            // 0 asks for no minimum stride, while 70 asks for rows at least that many pixels wider
            // than the picture, so a sampler that took the layout's own stride would read skewed
            // rows.
            for (int extra : {0, 70}) {
                if (extra != 0 && gpuLayout) continue;
                SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << format << std::dec << " " << g.width
                                                << "x" << g.height << " rows widened by " << extra);
                ANativeWindowBuffer* buffer =
                    makeBuffer(ImageBufferSpec(format, g.width, g.height, extra != 0 ? g.width + extra : 0));
                ASSERT_NE(buffer, nullptr);
                // The seed depends on format and width, so that cases do not all share one
                // picture.
                FillBuffer(buffer, static_cast<uint32_t>(format + g.width));
                NativeImage* image = createImage(buffer);
                ASSERT_NE(image, nullptr);
                const ImageAttributes attributes = attributesOf(image);
                ExpectSamplesTheBuffer(sampleLocked(image, attributes), buffer, attributes);
                // The sample has waited for the timestamp, so the unlock tied to it must have
                // taken effect by now.
                EXPECT_EQ(image->lockCount, 0);
                EXPECT_EQ(destroyImage(image), EGL_TRUE);
            }
        }
    }
}

TEST_F(ImageSamplingTest, TheWorkedExamplesAreSampledToTheByte) {
    struct Example {
        int32_t format;
        int width;
        int height;
        int minStride;
    };
    // RGBA rows are padded to 32 pixels here, so a stride of at least 200 is 224.
    const Example examples[] = {{hal::PIXEL_FORMAT_YV12, 176, 144, 0},
                                {hal::PIXEL_FORMAT_YCrCb_420_SP, 176, 144, 0},
                                {hal::PIXEL_FORMAT_NV12_ENCODEABLE, 176, 144, 0},
                                {hal::PIXEL_FORMAT_YCbCr_420_SP, 176, 144, 0},
                                {hal::PIXEL_FORMAT_GPU_NV12_TILED, 176, 144, 0},
                                {hal::PIXEL_FORMAT_RGBA_8888, 176, 144, 200}};
    for (const Example& e : examples) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << e.format);
        ANativeWindowBuffer* buffer = makeBuffer(ImageBufferSpec(e.format, e.width, e.height, e.minStride));
        FillBuffer(buffer, 7);
        NativeImage* image = createImage(buffer);
        ASSERT_NE(image, nullptr);
        const ImageAttributes attributes = attributesOf(image);
        // The attribute counts bytes and the requested minimum counts pixels, hence the factor of
        // 4: 224 pixels are 896 bytes.
        if (e.format == hal::PIXEL_FORMAT_RGBA_8888) {
            EXPECT_EQ(attributes.stride, 4 * 224);
        }
        ExpectSamplesTheBuffer(sampleLocked(image, attributes), buffer, attributes);
    }
}

TEST_F(ImageSamplingTest, ABindAfterTheBufferChangedIsSampledWithTheNewPixels) {
    for (int32_t format : {hal::PIXEL_FORMAT_YV12, hal::PIXEL_FORMAT_YCbCr_420_SP, hal::PIXEL_FORMAT_RGB_565}) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << format);
        ANativeWindowBuffer* buffer = makeBuffer(ImageBufferSpec(format, 40, 20));
        NativeImage* image = createImage(buffer);
        ASSERT_NE(image, nullptr);
        // Described once, before either fill. Both samples go through these same attributes, so
        // new pixels must show without describing the image again.
        const ImageAttributes attributes = attributesOf(image);
        FillBuffer(buffer, 1);
        const SampledImage first = sampleLocked(image, attributes);
        ExpectSamplesTheBuffer(first, buffer, attributes);
        FillBuffer(buffer, 2);
        const SampledImage second = sampleLocked(image, attributes);
        ExpectSamplesTheBuffer(second, buffer, attributes);
        // Guards against two equal fills, which would let both comparisons above pass with old
        // pixels. A format's picture is in one of the two fields, so the samples count as equal
        // only when both fields match.
        EXPECT_FALSE(first.planes[0] == second.planes[0] && first.rgba == second.rgba);
    }
}

TEST_F(ImageSamplingTest, ASampleThroughTheAddressesOfADestroyedImageFaults) {
    for (int32_t format : {hal::PIXEL_FORMAT_YV12, hal::PIXEL_FORMAT_RGBA_8888, hal::PIXEL_FORMAT_GPU_NV12_TILED}) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << format);
        NativeImage* image = createImage(ImageBufferSpec(format));
        ASSERT_NE(image, nullptr);
        // Kept by value, so the addresses are still at hand after the image is gone.
        const ImageAttributes attributes = attributesOf(image);
        EXPECT_EQ(destroyImage(image), EGL_TRUE);
        // Faults add up over the formats of this loop, so the count is compared with its value
        // just before the job.
        const long faults = sim::gpu::faultCount();
        SampledImage stale;
        // A faulting job still retires its timestamp, so this wait must succeed; the fault is seen
        // in the result and in the count.
        ASSERT_TRUE(sim::gpu::waitForTimestamp(sim::gpu::submitSample(attributes, &stale), 5s));
        EXPECT_TRUE(stale.faulted);
        EXPECT_EQ(sim::gpu::faultCount(), faults + 1);
        // The bad access is also recorded as a rule violation, and it is expected here, so the
        // test takes it out itself.
        EXPECT_FALSE(takeViolations({sim::Rule::GpuJobUnmapped}).empty());
    }
}

TEST_F(ImageSamplingTest, AddressesGivenUpForAnotherLayoutAreStale) {
    ANativeWindowBuffer* buffer = makeBuffer(ImageBufferSpec(hal::PIXEL_FORMAT_YCrCb_420_SP, 128, 128));
    NativeImage* image = createImage(buffer);
    ASSERT_NE(image, nullptr);
    const ImageAttributes first = attributesOf(image);
    // The height is changed in the buffer under a living image. Describing the image again then
    // lays it out for 128x16, and the addresses in `first` are given up.
    buffer->height = 16;
    const ImageAttributes second = attributesOf(image);
    FillBuffer(buffer, 3);
    // The new addresses are shown to work first, so the fault below is down to the old ones and
    // not to the image.
    ExpectSamplesTheBuffer(sampleLocked(image, second), buffer, second);
    SampledImage stale;
    ASSERT_TRUE(sim::gpu::waitForTimestamp(sim::gpu::submitSample(first, &stale), 5s));
    // The buffer gets back the height it was made with, after the last job has ended.
    buffer->height = 128;
    EXPECT_TRUE(stale.faulted);
    EXPECT_FALSE(takeViolations({sim::Rule::GpuJobUnmapped}).empty());
}

}  // namespace
