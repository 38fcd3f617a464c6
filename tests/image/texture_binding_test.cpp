// BindTextureExternal: the copied formats' rows land in the GPU memory at
// the pitches GetImageAttributes announced, and nothing outside the planes
// is written, whatever the buffer's stride; refusals write nothing.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "image/yuv_layout.h"
#include "sim/gpu.h"
#include "sim/log.h"
#include "sim/service.h"
#include "support/image_test.h"

namespace {

// Rebuilds in ExpectedCopy what a bind should leave in GPU memory and compares it with what
// sim::gpu::readMemory returns. Each test follows the order the driver needs: create the image,
// query its attributes, which gives a copied format its GPU memory, then bind, which fills that
// memory. The number of GslMemoryWrite calls tells how many rows were written, so the call log is
// cleared before the binds being counted. Mapped formats and refused images must show no write at
// all.
class TextureBindingTest : public ImageTest {};

// One plane of the copy: the buffer's rows it takes and where they go.
struct PlaneCopy {
    sim::BufferPlane source;
    uint32_t rows;
    uint32_t rowBytes;  // of each source row that the layout holds
    uint32_t offset;    // of the plane in the GPU copy
    uint32_t pitch;
};

// What the GPU copy of the buffer holds: each row as much of the buffer's
// row as the destination pitch takes, every other byte as allocated (zero).
std::vector<uint8_t> ExpectedCopy(const ANativeWindowBuffer* buffer) {
    const uint32_t w = static_cast<uint32_t>(buffer->width);
    const uint32_t h = static_cast<uint32_t>(buffer->height);
    const uint32_t stride = static_cast<uint32_t>(buffer->stride);
    const sim::BufferLayout source = LayoutOf(buffer);
    std::vector<PlaneCopy> planes;
    // Computed from width and height alone, so widening the buffer's rows must not move anything
    // in the GPU copy.
    eglsub::YuvLayout layout;
    if (buffer->format == hal::PIXEL_FORMAT_YV12) {
        layout = eglsub::ThreePlaneLayout(w, h);
        // Only the visible bytes of a row are taken, and chroma sizes round down: a width of 33
        // gives 16 bytes.
        planes = {{source.planes[0], h, w, 0, layout.lumaPitch},
                  {source.planes[1], h / 2, w / 2, layout.chromaOffset, layout.chromaPitch},
                  {source.planes[2], h / 2, w / 2, layout.secondChromaOffset, layout.chromaPitch}};
    } else {
        layout = eglsub::SemiPlanarLayout(w, h);
        // Here a row offers its whole stride, padding included, and the destination pitch decides
        // below how much of it fits.
        planes = {{source.planes[0], h, stride, 0, layout.lumaPitch},
                  {source.planes[1], h / 2, stride, layout.chromaOffset, layout.chromaPitch}};
    }
    // Starts as zeros over the whole allocation, so a stray write into the gap after a row or
    // between planes shows up as a difference.
    std::vector<uint8_t> copy(layout.total, 0);
    const uint8_t* memory = sim::bufferMemory(buffer);
    for (const PlaneCopy& plane : planes) {
        // A source row longer than the pitch is cut, so that it cannot run into the next row; a
        // shorter one leaves the rest of the pitch at zero.
        const uint32_t bytes = std::min(plane.rowBytes, plane.pitch);
        for (uint32_t r = 0; r < plane.rows; ++r)
            std::copy_n(memory + plane.source.offset + r * plane.source.pitch, bytes,
                        copy.begin() + plane.offset + r * plane.pitch);
    }
    return copy;
}

struct Geometry {
    int width;
    int height;
};

// Includes odd sizes, 65 as one more than 64, and 2x2 as the smallest with chroma bytes.
constexpr Geometry kGeometries[] = {{64, 32}, {33, 33}, {176, 144}, {65, 17}, {2, 2}};

TEST_F(TextureBindingTest, EachRowLandsAtItsAnnouncedPitchAndNothingElseIsWritten) {
    for (int32_t format : kImageFormats) {
        if (!IsCopiedFormat(format)) continue;
        for (const Geometry& g : kGeometries) {
            for (int extra : {0, 100}) {
                SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << format << std::dec << " " << g.width
                                                << "x" << g.height << " rows widened by " << extra);
                ANativeWindowBuffer* buffer =
                    makeBuffer(ImageBufferSpec(format, g.width, g.height, extra != 0 ? g.width + extra : 0));
                ASSERT_NE(buffer, nullptr);
                FillBuffer(buffer, static_cast<uint32_t>(g.width + extra));
                NativeImage* image = createImage(buffer);
                ASSERT_NE(image, nullptr);
                const ImageAttributes attributes = attributesOf(image);
                sim::clearCallLog();
                ASSERT_EQ(bind(image), EGL_TRUE);
                const uint32_t h = static_cast<uint32_t>(g.height);
                // YV12 has two chroma planes and the others one interleaved plane: 176x144 takes
                // 144 + 2 * 72 = 288 writes or 144 + 72 = 216.
                const uint32_t rows = format == hal::PIXEL_FORMAT_YV12 ? h + 2 * (h / 2) : h + h / 2;
                EXPECT_EQ(sim::callCount(sim::svc::GslMemoryWrite), rows) << "one write per row and plane";
                const std::vector<uint8_t> expected = ExpectedCopy(buffer);
                const auto copy = sim::gpu::readMemory(attributes.gpuaddr, static_cast<uint32_t>(expected.size()));
                // Must hold before the result is dereferenced in the next check.
                ASSERT_TRUE(copy.has_value());
                EXPECT_TRUE(*copy == expected) << "the GPU copy differs from the buffer's rows";
                EXPECT_EQ(destroyImage(image), EGL_TRUE);
            }
        }
    }
}

