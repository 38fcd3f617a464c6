// The shadow copy: its refusals, and the choice between the copybit and the
// CPU conversion, checked on the bytes that reach the native buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "convert/rgba_to_yuv420sp.h"
#include "platform/egl.h"
#include "platform/hal.h"
#include "shadow/shadow_copy.h"
#include "sim/copybit.h"
#include "sim/gpu.h"
#include "sim/gralloc.h"
#include "sim/log.h"
#include "sim/properties.h"
#include "sim/service.h"
#include "support/guarded_bytes.h"
#include "support/shadow_test.h"

namespace {

// The copy reports its refusals at this level; a copybit that fails is logged as an error instead,
// so the tests can count the two apart.
constexpr sim::LogLevel kFailure = sim::LogLevel::Warning;
// Marks bytes not yet written, so that both a missing write and a stray one show up in a
// comparison.
constexpr uint8_t kFill = 0xC3;

// Extends the shadow fixture with native encoder buffers, a shadow picture made to tell
// conversions apart, and a model of the CPU path's output. The tests run the copy and compare the
// buffer's whole memory with the model or with the untouched fill.
class ShadowCopyTest : public ShadowTest {
protected:
    void TearDown() override {
        // The buffers belong to this fixture, which releases them before the base class takes down
        // what they were used with.
        for (ANativeWindowBuffer* buffer : natives_) sim::releaseBuffer(buffer);
        natives_.clear();
        ShadowTest::TearDown();
    }

    // An encoder buffer whose every byte starts as kFill.
    ANativeWindowBuffer* native(int width, int height) {
        ANativeWindowBuffer* buffer =
            sim::allocateBuffer(sim::BufferSpec{width, height, hal::PIXEL_FORMAT_NV12_ENCODEABLE});
        if (buffer == nullptr) return nullptr;
        // Registered at once, so it is released even when the test stops at a failed ASSERT.
        natives_.push_back(buffer);
        // The whole allocation is filled, padding and plane gaps included, because the tests
        // compare all of it.
        std::memset(sim::bufferMemory(buffer), kFill, sim::bufferBytes(buffer));
        return buffer;
    }

    // A shadow frame whose 2x2 blocks are not uniform, so that a chroma
    // pair from the block's mean differs from one from its top-left pixel.
    ShadowBuffer* renderedShadow(int width, int height) {
        // Slot 0 is handed out with this call and stays in use, since the copy does not return it.
        ShadowBuffer* shadow = dequeue(0, width, height);
        if (shadow == nullptr) return nullptr;
        auto* rows = static_cast<uint8_t*>(shadow->hostptr);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Rows are stepped by the byte stride, which can exceed four bytes a pixel: a
                // 16-pixel row here has a stride of 128.
                uint8_t* pixel = rows + y * shadow->stride + 4 * x;
                // The first 2x2 block gets reds of 0, 7, 3 and 10, a mean of 5 against 0 in its
                // top-left pixel. The casts wrap large values modulo 256, so wide pictures repeat
                // the ramp.
                pixel[0] = static_cast<uint8_t>(x * 7 + y * 3);
                pixel[1] = static_cast<uint8_t>((x ^ y) * 5);
                pixel[2] = static_cast<uint8_t>(255 - x - 2 * y);
                pixel[3] = 0xff;
            }
        }
        return shadow;
    }

    // The native buffer's bytes after a CPU conversion: luma rows 16-pixel
    // aligned, the Cr-first chroma plane at the next 2 KiB boundary, and
    // every other byte as it was.
    using Converter = void (*)(const uint8_t*, uint32_t, uint32_t, uint32_t, uint8_t*, uint8_t*, uint32_t);
    static std::vector<uint8_t> cpuConverted(const ShadowBuffer* shadow, const ANativeWindowBuffer* buffer,
                                             Converter convert = pxlRGBA8888toNV21C) {
        // Starting from the fill makes the model predict the padding too: a byte written outside
        // the picture breaks the comparison.
        std::vector<uint8_t> expected(sim::bufferBytes(buffer), kFill);
        const uint32_t pitch = (static_cast<uint32_t>(buffer->width) + 15) & ~15u;
        // For 33x17 the pitch is 48 and the luma 48 * 17 = 816 bytes, so chroma starts at 2048.
        const size_t chroma = (size_t{pitch} * static_cast<uint32_t>(buffer->height) + 2047) & ~size_t{2047};
        // Pitch and chroma offset come from the native buffer, but the picture size comes from the
        // shadow. That keeps the model right for a shadow smaller than its target.
        convert(static_cast<const uint8_t*>(shadow->hostptr), static_cast<uint32_t>(shadow->stride),
                static_cast<uint32_t>(shadow->width), static_cast<uint32_t>(shadow->height), expected.data(),
                expected.data() + chroma, pitch);
        return expected;
    }

    static std::vector<uint8_t> contents(const ANativeWindowBuffer* buffer) {
        const uint8_t* bytes = sim::bufferMemory(buffer);
        return std::vector<uint8_t>(bytes, bytes + sim::bufferBytes(buffer));
    }

    // Each buffer made by native(), owned here until TearDown.
    std::vector<ANativeWindowBuffer*> natives_;
};

