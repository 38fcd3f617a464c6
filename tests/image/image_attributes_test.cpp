// What GetImageAttributes tells the host of each format: the components and
// row pitch of the RGB formats, the planes of the YUV layouts with their GPU
// memory, and what a failure leaves behind.
#include <cstring>
#include <string>

#include "image/yuv_layout.h"
#include "sim/gpu.h"
#include "sim/log.h"
#include "sim/service.h"
#include "support/image_test.h"

namespace {

// Queries images built from simulated buffers and compares the filled record with what it must
// agree with: the buffer, the image's memory descriptors and the simulated GPU. RGB records
// describe pixel components and the buffer's own mapping. YUV records describe planes whose
// descriptors the query hangs on the image, so they outlive the call and are released by a query
// for another layout or by destruction. Several tests clear logs or sample counts after creating
// the image, because creation uses some of the same services.
class ImageAttributesTest : public ImageTest {
protected:
    EGLBoolean query(NativeImage* image, ImageAttributes* attributes) {
        return driver_.GetImageAttributes(&driver_, image, attributes);
    }
};

struct RgbCase {
    int32_t format;
    const char* name;
    EGLint components[8];  // alpha, blue, green, red: size and shift each
    EGLint bytesPerPixel;
};

TEST_F(ImageAttributesTest, RgbFormatsDescribeTheirComponentsAndRowPitch) {
    // The shifts count from the lowest bit of the pixel. RGB_565 puts blue in bits 0 to 4, green
    // (6 bits) from 5 and red (5 bits) from 11, which fills 16 bits or 2 bytes. RGBX_8888 still
    // takes 4 bytes a pixel, though its alpha words are 0 because the fourth byte carries no
    // alpha.
    const RgbCase cases[] = {
        {hal::PIXEL_FORMAT_RGBA_8888, "RGBA_8888", {8, 24, 8, 16, 8, 8, 8, 0}, 4},
        {hal::PIXEL_FORMAT_RGBX_8888, "RGBX_8888", {0, 0, 8, 16, 8, 8, 8, 0}, 4},
        {hal::PIXEL_FORMAT_RGB_565, "RGB_565", {0, 0, 5, 0, 6, 5, 5, 11}, 2},
        {hal::PIXEL_FORMAT_BGRA_8888, "BGRA_8888", {8, 24, 8, 0, 8, 8, 8, 16}, 4},
        {hal::PIXEL_FORMAT_R_8, "R_8", {0, 0, 0, 0, 0, 0, 8, 0}, 1},
        {hal::PIXEL_FORMAT_RG_88, "RG_88", {0, 0, 0, 0, 8, 8, 8, 0}, 2},
    };
    sim::setTracing(true);
    for (const RgbCase& c : cases) {
        SCOPED_TRACE(c.name);
        NativeImage* image = createImage(ImageBufferSpec(c.format, 40, 24));
        ASSERT_NE(image, nullptr);
        ImageAttributes attributes;
        std::memset(&attributes, 0xee, sizeof attributes);  // every word must be written
        sim::clearLog();
        ASSERT_EQ(query(image, &attributes), EGL_TRUE);
        EXPECT_EQ(driver_.error, EGL_SUCCESS);
        // Gathers the fields in the order of the table, so that a mismatch can be reported by its
        // word number: word 3 is the blue shift.
        const EGLint components[8] = {attributes.alphaSize, attributes.alphaShift, attributes.blueSize,
                                      attributes.blueShift, attributes.greenSize,  attributes.greenShift,
                                      attributes.redSize,   attributes.redShift};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(components[i], c.components[i]) << "component word " << i;
        EXPECT_EQ(attributes.width, 40);
        EXPECT_EQ(attributes.height, 24);
        EXPECT_EQ(attributes.stride, image->buffer->stride * c.bytesPerPixel);
        EXPECT_EQ(attributes.hostptr, image->buffer->handle->base);
        EXPECT_EQ(attributes.gpuaddr, image->memdesc->gpuaddr);
        // Needed beside the comparison above, which would also hold if both addresses were 0.
        EXPECT_NE(attributes.gpuaddr, 0u);
        EXPECT_EQ(attributes.yuvLayout, 0);
        for (int plane = 0; plane < 3; ++plane) {
            EXPECT_EQ(attributes.planeHostptr[plane], nullptr);
            EXPECT_EQ(attributes.planeGpuaddr[plane], 0u);
        }
        EXPECT_EQ(attributes.colorspace, EGL_COLORSPACE_LINEAR);
        EXPECT_EQ(logCount(sim::LogLevel::Trace, c.name, "GetImageAttributes"), 1);
        EXPECT_EQ(logCount(sim::LogLevel::Trace, "Return result: TRUE", "GetImageAttributes"), 1);
        EXPECT_EQ(image->yuvMemdesc[0], nullptr);
    }
}

TEST_F(ImageAttributesTest, RgbaWithAStrideOf200ReportsEightHundredBytesARow) {
    ANativeWindowBuffer* buffer = makeBuffer(ImageBufferSpec(hal::PIXEL_FORMAT_RGBA_8888, 176, 144));
    NativeImage* image = createImage(buffer);
    ASSERT_NE(image, nullptr);
    const int32_t stride = buffer->stride;
    buffer->stride = 200;  // a buffer padded wider than its own format pads
    const ImageAttributes attributes = attributesOf(image);
    buffer->stride = stride;
    // 200 pixels of 4 bytes make 800; working from the width of 176 would give 704.
    EXPECT_EQ(attributes.stride, 800);
    EXPECT_EQ(attributes.alphaShift, 24);
    EXPECT_EQ(attributes.redShift, 0);
    EXPECT_EQ(attributes.yuvLayout, 0);
    EXPECT_EQ(attributes.colorspace, 0x308A);
}

struct YuvCase {
    int32_t format;
    const char* name;  // traced; null for none
    EGLint yuvLayout;
    int planes;
    // True where the query allocates GPU memory for the image, false where the planes point into
    // the GPU mapping of the buffer.
    bool allocated;
};

// Two tests walk this table. The layout code does not tell where the memory comes from:
// YCrCb_420_SP and GPU_NV12 share code 3, yet only the first gets an allocation.
constexpr YuvCase kYuvCases[] = {
    {hal::PIXEL_FORMAT_YCrCb_420_SP, nullptr, 3, 2, true},
    {hal::PIXEL_FORMAT_GPU_NV12, nullptr, 3, 2, false},
    {hal::PIXEL_FORMAT_NV12_ENCODEABLE, nullptr, 6, 2, true},
    {hal::PIXEL_FORMAT_YCbCr_420_SP, nullptr, 6, 2, true},
    {hal::PIXEL_FORMAT_GPU_NV12_TILED, "NV12 Tiled", 4, 2, false},
    {hal::PIXEL_FORMAT_YV12, "YV12", 5, 3, true},
};

TEST_F(ImageAttributesTest, YuvFormatsGetTheirLayoutCodePlanesAndGpuMemory) {
    sim::setTracing(true);
    for (const YuvCase& c : kYuvCases) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.format);
        NativeImage* image = createImage(ImageBufferSpec(c.format, 50, 30));
        ASSERT_NE(image, nullptr);
        // The images of earlier rounds are not destroyed inside the loop, so only the growth
        // beyond this count belongs to the current format.
        const long allocations = sim::gpu::allocationCount();
        sim::clearLog();
        const ImageAttributes attributes = attributesOf(image);
        EXPECT_EQ(attributes.yuvLayout, c.yuvLayout);
        // YV12 is expected to report a stride of its own, 64 for a width of 50, while the other
        // formats pass on the buffer's stride.
        const EGLint stride = c.format == hal::PIXEL_FORMAT_YV12 ? 64 : image->buffer->stride;
        EXPECT_EQ(attributes.stride, stride);
        // YUV pixels have no packed components, so the eight words must be 0. The loop relies on
        // them following one another in the record from alphaSize on.
        for (int i = 0; i < 8; ++i) EXPECT_EQ((&attributes.alphaSize)[i], 0) << "component word " << i;
        EXPECT_EQ(sim::gpu::allocationCount(), allocations + (c.allocated ? 1 : 0));
        EXPECT_EQ(attributes.gpuaddr, image->memdesc->gpuaddr);
        EXPECT_EQ(attributes.hostptr, image->memdesc->hostptr);
        for (int plane = 0; plane < 3; ++plane) {
            const GslMemDesc* descriptor = image->yuvMemdesc[plane];
            // With 2 planes, slots 0 and 1 must hold a descriptor and slot 2 must be null, for
            // which the record then gives address 0 and a null pointer.
            ASSERT_EQ(descriptor != nullptr, plane < c.planes) << "plane " << plane;
            EXPECT_EQ(attributes.planeGpuaddr[plane], descriptor != nullptr ? descriptor->gpuaddr : 0u);
            EXPECT_EQ(attributes.planeHostptr[plane], descriptor != nullptr ? descriptor->hostptr : nullptr);
            if (descriptor == nullptr) continue;
            EXPECT_EQ(descriptor->reserved[0], 0u);
            EXPECT_EQ(descriptor->reserved[1], 0u);
            // Every plane lies in the image's GPU memory, its own or the buffer's mapping.
            EXPECT_TRUE(sim::gpu::isMapped(descriptor->gpuaddr, descriptor->size));
            // The CPU and GPU addresses of a plane must lie equally far from the start of the
            // memory, so that one offset serves both views.
            EXPECT_EQ(
                static_cast<const uint8_t*>(descriptor->hostptr) - static_cast<const uint8_t*>(image->memdesc->hostptr),
                static_cast<ptrdiff_t>(descriptor->gpuaddr - image->memdesc->gpuaddr));
        }
        if (c.name != nullptr) {
            EXPECT_EQ(logCount(sim::LogLevel::Trace, c.name, "GetImageAttributes"), 1);
        }
        EXPECT_EQ(sim::countLog(sim::LogLevel::Trace, "Return result: TRUE"), 1);
    }
}

