// The simulated GPU's sampler: RGB pixel words and YUV planes read through
// GPU addresses in the layout an image record announces, faults on memory
// that is not mapped, records the GPU cannot sample, and the lock a read of
// a buffer needs, also against a writer of another process.
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/genlock.h"
#include "platform/gsl.h"
#include "platform/hal.h"
#include "platform/host.h"
#include "sim/accounting.h"
#include "sim/genlock.h"
#include "sim/gpu.h"
#include "sim/gralloc.h"
#include "support/background_call.h"
#include "support/platform_test.h"

namespace {

using namespace std::chrono_literals;
using sim::gpu::SampledImage;
using Rgba = std::array<uint8_t, 4>;

constexpr uint32_t kPage = 4096;
constexpr EGLint kColorspaceLinear = 0x308A;

// Rounds value up to the next multiple of `to`, which need not be a power of two but must not be
// 0. A value that is already a multiple stays as it is: align(176, 32) and align(192, 32) are both
// 192.
size_t align(size_t value, size_t to) { return (value + to - 1) / to * to; }
// The factor 7 alone would repeat after 256 bytes. Adding i / 251 shifts the pattern, so a read
// that is off by a multiple of 256 still shows: byte 0 is 0, while byte 256 is 1792 + 1, cut to 8
// bits, which is 1. The whole pattern repeats after 251 * 256 = 64256 bytes.
uint8_t indexByte(size_t i) { return static_cast<uint8_t>(i * 7 + i / 251); }

// Looks for part as a plain substring of the texts. An empty list gives false, so a check for a
// violation that was not reported fails cleanly.
bool anyContains(const std::vector<std::string>& texts, const std::string& part) {
    for (const auto& text : texts)
        if (text.find(part) != std::string::npos) return true;
    return false;
}

// GPU memory of the test's own, written through the memory service.
class Allocation {
public:
    // A failed allocation only leaves ok_ false, so a test has to assert ok() before it uses the
    // address. The member initializers below have run by the time this body starts and cannot
    // overwrite what it sets.
    explicit Allocation(uint32_t bytes) { ok_ = gsl_memory_alloc_pure(bytes, GSL_ALLOC_FLAGS_TEXTURE, &desc_) == 0; }
    ~Allocation() { release(); }
    // A copy would hold the same descriptor, and its destructor would free the memory a second
    // time.
    Allocation(const Allocation&) = delete;
    Allocation& operator=(const Allocation&) = delete;

    // Clearing ok_ makes a second call do nothing. Tests rely on that: they release the memory
    // early, while a job is pending, and the destructor calls this again later.
    void release() {
        if (ok_) gsl_memory_free_pure(&desc_);
        ok_ = false;
    }
    bool ok() const { return ok_; }
    uint32_t gpuaddr() const { return desc_.gpuaddr; }
    uint32_t size() const { return desc_.size; }
    // Every byte i of the memory becomes indexByte(i); returns the bytes.
    std::vector<uint8_t> fillWithIndexBytes() {
        // Sized by the descriptor's size field and not by the size asked for, so the fill covers
        // what the descriptor describes.
        std::vector<uint8_t> bytes(desc_.size);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = indexByte(i);
        EXPECT_EQ(gsl_memory_write(&desc_, bytes.data(), desc_.size, 0), 0);
        return bytes;
    }
    // The offset counts bytes from the start of the allocation. Bytes outside the written range
    // keep their content, so a later case in the same allocation may have leftovers of an earlier
    // one behind its own data.
    void write(const std::vector<uint8_t>& bytes, uint32_t offset) {
        EXPECT_EQ(gsl_memory_write(&desc_, bytes.data(), static_cast<uint32_t>(bytes.size()), offset), 0);
    }

private:
    GslMemDesc desc_{};
    bool ok_ = false;
};

// A gralloc buffer mapped whole into the GPU, as a mapped-format image maps
// it; its memory filled with index bytes through the platform's own view.
class MappedBuffer {
public:
    // Two steps can fail here: the allocation leaves buffer_ null, and the mapping leaves gpuaddr_
    // at 0. Either one makes ok() false, and the destructor copes with both states.
    explicit MappedBuffer(const sim::BufferSpec& wanted) : buffer_(sim::allocateBuffer(wanted)) {
        if (buffer_ == nullptr) return;
        GrallocBufferHandle* h = buffer_->handle;
        // The address is put back to 0 on failure, as 0 is this class's mark for "not mapped" and
        // unmap() must not pass on whatever the failed call may have stored.
        if (gsl_memory_map_fd_pure(h->fd, h->base, h->size, 0, GSL_MEMORY_KIND_ION, &gpuaddr_) != 0) gpuaddr_ = 0;
        // Fills the whole buffer with the row padding included, so that a sampler using a wrong
        // pitch picks up bytes that differ from the expected ones.
        for (size_t i = 0; i < bytes(); ++i) memory()[i] = indexByte(i);
    }
    // The order matters: first the queued GPU work is drained, so that no job still reads the
    // buffer, then the GPU mapping goes, and last the memory behind it.
    ~MappedBuffer() {
        sim::gpu::drain();
        unmap();
        if (buffer_ != nullptr) sim::releaseBuffer(buffer_);
    }
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;

