// Buffer descriptions as another process may forge them: CreateImage refuses
// every one whose layout does not lie inside the handle's memory, before it
// maps, allocates or reads anything, and takes every one that does, to the
// last byte. The platform's mapping of each buffer ends at an inaccessible
// page, so a read past the memory faults instead of passing unseen.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "image/yuv_layout.h"
#include "sim/gpu.h"
#include "sim/log.h"
#include "sim/service.h"
#include "support/image_test.h"
#include "support/memory_probe.h"

namespace {

class HostileDescriptionTest : public ImageTest {
protected:
    // A buffer of the platform's own making, mapped by the platform, with
    // the forged description written over its own.
    ANativeWindowBuffer* forged(int32_t format, int width, int height, const sim::ForgedDescription& forgery) {
        sim::BufferSpec wanted = ImageBufferSpec(format, width, height);
        wanted.cpuMapped = true;
        ANativeWindowBuffer* buffer = makeBuffer(wanted);
        if (buffer != nullptr) sim::forgeDescription(buffer, forgery);
        return buffer;
    }

    // CreateImage refuses: EGL_FALSE, EGL_BAD_PARAMETER, `line` logged as an
    // error of CreateImage, and not one platform call made.
    void expectRefused(ANativeWindowBuffer* buffer, const std::string& line) {
        sim::clearLog();
        sim::clearCallLog();
        NativeImage* image = reinterpret_cast<NativeImage*>(uintptr_t{0x5a5a5a5a});
        EXPECT_EQ(create(buffer, &image), EGL_FALSE);
        EXPECT_EQ(driver_.error, EGL_BAD_PARAMETER);
        EXPECT_EQ(image, reinterpret_cast<NativeImage*>(uintptr_t{0x5a5a5a5a})) << "nothing stored";
        EXPECT_EQ(logCount(sim::LogLevel::Error, line, "CreateImage"), 1) << line;
        for (const sim::CallRecord& call : sim::callLog())
            ADD_FAILURE() << "a refused description reached the platform: " << call.service.name() << "("
                          << call.arguments << ")";
        EXPECT_EQ(sim::bufferReferences(buffer), 1) << "no reference taken";
    }
};

std::string LayoutLine(const ANativeWindowBuffer* buffer, unsigned long long needs) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "Refused buffer description: %dx%d, stride %d, format 0x%x: the layout needs %llu bytes, the handle "
                  "holds %u at offset %u",
                  buffer->width, buffer->height, buffer->stride, static_cast<unsigned>(buffer->format), needs,
                  buffer->handle->size, buffer->handle->offset);
    return line;
}

std::string BoundsLine(const ANativeWindowBuffer* buffer) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "Refused buffer description: %dx%d, stride %d, format 0x%x (each of 1 to 1048576, stride at least "
                  "the width)",
                  buffer->width, buffer->height, buffer->stride, static_cast<unsigned>(buffer->format));
    return line;
}

TEST_F(HostileDescriptionTest, ThePlatformsMappingOfABufferEndsAtAnInaccessiblePage) {
    for (int32_t format : kImageFormats) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << format);
        sim::BufferSpec wanted = ImageBufferSpec(format, 40, 10);
        wanted.cpuMapped = true;
        ANativeWindowBuffer* buffer = makeBuffer(wanted);
        ASSERT_NE(buffer, nullptr);
        const uint8_t* memory = sim::bufferMemory(buffer);
        const size_t bytes = sim::bufferBytes(buffer);
        EXPECT_EQ(buffer->handle->size, bytes) << "the handle's size is the allocation's";
        EXPECT_EQ(buffer->handle->base, memory);
        EXPECT_TRUE(Readable(memory, bytes));
        EXPECT_FALSE(Readable(memory + bytes, 1)) << "the byte past the memory is readable";
    }
}