TEST_F(ImageAttributesTest, TheWorkedExamplesAt176x144) {
    struct Example {
        int32_t format;
        uint32_t total;
        uint32_t planeOffsets[3];
        // A size of 0 means that the format has no such plane. Plane 0 is given the whole memory
        // and not only its luma part, so its size equals the total.
        uint32_t planeSizes[3];
        EGLint stride;  // 0: the buffer's own
    };
    // Plane 2 starts where plane 1 ends, and the last plane ends at the total. For YV12, 32768 +
    // 12288 = 45056 and 45056 + 9216 = 54272; for YCrCb_420_SP, 32768 + 18432 = 51200; for the
    // tiled format, 40960 + 24576 = 65536.
    const Example examples[] = {
        {hal::PIXEL_FORMAT_YV12, 54272, {0, 32768, 45056}, {54272, 12288, 9216}, 192},
        {hal::PIXEL_FORMAT_YCrCb_420_SP, 51200, {0, 32768, 0}, {51200, 18432, 0}, 0},
        {hal::PIXEL_FORMAT_GPU_NV12_TILED, 65536, {0, 40960, 0}, {65536, 24576, 0}, 0},
    };
    for (const Example& e : examples) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << e.format);
        NativeImage* image = createImage(ImageBufferSpec(e.format, 176, 144));
        ASSERT_NE(image, nullptr);
        const ImageAttributes attributes = attributesOf(image);
        EXPECT_EQ(attributes.stride, e.stride != 0 ? e.stride : image->buffer->stride);
        if (IsCopiedFormat(e.format)) {
            const auto mappings = sim::gpu::mappings();
            ASSERT_EQ(mappings.size(), 1u);
            EXPECT_TRUE(mappings[0].allocation);
            EXPECT_EQ(mappings[0].size, e.total);
            EXPECT_EQ(mappings[0].flags, GSL_ALLOC_FLAGS_TEXTURE);
            EXPECT_EQ(image->memdesc->size, e.total);
        } else {
            EXPECT_EQ(sim::gpu::allocationCount(), 0) << "the planes point into the buffer's own mapping";
            EXPECT_TRUE(sim::gpu::mapsMemoryOf(attributes.planeGpuaddr[1], image->buffer->handle->fd));
        }
        for (int plane = 0; plane < 3; ++plane) {
            const GslMemDesc* descriptor = image->yuvMemdesc[plane];
            if (e.planeSizes[plane] == 0) {
                EXPECT_EQ(descriptor, nullptr);
                continue;
            }
            ASSERT_NE(descriptor, nullptr);
            EXPECT_EQ(descriptor->gpuaddr, attributes.gpuaddr + e.planeOffsets[plane]) << "plane " << plane;
            EXPECT_EQ(descriptor->size, e.planeSizes[plane]) << "plane " << plane;
        }
        // Destroyed within the loop because the next round expects a GPU with exactly one mapping
        // or no allocation at all.
        EXPECT_EQ(destroyImage(image), EGL_TRUE);
    }
}