    // May be called more than once: the address is cleared after the first call, and the next one
    // then finds nothing to unmap.
    void unmap() {
        if (gpuaddr_ != 0) {
            EXPECT_EQ(gsl_memory_unmap_addr_pure(gpuaddr_), 0);
        }
        gpuaddr_ = 0;
    }
    bool ok() const { return buffer_ != nullptr && gpuaddr_ != 0; }
    ANativeWindowBuffer* buffer() const { return buffer_; }
    // Reads through buffer_, so it may be called only after ok() has been asserted.
    GrallocBufferHandle* handle() const { return buffer_->handle; }
    uint32_t gpuaddr() const { return gpuaddr_; }
    uint8_t* memory() const { return sim::bufferMemory(buffer_); }
    size_t bytes() const { return sim::bufferBytes(buffer_); }
    // Waits up to 1000 ms for the lock and returns false on failure instead of reporting it, so
    // the caller asserts the result. A successful call has to be paired with unlock().
    bool readLock() const { return genlock_lock_buffer(handle(), GENLOCK_READ_LOCK, 1000) == 0; }
    void unlock() const { EXPECT_EQ(genlock_unlock_buffer(handle()), 0); }

private:
    ANativeWindowBuffer* buffer_;
    uint32_t gpuaddr_ = 0;
};

// Sets just these three fields. The others keep the defaults of BufferSpec, and a caller can
// change them afterwards, as the test of unmanaged memory does with extraFlags.
sim::BufferSpec bufferOf(int format, int width, int height) {
    sim::BufferSpec wanted;
    wanted.format = format;
    wanted.width = width;
    wanted.height = height;
    return wanted;
}

// The component words of an RGB image record, and the RGBA its pixel bytes
// sample as, written out byte by byte for each format.
struct RgbFormat {
    const char* name;
    int format;
    // The order is alpha, blue, green, red, and the tables fill it by position. Swapping two
    // fields would compile without complaint and mix up the components. A size of 0 means the
    // format lacks that component; it then samples as 0, or as 0xff for alpha.
    EGLint alphaSize, alphaShift, blueSize, blueShift, greenSize, greenShift, redSize, redShift;
    int bytesPerPixel;
    // Works out the expected RGBA from the pixel's bytes alone, apart from the sizes and shifts
    // above, so that an error in those words cannot hide itself in the expectation.
    Rgba (*expected)(const uint8_t* pixel);
};

// Repeats the top bits below the shifted value so that full scale stays full scale: 31 gives 248 |
// 7 = 255, and 16 gives 128 | 4 = 132. The argument must lie in 0 to 31, since higher bits would
// spill into the result.
uint8_t widen5(unsigned v) { return static_cast<uint8_t>(v << 3 | v >> 2); }
// The same for six bits: 63 gives 252 | 3 = 255 and 32 gives 128 | 2 = 130. The argument must not
// exceed 63, which is why the caller masks the green bits first.
uint8_t widen6(unsigned v) { return static_cast<uint8_t>(v << 2 | v >> 4); }

// clang-format off
const RgbFormat kRgbFormats[] = {
    {"RGBA_8888", hal::PIXEL_FORMAT_RGBA_8888, 8, 24, 8, 16, 8, 8, 8, 0, 4,
     [](const uint8_t* p) { return Rgba{p[0], p[1], p[2], p[3]}; }},
    {"RGBX_8888", hal::PIXEL_FORMAT_RGBX_8888, 0, 0, 8, 16, 8, 8, 8, 0, 4,
     [](const uint8_t* p) { return Rgba{p[0], p[1], p[2], 0xff}; }},
    {"RGB_565", hal::PIXEL_FORMAT_RGB_565, 0, 0, 5, 0, 6, 5, 5, 11, 2,
     [](const uint8_t* p) {
         unsigned word = p[0] | p[1] << 8;
         return Rgba{widen5(word >> 11), widen6(word >> 5 & 63), widen5(word & 31), 0xff};
     }},
    {"BGRA_8888", hal::PIXEL_FORMAT_BGRA_8888, 8, 24, 8, 0, 8, 8, 8, 16, 4,
     [](const uint8_t* p) { return Rgba{p[2], p[1], p[0], p[3]}; }},
    {"R_8", hal::PIXEL_FORMAT_R_8, 0, 0, 0, 0, 0, 0, 8, 0, 1,
     [](const uint8_t* p) { return Rgba{p[0], 0, 0, 0xff}; }},
    {"RG_88", hal::PIXEL_FORMAT_RG_88, 0, 0, 0, 0, 8, 8, 8, 0, 2,
     [](const uint8_t* p) { return Rgba{p[0], p[1], 0, 0xff}; }},
};
// clang-format on

ImageAttributes rgbRecord(const RgbFormat& f, int width, int height, int strideBytes, uint32_t gpuaddr) {
    // The fields that are not set below keep their initial value. Among them is yuvLayout, and
    // leaving it alone is what makes the sampler read the record as RGB words.
    ImageAttributes a{};
    a.alphaSize = f.alphaSize;
    a.alphaShift = f.alphaShift;
    a.blueSize = f.blueSize;
    a.blueShift = f.blueShift;
    a.greenSize = f.greenSize;
    a.greenShift = f.greenShift;
    a.redSize = f.redSize;
    a.redShift = f.redShift;
    a.width = width;
    a.height = height;
    // The record counts its stride in bytes, whereas a window buffer counts it in pixels. The
    // caller multiplies by the pixel size before it comes here.
    a.stride = strideBytes;
    a.gpuaddr = gpuaddr;
    a.colorspace = kColorspaceLinear;
    return a;
}

ImageAttributes yuvRecord(int32_t layout, int width, int height, std::array<uint32_t, 3> planes) {
    ImageAttributes a{};
    a.width = width;
    a.height = height;
    a.stride = width;
    a.yuvLayout = layout;
    // The planes are whole GPU addresses, not offsets. The first one goes into gpuaddr as well as
    // into planeGpuaddr[0], and a layout with fewer than three planes passes 0 for the rest.
    a.gpuaddr = planes[0];
    for (int i = 0; i < 3; ++i) a.planeGpuaddr[i] = planes[i];
    a.colorspace = kColorspaceLinear;
    return a;
}

Rgba pixelAt(const SampledImage& image, int x, int y) {
    // The sampled rows lie back to back without padding, whatever the stride of the source was.
    // With a width of 37, pixel (3, 2) starts at byte (2 * 37 + 3) * 4 = 308. Nothing checks x and
    // y against the image, so they have to be in range.
    const uint8_t* p = image.rgba.data() + (static_cast<size_t>(y) * image.width + x) * 4;
    return Rgba{p[0], p[1], p[2], p[3]};
}

// `rows` rows of `rowBytes` from `memory` at `offset`, `pitch` apart.
std::vector<uint8_t> rowsOf(const uint8_t* memory, size_t offset, size_t pitch, size_t rows, size_t rowBytes) {
    // Drops the bytes between the end of a row and the next pitch, which gives the packed form the
    // sampler returns. With a pitch of 192, 72 rows of 176 bytes become 12672 bytes.
    std::vector<uint8_t> bytes;
    for (size_t y = 0; y < rows; ++y)
        bytes.insert(bytes.end(), memory + offset + y * pitch, memory + offset + y * pitch + rowBytes);
    return bytes;
}

class SampleTest : public PlatformTest {
protected:
    // Gives up after 10 seconds and returns false, so that a timestamp which does not retire fails
    // the test instead of hanging it.
    static bool settle(uint32_t timestamp) { return sim::gpu::waitForTimestamp(timestamp, 10s); }
    // Submits the sample and waits until it retired.
    static SampledImage sample(const ImageAttributes& record) {
        // The job writes its result through the address of this local, so the wait below has to
        // come before the function returns.
        SampledImage out;
        EXPECT_TRUE(settle(sim::gpu::submitSample(record, &out)));
        return out;
    }
};

// Samples a gralloc buffer in each table format and compares it pixel by pixel with the buffer's
// own memory. The width of 37 is smaller than the padded row, so a sampler that took the width for
// the pitch would go wrong from the second row on.
TEST_F(SampleTest, EveryRgbFormatSamplesTheBuffersOwnPixelsThroughItsGpuAddress) {
    // Where the record's hostptr points, nothing the sampler may read.
    std::vector<uint8_t> decoy(64 * 1024, 0xee);
    for (const RgbFormat& f : kRgbFormats) {
        SCOPED_TRACE(f.name);
        MappedBuffer mapped(bufferOf(f.format, 37, 5));  // rows padded to 64 pixels
        ASSERT_TRUE(mapped.ok());
        // The lock is held from before the submit until the job has retired. Without one the
        // sampler reports GpuReadWithoutLock for a gralloc buffer, as the lock tests further down
        // show.
        ASSERT_TRUE(mapped.readLock());
        // Stride in pixels times bytes per pixel: the 64 padded pixels are 256 bytes for
        // RGBA_8888, 128 for RGB_565 and 64 for R_8.
        const int pitch = mapped.buffer()->stride * f.bytesPerPixel;
        ImageAttributes record = rgbRecord(f, 37, 5, pitch, mapped.gpuaddr());
        record.hostptr = decoy.data();
        SampledImage image = sample(record);
        mapped.unlock();
        ASSERT_TRUE(image.done);
        ASSERT_FALSE(image.faulted);
        EXPECT_EQ(image.width, 37);
        EXPECT_EQ(image.height, 5);
        // Stops the test when the size is wrong, because pixelAt() below would otherwise read past
        // the end of the vector.
        ASSERT_EQ(image.rgba.size(), 37u * 5u * 4u);
        // An RGB record fills rgba alone; the plane vectors belong to YUV records.
        for (const auto& plane : image.planes) EXPECT_TRUE(plane.empty());
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 37; ++x)
                ASSERT_EQ(pixelAt(image, x, y), f.expected(mapped.memory() + y * pitch + x * f.bytesPerPixel))
                    << "pixel " << x << "," << y;
    }
}