TEST_F(ShadowCopyTest, WithoutCopybitTheCpuConvertsTheFrame) {
    // 33x17 leaves a last column and row without a partner for their 2x2 blocks, and 1x1 has
    // nothing but such a block.
    const struct { int width, height; } sizes[] = {{1280, 720}, {176, 144}, {33, 17}, {1, 1}};
    // Chosen before makeWindow, because the window has its copybit device or lacks it from then
    // on.
    sim::gpu::setGpuId(203);
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        ASSERT_NE(makeWindow(), nullptr);
        ASSERT_EQ(window_->copybit_device, nullptr);
        ShadowBuffer* shadow = renderedShadow(size.width, size.height);
        ANativeWindowBuffer* buffer = native(size.width, size.height);
        ASSERT_TRUE(shadow != nullptr && buffer != nullptr);
        EXPECT_EQ(shadow->copy(shadow, buffer), EGL_SUCCESS);
        EXPECT_TRUE(contents(buffer) == cpuConverted(shadow, buffer));
        EXPECT_TRUE(sim::blitLog().empty());
        EXPECT_EQ(shadow->in_use, 1) << "the copy does not give the buffer back";
    }
}

// "debug.egl.recordable.videorange", read when the window is made, chooses
// the CPU path's matrix: unset or 0 the full range, byte for byte as before.
TEST_F(ShadowCopyTest, TheVideoRangePropertyChoosesTheCpuPathsMatrix) {
    // The unset case has to come first: the loop sets the property but does not clear it again. As
    // the table has it, any non-zero number selects the video range, and text that is no number
    // counts as 0.
    const struct {
        const char* value;  // null: unset
        bool videoRange;
    } cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"2", true}, {"no", false}};
    sim::gpu::setGpuId(203);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
        if (c.value != nullptr) sim::setProperty("debug.egl.recordable.videorange", c.value);
        ASSERT_NE(makeWindow(), nullptr);
        EXPECT_EQ(window_->videoRange != 0, c.videoRange);
        ShadowBuffer* shadow = renderedShadow(176, 144);
        ANativeWindowBuffer* buffer = native(176, 144);
        ASSERT_TRUE(shadow != nullptr && buffer != nullptr);
        EXPECT_EQ(shadow->copy(shadow, buffer), EGL_SUCCESS);
        const std::vector<uint8_t> full = cpuConverted(shadow, buffer);
        const std::vector<uint8_t> video = cpuConverted(shadow, buffer, pxlRGBA8888toNV21VideoRangeC);
        // If both matrices gave the same bytes for this picture, the next check could not tell
        // which one ran.
        ASSERT_TRUE(full != video);
        EXPECT_TRUE(contents(buffer) == (c.videoRange ? video : full));
    }
}