TEST_F(HostileDescriptionTest, AForgedDescriptionChangesTheRecordAndLeavesTheMemory) {
    ANativeWindowBuffer* buffer = makeBuffer(ImageBufferSpec(hal::PIXEL_FORMAT_RGBA_8888, 64, 16));
    ASSERT_NE(buffer, nullptr);
    const size_t bytes = sim::bufferBytes(buffer);
    sim::forgeDescription(buffer, {.height = 8192, .stride = -64, .size = 4096u, .offset = 64u});
    EXPECT_EQ(buffer->width, 64);
    EXPECT_EQ(buffer->height, 8192);
    EXPECT_EQ(buffer->stride, -64);
    EXPECT_EQ(buffer->format, hal::PIXEL_FORMAT_RGBA_8888);
    EXPECT_EQ(buffer->handle->size, 4096u);
    EXPECT_EQ(buffer->handle->offset, 64u);
    EXPECT_EQ(sim::bufferBytes(buffer), bytes);

    ANativeWindowBuffer* gone = sim::allocateBuffer(ImageBufferSpec(hal::PIXEL_FORMAT_R_8));
    ASSERT_NE(gone, nullptr);
    sim::releaseBuffer(gone);
    sim::forgeDescription(gone, {.width = 1});
    EXPECT_EQ(takeViolations({sim::Rule::GrallocNotABuffer}).size(), 1u)
        << "a freed buffer has no description to forge";
}