TEST_F(ImageAttributesTest, NullRecordsOtherTargetsAndImagesWithoutBufferFailQuietly) {
    NativeImage* image = createImage(ImageBufferSpec(hal::PIXEL_FORMAT_YV12));
    ASSERT_NE(image, nullptr);
    ImageAttributes attributes{};
    sim::setTracing(true);
    sim::clearLog();
    // Creation calls OsCalloc itself, so the counts of 0 below hold only from here on.
    sim::clearCallLog();
    // A leftover value shows that even a refused query resets the error word to EGL_SUCCESS.
    driver_.error = 0x1234;
    EXPECT_EQ(query(nullptr, &attributes), EGL_FALSE);
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
    EXPECT_EQ(query(image, nullptr), EGL_FALSE);
    // Spoiling a copy leaves the real record fit for destruction. The copy shares its buffer and
    // descriptors and must not be destroyed itself.
    NativeImage other = *image;
    other.target = EGL_NATIVE_BUFFER_ANDROID + 1;
    EXPECT_EQ(query(&other, &attributes), EGL_FALSE);
    NativeImage bufferless = *image;
    bufferless.buffer = nullptr;
    EXPECT_EQ(query(&bufferless, &attributes), EGL_FALSE);
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
    EXPECT_EQ(logCount(sim::LogLevel::Trace, "Return result: FALSE", "GetImageAttributes"), 4);
    EXPECT_EQ(sim::countLog(sim::LogLevel::Error), 0);
    EXPECT_EQ(sim::callCount(sim::svc::OsCalloc), 0u);
    EXPECT_EQ(sim::callCount(sim::svc::GslMemoryAllocPure), 0u);
    EXPECT_EQ(image->yuvMemdesc[0], nullptr);
}