// A one-pixel-wide image has chroma planes of no bytes (w/2 is 0): its bind
// copies the luma rows and writes nothing at all for the chroma, whose
// plane starts where the GPU memory ends.
TEST_F(TextureBindingTest, AOnePixelWideImageWritesNoChromaRows) {
    for (int32_t format : kImageFormats) {
        if (!IsCopiedFormat(format)) continue;
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << format);
        // With 1x3, h/2 is still 1, so there is a chroma row to visit, but it holds no bytes and
        // must not become a write of length 0.
        ANativeWindowBuffer* buffer = makeBuffer(ImageBufferSpec(format, 1, 3));
        ASSERT_NE(buffer, nullptr);
        FillBuffer(buffer, 9);
        NativeImage* image = createImage(buffer);
        ASSERT_NE(image, nullptr);
        const ImageAttributes attributes = attributesOf(image);
        sim::clearCallLog();
        ASSERT_EQ(bind(image), EGL_TRUE);
        EXPECT_EQ(sim::callCount(sim::svc::GslMemoryWrite), 3u) << "one write per luma row, none for the chroma";
        const std::vector<uint8_t> expected = ExpectedCopy(buffer);
        // No separate has_value check is needed: an empty optional compares unequal to any vector.
        EXPECT_TRUE(sim::gpu::readMemory(attributes.gpuaddr, static_cast<uint32_t>(expected.size())) == expected);
        EXPECT_EQ(destroyImage(image), EGL_TRUE);
    }
}