// Narrow components are widened by repeating their bits. Byte 0x92 as 3-3-2 has red 100, green 100
// and blue 10 in binary, which become 10010010 = 0x92 twice and 10101010 = 0xaa. Components wider
// than 8 bits are cut and not rounded: 0x00ffffff as 32-bit red gives 0.
TEST_F(SampleTest, ComponentsWidenToEightBitsByBitReplicationInTheSmallestWordThatHoldsThem) {
    struct Bits {
        EGLint size;
        EGLint shift;
    };
    struct Case {
        const char* what;
        Bits red, green, blue, alpha;
        // The size of the smallest word, of 1, 2 or 4 bytes, that holds the highest bit in use. It
        // follows from sizes and shifts, and the record has no field for it, so the sampler has to
        // work it out by itself.
        int wordBytes;
        std::vector<uint8_t> pixels;  // little-endian words
        std::vector<Rgba> expected;
    };
    // clang-format off
    const Case cases[] = {
        {"3-3-2 in a byte", {3, 5}, {3, 2}, {2, 0}, {0, 0}, 1,
         {0xe0, 0x1c, 0x03, 0x92},
         {{0xff, 0, 0, 0xff}, {0, 0xff, 0, 0xff}, {0, 0, 0xff, 0xff}, {0x92, 0x92, 0xaa, 0xff}}},
        {"7-bit red over a 1-bit alpha", {7, 1}, {0, 0}, {0, 0}, {1, 0}, 1,
         {0x81, 0xfe},
         {{0x81, 0, 0, 0xff}, {0xff, 0, 0, 0}}},
        {"5-5-5-1", {5, 10}, {5, 5}, {5, 0}, {1, 15}, 2,
         {0x00, 0x80, 0xff, 0x7f, 0x10, 0x42},
         {{0, 0, 0, 0xff}, {0xff, 0xff, 0xff, 0}, {0x84, 0x84, 0x84, 0}}},
        {"4-4-4-4", {4, 12}, {4, 8}, {4, 4}, {4, 0}, 2,
         {0x34, 0x12},
         {{0x11, 0x22, 0x33, 0x44}}},
        // 24 bits used: still a 32-bit word, so the second pixel starts at byte 4.
        {"8-8-8 without alpha", {8, 16}, {8, 8}, {8, 0}, {0, 0}, 4,
         {0x01, 0x02, 0x03, 0xaa, 0x04, 0x05, 0x06, 0xbb},
         {{3, 2, 1, 0xff}, {6, 5, 4, 0xff}}},
        // Wider than 8 bits: the top 8 bits.
        {"10-10-10-2", {10, 0}, {10, 10}, {10, 20}, {2, 30}, 4,
         {0xff, 0x03, 0x18, 0x80},
         {{0xff, 0x80, 0x00, 0xaa}}},
        {"32-bit red", {32, 0}, {0, 0}, {0, 0}, {0, 0}, 4,
         {0x00, 0x00, 0x00, 0xab, 0xff, 0xff, 0xff, 0x00},
         {{0xab, 0, 0, 0xff}, {0x00, 0, 0, 0xff}}},
    };
    // clang-format on
    Allocation memory(kPage);
    ASSERT_TRUE(memory.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Pixels in a row, from the bytes given: the 5-5-5-1 case has 6 bytes in words of 2, so 3
        // pixels. The check below keeps this in step with the list of expected colors, which is
        // indexed by x.
        const int width = static_cast<int>(c.pixels.size()) / c.wordBytes;
        ASSERT_EQ(static_cast<size_t>(width), c.expected.size());
        // Two rows, the second one row of pixels further on, so the word
        // size decides both where a pixel lies and where a row ends.
        std::vector<uint8_t> rows = c.pixels;
        rows.insert(rows.end(), c.pixels.begin(), c.pixels.end());
        memory.write(rows, 0);
        // Filled by position in the order alpha, blue, green, red, although Case lists red first.
        // The format number and the function for expected pixels stay 0 and null, as rgbRecord()
        // reads neither.
        const RgbFormat f{
            c.what,        0,          c.alpha.size, c.alpha.shift, c.blue.size, c.blue.shift, c.green.size,
            c.green.shift, c.red.size, c.red.shift,  c.wordBytes,   nullptr};
        SampledImage image = sample(rgbRecord(f, width, 2, static_cast<int>(c.pixels.size()), memory.gpuaddr()));
        ASSERT_TRUE(image.done);
        ASSERT_FALSE(image.faulted);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < width; ++x) EXPECT_EQ(pixelAt(image, x, y), c.expected[x]) << "pixel " << x << "," << y;
    }
}