TEST_F(ShadowCopyTest, AWindowKeepsTheRangeItWasMadeWith) {
    sim::gpu::setGpuId(203);
    sim::setProperty("debug.egl.recordable.videorange", "1");
    ASSERT_NE(makeWindow(), nullptr);
    // Changed between making the window and copying, so a copy that read the property itself would
    // pick the full range and fail below.
    sim::setProperty("debug.egl.recordable.videorange", "0");
    ShadowBuffer* shadow = renderedShadow(64, 32);
    ANativeWindowBuffer* buffer = native(64, 32);
    ASSERT_TRUE(shadow != nullptr && buffer != nullptr);
    EXPECT_EQ(shadow->copy(shadow, buffer), EGL_SUCCESS);
    EXPECT_TRUE(contents(buffer) == cpuConverted(shadow, buffer, pxlRGBA8888toNV21VideoRangeC));
}

// The copybit path converts as the copybit module does, whatever the
// property; a frame it fails is covered in the window's range.
TEST_F(ShadowCopyTest, CopybitConvertsAsItsModuleDoesWhateverTheRange) {
    // Indexed by the bool: 0 for full range, 1 for video range.
    std::vector<uint8_t> byCopybit[2];
    for (const bool videoRange : {false, true}) {
        sim::setProperty("debug.egl.recordable.videorange", videoRange ? "1" : "0");
        ASSERT_NE(makeWindow(), nullptr);
        ASSERT_NE(window_->copybit_device, nullptr);
        ShadowBuffer* shadow = renderedShadow(320, 240);
        ANativeWindowBuffer* buffer = native(320, 240);
        // A second target for the same shadow, so the copybit's output and the CPU's cover can be
        // checked apart.
        ANativeWindowBuffer* covered = native(320, 240);
        ASSERT_TRUE(shadow != nullptr && buffer != nullptr && covered != nullptr);
        EXPECT_EQ(shadow->copy(shadow, buffer), EGL_SUCCESS);
        byCopybit[videoRange] = contents(buffer);
        // Makes the blit of the following copy fail, which sends that frame down the CPU path,
        // where the range does matter.
        sim::failCall(sim::svc::CopybitBlit);
        EXPECT_EQ(shadow->copy(shadow, covered), EGL_SUCCESS);
        EXPECT_TRUE(contents(covered) ==
                    cpuConverted(shadow, covered, videoRange ? pxlRGBA8888toNV21VideoRangeC : pxlRGBA8888toNV21C));
        sim::clearLog();
    }
    EXPECT_TRUE(byCopybit[0] == byCopybit[1]);
    // Two untouched buffers would also be equal, so the copybit must be seen to have written
    // something.
    EXPECT_TRUE(byCopybit[0] != std::vector<uint8_t>(byCopybit[0].size(), kFill));
}

TEST_F(ShadowCopyTest, AWorkingCopybitAloneConvertsTheFrame) {
    ASSERT_NE(makeWindow(), nullptr);
    ASSERT_NE(window_->copybit_device, nullptr);
    ShadowBuffer* shadow = renderedShadow(1280, 720);
    ANativeWindowBuffer* buffer = native(1280, 720);
    ASSERT_TRUE(shadow != nullptr && buffer != nullptr);
    EXPECT_EQ(shadow->copy(shadow, buffer), EGL_SUCCESS);

    const auto blits = sim::blitLog();
    // One blit does the whole frame; a second would mean it was split or tried again.
    ASSERT_EQ(blits.size(), 1u);
    EXPECT_EQ(blits[0].result, 0);
    EXPECT_EQ(blits[0].src.format, 1);
    EXPECT_EQ(blits[0].src.base, shadow->hostptr);
    EXPECT_EQ(blits[0].src.handle, shadow->handle);
    EXPECT_EQ(blits[0].dst.format, hal::PIXEL_FORMAT_NV12_ENCODEABLE);
    EXPECT_EQ(blits[0].dst.handle, buffer->handle);
    const std::vector<uint8_t> after = contents(buffer);
    EXPECT_TRUE(after != std::vector<uint8_t>(after.size(), kFill)) << "copybit wrote the frame";
    // The copybit's output differs from the CPU's for this picture, so equality here would mean
    // the CPU had overwritten it.
    EXPECT_TRUE(after != cpuConverted(shadow, buffer)) << "the CPU conversion ran after a working copybit";
    // A copy that works logs neither a warning nor an error.
    EXPECT_EQ(linesAt(kFailure) + linesAt(sim::LogLevel::Error), 0);
}