TEST_F(TextureBindingTest, ABindAfterTheBufferChangedCopiesTheNewPixels) {
    ANativeWindowBuffer* buffer = makeBuffer(ImageBufferSpec(hal::PIXEL_FORMAT_YV12, 48, 24));
    NativeImage* image = createImage(buffer);
    ASSERT_NE(image, nullptr);
    const ImageAttributes attributes = attributesOf(image);
    FillBuffer(buffer, 1);
    ASSERT_EQ(bind(image), EGL_TRUE);
    const std::vector<uint8_t> first = ExpectedCopy(buffer);
    FillBuffer(buffer, 2);
    const std::vector<uint8_t> second = ExpectedCopy(buffer);
    // If both fills gave the same copy, the two comparisons below could not tell an old copy from
    // a new one.
    ASSERT_NE(first, second);
    const uint32_t bytes = static_cast<uint32_t>(first.size());
    // The buffer already holds the second fill, yet the GPU copy keeps the first until the next
    // bind.
    EXPECT_TRUE(sim::gpu::readMemory(attributes.gpuaddr, bytes) == first) << "no copy before the bind";
    ASSERT_EQ(bind(image), EGL_TRUE);
    EXPECT_TRUE(sim::gpu::readMemory(attributes.gpuaddr, bytes) == second);
}

TEST_F(TextureBindingTest, MappedFormatsAreSampledInPlaceAndWriteNothing) {
    // The line expected at the end of the loop is a trace line, so tracing is turned on first.
    sim::setTracing(true);
    for (int32_t format : kImageFormats) {
        if (IsCopiedFormat(format)) continue;
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << format);
        NativeImage* image = createImage(ImageBufferSpec(format));
        ASSERT_NE(image, nullptr);
        // Called for its effect only: bind refuses an image whose attributes were never queried.
        attributesOf(image);
        sim::clearCallLog();
        sim::clearLog();
        EXPECT_EQ(bind(image), EGL_TRUE);
        EXPECT_EQ(sim::callCount(sim::svc::GslMemoryWrite), 0u);
        EXPECT_EQ(logCount(sim::LogLevel::Trace, "Return: result: TRUE", "BindTextureExternal"), 1);
    }
}

TEST_F(TextureBindingTest, NullForeignAndUnqueriedImagesFailWithALineAndWriteNothing) {
    // Left unqueried on purpose, as the third case needs it that way.
    NativeImage* image = createImage(ImageBufferSpec(hal::PIXEL_FORMAT_YCrCb_420_SP));
    ASSERT_NE(image, nullptr);
    static const char kOtherCopy[] = "ANI";
    // This copy is unqueried as well, so getting the "Invalid image" line shows that magic is
    // checked before the attributes.
    NativeImage foreign = *image;
    foreign.magic = kOtherCopy;
    NativeImage* const cases[] = {nullptr, &foreign, image};
    const char* const lines[] = {"BindTextureExternal: Invalid image: ", "BindTextureExternal: Invalid image: ",
                                 "BindTextureExternal: No attributes queried for image: "};
    sim::clearCallLog();
    for (int i = 0; i < 3; ++i) {
        sim::clearLog();
        // Set again for each case, so each refusal has to write EGL_SUCCESS itself.
        driver_.error = 0x1234;
        EXPECT_EQ(bind(cases[i]), EGL_FALSE) << i;
        EXPECT_EQ(driver_.error, EGL_SUCCESS) << i;
        char line[128];
        // The pointer is printed with %p here too, so the expected text has the platform's own
        // form, for null as well.
        std::snprintf(line, sizeof line, "%s%p", lines[i], static_cast<void*>(cases[i]));
        EXPECT_EQ(logCount(sim::LogLevel::Error, line, "BindTextureExternal"), 1) << i;
        EXPECT_EQ(sim::countLog(sim::LogLevel::Error), 1) << i;
    }
    EXPECT_EQ(sim::callCount(sim::svc::GslMemoryWrite), 0u);
    // Attributes that failed to allocate leave the image as unqueried.
    sim::failCall(sim::svc::GslMemoryAllocPure, 1);
    // Calls the driver directly because this query is expected to fail.
    ImageAttributes attributes{};
    EXPECT_EQ(driver_.GetImageAttributes(&driver_, image, &attributes), EGL_FALSE);
    EXPECT_EQ(bind(image), EGL_FALSE);
    // The failed query does no lasting harm: a second one succeeds and the same image can then be
    // bound.
    attributesOf(image);
    EXPECT_EQ(bind(image), EGL_TRUE);
}

}  // namespace