// Each forged description of the probes and its neighbours. The
// buffers are small, so that a layout that is not checked reads or writes
// past the inaccessible page at their end.
TEST_F(HostileDescriptionTest, ADescriptionWhoseLayoutLeavesTheBufferIsRefusedBeforeAnythingIsTouched) {
    struct Case {
        const char* name;
        int32_t format;
        int width, height;
        sim::ForgedDescription forgery;
        unsigned long long needs;  // the layout's bytes; 0 where the extents are out of bounds
    };
    const Case cases[] = {
        {"YV12 height 8192 on a 64-row buffer", hal::PIXEL_FORMAT_YV12, 64, 64, {.height = 8192}, 64ull * 8192 * 3 / 2},
        {"NV21 height 8192 on a 64-row buffer",
         hal::PIXEL_FORMAT_YCrCb_420_SP,
         64,
         64,
         {.height = 8192},
         64ull * 8192 * 3 / 2},
        {"0x102 stride 2^20",
         hal::PIXEL_FORMAT_NV12_ENCODEABLE,
         64,
         64,
         {.stride = 1 << 20},
         (1ull << 26) + 32 * (1ull << 20)},
        {"0x109 stride 2^20",
         hal::PIXEL_FORMAT_YCbCr_420_SP,
         64,
         64,
         {.stride = 1 << 20},
         (1ull << 26) + 32 * (1ull << 20)},
        {"NV21 stride -64", hal::PIXEL_FORMAT_YCrCb_420_SP, 64, 64, {.stride = -64}, 0},
        {"YV12 stride below the width", hal::PIXEL_FORMAT_YV12, 64, 64, {.stride = 48}, 0},
        {"NV21 handle size 4096 under a 6 KiB layout", hal::PIXEL_FORMAT_YCrCb_420_SP, 64, 64, {.size = 4096u}, 6144},
        {"NV21 65536 x 131104",
         hal::PIXEL_FORMAT_YCrCb_420_SP,
         64,
         64,
         {.width = 65536, .height = 131104, .stride = 65536},
         65536ull * 131104 * 3 / 2},
        {"GPU_NV12 height forged to 4096", hal::PIXEL_FORMAT_GPU_NV12, 64, 64, {.height = 4096}, 262144 + 131072},
        {"tiled height forged to 4096", hal::PIXEL_FORMAT_GPU_NV12_TILED, 64, 64, {.height = 4096}, 524288 + 262144},
        {"RGBA stride x 4 past 32 bits", hal::PIXEL_FORMAT_RGBA_8888, 64, 16, {.stride = 0x40000000}, 0},
        {"RGB_565 height 8192", hal::PIXEL_FORMAT_RGB_565, 64, 16, {.height = 8192}, 64ull * 2 * 8192},
        {"R_8 stride 2^20", hal::PIXEL_FORMAT_R_8, 64, 16, {.stride = 1 << 20}, 16ull << 20},
        {"width 0", hal::PIXEL_FORMAT_RGBA_8888, 64, 16, {.width = 0}, 0},
        {"negative height", hal::PIXEL_FORMAT_YV12, 64, 16, {.height = -16}, 0},
        {"height above 2^20", hal::PIXEL_FORMAT_R_8, 64, 16, {.height = (1 << 20) + 1}, 0},
        {"offset and size past 32 bits", hal::PIXEL_FORMAT_RGBA_8888, 64, 16, {.offset = 0xfffff000u}, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ANativeWindowBuffer* buffer = forged(c.format, c.width, c.height, c.forgery);
        ASSERT_NE(buffer, nullptr);
        const std::vector<uint8_t> before(sim::bufferMemory(buffer),
                                          sim::bufferMemory(buffer) + sim::bufferBytes(buffer));
        expectRefused(buffer, c.needs == 0 ? BoundsLine(buffer) : LayoutLine(buffer, c.needs));
        EXPECT_TRUE(std::vector<uint8_t>(sim::bufferMemory(buffer),
                                         sim::bufferMemory(buffer) + sim::bufferBytes(buffer)) == before);
    }
}

// The bytes each format's layout needs, worked out by hand: a handle that
// holds them exactly makes an image that binds and samples; one byte fewer
// is refused. The copied formats' source layouts are the producer's (stride
// x h of luma, then h/2 chroma rows); the mapped formats the rows or planes
// the GPU samples.
TEST_F(HostileDescriptionTest, AHandleThatHoldsTheLayoutExactlyIsTakenAndOneByteLessIsRefused) {
    struct Case {
        int32_t format;
        int width, height;
        uint32_t layoutBytes;
    };
    const Case cases[] = {
        {hal::PIXEL_FORMAT_RGBA_8888, 64, 16, 64 * 4 * 16},
        {hal::PIXEL_FORMAT_BGRA_8888, 40, 3, 64 * 4 * 3},  // stride 64
        {hal::PIXEL_FORMAT_RGB_565, 64, 16, 64 * 2 * 16},
        {hal::PIXEL_FORMAT_R_8, 64, 16, 64 * 16},
        {hal::PIXEL_FORMAT_RG_88, 64, 9, 64 * 2 * 9},
        {hal::PIXEL_FORMAT_GPU_NV12, 64, 65, 10240},  // 8192 of luma, 64 x 32 of chroma
        {hal::PIXEL_FORMAT_GPU_NV12_TILED, 64, 32, 16384},
        {hal::PIXEL_FORMAT_YCrCb_420_SP, 128, 64, 128 * 64 + 32 * 128},  // ends on the page
        {hal::PIXEL_FORMAT_YCbCr_420_SP, 64, 33, 64 * 33 + 16 * 64},
        {hal::PIXEL_FORMAT_NV12_ENCODEABLE, 48, 33, 2048 + 16 * 48},  // stride 48: chroma at 2048
        {hal::PIXEL_FORMAT_YV12, 40, 10, 48 * 10 + 2 * 5 * 32},       // stride 48, chroma pitch 32
        {hal::PIXEL_FORMAT_YV12, 64, 64, 4096 + 2 * 32 * 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.format << std::dec << " " << c.width << "x"
                                        << c.height);
        ANativeWindowBuffer* exact = forged(c.format, c.width, c.height, {.size = c.layoutBytes});
        ASSERT_NE(exact, nullptr);
        FillBuffer(exact, 3);
        NativeImage* image = createImage(exact);
        ASSERT_NE(image, nullptr);
        const ImageAttributes attributes = attributesOf(image);
        const long faults = sim::gpu::faultCount();
        ASSERT_EQ(lock(image), EGL_TRUE);
        EXPECT_EQ(bind(image), EGL_TRUE);
        sim::gpu::SampledImage sampled;
        const uint32_t timestamp = sim::gpu::submitSample(attributes, &sampled);
        EXPECT_EQ(unlockOnTimestamp(image, timestamp), EGL_TRUE);
        EXPECT_TRUE(sim::gpu::waitForTimestamp(timestamp, std::chrono::seconds(5)));
        EXPECT_TRUE(sampled.done);
        EXPECT_FALSE(sampled.faulted);
        EXPECT_EQ(sim::gpu::faultCount(), faults);

        ANativeWindowBuffer* short1 = forged(c.format, c.width, c.height, {.size = c.layoutBytes - 1});
        ASSERT_NE(short1, nullptr);
        expectRefused(short1, LayoutLine(short1, c.layoutBytes));
    }
}

// A handle that claims more memory than its descriptor has: the layout fits
// the claim, so the check lets it through, and the platform refuses the
// mapping past the memory as ION, ashmem and the GPU driver do. CreateImage
// reports the failed mapping and nothing is read past the memory.
TEST_F(HostileDescriptionTest, AHandleClaimingMoreThanItsMemoryFailsAtTheMapping) {
    struct Case {
        const char* name;
        int32_t format;
        bool cpuMapped;
        EGLint error;
        const char* line;
    };
    const Case cases[] = {
        {"a mapped format, the GPU mapping refused", hal::PIXEL_FORMAT_RGBA_8888, true, EGL_BAD_PARAMETER,
         "fail gsl_memory_map."},
        {"a copied format, the CPU mapping refused", hal::PIXEL_FORMAT_YCrCb_420_SP, false, EGL_BAD_ALLOC,
         "Could not mmap Invalid argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::BufferSpec wanted = ImageBufferSpec(c.format, 64, 16);
        wanted.cpuMapped = c.cpuMapped;
        ANativeWindowBuffer* buffer = makeBuffer(wanted);
        ASSERT_NE(buffer, nullptr);
        const auto bytes = static_cast<uint32_t>(sim::bufferBytes(buffer));
        sim::forgeDescription(buffer, {.size = bytes + 4 * 4096u});
        sim::clearLog();
        NativeImage* image = nullptr;
        EXPECT_EQ(create(buffer, &image), EGL_FALSE);
        EXPECT_EQ(driver_.error, c.error);
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(logCount(sim::LogLevel::Error, c.line, "CreateImage"), 1) << c.line;
        EXPECT_EQ(sim::gpu::mappingCount(), 0);
        EXPECT_EQ(buffer->handle->base, c.cpuMapped ? sim::bufferMemory(buffer) : nullptr) << "base as it was";
        EXPECT_EQ(sim::bufferReferences(buffer), 1) << "no reference taken";
    }
}

// GetImageAttributes reads the record the host hands it, whoever made it: a
// layout past 32 bits gets no GPU allocation, and an RGB stride's bytes are
// worked out without signed overflow (the host's word takes them modulo
// 2^32, as before).
TEST_F(HostileDescriptionTest, AttributesOfARecordNotMadeByCreateImageStayInsideTheGpusWords) {
    GslMemDesc memdesc{};
    NativeImage record{};
    record.target = EGL_NATIVE_BUFFER_ANDROID;
    record.memdesc = &memdesc;
    ImageAttributes attributes{};

    record.buffer = forged(hal::PIXEL_FORMAT_YCrCb_420_SP, 64, 64, {.width = 65536, .height = 131104});
    ASSERT_NE(record.buffer, nullptr);
    sim::clearCallLog();
    EXPECT_EQ(driver_.GetImageAttributes(&driver_, &record, &attributes), EGL_FALSE);
    EXPECT_EQ(driver_.error, EGL_BAD_ALLOC);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "YUV layout of 65536x131104 does not fit 32 bits", "GetImageAttributes"),
              1);
    EXPECT_EQ(sim::callCount(sim::svc::GslMemoryAllocPure), 0u);
    for (GslMemDesc* plane : record.yuvMemdesc) EXPECT_EQ(plane, nullptr);

    record.buffer = forged(hal::PIXEL_FORMAT_RGBA_8888, 64, 16, {.stride = 0x40000001});
    ASSERT_NE(record.buffer, nullptr);
    EXPECT_EQ(driver_.GetImageAttributes(&driver_, &record, &attributes), EGL_TRUE);
    EXPECT_EQ(attributes.stride, 4) << "0x40000001 x 4 modulo 2^32";
}

}  // namespace