TEST_F(ShadowCopyTest, AFailedCopybitConversionIsCoveredByTheCpu) {
    ASSERT_NE(makeWindow(), nullptr);
    ASSERT_NE(window_->copybit_device, nullptr);
    ShadowBuffer* shadow = renderedShadow(1280, 720);
    ANativeWindowBuffer* buffer = native(1280, 720);
    ASSERT_TRUE(shadow != nullptr && buffer != nullptr);
    sim::failCall(sim::svc::CopybitBlit);
    EXPECT_EQ(shadow->copy(shadow, buffer), EGL_SUCCESS);
    const auto blits = sim::blitLog();
    // The failed blit is logged as well, and it stays the only one: the copy turns to the CPU
    // without a second try.
    ASSERT_EQ(blits.size(), 1u);
    EXPECT_NE(blits[0].result, 0);
    // The message gives the format in decimal: 258 is 0x102, the encoder format of the native
    // buffer.
    EXPECT_EQ(logCount(sim::LogLevel::Error, "copy-convert failed: src-fmt: 1, dst-fmt: 258", "EglCopybitCopyConvert"),
              1);
    // The failure does not reach the caller, who sees EGL_SUCCESS and a buffer exactly as the CPU
    // path alone would leave it.
    EXPECT_TRUE(contents(buffer) == cpuConverted(shadow, buffer));
}

TEST_F(ShadowCopyTest, BuffersOfDifferentSizesAreRefusedUnconverted) {
    ASSERT_NE(makeWindow(), nullptr);
    ShadowBuffer* shadow = renderedShadow(1280, 720);
    ASSERT_NE(shadow, nullptr);
    // Each case changes one dimension alone, so a test that compared only width or only height
    // would let one through.
    const struct {
        int width, height;
        const char* line;
    } cases[] = {
        // 736 is the shadow's padded height: the requested one counts.
        {1280, 736, "shadow-native buffer w,h mismatch: shadow w: 1280 h: 720; native w: 1280 h: 736."},
        {1290, 720, "shadow-native buffer w,h mismatch: shadow w: 1280 h: 720; native w: 1290 h: 720."},
    };
    for (const auto& c : cases) {
        // Clears the lines of the case before, so the count of one below belongs to this case.
        sim::clearLog();
        ANativeWindowBuffer* buffer = native(c.width, c.height);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(shadow->copy(shadow, buffer), EGL_BAD_SURFACE);
        EXPECT_EQ(logCount(kFailure, c.line, "ShadowBufferCopy"), 1);
        EXPECT_TRUE(contents(buffer) == std::vector<uint8_t>(sim::bufferBytes(buffer), kFill));
    }
    // A copybit is not switched off here, so an empty blit log shows that the refusal comes before
    // any conversion is chosen.
    EXPECT_TRUE(sim::blitLog().empty());
}

TEST_F(ShadowCopyTest, NullArgumentsAreRefused) {
    ASSERT_NE(makeWindow(), nullptr);
    ShadowBuffer* shadow = renderedShadow(16, 16);
    ASSERT_NE(shadow, nullptr);
    // The function is reached through a member of the shadow buffer, so its pointer is kept to
    // allow a call with a null one.
    auto copy = shadow->copy;

    // With both arguments null the shadow buffer is tested first, and its line is the only one
    // logged.
    EXPECT_EQ(copy(nullptr, nullptr), EGL_BAD_PARAMETER);
    EXPECT_EQ(logCount(kFailure, "Invalid input param NULL shadow_buffer.", "ShadowBufferCopy"), 1);
    EXPECT_EQ(linesAt(kFailure), 1);

    sim::clearLog();
    EXPECT_EQ(copy(shadow, nullptr), EGL_BAD_PARAMETER);
    EXPECT_EQ(logCount(kFailure, "Invalid input param NULL native_buffer.", "ShadowBufferCopy"), 1);
    EXPECT_EQ(linesAt(kFailure), 1);
    EXPECT_TRUE(sim::blitLog().empty());
}