// The GPU's YUV layouts in an allocation, as a copied-format image gets
// them: the plane offsets from the layout table, the pitches from the width.
TEST_F(SampleTest, YuvLayoutsReadEachPlaneAtThePitchTheWidthGives) {
    // The sizes include odd ones and widths that are no multiple of 32, so that rounding up the
    // pitch and rounding down the chroma size both show in the result.
    struct Case {
        int32_t layout;
        int width;
        int height;
    };
    const Case cases[] = {
        {sim::gpu::kYuvLayoutSemiPlanar, 176, 144},    {sim::gpu::kYuvLayoutSemiPlanar, 33, 33},
        {sim::gpu::kYuvLayoutSemiPlanarYCbCr, 70, 21}, {sim::gpu::kYuvLayoutThreePlane, 176, 144},
        {sim::gpu::kYuvLayoutThreePlane, 37, 9},       {sim::gpu::kYuvLayoutThreePlane, 70, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.layout) + ": " + std::to_string(c.width) + "x" + std::to_string(c.height));
        const size_t w = static_cast<size_t>(c.width);
        const size_t h = static_cast<size_t>(c.height);
        const bool threePlane = c.layout == sim::gpu::kYuvLayoutThreePlane;
        // The luma pitch is the width rounded up to 32: 192 for 176, 64 for 33.
        const size_t lumaPitch = align(w, 32);
        // Half the width is rounded up first and doubled afterwards for interleaved chroma. For a
        // width of 70 that is 2 * align(35, 32) = 128, more than the luma pitch of 96, so one
        // pitch cannot serve for both planes.
        const size_t chromaPitch = threePlane ? align(w / 2, 32) : 2 * align(w / 2, 32);
        // Half the width is rounded down, so an odd last column has no chroma: a width of 33 gives
        // 2 * 16 = 32 bytes in a semi-planar row.
        const size_t chromaBytes = threePlane ? w / 2 : 2 * (w / 2);
        // The offset of the second plane, not of luma, which starts at 0. For 176x144 the luma
        // takes 192 * 160 = 30720 bytes, and rounding up to a page gives 32768.
        const size_t y = align(lumaPitch * align(h, 32), 4096);
        const size_t planeC = align(w / 2, 32) * align(h / 2, 32);
        // The third plane starts on a page as well. For 176x144 planeC is 96 * 96 = 9216, and
        // 32768 + 9216 = 41984 is rounded up to 45056. Only the three-plane layout uses this
        // offset.
        const size_t v = align(y + planeC, 4096);
        const size_t total = threePlane ? v + planeC : y + 2 * planeC;
        Allocation memory(static_cast<uint32_t>(total));
        ASSERT_TRUE(memory.ok());
        const std::vector<uint8_t> bytes = memory.fillWithIndexBytes();
        const uint32_t base = memory.gpuaddr();
        ImageAttributes record =
            yuvRecord(c.layout, c.width, c.height,
                      {base, base + static_cast<uint32_t>(y), threePlane ? base + static_cast<uint32_t>(v) : 0u});
        record.stride = 4096;  // not read for YUV: the layout's own pitch counts
        SampledImage image = sample(record);
        ASSERT_TRUE(image.done);
        ASSERT_FALSE(image.faulted);
        EXPECT_TRUE(image.rgba.empty());
        EXPECT_EQ(image.planes[0], rowsOf(bytes.data(), 0, lumaPitch, h, w));
        // The chroma height is rounded down too: 33 luma rows have 16 chroma rows, and 21 have 10.
        EXPECT_EQ(image.planes[1], rowsOf(bytes.data(), y, chromaPitch, h / 2, chromaBytes));
        if (threePlane) {
            EXPECT_EQ(image.planes[2], rowsOf(bytes.data(), v, chromaPitch, h / 2, chromaBytes));
        } else {
            EXPECT_TRUE(image.planes[2].empty());
        }
    }
}

