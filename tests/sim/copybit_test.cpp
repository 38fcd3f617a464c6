// Simulated copybit: module availability, device open and close, blits of
// the region's rectangles clipped to both images, RGB copies and RGB to
// YUV 4:2:0 conversion, refusals and faults; the rectangles' fit noted in the
// blit log, image bases, and the threads a device's calls come from.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ashmem.h"
#include "platform/genlock.h"
#include "platform/gsl.h"
#include "platform/hal.h"
#include "support/platform_test.h"

namespace {

using BufferPtr = std::unique_ptr<ANativeWindowBuffer, decltype(&sim::releaseBuffer)>;

// The deleter travels with the pointer, so a buffer goes back to the platform on every way out of
// a test, failed assertions included. A refused allocation gives a null BufferPtr, for which the
// deleter is not run; callers check for null before they touch the buffer.
BufferPtr allocate(int format, int width, int height) {
    sim::BufferSpec wanted;
    wanted.format = format;
    wanted.width = width;
    wanted.height = height;
    return BufferPtr(sim::allocateBuffer(wanted), &sim::releaseBuffer);
}

// What a blit reads or writes: a format and a size.
struct Shape {
    int format;
    int width;
    int height;
};

// The source and the destination of a blit, allocated in one step; either
// is null when refused.
struct BlitPair {
    // Members are destroyed in reverse order, so the destination is released before the source.
    BufferPtr src;
    BufferPtr dst;
};

// Braces evaluate their initializers from left to right: the source is allocated first. Both
// allocations are tried even when the first is refused, so a caller has to check the two pointers.
BlitPair allocatePair(Shape from, Shape to) {
    return {allocate(from.format, from.width, from.height), allocate(to.format, to.width, to.height)};
}

// Rounds up to the next multiple of 32 and returns the difference: 34 rounds to 64 and gives 30,
// 20 gives 12, and 32 or 0 gives 0.
uint32_t paddingTo32(uint32_t value) { return ((value + 31) & ~31u) - value; }

// Describes a whole buffer as a blit image, borrowing its handle: the buffer must outlive the
// image. Both paddings go to 32 whatever the format, yet the conversion test expects
// NV12_ENCODEABLE luma rows 48 bytes apart at width 34, where width plus padding is 64. Tests that
// need an odd base, handle or padding change the returned copy.
CopybitImage imageOf(const ANativeWindowBuffer* buffer) {
    CopybitImage image{};
    image.w = static_cast<uint32_t>(buffer->width);
    image.h = static_cast<uint32_t>(buffer->height);
    image.format = buffer->format;
    image.base = buffer->handle->base;
    image.handle = buffer->handle;
    image.horizontalPadding = paddingTo32(image.w);
    image.verticalPadding = paddingTo32(image.h);
    return image;
}

// A region that yields a list of rectangles.
struct ListRegion {
    // Must stay the first member: the device passes a CopybitRegion pointer to the callback, which
    // casts it back to the enclosing ListRegion.
    CopybitRegion region;
    const CopybitRect* rects;
    size_t count;
    // Position of the next rectangle to hand out. It moves forward and is not reset, so a list
    // that was walked to its end yields nothing to a second blit.
    size_t index;
};

// Returns 1 with the next rectangle stored, or 0 at the end with `rect` left as it was. The bounds
// test comes before the access, so a null `rects` with a count of 0 is never read.
int nextOfList(CopybitRegion* region, CopybitRect* rect) {
    auto* list = reinterpret_cast<ListRegion*>(region);
    if (list->index >= list->count) return 0;
    *rect = list->rects[list->index++];
    return 1;
}

// The stride counts pixels and the factor 4 turns them into bytes, so this fits the 32-bit formats
// and not the YUV ones. With a stride of 32, pixel (3, 3) lies at (3 x 32 + 3) x 4 = 396. Nothing
// is checked against the buffer's size; coordinates must be inside it and not negative.
uint8_t* pixel(const ANativeWindowBuffer* buffer, int x, int y) {
    return sim::bufferMemory(buffer) +
           (static_cast<size_t>(y) * static_cast<size_t>(buffer->stride) + static_cast<size_t>(x)) * 4;
}

// Distinct bytes per pixel and channel.
void fillPattern(const ANativeWindowBuffer* buffer) {
    // Stops at the width, not the stride, so the padding at the end of each row keeps what it
    // held.
    for (int y = 0; y < buffer->height; ++y)
        for (int x = 0; x < buffer->width; ++x) {
            uint8_t* p = pixel(buffer, x, y);
            // Unique to the pixel as long as x and y stay below 16: (15, 15) gives 255, the
            // largest byte. A test that compares this channel alone can therefore tell a copy from
            // the wrong place.
            p[0] = static_cast<uint8_t>(x * 16 + y);
            p[1] = static_cast<uint8_t>(y * 8 + 1);
            p[2] = static_cast<uint8_t>(0x40 + x);
            p[3] = static_cast<uint8_t>(0xf0 + y);
        }
}

// Stores the values in byte order, red first, without looking at the buffer's format. That makes r
// red in an RGBA buffer; in a BGRA buffer the same call would set blue.
void fillSolid(const ANativeWindowBuffer* buffer, uint8_t r, uint8_t g, uint8_t b) {
    for (int y = 0; y < buffer->height; ++y)
        for (int x = 0; x < buffer->width; ++x) {
            uint8_t* p = pixel(buffer, x, y);
            p[0] = r;
            p[1] = g;
            p[2] = b;
            p[3] = 0xff;
        }
}

// Matches a part of a line, so tests depend on the telling words of a report and not on its full
// text. An empty list gives false, which makes a missing report fail the expectation.
bool hasViolationContaining(const std::vector<std::string>& found, const std::string& text) {
    for (const auto& line : found)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Builds a fresh region on the stack for each call, with its index at 0, so the same vector can be
// blitted again. The region points into `rects`, and both need to live only until blit() returns.
// It takes the device as an argument because several tests blit on devices other than the
// fixture's.
int blitOn(CopybitDevice* device, const CopybitImage& dst, const CopybitImage& src,
           const std::vector<CopybitRect>& rects) {
    ListRegion region{{&nextOfList, {}, 0}, rects.data(), rects.size(), 0};
    return device->blit(device, &dst, &src, &region.region);
}

// A region that holds the blit it was handed inside its first next() until
// the test lets it go. The region record stays as plain as the device's own,
// and reaches the gate through a pointer.
class HeldRegion {
public:
    HeldRegion() = default;
    // A copy's record would still point at the original object, so next() would wait on the wrong
    // gate.
    HeldRegion(const HeldRegion&) = delete;
    HeldRegion& operator=(const HeldRegion&) = delete;

    // The device calls back through this pointer during the blit, so the object must outlive the
    // blit; tests join the blitting thread before it goes out of scope.
    CopybitRegion* region() { return &record_.region; }
    // Returns false if no blit has asked for a rectangle within 5 seconds. The flag is tested
    // before waiting, so a blit that got inside earlier is not missed.
    bool waitUntilInside() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return inside_; });
    }
    // The flag stays set, so a release that comes before the blit reaches its wait is not lost.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    // The region comes first so that its address is also the record's address. Casting straight to
    // HeldRegion would not do, since that class holds a mutex and a condition variable beside the
    // record.
    struct Record {
        CopybitRegion region;
        HeldRegion* self;
    };

    // Runs on the blitting thread. The first call announces itself, blocks until released and
    // yields one pixel; the second finds `given_` set and ends the region.
    static int next(CopybitRegion* base, CopybitRect* rect) {
        HeldRegion* self = reinterpret_cast<Record*>(base)->self;
        std::unique_lock lock(self->mutex_);
        if (self->given_) return 0;
        // Set and announced before the wait; otherwise the test's thread would sit in
        // waitUntilInside() until its time ran out.
        self->inside_ = true;
        self->changed_.notify_all();
        // Waiting gives up the mutex, which lets waitUntilInside() and release() take it. The
        // result is ignored on purpose of the limit: after 10 seconds the blit goes on even if
        // nobody released it, so a join does not hang for good.
        self->changed_.wait_for(lock, std::chrono::seconds(10), [&] { return self->released_; });
        self->given_ = true;
        *rect = CopybitRect{0, 0, 1, 1};
        return 1;
    }

    // Stores `this` while the members below are not yet constructed. That is fine because the
    // pointer is kept here and followed only once a blit calls next().
    Record record_{{&HeldRegion::next, {}, 0}, this};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool inside_ = false;
    bool released_ = false;
    bool given_ = false;
};