TEST_F(ShadowCopyTest, AShadowBufferWithoutWindowIsRefusedAfterTheSizeTest) {
    ASSERT_NE(makeWindow(), nullptr);
    ShadowBuffer* shadow = renderedShadow(64, 32);
    ANativeWindowBuffer* same = native(64, 32);
    ANativeWindowBuffer* other = native(64, 30);
    ASSERT_TRUE(shadow != nullptr && same != nullptr && other != nullptr);
    // Kept so that the buffer can be given back to its window at the end of the test.
    ShadowWindow* owner = shadow->window;
    shadow->window = nullptr;

    // This call has two errors at once, a wrong height and no window, which shows the order of the
    // tests inside the copy.
    EXPECT_EQ(shadow->copy(shadow, other), EGL_BAD_SURFACE);
    EXPECT_EQ(logCount(kFailure, "shadow-native buffer w,h mismatch: shadow w: 64 h: 32; native w: 64 h: 30.",
                       "ShadowBufferCopy"),
              1);
    EXPECT_EQ(linesAt(kFailure), 1) << "the size is reported first, and alone";

    sim::clearLog();
    // With matching sizes the missing window is what remains, and it is refused with the same code
    // but its own line.
    EXPECT_EQ(shadow->copy(shadow, same), EGL_BAD_SURFACE);
    EXPECT_EQ(logCount(kFailure, "Internal error NULL shadow window", "ShadowBufferCopy"), 1);
    EXPECT_TRUE(contents(same) == std::vector<uint8_t>(sim::bufferBytes(same), kFill));
    EXPECT_TRUE(sim::blitLog().empty());
    // Restored before the fixture takes the window and its buffers down.
    shadow->window = owner;
}

// The bytes of the encoder layout the CPU conversion writes: luma rows of the
// width rounded up to 16, the chroma plane at the next 2 KiB boundary and one
// chroma row per two luma rows.
size_t EncoderLayoutBytes(int width, int height) {
    const size_t pitch = (static_cast<size_t>(width) + 15) & ~size_t{15};
    const size_t chroma = (pitch * static_cast<size_t>(height) + 2047) & ~size_t{2047};
    // An odd height rounds up, so its last row gets chroma too. For 33x17 that is 2048 + 48 * 9 =
    // 2480 bytes, and for 1x1 it is 2048 + 16 = 2064.
    return chroma + pitch * ((static_cast<size_t>(height) + 1) / 2);
}