// The GPU's own formats are sampled in the buffer itself: the planes cover
// its memory where the buffer's layout puts them.
TEST_F(SampleTest, TheGpusOwnFormatsAreSampledInTheBuffersMemory) {
    {
        SCOPED_TRACE("semi-planar");
        MappedBuffer mapped(bufferOf(hal::PIXEL_FORMAT_GPU_NV12, 176, 144));
        ASSERT_TRUE(mapped.ok());
        const sim::BufferLayout layout = sim::bufferLayout(hal::PIXEL_FORMAT_GPU_NV12, 176, 144);
        // The record and the expected rows below spell out 32768, so the test stops here if the
        // buffer's layout ever puts the chroma elsewhere.
        ASSERT_EQ(layout.planes[1].offset, 32768u);
        ASSERT_TRUE(mapped.readLock());
        SampledImage image = sample(
            yuvRecord(sim::gpu::kYuvLayoutSemiPlanar, 176, 144, {mapped.gpuaddr(), mapped.gpuaddr() + 32768, 0}));
        mapped.unlock();
        ASSERT_FALSE(image.faulted);
        EXPECT_EQ(image.planes[0], rowsOf(mapped.memory(), 0, 192, 144, 176));
        EXPECT_EQ(image.planes[1], rowsOf(mapped.memory(), 32768, 192, 72, 176));
    }
    {
        SCOPED_TRACE("tiled");
        MappedBuffer mapped(bufferOf(hal::PIXEL_FORMAT_GPU_NV12_TILED, 176, 144));
        ASSERT_TRUE(mapped.ok());
        // The size is the sum of both tiled planes, 40960 bytes of luma and 24576 of chroma, which
        // the addresses and lengths below rely on.
        ASSERT_EQ(mapped.bytes(), 65536u);
        ASSERT_TRUE(mapped.readLock());
        SampledImage image =
            sample(yuvRecord(sim::gpu::kYuvLayoutTiled, 176, 144, {mapped.gpuaddr(), mapped.gpuaddr() + 40960, 0}));
        mapped.unlock();
        ASSERT_FALSE(image.faulted);
        // A tiled plane is returned as its raw bytes in memory order and is not put into rows.
        // Hence a single row of the whole plane, for which the pitch does not matter.
        EXPECT_EQ(image.planes[0], rowsOf(mapped.memory(), 0, 40960, 1, 40960));
        EXPECT_EQ(image.planes[1], rowsOf(mapped.memory(), 40960, 24576, 1, 24576));
    }
}

TEST_F(SampleTest, AReadOutsideEveryLiveMappingFaultsReadsNothingAndStillRetires) {
    Allocation memory(kPage);
    ASSERT_TRUE(memory.ok());
    memory.fillWithIndexBytes();
    const uint32_t live = memory.gpuaddr();
    Allocation next(kPage);
    ASSERT_TRUE(next.ok());
    // Two cases below count on this distance: one starts 64 bytes before the second allocation,
    // the other steps from the first straight into it with a stride of two pages.
    ASSERT_EQ(next.gpuaddr(), live + 2 * kPage) << "the cases count on the next allocation after one guard page";
    uint32_t stale = 0;
    {
        Allocation gone(kPage);
        ASSERT_TRUE(gone.ok());
        // The address is kept while the allocation dies at the end of this block, which makes it
        // one that used to be valid.
        stale = gone.gpuaddr();
    }
    const RgbFormat& rgba = kRgbFormats[0];
    struct Case {
        const char* what;
        ImageAttributes record;
        int plane;  // the plane the fault names
    };
    // The limits are tight. Sixteen rows 256 bytes apart fit into the page, while a 17th would
    // start at 4096, its end. Rows of 64 pixels fill the page exactly, so starting at live + 4
    // runs 4 bytes over. When the rows hop the guard page, both of them are mapped, but not by one
    // mapping, and that counts as a fault too.
    const Case cases[] = {
        {"never mapped", rgbRecord(rgba, 16, 16, 64, 0x0badf000), 0},
        {"a freed allocation", rgbRecord(rgba, 16, 16, 64, stale), 0},
        {"one row too many", rgbRecord(rgba, 16, 17, 256, live), 0},
        {"the last row past the end", rgbRecord(rgba, 64, 16, 256, live + 4), 0},
        {"rows from before the start", rgbRecord(rgba, 16, 2, 64, next.gpuaddr() - 64), 0},
        {"rows hopping the guard page into the next allocation", rgbRecord(rgba, 16, 2, 2 * kPage, live), 0},
        {"a huge stride", rgbRecord(rgba, 16, 2, 0x7fffffff, live), 0},
        {"semi-planar chroma in a freed allocation",
         yuvRecord(sim::gpu::kYuvLayoutSemiPlanar, 32, 32, {live, stale, 0}), 1},
        {"semi-planar chroma at address 0", yuvRecord(sim::gpu::kYuvLayoutSemiPlanar, 32, 32, {live, 0, 0}), 1},
        {"three-plane Cb past the end",
         yuvRecord(sim::gpu::kYuvLayoutThreePlane, 32, 32, {live, live + 1024, live + kPage - 64}), 2},
        {"tiled luma past the end", yuvRecord(sim::gpu::kYuvLayoutTiled, 16, 16, {live, live, 0}), 0},
    };
    long faults = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SampledImage image = sample(c.record);
        EXPECT_TRUE(image.done);
        EXPECT_TRUE(image.faulted);
        EXPECT_TRUE(image.rgba.empty());
        // A fault in a later plane also discards the planes that could be read: the chroma cases
        // have sound luma, and yet no plane comes back.
        for (const auto& plane : image.planes) EXPECT_TRUE(plane.empty());
        EXPECT_EQ(sim::gpu::faultCount(), ++faults);
        // Taking the violations removes them, so the next round can again expect exactly one.
        auto found = takeViolations({sim::Rule::GpuJobUnmapped});
        ASSERT_EQ(found.size(), 1u);
        EXPECT_TRUE(anyContains(found, "not inside one live GPU mapping")) << found[0];
        EXPECT_TRUE(anyContains(found, "sample of plane " + std::to_string(c.plane))) << found[0];
    }
}

