// The preserve blit's bands, the region iterator and the copy-convert blit.
#include <climits>
#include <cstring>
#include <ostream>

#include "shadow/shadow_copy.h"
#include "shadow/shadow_window.h"
#include "sim/copybit.h"
#include "sim/gralloc.h"
#include "sim/log.h"
#include "sim/service.h"
#include "support/platform_test.h"
#include "updater/copybit_blit.h"

// Found by argument lookup, so they live beside the record's namespace.
inline bool operator==(const CopybitRect& a, const CopybitRect& b) {
    return a.l == b.l && a.t == b.t && a.r == b.r && a.b == b.b;
}

inline std::ostream& operator<<(std::ostream& out, const CopybitRect& r) {
    // Failure messages print left, top, right, bottom, whereas the driver's trace lines print top,
    // left, bottom, right.
    return out << "(" << r.l << "," << r.t << "," << r.r << "," << r.b << ")";
}

namespace {

// Opens the simulated copybit device for each test and owns the buffers it hands out, so the tests
// can blit between filled buffers and read back what the device was asked to do.
class CopybitBlitTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        const hw_module_t* module = nullptr;
        ASSERT_EQ(hw_get_module("copybit", &module), 0);
        hw_device_t* device = nullptr;
        ASSERT_EQ(module->methods->open(module, "copybit0", &device), 0);
        // The cast relies on the generic device header being the first member of CopybitDevice,
        // the usual layout of a hardware module's device.
        device_ = reinterpret_cast<CopybitDevice*>(device);
    }
    void TearDown() override {
        for (auto* buffer : buffers_) sim::releaseBuffer(buffer);
        // TearDown runs even when an assertion in SetUp failed, in which case the device may never
        // have been opened.
        if (device_ != nullptr) device_->common.close(&device_->common);
        PlatformTest::TearDown();
    }
    ANativeWindowBuffer* buffer(int width, int height, uint8_t fill) {
        sim::BufferSpec wanted;
        wanted.width = width;
        wanted.height = height;
        ANativeWindowBuffer* made = sim::allocateBuffer(wanted);
        // Each buffer gets a single fill byte, so any pixel tells which buffer its content came
        // from.
        std::memset(sim::bufferMemory(made), fill, sim::bufferBytes(made));
        buffers_.push_back(made);
        return made;
    }
    // Flattens the log into one list in call order, so a test can compare all bands at once
    // without caring which blit carried which rectangle.
    std::vector<CopybitRect> blittedRects() const {
        std::vector<CopybitRect> rects;
        for (const auto& record : sim::blitLog())
            for (const auto& rect : record.rects) rects.push_back(rect);
        return rects;
    }
    CopybitDevice* device_ = nullptr;
    std::vector<ANativeWindowBuffer*> buffers_;
};

// A device that asks the region it was handed more than once.
struct ProbingDevice {
    // Must stay the first member: blit receives a pointer to it and casts that back to the whole
    // ProbingDevice.
    CopybitDevice device{};
    std::vector<int> answers;
    static int blit(CopybitDevice* device, const CopybitImage*, const CopybitImage*, CopybitRegion* region) {
        auto* self = reinterpret_cast<ProbingDevice*>(device);
        CopybitRect rect{};
        // Three requests in a row show that the rectangle is yielded once and not again; the next
        // two pass a null rectangle and a null region, and both must answer 0.
        for (int i = 0; i < 3; ++i) self->answers.push_back(region->next(region, &rect));
        self->answers.push_back(region->next(region, nullptr));
        self->answers.push_back(region->next(nullptr, &rect));
        return 0;
    }
};

TEST_F(CopybitBlitTest, RegionYieldsItsRectangleOnce) {
    ProbingDevice probe;
    probe.device.blit = ProbingDevice::blit;
    ANativeWindowBuffer* previous = buffer(16, 16, 0);
    ANativeWindowBuffer* next = buffer(16, 16, 0);
    EglCopybitBlit(&probe.device, previous, next, 4, 4, 4, 4);
    // Four bands with five answers each. Only the first answer of every group is 1, so each band
    // comes with a fresh region.
    ASSERT_EQ(probe.answers.size(), 20u);
    for (size_t band = 0; band < 4; ++band) {
        EXPECT_EQ(probe.answers[band * 5 + 0], 1);
        EXPECT_EQ(probe.answers[band * 5 + 1], 0);
        EXPECT_EQ(probe.answers[band * 5 + 2], 0);
        EXPECT_EQ(probe.answers[band * 5 + 3], 0);
        EXPECT_EQ(probe.answers[band * 5 + 4], 0);
    }
}

TEST_F(CopybitBlitTest, FourBandsAroundTheSwapRectangleInOrder) {
    ANativeWindowBuffer* previous = buffer(64, 48, 0x11);
    ANativeWindowBuffer* next = buffer(64, 48, 0x22);
    EglCopybitBlit(device_, previous, next, 10, 5, 20, 30);
    // Position (10, 5) and size 20 by 30 give a right edge of 30 and a bottom edge of 35. The
    // bands above and below span the full width; right and left cover only rows 5 to 35, so no
    // pixel is copied twice.
    const std::vector<CopybitRect> expected = {{0, 0, 64, 5}, {0, 35, 64, 48}, {30, 5, 64, 35}, {0, 5, 10, 35}};
    EXPECT_EQ(blittedRects(), expected);
    // Outside the swap rectangle the new buffer now holds the previous frame.
    const uint8_t* pixels = sim::bufferMemory(next);
    // The buffer's stride counts pixels of four bytes, so a pixel lies at row * stride + 4 *
    // column.
    const int stride = next->stride * 4;
    EXPECT_EQ(pixels[0], 0x11);                     // above
    EXPECT_EQ(pixels[40 * stride + 4 * 40], 0x11);  // below
    EXPECT_EQ(pixels[10 * stride + 4 * 5], 0x11);   // left
    EXPECT_EQ(pixels[10 * stride + 4 * 31], 0x11);  // right
    EXPECT_EQ(pixels[10 * stride + 4 * 15], 0x22);  // inside stays
}