class CopybitTest : public PlatformTest {
protected:
    // The platform's own set-up runs first, since opening the device needs it. A failed assertion
    // here skips the test body, but TearDown() still runs, with `device_` null.
    void SetUp() override {
        PlatformTest::SetUp();
        device_ = open();
        ASSERT_NE(device_, nullptr);
    }
    // Closes the device before the platform is torn down. A null pointer means that the open
    // failed or that the test closed the device itself.
    void TearDown() override {
        if (device_ != nullptr) {
            EXPECT_EQ(device_->common.close(&device_->common), 0);
        }
        PlatformTest::TearDown();
    }

    static const hw_module_t* module() {
        const hw_module_t* found = nullptr;
        return hw_get_module("copybit", &found) == 0 ? found : nullptr;
    }

    // Opens a new device on every call, which the caller has to close. The cast from hw_device_t
    // relies on `common` being the first member of CopybitDevice. Null stands for a missing module
    // as well as for a refused open.
    static CopybitDevice* open() {
        const hw_module_t* copybit = module();
        if (copybit == nullptr) return nullptr;
        hw_device_t* device = nullptr;
        if (copybit->methods->open(copybit, "copybit0", &device) < 0) return nullptr;
        return reinterpret_cast<CopybitDevice*>(device);
    }

    int blit(const CopybitImage& dst, const CopybitImage& src, const std::vector<CopybitRect>& rects) {
        return blitOn(device_, dst, src, rects);
    }

    // The device opened by SetUp() on the test's thread. A test that closes it must set this to
    // null, or TearDown() would close it a second time.
    CopybitDevice* device_ = nullptr;
};

TEST_F(CopybitTest, OpenDeviceIsCountedUntilClosed) {
    // The one device counted here is the fixture's, opened in SetUp().
    EXPECT_EQ(sim::live(sim::Resource::CopybitDevice), 1);
    EXPECT_EQ(device_->common.tag, 0x48574454u);  // 'HWDT'
    EXPECT_EQ(device_->common.module, module());
    EXPECT_NE(device_->common.close, nullptr);
    EXPECT_NE(device_->blit, nullptr);

    CopybitDevice* second = open();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, device_);
    EXPECT_EQ(sim::live(sim::Resource::CopybitDevice), 2);
    EXPECT_EQ(second->common.close(&second->common), 0);
    EXPECT_EQ(sim::live(sim::Resource::CopybitDevice), 1);
    // Calls through a device that is already closed, so its record must still be readable then.
    // The second close is refused and reported, and the report is taken out on the next line.
    EXPECT_EQ(second->common.close(&second->common), -EINVAL);  // twice
    EXPECT_TRUE(hasViolationContaining(takeViolations({sim::Rule::CopybitDeviceClosed}), "closed"));
}

TEST_F(CopybitTest, OpenFailsAsTheModuleIsSetOrTheFaultSays) {
    // The module is looked up before the availability changes, so the cases below fail in open()
    // and not in the lookup.
    const hw_module_t* copybit = module();
    ASSERT_NE(copybit, nullptr);
    struct Case {
        const char* what;
        const char* id;
        bool openFails;
        bool fault;
        int result;
        bool violation;
    };
    const Case cases[] = {
        {"device that fails to open", "copybit0", true, false, -ENODEV, false},
        {"injected fault", "copybit0", false, true, -EIO, false},
        {"unknown device", "copybit1", false, false, -EINVAL, true},
    };
    for (const auto& c : cases) {
        // Set anew for each case: without the return to Present, the first case's OpenFails would
        // still hold when the fault and the unknown name are tried, and a result could have two
        // causes.
        sim::setCopybitAvailability(c.openFails ? sim::CopybitAvailability::OpenFails
                                                : sim::CopybitAvailability::Present);
        if (c.fault) sim::failCall(sim::svc::CopybitOpen);
        // Any non-null address serves as the seed, and it is never followed. Starting from null
        // would hide an open() that fails without writing its result.
        hw_device_t* device = reinterpret_cast<hw_device_t*>(&device_);  // must be overwritten
        EXPECT_EQ(copybit->methods->open(copybit, c.id, &device), c.result) << c.what;
        EXPECT_EQ(device, nullptr) << c.what;
        // An unknown name is a caller's mistake and leaves one violation; a device that fails to
        // open or an injected fault is an ordinary failure and leaves none.
        EXPECT_EQ(takeViolations({sim::Rule::CopybitOpenUnknownDevice}).size(), c.violation ? 1u : 0u) << c.what;
        // The fixture's device is still the one live device: a failed open must not be counted.
        EXPECT_EQ(sim::live(sim::Resource::CopybitDevice), 1) << c.what;
    }
}