TEST_F(SampleTest, MemoryIsResolvedWhenTheSampleRunsNotWhenItIsSubmitted) {
    auto memory = std::make_unique<Allocation>(kPage);
    ASSERT_TRUE(memory->ok());
    // Holding the jobs keeps the sample queued, so that the memory can be freed between submit and
    // read. At the time of the submit the address is still good.
    sim::gpu::holdJobs(true);
    SampledImage image;
    uint32_t job = sim::gpu::submitSample(rgbRecord(kRgbFormats[0], 16, 16, 64, memory->gpuaddr()), &image);
    memory->release();  // while the job waits its turn
    sim::gpu::holdJobs(false);
    ASSERT_TRUE(settle(job));
    EXPECT_TRUE(image.done);
    EXPECT_TRUE(image.faulted);
    EXPECT_EQ(sim::gpu::faultCount(), 1);
    EXPECT_EQ(takeViolations({sim::Rule::GpuJobUnmapped}).size(), 1u);
}

TEST_F(SampleTest, ASampleLostInAGpuResetRetiresWithoutRunning) {
    auto memory = std::make_unique<Allocation>(kPage);
    ASSERT_TRUE(memory->ok());
    // Long enough that the job has not run yet when the wait below fails.
    sim::gpu::setJobDuration(2s);
    SampledImage image;
    uint32_t job = sim::gpu::submitSample(rgbRecord(kRgbFormats[0], 16, 16, 64, memory->gpuaddr()), &image);
    // The injected failure of the wait plays the GPU reset. The wait still returns 0 and the job's
    // timestamp counts as retired, so a caller sees it finish although its body did not run.
    sim::failCall(sim::svc::WaitFunc);
    EXPECT_EQ(sim::gpu::waitFunc(nullptr, sim::gpu::kTimestampId, job), 0);
    EXPECT_GE(sim::gpu::retiredTimestamp(), job);
    memory->release();  // nothing of the lost work reads it any more
    // This tells a lost job from one that faulted: a faulted sample sets done, a lost one leaves
    // the result untouched.
    EXPECT_FALSE(image.done);
    EXPECT_TRUE(image.rgba.empty());
    EXPECT_EQ(sim::gpu::faultCount(), 0);
}