TEST_F(CopybitBlitTest, EmptyBandsAreStillPassedToTheDevice) {
    ANativeWindowBuffer* previous = buffer(32, 32, 1);
    ANativeWindowBuffer* next = buffer(32, 32, 2);
    // Every band has zero width or zero height here, yet the device is called four times and the
    // new buffer keeps its content.
    EglCopybitBlit(device_, previous, next, 0, 0, 32, 32);  // the whole buffer
    EXPECT_EQ(sim::blitLog().size(), 4u);
    EXPECT_EQ(sim::bufferMemory(next)[0], 2);
}

TEST_F(CopybitBlitTest, BandsNeverReachPastEitherImage) {
    // The new buffer is smaller than the previous one, and the rectangle
    // reaches past both.
    ANativeWindowBuffer* previous = buffer(64, 64, 1);
    ANativeWindowBuffer* next = buffer(32, 16, 2);
    // The rectangle would end at (120, 110), so its edges have to be cut to the smaller image, 32
    // by 16.
    EglCopybitBlit(device_, previous, next, 20, 10, 100, 100);
    for (const CopybitRect& rect : blittedRects()) {
        EXPECT_GE(rect.l, 0);
        EXPECT_GE(rect.t, 0);
        EXPECT_LE(rect.r, 32) << rect;
        EXPECT_LE(rect.b, 16) << rect;
    }
    // As the device saw them: nothing outside either image.
    for (const auto& record : sim::blitLog())
        for (const sim::RectFit& fit : record.fits) EXPECT_FALSE(fit.outsideDestination || fit.outsideSource);
    EXPECT_EQ(sim::blitLog().size(), 4u);
    EXPECT_TRUE(takeViolations({}).empty());
}

TEST_F(CopybitBlitTest, HugeRectangleEdgesSaturateInsteadOfOverflowing) {
    ANativeWindowBuffer* previous = buffer(32, 32, 1);
    ANativeWindowBuffer* next = buffer(32, 32, 2);
    sim::setTracing(true);
    // Position plus size would exceed the int range, so right and bottom stop at 2147483647.
    // Clipped to the image, the band above covers all 32 rows.
    EglCopybitBlit(device_, previous, next, INT_MAX - 1, INT_MAX - 1, INT_MAX, INT_MAX);
    EXPECT_EQ(logCount(sim::LogLevel::Trace,
                       "SWAP_RECT_EXT: Dirty region (t,l,b,r): (2147483646, 2147483646, 2147483647, 2147483647)",
                       "EglCopybitBlit"),
              1);
    // Everything lies above and left of such a rectangle: the whole previous frame is kept.
    EXPECT_EQ(sim::bufferMemory(next)[0], 1);
}

TEST_F(CopybitBlitTest, TraceLinesPrintTopLeftBottomRight) {
    ANativeWindowBuffer* previous = buffer(64, 48, 0);
    ANativeWindowBuffer* next = buffer(64, 48, 0);
    sim::setTracing(true);
    EglCopybitBlit(device_, previous, next, 10, 5, 20, 30);
    EXPECT_EQ(logCount(sim::LogLevel::Trace, "SWAP_RECT_EXT: Dirty region (t,l,b,r): (5, 10, 35, 30)"), 1);
    // This is the band below the rectangle, {0, 35, 64, 48} as left, top, right, bottom, printed
    // in the trace's order.
    EXPECT_EQ(logCount(sim::LogLevel::Trace, "SWAP_RECT_EXT: Blitting region (t,l,b,r): (35, 0, 48, 64)"), 1);
}

TEST_F(CopybitBlitTest, AFailedBandIsLoggedAndTheOthersStillBlitted) {
    ANativeWindowBuffer* previous = buffer(64, 48, 0);
    ANativeWindowBuffer* next = buffer(64, 48, 0);
    // The second call is the band below the rectangle; the count of four shows that right and left
    // are still attempted after it.
    sim::failCall(sim::svc::CopybitBlit, 2);
    EglCopybitBlit(device_, previous, next, 10, 5, 20, 30);
    EXPECT_EQ(sim::callCount(sim::svc::CopybitBlit), 4u);
    int failures = 0;
    for (const auto& line : sim::logLines())
        if (line.level == sim::LogLevel::Error &&
            line.message.rfind("SWAP_RECT_EXT: copy-blit failed: src-fmt: 1, dst-fmt: 1, ret: ", 0) == 0)
            ++failures;
    EXPECT_EQ(failures, 1);
}

TEST_F(CopybitBlitTest, NullBuffersAreNotBlitted) {
    ANativeWindowBuffer* next = buffer(8, 8, 0);
    // Either buffer may be null, and the device must then not be called at all.
    EglCopybitBlit(device_, nullptr, next, 0, 0, 1, 1);
    EglCopybitBlit(device_, next, nullptr, 0, 0, 1, 1);
    EXPECT_EQ(sim::callCount(sim::svc::CopybitBlit), 0u);
    // Unlike the band blit, the copy-convert blit reports the null buffer to its caller, with a
    // result of 1.
    EXPECT_EQ(EglCopybitCopyConvert(device_, nullptr, next), 1);
}

}  // namespace