TEST_F(CopybitTest, RgbaBlitCopiesTheRectangleClippedToBothImages) {
    // The sizes cross on purpose of the clipping: the destination is narrower and the source is
    // lower. The common extent is 6 x 6, with the right edge set by the destination and the bottom
    // edge by the source, so clipping to one image alone would fail.
    auto [src, dst] = allocatePair({hal::PIXEL_FORMAT_RGBA_8888, 8, 6}, {hal::PIXEL_FORMAT_RGBA_8888, 6, 8});
    ASSERT_TRUE(src && dst);
    fillPattern(src.get());
    struct Case {
        CopybitRect rect;
        // Right and bottom are exclusive. Cases that copy nothing use four zeros, which makes the
        // expected byte count 0 and matches no pixel.
        int x0, y0, x1, y1;  // what must be copied; the rest stays
    };
    // The last case spans INT_MIN to INT_MAX, a width that does not fit an int, so edges have to
    // be clipped before they are subtracted.
    const Case cases[] = {
        {{1, 1, 4, 3}, 1, 1, 4, 3},   {{5, 4, 20, 20}, 5, 4, 6, 6},  // past both images' right and bottom
        {{-3, -2, 2, 2}, 0, 0, 2, 2},                                // before their left and top
        {{2, 2, 2, 5}, 0, 0, 0, 0},                                  // empty
        {{5, 4, 2, 1}, 0, 0, 0, 0},                                  // inverted
        {{0, 0, 8, 6}, 0, 0, 6, 6},   {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 0, 0, 6, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rect " << c.rect.l << "," << c.rect.t << "," << c.rect.r << ","
                                        << c.rect.b);
        // 0xee occurs nowhere in the source pattern: at 8 x 6 its channels reach at most 117, 41
        // and 0x47, and the fourth runs from 0xf0 to 0xf5. A wrongly written byte therefore always
        // shows.
        std::memset(sim::bufferMemory(dst.get()), 0xee, sim::bufferBytes(dst.get()));
        // Emptied for each case so that entry 0 is this case's blit.
        sim::clearBlitLog();
        ASSERT_EQ(blit(imageOf(dst.get()), imageOf(src.get()), {c.rect}), 0);
        ASSERT_EQ(sim::blitLog().size(), 1u);
        // For the rectangle 5,4 to 20,20 the clipped part is 5,4 to 6,6: 1 x 2 pixels of 4 bytes,
        // 8 bytes in all.
        EXPECT_EQ(sim::blitLog()[0].bytesWritten, static_cast<size_t>((c.x1 - c.x0) * (c.y1 - c.y0) * 4));
        int mismatches = 0;
        for (int y = 0; y < 8; ++y) {
            // Goes to the stride and not the width, so a write into the row padding counts as a
            // mismatch too.
            for (int x = 0; x < dst->stride; ++x) {
                bool copied = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                const uint8_t* out = pixel(dst.get(), x, y);
                for (int channel = 0; channel < 4; ++channel) {
                    // The source is read only for copied pixels; rows 6 and 7 and the padding
                    // columns of the destination need not exist in it.
                    uint8_t expected = copied ? pixel(src.get(), x, y)[channel] : 0xee;
                    if (out[channel] != expected) ++mismatches;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(CopybitTest, EveryRectangleOfTheRegionIsCopiedAndLogged) {
    auto [src, dst] = allocatePair({hal::PIXEL_FORMAT_RGBX_8888, 16, 16}, {hal::PIXEL_FORMAT_RGBA_8888, 16, 16});
    ASSERT_TRUE(src && dst);
    fillPattern(src.get());
    std::memset(sim::bufferMemory(dst.get()), 0, sim::bufferBytes(dst.get()));
    // Two full-width bands, an empty rectangle and a column that joins the bands, none of them
    // overlapping, so the byte count is a plain sum.
    const std::vector<CopybitRect> rects = {{0, 0, 16, 2}, {0, 14, 16, 16}, {3, 3, 3, 9}, {10, 2, 12, 14}};
    ASSERT_EQ(blit(imageOf(dst.get()), imageOf(src.get()), rects), 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // The column needs no test of y: it spans rows 2 to 13, and the rows outside that
            // range are covered by the bands.
            bool copied = y < 2 || y >= 14 || (x >= 10 && x < 12);
            EXPECT_EQ(pixel(dst.get(), x, y)[0], copied ? pixel(src.get(), x, y)[0] : 0) << x << "," << y;
        }
    auto log = sim::blitLog();
    ASSERT_EQ(log.size(), 1u);
    // The log keeps the rectangles as the region gave them, the empty one included, in the same
    // order.
    ASSERT_EQ(log[0].rects.size(), rects.size());
    for (size_t i = 0; i < rects.size(); ++i) {
        EXPECT_EQ(log[0].rects[i].l, rects[i].l);
        EXPECT_EQ(log[0].rects[i].t, rects[i].t);
        EXPECT_EQ(log[0].rects[i].r, rects[i].r);
        EXPECT_EQ(log[0].rects[i].b, rects[i].b);
    }
    EXPECT_EQ(log[0].dst.format, hal::PIXEL_FORMAT_RGBA_8888);
    EXPECT_EQ(log[0].src.format, hal::PIXEL_FORMAT_RGBX_8888);
    EXPECT_EQ(log[0].result, 0);
    // The areas are 32, 32, 0 and 24 pixels: 88 pixels, or 352 bytes.
    EXPECT_EQ(log[0].bytesWritten, (16u * 2 + 16u * 2 + 2u * 12) * 4) << "rows, rows, nothing, a column";
    sim::clearBlitLog();
    EXPECT_TRUE(sim::blitLog().empty());
}

TEST_F(CopybitTest, BgraAndRgbaSwapRedAndBlue) {
    BufferPtr rgba = allocate(hal::PIXEL_FORMAT_RGBA_8888, 4, 4);
    BufferPtr bgra = allocate(hal::PIXEL_FORMAT_BGRA_8888, 4, 4);
    ASSERT_NE(rgba, nullptr);
    ASSERT_NE(bgra, nullptr);
    fillSolid(rgba.get(), 10, 20, 30);
    ASSERT_EQ(blit(imageOf(bgra.get()), imageOf(rgba.get()), {{0, 0, 4, 4}}), 0);
    // The last pixel of the rectangle. Colour is kept and byte order is not: stored as 10, 20, 30
    // in RGBA, it reads 30, 20, 10 in BGRA, with alpha still in the fourth byte.
    const uint8_t* p = pixel(bgra.get(), 3, 3);
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{30, 20, 10, 0xff}));
}

TEST_F(CopybitTest, RgbaConvertsIntoEachSemiPlanarLayout) {
    struct Case {
        int format;
        // Bytes from one luma row to the next; what lies past the 34 samples is padding that must
        // stay untouched.
        size_t lumaPitch;
        // Byte offset of the first chroma pair from the start of the memory. In the two 420_SP
        // cases it is 64 x 18 = 1152, directly after the luma rows; the other two layouts leave a
        // gap.
        size_t chromaOffset;
        size_t chromaPitch;
        // True when Cr is the first byte of a pair, false when Cb is.
        bool crFirst;
    };
    const Case cases[] = {
        {hal::PIXEL_FORMAT_NV12_ENCODEABLE, 48, 2048, 48, false},  // chroma at ALIGN(48 x 18, 2048)
        {hal::PIXEL_FORMAT_YCbCr_420_SP, 64, 1152, 64, false},
        {hal::PIXEL_FORMAT_YCrCb_420_SP, 64, 1152, 64, true},
        {hal::PIXEL_FORMAT_GPU_NV12, 64, 4096, 64, false},
    };
    // 34 x 18 is a multiple of neither 16 nor 32, so the pitches differ from the width and a
    // device that ignored them would put rows in the wrong place.
    BufferPtr src = allocate(hal::PIXEL_FORMAT_RGBA_8888, 34, 18);
    ASSERT_NE(src, nullptr);
    // These are full-range values: 0.299 x 255 is about 76, 128 - 0.169 x 255 is about 85, and 128
    // + 0.5 x 255 is held at 255.
    fillSolid(src.get(), 255, 0, 0);  // red: Y 76, Cb 85, Cr 255
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.format);
        BufferPtr dst = allocate(c.format, 34, 18);
        ASSERT_NE(dst, nullptr);
        uint8_t* memory = sim::bufferMemory(dst.get());
        // 0x11 is 17, which is none of the expected samples 76, 85 and 255, so bytes left alone
        // can be told from written ones.
        std::memset(memory, 0x11, sim::bufferBytes(dst.get()));
        sim::clearBlitLog();
        ASSERT_EQ(blit(imageOf(dst.get()), imageOf(src.get()), {{0, 0, 34, 18}}), 0);
        ASSERT_EQ(sim::blitLog().size(), 1u);
        // 612 luma bytes and 153 pairs of 2 bytes make 918; padding and the gap before the chroma
        // are not counted.
        EXPECT_EQ(sim::blitLog()[0].bytesWritten, 34u * 18 + 17u * 9 * 2) << "every luma sample, every chroma pair";
        int wrong = 0;
        for (size_t y = 0; y < 18; ++y)
            for (size_t x = 0; x < c.lumaPitch; ++x) wrong += memory[y * c.lumaPitch + x] != (x < 34 ? 76 : 0x11);
        // Chroma has half the size in both directions, 9 rows of 17 pairs, and its rows are
        // stepped by the chroma pitch in bytes.
        for (size_t y = 0; y < 9; ++y)
            for (size_t pair = 0; pair < 17; ++pair) {
                const uint8_t* p = memory + c.chromaOffset + y * c.chromaPitch + 2 * pair;
                wrong += p[0] != (c.crFirst ? 255 : 85);
                wrong += p[1] != (c.crFirst ? 85 : 255);
            }
        EXPECT_EQ(memory[c.chromaOffset + 9 * c.chromaPitch], 0x11);  // past the last chroma row
        EXPECT_EQ(wrong, 0);
    }
}

// The model of a conversion is what the device writes, with no call of it.
TEST_F(CopybitTest, TheReferenceWritesWhatTheDeviceWritesWithoutACall) {
    // Both sides are odd, so the 2 x 2 chroma blocks of the last column and row reach past the
    // image. The model has to treat those edges exactly as the device does.
    auto [src, dst] = allocatePair({hal::PIXEL_FORMAT_RGBA_8888, 37, 19}, {hal::PIXEL_FORMAT_NV12_ENCODEABLE, 37, 19});
    ASSERT_TRUE(src && dst);
    uint8_t* pixels = sim::bufferMemory(src.get());
    // Fills the padding as well. i * 7 alone would repeat every 256 bytes; the slow i / 13 term
    // breaks that period.
    for (size_t i = 0; i < sim::bufferBytes(src.get()); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + i / 13);
    // Bytes the blit leaves alone stay 0, so the comparison below also demands zeros from the
    // model in its padding and gaps.
    std::memset(sim::bufferMemory(dst.get()), 0, sim::bufferBytes(dst.get()));
    const CopybitImage dstImage = imageOf(dst.get());
    const CopybitImage srcImage = imageOf(src.get());
    ASSERT_EQ(blit(dstImage, srcImage, {{0, 0, 37, 19}}), 0);
    // Both counts are taken after the real blit, so any later rise would come from the model.
    const unsigned blits = sim::callCount(sim::svc::CopybitBlit);
    const size_t logged = sim::blitLog().size();

    // With every blit set to fail, the model can succeed only by computing the result on its own.
    sim::failAlways(sim::svc::CopybitBlit);  // the model is no call of the device
    const std::vector<uint8_t> source(pixels, pixels + sim::bufferBytes(src.get()));
    std::vector<uint8_t> model;
    ASSERT_TRUE(sim::copybitReference(dstImage, model, srcImage, source));
    // Has to hold before the comparison, which reads as many bytes from the destination as the
    // model has.
    ASSERT_LE(model.size(), sim::bufferBytes(dst.get()));
    EXPECT_TRUE(std::equal(model.begin(), model.end(), sim::bufferMemory(dst.get())));
    EXPECT_EQ(sim::callCount(sim::svc::CopybitBlit), blits);
    EXPECT_EQ(sim::blitLog().size(), logged);

    std::vector<uint8_t> refused;
    // Refusal is a plain false. First the roles are swapped, with the finished model as a YUV
    // source; then the formats are right but the source holds half of its bytes.
    EXPECT_FALSE(sim::copybitReference(srcImage, refused, dstImage, model)) << "YUV into RGBA";
    EXPECT_FALSE(sim::copybitReference(dstImage, refused, srcImage, std::vector<uint8_t>(source.size() / 2)))
        << "a source too short";
}

TEST_F(CopybitTest, ChromaComesFromTheMeanOfItsBlock) {
    auto [src, dst] = allocatePair({hal::PIXEL_FORMAT_RGBA_8888, 2, 2}, {hal::PIXEL_FORMAT_NV12_ENCODEABLE, 2, 2});
    ASSERT_TRUE(src && dst);
    fillSolid(src.get(), 255, 0, 0);
    // Turns (1, 0) and (0, 1) blue and leaves (0, 0) and (1, 1) red: a checkerboard in which no
    // single pixel has the block's mean colour.
    for (auto [x, y] : {std::pair{1, 0}, std::pair{0, 1}}) {
        uint8_t* p = pixel(src.get(), x, y);
        p[0] = 0;
        p[2] = 255;  // blue
    }
    ASSERT_EQ(blit(imageOf(dst.get()), imageOf(src.get()), {{0, 0, 2, 2}}), 0);
    const uint8_t* memory = sim::bufferMemory(dst.get());
    // Luma keeps full resolution: red gives 76 and blue 29. Rows of this layout are 16 bytes apart
    // at width 2, so the second row starts at index 16.
    EXPECT_EQ((std::vector<int>{memory[0], memory[1], memory[16], memory[17]}), (std::vector<int>{76, 29, 29, 76}));
    // Mean (128, 0, 128): Cb 170, Cr 182; the top-left pixel alone would give 85, 255.
    EXPECT_EQ(memory[2048], 170);
    EXPECT_EQ(memory[2049], 182);
}

TEST_F(CopybitTest, SameFormatYuvCopyMovesTheRectanglesLumaAndChroma) {
    auto [src, dst] =
        allocatePair({hal::PIXEL_FORMAT_NV12_ENCODEABLE, 16, 8}, {hal::PIXEL_FORMAT_NV12_ENCODEABLE, 16, 8});
    ASSERT_TRUE(src && dst);
    size_t bytes = sim::bufferBytes(src.get());
    uint8_t* from = sim::bufferMemory(src.get());
    uint8_t* to = sim::bufferMemory(dst.get());
    // Values run from 1 to 251 and are never 0, so a copied byte differs from the cleared
    // destination. The period of 251 does not line up with the 16-byte rows, so a copy from the
    // wrong row shows.
    for (size_t i = 0; i < bytes; ++i) from[i] = static_cast<uint8_t>(1 + i % 251);
    std::memset(to, 0, bytes);
    ASSERT_EQ(blit(imageOf(dst.get()), imageOf(src.get()), {{2, 2, 6, 4}}), 0);
    // Tells for a byte offset whether the rectangle 2,2 to 6,4 covers it. Luma takes 16 x 8 = 128
    // bytes and chroma starts at 2048; offsets between them come out as rows 8 and up, and so
    // count as not copied.
    auto copied = [](size_t offset) {
        if (offset < 2048) {
            size_t x = offset % 16, y = offset / 16;
            return x >= 2 && x < 6 && y >= 2 && y < 4;
        }
        // Chroma rows are as long in bytes as luma rows, since a pair spans two pixels. Columns 2
        // to 5 therefore stay as they are, while rows 2 and 3 halve to row 1.
        size_t x = (offset - 2048) % 16, y = (offset - 2048) / 16;
        return y == 1 && x >= 2 && x < 6;  // pairs 1 and 2 of chroma row 1
    };
    int wrong = 0;
    for (size_t i = 0; i < bytes; ++i) wrong += to[i] != (copied(i) ? from[i] : 0);
    EXPECT_EQ(wrong, 0);
}

TEST_F(CopybitTest, PairsTheDeviceCannotConvertAreRefusedUntouched) {
    struct Case {
        int dstFormat;
        int srcFormat;
    };
    // The tiled pair shows that equal formats are not enough for a copy, although two
    // NV12_ENCODEABLE images do copy. The third case is the reverse of a conversion the device
    // does perform.
    const Case cases[] = {
        {hal::PIXEL_FORMAT_NV12_ENCODEABLE, hal::PIXEL_FORMAT_RGB_565},
        {hal::PIXEL_FORMAT_RGBA_8888, hal::PIXEL_FORMAT_RGB_565},
        {hal::PIXEL_FORMAT_RGBA_8888, hal::PIXEL_FORMAT_NV12_ENCODEABLE},
        {hal::PIXEL_FORMAT_YV12, hal::PIXEL_FORMAT_RGBA_8888},
        {hal::PIXEL_FORMAT_GPU_NV12_TILED, hal::PIXEL_FORMAT_GPU_NV12_TILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.srcFormat << " into 0x" << c.dstFormat);
        auto [src, dst] = allocatePair({c.srcFormat, 16, 16}, {c.dstFormat, 16, 16});
        // The allocator must grant each of these formats, so that the refusal below is the blit's
        // own.
        ASSERT_TRUE(src && dst);
        std::memset(sim::bufferMemory(src.get()), 0x33, sim::bufferBytes(src.get()));
        std::memset(sim::bufferMemory(dst.get()), 0x44, sim::bufferBytes(dst.get()));
        EXPECT_EQ(blit(imageOf(dst.get()), imageOf(src.get()), {{0, 0, 16, 16}}), -EINVAL);
        EXPECT_EQ(sim::bufferMemory(dst.get())[0], 0x44);
        // An unsupported pair is an ordinary result that the caller has to handle, not a misuse,
        // so nothing is reported.
        EXPECT_TRUE(sim::violations().empty());
    }
}

TEST_F(CopybitTest, InjectedFaultCopiesNothingAndIsLogged) {
    auto [src, dst] = allocatePair({hal::PIXEL_FORMAT_RGBA_8888, 8, 8}, {hal::PIXEL_FORMAT_RGBA_8888, 8, 8});
    ASSERT_TRUE(src && dst);
    fillSolid(src.get(), 1, 2, 3);
    fillSolid(dst.get(), 9, 9, 9);
    // Affects one call: the next blit fails and the same blit after it succeeds.
    sim::failCall(sim::svc::CopybitBlit);
    EXPECT_EQ(blit(imageOf(dst.get()), imageOf(src.get()), {{0, 0, 8, 8}}), -EIO);
    EXPECT_EQ(pixel(dst.get(), 0, 0)[0], 9);
    EXPECT_EQ(blit(imageOf(dst.get()), imageOf(src.get()), {{0, 0, 8, 8}}), 0);
    EXPECT_EQ(pixel(dst.get(), 0, 0)[0], 1);
    auto log = sim::blitLog();
    ASSERT_EQ(log.size(), 2u);
    // A failed blit is logged like any other, with its result and its rectangles, but with 0 bytes
    // written.
    EXPECT_EQ(log[0].result, -EIO);
    EXPECT_EQ(log[0].rects.size(), 1u);
    EXPECT_EQ(log[0].bytesWritten, 0u);
    EXPECT_EQ(log[1].result, 0);
    EXPECT_EQ(log[1].bytesWritten, 8u * 8 * 4);
}

TEST_F(CopybitTest, PixelsAreReachedThroughTheHandleNotTheBase) {
    auto [src, dst] = allocatePair({hal::PIXEL_FORMAT_RGBA_8888, 8, 8}, {hal::PIXEL_FORMAT_RGBA_8888, 8, 8});
    ASSERT_TRUE(src && dst);
    fillSolid(src.get(), 7, 7, 7);
    CopybitImage from = imageOf(src.get());
    CopybitImage to = imageOf(dst.get());
    // A null base means that the caller has no mapping of its own. The blit still succeeds, as
    // both handles are set.
    from.base = nullptr;
    to.base = nullptr;
    EXPECT_EQ(blit(to, from, {{0, 0, 8, 8}}), 0);
    EXPECT_EQ(pixel(dst.get(), 7, 7)[2], 7);

    // `to` still has its handle, so the refusal and the report can only concern the source.
    from.handle = nullptr;
    EXPECT_EQ(blit(to, from, {{0, 0, 8, 8}}), -EINVAL);
    EXPECT_TRUE(
        hasViolationContaining(takeViolations({sim::Rule::CopybitImageNoHandle}), "source image has no handle"));
}

TEST_F(CopybitTest, AnImageLargerThanItsMemoryIsReported) {
    auto [src, dst] = allocatePair({hal::PIXEL_FORMAT_RGBA_8888, 16, 16}, {hal::PIXEL_FORMAT_RGBA_8888, 16, 16});
    ASSERT_TRUE(src && dst);
    CopybitImage to = imageOf(dst.get());
    // Makes a row 16 + 4000 = 4016 pixels, or 16064 bytes, instead of the 32 pixels that imageOf()
    // describes. The rectangle itself fits the buffer, so it is the image's claimed extent that is
    // checked against the memory.
    to.horizontalPadding = 4000;
    EXPECT_EQ(blit(to, imageOf(src.get()), {{0, 0, 16, 16}}), -EINVAL);
    EXPECT_TRUE(hasViolationContaining(takeViolations({sim::Rule::CopybitImageTooLarge}), "destination image"));
}

TEST_F(CopybitTest, MemoryWrappedByTheGrallocModuleIsASource) {
    constexpr int kWidth = 20;
    constexpr int kHeight = 10;
    constexpr size_t kStride = 32 * 4;
    constexpr size_t kBytes = kStride * 32;  // rows and columns padded to 32
    int fd = memfd_create("wrapped-source", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The descriptor starts with no length, and touching a mapped page beyond the end of a file
    // raises SIGBUS, so the size is set before the memory is written.
    ASSERT_EQ(ftruncate(fd, kBytes), 0);
    void* base = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(base, MAP_FAILED);
    auto* bytes = static_cast<uint8_t*>(base);
    // Writes the first channel alone. y * 20 + x ends at 199, so each of the 200 pixels has its
    // own value without wrapping a byte.
    for (size_t y = 0; y < kHeight; ++y)
        for (size_t x = 0; x < kWidth; ++x) bytes[y * kStride + x * 4] = static_cast<uint8_t>(y * kWidth + x);

    const hw_module_t* found = nullptr;
    ASSERT_EQ(hw_get_module("gralloc", &found), 0);
    const auto* gralloc = reinterpret_cast<const GrallocModule*>(found);
    GrallocBufferHandle* handle = nullptr;
    // The arguments pass through a call that takes differing lists by operation, hence the
    // explicit casts: sizes go as uint32_t and the format and usage as int.
    ASSERT_EQ(gralloc->perform(gralloc, GRALLOC_PERFORM_WRAP_MEMORY, fd, static_cast<uint32_t>(kBytes), 0u, base,
                               kWidth, kHeight, static_cast<int>(hal::PIXEL_FORMAT_RGBA_8888), &handle,
                               static_cast<int>(hal::GRALLOC_USAGE_WRAPPED_MEMORY)),
              0);
    ASSERT_NE(handle, nullptr);

    // The paddings 12 and 22 bring 20 x 10 up to 32 x 32 pixels, the layout used to size and fill
    // the memory. Another padding would give the rows a different pitch from the one written
    // above.
    CopybitImage from{kWidth, kHeight, hal::PIXEL_FORMAT_RGBA_8888, base, handle, 12, 22};
    BufferPtr dst = allocate(hal::PIXEL_FORMAT_RGBA_8888, kWidth, kHeight);
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(blit(imageOf(dst.get()), from, {{0, 0, kWidth, kHeight}}), 0);
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) wrong += pixel(dst.get(), x, y)[0] != static_cast<uint8_t>(y * kWidth + x);
    EXPECT_EQ(wrong, 0);
    // Comes after the last blit from the wrapped memory, which needs the descriptor and the base
    // until then.
    munmap(base, kBytes);
    close(fd);
}

TEST_F(CopybitTest, BlittingIntoMemoryTheGpuStillWritesIsReported) {
    auto [src, dst] = allocatePair({hal::PIXEL_FORMAT_RGBA_8888, 16, 16}, {hal::PIXEL_FORMAT_RGBA_8888, 16, 16});
    ASSERT_TRUE(src && dst);
    const GrallocBufferHandle* handle = dst->handle;
    uint32_t gpuaddr = 0;
    // Gives the destination's memory a GPU address, so that the fill below and the blit meet in
    // the same memory.
    ASSERT_EQ(gsl_memory_map_fd_pure(handle->fd, handle->base, handle->size, handle->offset, 3, &gpuaddr), 0);
    // The GPU writes only under the process's write lock.
    ASSERT_EQ(genlock_lock_buffer(dst->handle, GENLOCK_WRITE_LOCK, 1000), 0);
    // Held before the fill is submitted; otherwise the job could finish before the blit and there
    // would be nothing to report.
    sim::gpu::holdJobs(true);  // still writing when the blit comes
    uint32_t timestamp = sim::gpu::submitFill(gpuaddr, 16 * 4, 4, CopybitRect{0, 0, 16, 16}, 1);
    // The blit is carried out and returns 0 all the same; the conflict shows in the violations
    // alone.
    EXPECT_EQ(blit(imageOf(dst.get()), imageOf(src.get()), {{0, 0, 16, 16}}), 0);
    EXPECT_TRUE(hasViolationContaining(takeViolations({sim::Rule::CopybitImageGpuBusy}),
                                       "destination image's memory is still being written"));
    // Jobs must run again before the wait below, which would otherwise use up its 10 seconds and
    // fail.
    sim::gpu::holdJobs(false);

    ASSERT_TRUE(sim::gpu::waitForTimestamp(timestamp, std::chrono::seconds(10)));
    // Follows the wait, so the write lock is held for as long as the GPU may write. The repeated
    // blit then shows that the finished job was the sole cause of the report.
    EXPECT_EQ(genlock_unlock_buffer(dst->handle), 0);
    EXPECT_EQ(blit(imageOf(dst.get()), imageOf(src.get()), {{0, 0, 16, 16}}), 0);
    EXPECT_TRUE(sim::violations().empty());
    // Unmapped last, once the fill that used the address has ended.
    gsl_memory_unmap_addr_pure(gpuaddr);
}

// Never returns 0, so a device that trusted the region to end would loop for good.
int neverDone(CopybitRegion*, CopybitRect* rect) {
    *rect = CopybitRect{0, 0, 1, 1};
    return 1;
}

TEST_F(CopybitTest, MisusedDeviceAndRegionAreReported) {
    BufferPtr buffer = allocate(hal::PIXEL_FORMAT_RGBA_8888, 4, 4);
    ASSERT_NE(buffer, nullptr);
    CopybitImage image = imageOf(buffer.get());

    CopybitRegion endless{&neverDone, {}, 0};
    // The result is not checked: what counts is that the call returns and the region is reported.
    device_->blit(device_, &image, &image, &endless);
    EXPECT_TRUE(hasViolationContaining(takeViolations({sim::Rule::CopybitRegionEndless}), "would not end"));

    // Serves two calls below. With a count of 0 its index does not move, so it stays valid for
    // reuse.
    ListRegion empty{{&nextOfList, {}, 0}, nullptr, 0, 0};
    EXPECT_EQ(device_->blit(device_, nullptr, &image, &empty.region), -EINVAL);
    EXPECT_TRUE(hasViolationContaining(takeViolations({sim::Rule::CopybitBlitNullArgument}), "null destination"));

    EXPECT_EQ(device_->setParameter(device_, 1, 1), -EINVAL);
    EXPECT_EQ(takeViolations({sim::Rule::CopybitSetParameter}).size(), 1u);

    CopybitDevice* closed = open();
    ASSERT_NE(closed, nullptr);
    ASSERT_EQ(closed->common.close(&closed->common), 0);
    // As with a second close, the function pointer is read from a closed device. The image and
    // region are valid, which leaves the closed device as the reason for the refusal.
    EXPECT_EQ(closed->blit(closed, &image, &image, &empty.region), -EINVAL);
    EXPECT_TRUE(hasViolationContaining(takeViolations({sim::Rule::CopybitDeviceClosed}), "was closed"));
}

TEST_F(CopybitTest, RectanglesInvertedOrOutsideAnImageAreNotedNotReported) {
    auto [src, dst] = allocatePair({hal::PIXEL_FORMAT_RGBA_8888, 8, 6}, {hal::PIXEL_FORMAT_RGBA_8888, 6, 8});
    ASSERT_TRUE(src && dst);
    struct Case {
        CopybitRect rect;
        sim::RectFit fit;  // inverted, outside the destination, outside the source
    };
    // The destination spans 6 x 8 and the source 8 x 6. The edges are judged one by one against 0
    // and the image's size, both included, whether or not the rectangle is empty or inverted: 5,4
    // to 2,1 is inverted but lies within both, while the left edge 10 of the tenth row's kind is
    // beyond either width.
    const Case cases[] = {
        {{1, 1, 4, 3}, {false, false, false}},
        {{0, 0, 6, 6}, {false, false, false}},  // both images' common extent, edges included
        {{0, 0, 6, 8}, {false, false, true}},   // the destination whole: below the source's bottom
        {{0, 0, 8, 6}, {false, true, false}},   // the source whole: right of the destination
        {{0, 0, 7, 6}, {false, true, false}},
        {{-1, 0, 2, 2}, {false, true, true}},   // left of both
        {{0, -1, 2, 2}, {false, true, true}},   // above both
        {{2, 2, 2, 5}, {false, false, false}},  // empty, inside
        {{5, 4, 2, 1}, {true, false, false}},   // inverted across
        {{3, 5, 4, 2}, {true, false, false}},   // inverted up
        {{10, 2, 6, 4}, {true, true, true}},    // inverted, its left edge beyond both
        {{6, 0, 6, 6}, {false, false, false}},  // empty on the destination's right edge
    };
    // All cases go into a single blit, so entry i of the log's fits belongs to case i. The blit
    // succeeds although some rectangles are inverted or outside.
    std::vector<CopybitRect> rects;
    for (const auto& c : cases) rects.push_back(c.rect);
    ASSERT_EQ(blit(imageOf(dst.get()), imageOf(src.get()), rects), 0);
    auto log = sim::blitLog();
    ASSERT_EQ(log.size(), 1u);
    ASSERT_EQ(log[0].fits.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const sim::RectFit& fit = log[0].fits[i];
        const CopybitRect& r = cases[i].rect;
        EXPECT_TRUE(fit == cases[i].fit) << "rect " << r.l << "," << r.t << "," << r.r << "," << r.b << ": inverted "
                                         << fit.inverted << " outside destination " << fit.outsideDestination
                                         << " outside source " << fit.outsideSource;
    }
    EXPECT_TRUE(sim::violations().empty());
}

// Maps `length` bytes of `fd` from `offset` for the test; unmapped at the end.
struct CallerMapping {
    // MAP_FAILED and not null marks the absence of a mapping, as mmap() reports failure that way.
    void* address = MAP_FAILED;
    size_t length = 0;
    // A failed mapping is not reported here; the tests compare the address with MAP_FAILED before
    // using it.
    CallerMapping(int fd, size_t bytes, off_t offset) : length(bytes) {
        address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    }
    ~CallerMapping() { unmap(); }
    // Can be called repeatedly. Forgetting the address keeps the destructor from unmapping it
    // again, when the system may already have given it to another mapping.
    void unmap() {
        if (address != MAP_FAILED) munmap(address, length);
        address = MAP_FAILED;
    }
    // Two owners of one address would unmap it twice.
    CallerMapping(const CallerMapping&) = delete;
    CallerMapping& operator=(const CallerMapping&) = delete;
};

TEST_F(CopybitTest, AnImageBaseMustBeALiveMappingOfItsOwnMemory) {
    auto [src, dst] = allocatePair({hal::PIXEL_FORMAT_RGBA_8888, 16, 16}, {hal::PIXEL_FORMAT_RGBA_8888, 16, 16});
    BufferPtr other = allocate(hal::PIXEL_FORMAT_RGBA_8888, 16, 16);
    ASSERT_TRUE(src && dst);
    ASSERT_NE(other, nullptr);
    fillSolid(src.get(), 5, 6, 7);
    const size_t bytes = sim::bufferBytes(src.get());
    CallerMapping whole(src->handle->fd, bytes, 0);
    ASSERT_NE(whole.address, MAP_FAILED);
    CallerMapping gone(src->handle->fd, bytes, 0);
    ASSERT_NE(gone.address, MAP_FAILED);
    // Has to be read before unmap(), which overwrites the field with MAP_FAILED.
    void* stale = gone.address;
    gone.unmap();
    // As long as the buffer, so it is refused for what it is and not for being too short.
    std::vector<uint8_t> heap(bytes);

    struct Case {
        const char* what;
        void* base;
        bool live;
    };
    // Null is accepted because it claims nothing. Any other base must be the place where the
    // handle's memory starts in a mapping that still exists, whoever made it.
    const Case cases[] = {
        {"the platform's own mapping", sim::bufferMemory(src.get()), true},
        {"not mapped", nullptr, true},
        {"a mapping the caller made", whole.address, true},
        {"another buffer's memory", sim::bufferMemory(other.get()), false},
        {"one pixel into its memory", sim::bufferMemory(src.get()) + 4, false},
        {"a mapping that was unmapped", stale, false},
        {"heap memory", heap.data(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so the 7 found below was written by this case's blit.
        std::memset(sim::bufferMemory(dst.get()), 0, sim::bufferBytes(dst.get()));
        CopybitImage from = imageOf(src.get());
        from.base = c.base;
        EXPECT_EQ(blit(imageOf(dst.get()), from, {{0, 0, 16, 16}}), 0);
        EXPECT_EQ(pixel(dst.get(), 15, 15)[2], 7);  // the blit goes by the handle all the same
        auto found = takeViolations({sim::Rule::CopybitImageBase});
        // A fatal assertion, because the failure message below reads found[0].
        ASSERT_EQ(found.size(), c.live ? 0u : 1u);
        if (!c.live) {
            EXPECT_TRUE(hasViolationContaining(found, "source image's base")) << found[0];
        }
    }
    CopybitImage to = imageOf(dst.get());
    // The source's memory is mapped and alive but belongs to another buffer than the destination's
    // handle.
    to.base = sim::bufferMemory(src.get());
    EXPECT_EQ(blit(to, imageOf(src.get()), {{0, 0, 1, 1}}), 0);
    EXPECT_TRUE(hasViolationContaining(takeViolations({sim::Rule::CopybitImageBase}), "destination image's base"));
}

TEST_F(CopybitTest, TheBaseOfMemoryAtAnOffsetHoldsThatOffset) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    constexpr uint32_t kSide = 16;
    // Two pages: the image lies in the second and the first exists to make the offset differ from
    // 0. A whole page is used because mmap() accepts only offsets that are multiples of the page
    // size.
    int fd = ashmem_create_region("offset-source", 2 * page);
    ASSERT_GE(fd, 0);
    const hw_module_t* found = nullptr;
    ASSERT_EQ(hw_get_module("gralloc", &found), 0);
    const auto* gralloc = reinterpret_cast<const GrallocModule*>(found);
    CallerMapping atOffset(fd, page, static_cast<off_t>(page));
    CallerMapping atStart(fd, 2 * page, 0);
    ASSERT_NE(atOffset.address, MAP_FAILED);
    ASSERT_NE(atStart.address, MAP_FAILED);
    GrallocBufferHandle* handle = nullptr;
    ASSERT_EQ(gralloc->perform(gralloc, GRALLOC_PERFORM_WRAP_MEMORY, fd, static_cast<uint32_t>(page),
                               static_cast<uint32_t>(page), atOffset.address, kSide, kSide,
                               static_cast<int>(hal::PIXEL_FORMAT_RGBA_8888), &handle,
                               static_cast<int>(hal::GRALLOC_USAGE_WRAPPED_MEMORY)),
              0);
    ASSERT_NE(handle, nullptr);
    // The fields are set here so that the base is judged against known values: one page of memory
    // that starts one page into the descriptor.
    handle->fd = fd;
    handle->size = static_cast<uint32_t>(page);
    handle->offset = static_cast<uint32_t>(page);
    BufferPtr dst = allocate(hal::PIXEL_FORMAT_RGBA_8888, kSide, kSide);
    ASSERT_NE(dst, nullptr);

    struct Case {
        const char* what;
        void* base;
        bool live;
    };
    // The second case has the offset added to a mapping of the whole; the third is the same
    // mapping without it, one page before the image's memory.
    const Case cases[] = {
        {"the mapping of the offset", atOffset.address, true},
        {"the offset inside a mapping of the whole", static_cast<uint8_t*>(atStart.address) + page, true},
        {"the start of the descriptor", atStart.address, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CopybitImage from{kSide, kSide, hal::PIXEL_FORMAT_RGBA_8888, c.base, handle, 16, 16};
        EXPECT_EQ(blit(imageOf(dst.get()), from, {{0, 0, 1, 1}}), 0);
        EXPECT_EQ(takeViolations({sim::Rule::CopybitImageBase}).size(), c.live ? 0u : 1u);
    }
    // A mapping too short for the handle's size holds it no more.
    handle->size = static_cast<uint32_t>(2 * page);
    CopybitImage from{kSide, kSide, hal::PIXEL_FORMAT_RGBA_8888, atOffset.address, handle, 16, 16};
    EXPECT_EQ(blit(imageOf(dst.get()), from, {{0, 0, 1, 1}}), 0);
    EXPECT_EQ(takeViolations({sim::Rule::CopybitImageBase}).size(), 1u);
    // Both mappings are given up after the last blit that names them; their destructors then find
    // nothing to do.
    atOffset.unmap();
    atStart.unmap();
    close(fd);
}

// A thread the test starts and ends when it wants: it runs one call and then
// waits, alive, until it is let go.
class HeldThread {
public:
    // Returns only after `call` has finished, so the test's next step never overlaps with it. The
    // thread itself is still alive then, which is what the checks on a running updater need.
    explicit HeldThread(std::function<void()> call) {
        thread_ = std::thread([this, call = std::move(call)] {
            call();
            done_.set_value();
            // The limit lets the thread end by itself after 10 seconds if it is never let go.
            go_.get_future().wait_for(std::chrono::seconds(10));
        });
        done_.get_future().wait();
    }
    ~HeldThread() { end(); }
    // After the join the thread is no longer joinable, so a second call, such as the destructor's
    // after an explicit end(), returns at once. Setting the promise twice would throw.
    void end() {
        if (!thread_.joinable()) return;
        // Must come before the join, which would otherwise wait for the thread's 10 seconds to run
        // out.
        go_.set_value();
        thread_.join();
    }
    HeldThread(const HeldThread&) = delete;
    HeldThread& operator=(const HeldThread&) = delete;

private:
    std::promise<void> done_;
    std::promise<void> go_;
    // Declared after the promises, which the running thread uses; the destructor joins it before
    // any member goes away.
    std::thread thread_;
};

TEST_F(CopybitTest, BlitsComeFromTheOneUpdaterThreadAndTheCloseAfterItsEnd) {
    BufferPtr buffer = allocate(hal::PIXEL_FORMAT_RGBA_8888, 4, 4);
    ASSERT_NE(buffer, nullptr);
    const CopybitImage image = imageOf(buffer.get());
    // Source and destination are the same image, as the tests here look at the calling thread and
    // not at pixels. It runs on both threads, but never at the same time.
    auto blitOnce = [&image](CopybitDevice* device) { EXPECT_EQ(blitOn(device, image, image, {{0, 0, 4, 4}}), 0); };

    // The updater thread blits; the host's thread closes once it has ended.
    CopybitDevice* device = open();
    ASSERT_NE(device, nullptr);
    {
        // The inner scope ends the thread: its destructor joins, so the close below comes after
        // the updater's end.
        HeldThread updater([&] { blitOnce(device); });
    }
    EXPECT_TRUE(sim::violations().empty());
    EXPECT_EQ(device->common.close(&device->common), 0);
    EXPECT_TRUE(sim::violations().empty());

    // A blit from another thread than the updater: the host's here.
    device = open();
    ASSERT_NE(device, nullptr);
    {
        HeldThread updater([&] { blitOnce(device); });
        // The first blit came from the updater, so this one, from a second thread, is reported. It
        // still returns 0, as blitOnce() expects.
        blitOnce(device);
        EXPECT_TRUE(hasViolationContaining(takeViolations({sim::Rule::CopybitThread}), "its updater thread"));
        // Closed while the updater still runs.
        EXPECT_EQ(device->common.close(&device->common), 0);
        EXPECT_TRUE(hasViolationContaining(takeViolations({sim::Rule::CopybitThread}), "still runs"));
    }

    // Closed by the updater thread itself.
    device = open();
    ASSERT_NE(device, nullptr);
    {
        HeldThread updater([&] {
            blitOnce(device);
            // The close succeeds and is reported afterwards, once the scope has joined the thread.
            EXPECT_EQ(device->common.close(&device->common), 0);
        });
    }
    EXPECT_TRUE(hasViolationContaining(takeViolations({sim::Rule::CopybitThread}), "from its updater thread"));

    // A device whose opener blits too has no updater of its own to wait for.
    blit(image, image, {{0, 0, 4, 4}});
    EXPECT_EQ(device_->common.close(&device_->common), 0);
    // Keeps TearDown() from closing the device again.
    device_ = nullptr;
    EXPECT_TRUE(sim::violations().empty());
}

TEST_F(CopybitTest, ACallWhileABlitIsUnderWayIsReported) {
    BufferPtr buffer = allocate(hal::PIXEL_FORMAT_RGBA_8888, 4, 4);
    ASSERT_NE(buffer, nullptr);
    const CopybitImage image = imageOf(buffer.get());

    HeldRegion held;
    // Runs on its own thread because the blit stays inside the region until release() is called.
    std::thread first([&] { EXPECT_EQ(device_->blit(device_, &image, &image, held.region()), 0); });
    // Without this wait the second blit could run before the first has begun, and the two would
    // not overlap.
    ASSERT_TRUE(held.waitUntilInside());
    // The overlapping blit is reported but not refused.
    EXPECT_EQ(blit(image, image, {{0, 0, 4, 4}}), 0);
    // Takes two rules, because the second blit also comes from another thread than the first.
    auto found = takeViolations({sim::Rule::CopybitCallsAtOnce, sim::Rule::CopybitThread});
    EXPECT_TRUE(hasViolationContaining(found, "another blit on the device is under way"));
    held.release();
    // Joined after the release and while `held` still exists, since the first blit uses it to the
    // end.
    first.join();

    // The same thread, from inside its own blit's region.
    struct Reentrant {
        // First member, and its own first member is the region, so one pointer can be cast to
        // Reentrant here and to ListRegion in nextOfList().
        ListRegion list;
        CopybitDevice* device;
        const CopybitImage* image;
        // The result of the nested blit. It starts at 1, which stands for not yet called; a
        // success of 0 or a negative error replaces it, so later calls of next() do not nest
        // again.
        int inner = 1;
        static int next(CopybitRegion* base, CopybitRect* rect) {
            auto* self = reinterpret_cast<Reentrant*>(base);
            // The nested blit brings its own list, so the outer list's index is left alone and the
            // outer blit still gets its rectangle.
            if (self->inner == 1) self->inner = blitOn(self->device, *self->image, *self->image, {{0, 0, 1, 1}});
            return nextOfList(base, rect);
        }
    };
    const CopybitRect rect{0, 0, 2, 2};
    // A new device, so the blits of the first part have no bearing on what is reported here.
    CopybitDevice* device = open();
    ASSERT_NE(device, nullptr);
    Reentrant outer{{{&Reentrant::next, {}, 0}, &rect, 1, 0}, device, &image};
    EXPECT_EQ(device->blit(device, &image, &image, &outer.list.region), 0);
    EXPECT_EQ(outer.inner, 0);
    found = takeViolations({sim::Rule::CopybitCallsAtOnce});
    // Exactly one report: next() is called again to find the end of the list, but it nests a blit
    // the first time only.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(hasViolationContaining(found, "under way"));

    // A close while a blit runs on the host's own device.
    HeldRegion again;
    std::thread blocked([&] { EXPECT_EQ(device->blit(device, &image, &image, again.region()), 0); });
    ASSERT_TRUE(again.waitUntilInside());
    // The close returns 0 even with a blit held inside, and the held blit is expected to return 0
    // after its release as well.
    EXPECT_EQ(device->common.close(&device->common), 0);
    // The thread rule is taken too: this device was first used by the test's thread and now has a
    // blit from another.
    found = takeViolations({sim::Rule::CopybitCallsAtOnce, sim::Rule::CopybitThread});
    EXPECT_TRUE(hasViolationContaining(found, "a blit on the device is under way"));
    again.release();
    blocked.join();
}

// Has no device of its own: CopybitTest would open one in SetUp(), and its TearDown() would close
// it, while here the module must be absent from the start.
class CopybitAbsentTest : public PlatformTest {};

TEST_F(CopybitAbsentTest, AnAbsentModuleCannotBeLoaded) {
    sim::setCopybitAvailability(sim::CopybitAvailability::Absent);
    const hw_module_t* module = nullptr;
    EXPECT_EQ(hw_get_module("copybit", &module), -ENOENT);
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(sim::live(sim::Resource::CopybitDevice), 0);
}

}  // namespace