TEST_F(SampleTest, ARecordTheGpuCannotSampleIsRefusedAndItsJobStillRetires) {
    Allocation memory(kPage);
    ASSERT_TRUE(memory.ok());
    // The cases start from a record that can be sampled and spoil one thing in it, so a refusal
    // can be traced to that change. The control sample at the end proves the starting point.
    const ImageAttributes good = rgbRecord(kRgbFormats[0], 16, 16, 64, memory.gpuaddr());
    struct Case {
        const char* what;
        void (*change)(ImageAttributes&);
        // Text that the violation must contain. It names the offending value, so a record refused
        // for some other reason does not pass. Stride 63, for instance, is one byte short of a row
        // of 16 * 4 = 64.
        const char* reason;
    };
    const Case cases[] = {
        {"layout 1", [](ImageAttributes& a) { a.yuvLayout = 1; }, "yuvLayout 1"},
        {"layout 2", [](ImageAttributes& a) { a.yuvLayout = 2; }, "yuvLayout 2"},
        {"layout 7", [](ImageAttributes& a) { a.yuvLayout = 7; }, "yuvLayout 7"},
        {"layout -3", [](ImageAttributes& a) { a.yuvLayout = -3; }, "yuvLayout -3"},
        {"no width", [](ImageAttributes& a) { a.width = 0; }, "0x16"},
        {"no height", [](ImageAttributes& a) { a.height = 0; }, "16x0"},
        {"a negative width", [](ImageAttributes& a) { a.width = -16; }, "-16x16"},
        {"no stride", [](ImageAttributes& a) { a.stride = 0; }, "stride 0"},
        {"rows that overlap", [](ImageAttributes& a) { a.stride = 63; }, "stride 63"},
        {"a component past the word", [](ImageAttributes& a) { a.alphaShift = 25; }, "alpha of 8 bits at bit 25"},
        {"a component wider than a word", [](ImageAttributes& a) { a.redSize = 33; }, "red of 33 bits"},
        {"a negative size", [](ImageAttributes& a) { a.greenSize = -8; }, "green of -8 bits"},
        {"a negative shift", [](ImageAttributes& a) { a.blueShift = -1; }, "blue of 8 bits at bit -1"},
        {"no component", [](ImageAttributes& a) { a.redSize = a.greenSize = a.blueSize = a.alphaSize = 0; },
         "no component"},
        {"rows past the address space", [](ImageAttributes& a) { a.gpuaddr = 0xffffff00u; }, "32-bit address space"},
        {"a huge image",
         [](ImageAttributes& a) {
             // Times 4 bytes this is 0x7ffffffc, just the stride set below. The rows therefore do
             // not overlap, and the total size is the one thing left to refuse.
             a.width = 0x7fffffff / 4;
             a.height = 0x7fffffff;
             a.stride = 0x7ffffffc;
         },
         "32-bit address space"},
        {"a chroma plane past the address space",
         [](ImageAttributes& a) {
             a.yuvLayout = sim::gpu::kYuvLayoutSemiPlanar;
             // The first plane gets a good address so that the check gets as far as plane 1, the
             // one the violation has to name.
             a.planeGpuaddr[0] = a.gpuaddr;
             a.planeGpuaddr[1] = 0xffffff00u;
         },
         "plane 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageAttributes record = good;
        c.change(record);
        SampledImage image = sample(record);
        EXPECT_TRUE(image.done);
        // A refused record sets the same flag in the result as a fault, but it does not raise
        // faultCount(), which is checked after the loop.
        EXPECT_TRUE(image.faulted);
        EXPECT_TRUE(image.rgba.empty());
        auto found = takeViolations({sim::Rule::GpuSampleInvalid});
        ASSERT_EQ(found.size(), 1u);
        EXPECT_TRUE(anyContains(found, "submitSample: ")) << found[0];
        EXPECT_TRUE(anyContains(found, c.reason)) << found[0];
    }
    EXPECT_EQ(sim::gpu::faultCount(), 0) << "nothing was read, so nothing faulted";
    SampledImage control = sample(good);
    EXPECT_FALSE(control.faulted) << "the record the cases start from is sound";

    // No place for the result: reported, and the job retires all the same.
    ASSERT_TRUE(settle(sim::gpu::submitSample(good, nullptr)));
    EXPECT_EQ(takeViolations({sim::Rule::GpuSampleNullOut}).size(), 1u);
}

// A sample of a buffer that genlock manages, against the locks held when
// the job reads it.
class SampleLockTest : public SampleTest {
protected:
    void SetUp() override {
        SampleTest::SetUp();
        mapped_ = std::make_unique<MappedBuffer>(bufferOf(hal::PIXEL_FORMAT_RGBA_8888, 32, 8));
        ASSERT_TRUE(mapped_->ok());
    }
    void TearDown() override {
        // The buffer goes first, in the reverse order of SetUp(), so that its unmap and release
        // still run on a platform that is up.
        mapped_.reset();
        SampleTest::TearDown();
    }

    GrallocBufferHandle* handle() const { return mapped_->handle(); }
    // 128 is the stride in bytes, 32 pixels of 4 bytes.
    ImageAttributes record() const { return rgbRecord(kRgbFormats[0], 32, 8, 128, mapped_->gpuaddr()); }
    // Does not wait, unlike sample(). The result must stay alive until the returned timestamp has
    // retired.
    uint32_t submit(SampledImage* out) const { return sim::gpu::submitSample(record(), out); }

    std::unique_ptr<MappedBuffer> mapped_;
};

TEST_F(SampleLockTest, AReadNeedsALockOfTheProcessWhateverOthersHold) {
    enum class Held {
        Nothing,
        ProcessRead,
        ProcessWrite,
        ConsumerRead,
        ForeignWrite
    };
    struct Case {
        const char* what;
        Held held;
        const char* violation;  // null: allowed
    };
    const Case cases[] = {
        {"nothing", Held::Nothing, "nobody holds its lock"},
        {"a process read lock", Held::ProcessRead, nullptr},
        {"the process's write lock", Held::ProcessWrite, nullptr},
        {"a consumer's read lock", Held::ConsumerRead, "only a consumer holds a read lock"},
        {"another process's write lock", Held::ForeignWrite, "another process holds its write lock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The timeout is 0 because the previous round gave its lock back. If one were still held,
        // the call would fail at once instead of waiting.
        switch (c.held) {
            case Held::Nothing: break;
            case Held::ProcessRead: ASSERT_EQ(genlock_lock_buffer(handle(), GENLOCK_READ_LOCK, 0), 0); break;
            case Held::ProcessWrite: ASSERT_EQ(genlock_lock_buffer(handle(), GENLOCK_WRITE_LOCK, 0), 0); break;
            case Held::ConsumerRead: ASSERT_TRUE(sim::consumerLock(handle(), 0)); break;
            case Held::ForeignWrite: ASSERT_TRUE(sim::foreignWriteLock(handle(), 0)); break;
        }
        SampledImage image = sample(record());
        EXPECT_FALSE(image.faulted) << "the read happens all the same";
        // A missing lock is reported but does not stop the read, so the full 1024 pixels arrive in
        // the violating cases as well.
        EXPECT_EQ(image.rgba.size(), 32u * 8u * 4u);
        auto found = takeViolations({sim::Rule::GpuReadWithoutLock});
        if (c.violation == nullptr) {
            EXPECT_TRUE(found.empty());
        } else {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_TRUE(anyContains(found, c.violation)) << found[0];
        }
        // The lock is returned through the side that took it. The process's read and write locks
        // share one unlock call, while the consumer and the foreign writer have their own.
        switch (c.held) {
            case Held::Nothing: break;
            case Held::ProcessRead:
            case Held::ProcessWrite: EXPECT_EQ(genlock_unlock_buffer(handle()), 0); break;
            case Held::ConsumerRead: sim::consumerUnlock(handle()); break;
            case Held::ForeignWrite: sim::foreignWriteUnlock(handle()); break;
        }
    }
}

// Two mirrored cases: a lock held at the submit but gone at the read is a violation, and one taken
// after the submit but before the read is enough. Holding the jobs fixes which of the two comes
// first.
TEST_F(SampleLockTest, TheLockIsTheOneHeldWhenTheSampleReads) {
    sim::gpu::holdJobs(true);
    SampledImage early;
    ASSERT_EQ(genlock_lock_buffer(handle(), GENLOCK_READ_LOCK, 0), 0);
    uint32_t released = submit(&early);
    EXPECT_EQ(genlock_unlock_buffer(handle()), 0);  // before the job reads
    sim::gpu::holdJobs(false);
    ASSERT_TRUE(settle(released));
    EXPECT_EQ(takeViolations({sim::Rule::GpuReadWithoutLock}).size(), 1u);

    SampledImage late;
    sim::gpu::holdJobs(true);
    uint32_t covered = submit(&late);
    ASSERT_EQ(genlock_lock_buffer(handle(), GENLOCK_READ_LOCK, 0), 0);  // taken before it reads
    sim::gpu::holdJobs(false);
    ASSERT_TRUE(settle(covered));
    EXPECT_TRUE(takeViolations({sim::Rule::GpuReadWithoutLock}).empty());
    EXPECT_EQ(genlock_unlock_buffer(handle()), 0);
}

TEST_F(SampleLockTest, MemoryThatNoLockManagesIsReadFreely) {
    sim::BufferSpec wanted = bufferOf(hal::PIXEL_FORMAT_RGBA_8888, 32, 8);
    // With this flag genlock does not manage the buffer, so it can be sampled without a lock just
    // like the plain GPU allocation.
    wanted.extraFlags = GRALLOC_FLAG_NO_TIMESTAMP_RELEASE;
    MappedBuffer unmanaged(wanted);
    ASSERT_TRUE(unmanaged.ok());
    Allocation memory(kPage);
    ASSERT_TRUE(memory.ok());
    for (uint32_t gpuaddr : {unmanaged.gpuaddr(), memory.gpuaddr()}) {
        SampledImage image = sample(rgbRecord(kRgbFormats[0], 32, 8, 128, gpuaddr));
        EXPECT_FALSE(image.faulted);
    }
    EXPECT_TRUE(takeViolations({sim::Rule::GpuReadWithoutLock}).empty());
}

// An image's read lock against a writer of another process: the writer
// waits for UnlockImage's unlock, or for the GPU to retire the timestamp
// the lock was handed to.
TEST_F(SampleLockTest, AReadLockKeepsAForeignWriterOutUntilUnlockOrItsTimestampRetires) {
    ASSERT_EQ(genlock_lock_buffer(handle(), GENLOCK_READ_LOCK, 0), 0);
    // Compared as a difference, since only the one timeout caused here matters.
    long timeouts = sim::genlockTimeouts();
    EXPECT_FALSE(sim::foreignWriteLock(handle(), 20));
    EXPECT_EQ(sim::genlockTimeouts(), timeouts + 1);
    {
        BackgroundCall<bool> writer;
        writer.start([&] { return sim::foreignWriteLock(handle(), 5000); });
        // The unlock may come only once the writer is really waiting. Otherwise a slow thread
        // could find the lock free already, and the test would pass without any waiting.
        ASSERT_TRUE(sim::waitForGenlockWaiters(handle(), 1, 5s));
        EXPECT_FALSE(writer.returned());
        EXPECT_EQ(genlock_unlock_buffer(handle()), 0);
        EXPECT_EQ(writer.waitForResult(), std::optional<bool>(true));
    }
    EXPECT_TRUE(sim::genlockState(handle()).foreignWriteLocked);
    sim::foreignWriteUnlock(handle());

    // Handed to a timestamp event: still the process's lock until the GPU
    // retires the sample, which reads under it.
    sim::gpu::holdJobs(true);  // until the writer waits, however late its thread comes
    ASSERT_EQ(genlock_lock_buffer(handle(), GENLOCK_READ_LOCK, 0), 0);
    SampledImage image;
    uint32_t read = submit(&image);
    // From here on the event owns the read lock: the test does not unlock it, and retiring the
    // timestamp does.
    ASSERT_EQ(gsl_add_timestamp_event(sim::gpu::kTimestampId, read, handle()->lockHandle), 0);
    BackgroundCall<bool> writer;
    writer.start([&] { return sim::foreignWriteLock(handle(), 5000); });
    ASSERT_TRUE(sim::waitForGenlockWaiters(handle(), 1, 5s));
    EXPECT_FALSE(writer.returned()) << "kept out while the event holds the read lock";
    EXPECT_EQ(sim::genlockState(handle()).processReaders, 1);
    sim::gpu::holdJobs(false);
    ASSERT_TRUE(settle(read));
    EXPECT_EQ(writer.waitForResult(), std::optional<bool>(true)) << "let in by the event, with no unlock";
    EXPECT_TRUE(image.done);
    EXPECT_FALSE(image.faulted);
    EXPECT_TRUE(takeViolations({sim::Rule::GpuReadWithoutLock}).empty());
    EXPECT_EQ(sim::genlockState(handle()).processReaders, 0);
    sim::foreignWriteUnlock(handle());
}

TEST_F(SampleLockTest, AForeignWriterMakesTheProcesssReadLockWaitAndTimeOut) {
    ASSERT_TRUE(sim::foreignWriteLock(handle(), 0));
    errno = 0;
    EXPECT_EQ(genlock_lock_buffer(handle(), GENLOCK_READ_LOCK, 30), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // An attempt that timed out must not leave a reader behind, or later writers would wait for a
    // lock that nobody returns.
    EXPECT_EQ(sim::genlockState(handle()).processReaders, 0);

    BackgroundCall<int> reader;
    reader.start([&] { return genlock_lock_buffer(handle(), GENLOCK_READ_LOCK, 5000); });
    ASSERT_TRUE(sim::waitForGenlockWaiters(handle(), 1, 5s));
    EXPECT_FALSE(reader.returned());
    sim::foreignWriteUnlock(handle());
    EXPECT_EQ(reader.waitForResult(), std::optional<int>(0));
    EXPECT_EQ(sim::genlockState(handle()).processReaders, 1);
    // The lock was taken on the background thread and is returned on this one, which works because
    // it belongs to the process and not to a thread.
    EXPECT_EQ(genlock_unlock_buffer(handle()), 0);
}

}  // namespace