// The handle points at memory the test owns, which ends at an inaccessible
// page exactly at the handle's size: a byte written past the size faults.
TEST_F(ShadowCopyTest, TheCpuWritesOnlyIntoAMappedBufferThatHoldsTheWholeLayout) {
    // The short cases probe the edges of the layout. At 33x17 the pitch is 48, so -48 removes just
    // the last chroma row; at 64x32, -64 * 16 removes all 16 chroma rows and leaves the 2048 bytes
    // of luma.
    const struct {
        const char* name;
        int width, height;
        long sizeChange;  // handle size against the layout; unused when unmapped
        bool mapped;
        bool converted;
    } cases[] = {
        {"exactly the layout", 1280, 720, 0, true, true},
        {"exactly the layout, odd sizes", 33, 17, 0, true, true},
        {"one byte short", 1280, 720, -1, true, false},
        {"one byte short, odd sizes", 33, 17, -1, true, false},
        {"short by the last chroma row", 33, 17, -48, true, false},
        {"the luma plane alone", 64, 32, -64 * 16, true, false},  // 64x32: chroma starts at 2048
        {"no CPU mapping", 64, 32, 0, false, false},
    };
    sim::gpu::setGpuId(203);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::clearLog();
        ASSERT_NE(makeWindow(), nullptr);
        ASSERT_EQ(window_->copybit_device, nullptr);
        ShadowBuffer* shadow = renderedShadow(c.width, c.height);
        ANativeWindowBuffer* buffer = native(c.width, c.height);
        ASSERT_TRUE(shadow != nullptr && buffer != nullptr);
        const size_t layout = EncoderLayoutBytes(c.width, c.height);
        // Added as signed numbers, because the change can be negative.
        const size_t size = static_cast<size_t>(static_cast<long>(layout) + c.sizeChange);
        // Prefilled like the native buffer, so the refused cases can show that not one byte was
        // written.
        GuardedBytes memory(size, kFill);
        ASSERT_TRUE(memory.valid());

        GrallocBufferHandle* handle = buffer->handle;
        void* const ownBase = handle->base;
        const uint32_t ownSize = handle->size;
        // The handle is pointed at the guarded memory for the copy alone. A null base stands for a
        // buffer that the CPU has not mapped.
        handle->base = c.mapped ? memory.data() : nullptr;
        handle->size = static_cast<uint32_t>(size);
        // Even a refused conversion returns success, so the outcome has to be read from the bytes
        // and the log.
        EXPECT_EQ(shadow->copy(shadow, buffer), EGL_SUCCESS) << "the frame goes on to be posted";
        // Put back before the buffer is looked at or released, since the platform's allocation
        // belongs to the original base and size.
        handle->base = ownBase;
        handle->size = ownSize;

        const std::vector<uint8_t> written(memory.data(), memory.data() + size);
        if (c.converted) {
            // The model is as long as the platform's allocation, so it is brought to the size of
            // the guarded memory before comparing.
            std::vector<uint8_t> expected = cpuConverted(shadow, buffer);
            expected.resize(size);
            EXPECT_TRUE(written == expected);
            EXPECT_EQ(linesAt(kFailure), 0);
        } else {
            EXPECT_TRUE(written == std::vector<uint8_t>(size, kFill)) << "nothing is written";
            // The expected line gives the needed and the held bytes for a mapped buffer. For an
            // unmapped one the missing mapping is reported and the layout is not mentioned.
            const std::string line =
                c.mapped
                    ? "Refused buffer description: " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                          ", stride " + std::to_string(buffer->stride) + ", format 0x102: the layout needs " +
                          std::to_string(layout) + " bytes, the handle holds " + std::to_string(size) + " at offset 0"
                    : "native buffer has no CPU mapping: " + std::to_string(size) + " bytes, frame not converted.";
            EXPECT_EQ(logCount(kFailure, line, "CPUCopyConvert"), 1) << line;
            EXPECT_EQ(linesAt(kFailure), 1);
        }
        EXPECT_TRUE(contents(buffer) == std::vector<uint8_t>(sim::bufferBytes(buffer), kFill))
            << "the platform's own memory of the buffer is left alone";
        EXPECT_EQ(shadow->in_use, 1);
    }
}