TEST_F(ImageAttributesTest, AFormatOutsideTheTablesIsLoggedInHex) {
    ANativeWindowBuffer* buffer = makeBuffer(ImageBufferSpec(hal::PIXEL_FORMAT_RGBA_8888));
    NativeImage* image = createImage(buffer);
    ASSERT_NE(image, nullptr);
    ImageAttributes attributes{};
    buffer->format = 0x10B;  // changed under the image
    const EGLBoolean result = query(image, &attributes);
    buffer->format = hal::PIXEL_FORMAT_RGBA_8888;
    EXPECT_EQ(result, EGL_FALSE);
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
    // The format is printed in capital hex without a prefix; in decimal it would read 267.
    EXPECT_EQ(logCount(sim::LogLevel::Error, "Unsupported format: 10B", "GetImageAttributes"), 1);
}

TEST_F(ImageAttributesTest, AFailedAllocationLeavesNoPlanesAndReportsBadAlloc) {
    struct Failure {
        sim::Service service;
        unsigned nth;
    };
    // Each plane descriptor of YV12 in turn, then the GPU memory.
    const Failure failures[] = {
        {sim::svc::OsCalloc, 1}, {sim::svc::OsCalloc, 2}, {sim::svc::OsCalloc, 3}, {sim::svc::GslMemoryAllocPure, 1}};
    for (const Failure& f : failures) {
        SCOPED_TRACE(testing::Message() << f.service << " call " << f.nth);
        NativeImage* image = createImage(ImageBufferSpec(hal::PIXEL_FORMAT_YV12));
        ASSERT_NE(image, nullptr);
        const long allocations = sim::live(sim::Resource::OsAllocation);
        ImageAttributes attributes{};
        sim::clearLog();
        // Armed after creation, whose own OsCalloc would otherwise use up the fault.
        sim::failCall(f.service, f.nth);
        EXPECT_EQ(query(image, &attributes), EGL_FALSE);
        sim::clearFaults();
        EXPECT_EQ(driver_.error, EGL_BAD_ALLOC);
        EXPECT_EQ(logCount(sim::LogLevel::Error, "Alloc fail for YUV memdesc", "GetImageAttributes"), 1);
        // A failure part of the way takes back what was made before it: when the third OsCalloc
        // fails, two descriptors already exist and must be freed.
        for (const GslMemDesc* plane : image->yuvMemdesc) EXPECT_EQ(plane, nullptr);
        EXPECT_EQ(sim::live(sim::Resource::OsAllocation), allocations);
        EXPECT_EQ(sim::gpu::allocationCount(), 0);
        // An address of 0 is the state creation leaves, so the image can be queried afresh.
        EXPECT_EQ(image->memdesc->gpuaddr, 0u);
        // A later call succeeds, and destruction frees nothing twice (the audit).
        attributesOf(image);
        EXPECT_EQ(destroyImage(image), EGL_TRUE);
    }
}

TEST_F(ImageAttributesTest, ASecondQueryKeepsThePlanesAndMemoryItGaveTheFirstTime) {
    for (const YuvCase& c : kYuvCases) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.format);
        NativeImage* image = createImage(ImageBufferSpec(c.format, 48, 20));
        ASSERT_NE(image, nullptr);
        const ImageAttributes first = attributesOf(image);
        // Equal counts would not prove reuse, since freeing and remaking the planes leaves them
        // unchanged; the descriptor pointers are compared for that reason.
        GslMemDesc* planes[3] = {image->yuvMemdesc[0], image->yuvMemdesc[1], image->yuvMemdesc[2]};
        const long allocations = sim::live(sim::Resource::OsAllocation);
        const long gpuAllocations = sim::gpu::allocationCount();
        const ImageAttributes second = attributesOf(image);
        EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0) << "the host's addresses stay good";
        for (int plane = 0; plane < 3; ++plane) EXPECT_EQ(image->yuvMemdesc[plane], planes[plane]);
        EXPECT_EQ(sim::live(sim::Resource::OsAllocation), allocations);
        EXPECT_EQ(sim::gpu::allocationCount(), gpuAllocations);
        EXPECT_EQ(destroyImage(image), EGL_TRUE);
    }
}

TEST_F(ImageAttributesTest, ASecondQueryForAnotherLayoutReleasesTheFirstOnes) {
    ANativeWindowBuffer* buffer = makeBuffer(ImageBufferSpec(hal::PIXEL_FORMAT_YCbCr_420_SP, 128, 128));
    NativeImage* image = createImage(buffer);
    ASSERT_NE(image, nullptr);
    const ImageAttributes first = attributesOf(image);
    buffer->height = 16;  // a smaller layout within the same memory
    const ImageAttributes second = attributesOf(image);
    // Runs while the height is still 16, so that the buffer matches the layout of the second
    // query.
    EXPECT_EQ(bind(image), EGL_TRUE);
    buffer->height = 128;
    EXPECT_EQ(sim::gpu::allocationCount(), 1);
    EXPECT_EQ(image->memdesc->size, eglsub::SemiPlanarLayout(128, 16).total);
    EXPECT_FALSE(sim::gpu::isMapped(first.gpuaddr, 1)) << "the first copy's memory is gone";
    EXPECT_TRUE(sim::gpu::isMapped(second.planeGpuaddr[1], 1));
}

// DestroyImage goes by the address of the tag, but the query accepts a record with a foreign tag
// as long as the target and the buffer are in order.
TEST_F(ImageAttributesTest, TheRecordsMagicIsNotWhatGetImageAttributesTests) {
    NativeImage* image = createImage(ImageBufferSpec(hal::PIXEL_FORMAT_RGBA_8888));
    ASSERT_NE(image, nullptr);
    static const char kOtherCopy[] = "ANI";
    NativeImage copy = *image;
    copy.magic = kOtherCopy;
    ImageAttributes attributes{};
    EXPECT_EQ(query(&copy, &attributes), EGL_TRUE);
    EXPECT_EQ(attributes.gpuaddr, image->memdesc->gpuaddr);
}

}  // namespace