// The exported CPU conversion is reachable with any pair of records: it
// checks the shadow buffer's rows against its memory and against the native
// buffer's size, and the native description against its handle, before it
// writes a byte. The native buffer's memory ends at an inaccessible page.
TEST_F(ShadowCopyTest, TheExportedCpuConversionChecksBothBuffersItself) {
    // Each refused case breaks one rule, and the last two set the limits of what is accepted:
    // equal sizes, and a shadow smaller than the native buffer.
    const struct {
        const char* name;
        int shadowWidth, shadowHeight;
        int nativeWidth, nativeHeight;
        int shadowStrideChange;  // bytes added to the shadow's stride
        int shadowSizeChange;    // bytes added to the shadow's size
        sim::ForgedDescription nativeForgery;
        const char* line;  // null: converted
    } cases[] = {
        {"256x256 shadow into a 16x16 native buffer",
         256,
         256,
         16,
         16,
         0,
         0,
         {},
         "Refused shadow buffer: 256x256, stride 1024, 262144 bytes, into a 16x16 native buffer; not converted."},
        {"a shadow one row taller",
         16,
         17,
         16,
         16,
         0,
         0,
         {},
         "Refused shadow buffer: 16x17, stride 128, 4096 bytes, into a 16x16 native buffer; not converted."},
        {"a shadow one pixel wider",
         17,
         16,
         16,
         16,
         0,
         0,
         {},
         "Refused shadow buffer: 17x16, stride 128, 4096 bytes, into a 16x16 native buffer; not converted."},
        {"shadow rows shorter than a row of pixels",
         32,
         16,
         32,
         16,
         -4,
         0,
         {},
         "Refused shadow buffer: 32x16, stride 124, 4096 bytes, into a 32x16 native buffer; not converted."},
        {"shadow memory one byte short of its rows",
         32,
         32,
         32,
         32,
         0,
         -1,
         {},
         "Refused shadow buffer: 32x32, stride 128, 4095 bytes, into a 32x32 native buffer; not converted."},
        {"native stride -64",
         16,
         16,
         16,
         16,
         0,
         0,
         {.stride = -64},
         "Refused buffer description: 16x16, stride -64, format 0x102 (each of 1 to 1048576, stride at least the "
         "width)"},
        {"native height forged to 8192",
         16,
         16,
         16,
         16,
         0,
         0,
         {.height = 8192},
         "Refused buffer description: 16x8192, stride 16, format 0x102: the layout needs 196608 bytes, the handle "
         "holds 4096 at offset 0"},
        {"the same sizes", 16, 16, 16, 16, 0, 0, {}, nullptr},
        {"a shadow smaller than the native buffer", 16, 16, 32, 33, 0, 0, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::clearLog();
        ASSERT_NE(makeWindow(), nullptr);
        ShadowBuffer* shadow = renderedShadow(c.shadowWidth, c.shadowHeight);
        ANativeWindowBuffer* buffer = native(c.nativeWidth, c.nativeHeight);
        ASSERT_TRUE(shadow != nullptr && buffer != nullptr);
        // The model writes where the conversion would: only for the pairs that fit.
        const std::vector<uint8_t> expected = c.line == nullptr ? cpuConverted(shadow, buffer) : contents(buffer);
        // Applied after the model was computed, which needs the true stride. A row of 32 pixels
        // takes 128 bytes, so a change of -4 leaves 124, one pixel short.
        shadow->stride += c.shadowStrideChange;
        // 32 rows of 128 bytes need 4096, so one byte less must be refused.
        shadow->size += c.shadowSizeChange;
        // Only the description changes and the memory stays. A height of 8192 at pitch 16 asks for
        // 131072 bytes of luma and 65536 of chroma, the 196608 of the message, against the 4096
        // the handle holds.
        sim::forgeDescription(buffer, c.nativeForgery);

        // Called directly and not through shadow->copy, whose size test would refuse unequal pairs
        // before these checks were reached.
        CPUCopyConvert(shadow, buffer);
        if (c.line == nullptr) {
            EXPECT_TRUE(contents(buffer) == expected);
            EXPECT_EQ(linesAt(kFailure), 0);
        } else {
            EXPECT_TRUE(contents(buffer) == std::vector<uint8_t>(sim::bufferBytes(buffer), kFill))
                << "nothing is written";
            EXPECT_EQ(logCount(kFailure, c.line, "CPUCopyConvert"), 1) << c.line;
            // One line for each refusal: the conversion stops at the first rule that is broken.
            EXPECT_EQ(linesAt(kFailure), 1);
        }
        // The true stride and size return before the buffer goes back to its window, so the
        // altered values do not outlive the case.
        shadow->stride -= c.shadowStrideChange;
        shadow->size -= c.shadowSizeChange;
        // The conversion leaves the shadow buffer handed out, so each round gives it back itself.
        queue(shadow);
    }
}

}  // namespace
