// The demo's pictures without a run: labels drawn on a picture and nowhere
// else, the contact sheet's cells and their labels, and the tiled format's
// sample shown as the picture its producer wrote.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "demo/image_source.h"
#include "demo/png_output.h"
#include "demo/text.h"
#include "platform/hal.h"
#include "sim/gralloc.h"
#include "sim/platform.h"

namespace {

using demo::Picture;
using demo::TextBox;

// A picture whose every pixel differs from its neighbours, so that a pixel
// written by mistake shows.
Picture gradient(int width, int height, int seed = 0) {
    Picture picture{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    for (size_t i = 0; i < picture.rgb.size(); ++i) picture.rgb[i] = static_cast<uint8_t>(i * 7 + i / 3 + seed * 61);
    return picture;
}

const uint8_t* at(const Picture& picture, int x, int y) {
    return &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
}

bool samePixel(const Picture& a, const Picture& b, int x, int y) {
    return std::equal(at(a, x, y), at(a, x, y) + 3, at(b, x, y));
}

// Pixels that differ between two pictures of one size, counted inside and
// outside a box.
struct Changes {
    int inside = 0, outside = 0;
};
Changes changes(const Picture& before, const Picture& after, const TextBox& box) {
    Changes counted;
    for (int y = 0; y < before.height; ++y)
        for (int x = 0; x < before.width; ++x)
            if (!samePixel(before, after, x, y)) ++(box.contains(x, y) ? counted.inside : counted.outside);
    return counted;
}

class LabelTest : public testing::Test {
protected:
    void SetUp() override {
        if (!demo::labelFont().usable()) GTEST_SKIP() << demo::labelFont().problem();
    }
};

TEST_F(LabelTest, ALabelIsTextOnADarkBoxInsideItsBoxAndNowhereElse) {
    const Picture before = gradient(120, 40);
    Picture after = before;
    const TextBox box = demo::label(after, 5, 6, "frame 12");
    const TextBox measured = demo::labelFont().measure("frame 12", demo::kLabelPixels);
    EXPECT_EQ(box.left, 5);
    EXPECT_EQ(box.top, 6);
    EXPECT_EQ(box.width, measured.width);
    EXPECT_EQ(box.height, measured.height);
    EXPECT_GT(box.height, demo::kLabelPixels) << "the line and its margin";
    const Changes changed = changes(before, after, box);
    EXPECT_EQ(changed.outside, 0);
    EXPECT_GT(changed.inside, box.width * box.height / 2) << "the backing box covers the picture";
    // Ink and backing: grey levels from dark to white, each pixel grey.
    int dark = 0, bright = 0;
    for (int y = box.top; y < box.top + box.height; ++y)
        for (int x = box.left; x < box.left + box.width; ++x) {
            const uint8_t* p = at(after, x, y);
            ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;
            dark += p[0] < 40 ? 1 : 0;
            bright += p[0] > 200 ? 1 : 0;
        }
    EXPECT_GT(dark, bright) << "white text on a dark box";
    EXPECT_GT(bright, 10) << "the glyphs are drawn";
}

TEST_F(LabelTest, DifferentTextDrawsDifferentGlyphsAndLongerTextMeasuresWider) {
    Picture one = gradient(120, 40), seven = gradient(120, 40);
    demo::label(one, 0, 0, "frame 1");
    demo::label(seven, 0, 0, "frame 7");
    EXPECT_NE(one.rgb, seven.rgb);
    const demo::Font& font = demo::labelFont();
    EXPECT_GT(font.measure("frame 12", 12).width, font.measure("frame 1", 12).width);
    EXPECT_GT(font.measure("frame 1", 24).height, font.measure("frame 1", 12).height);
    EXPECT_TRUE(font.measure("frame 1", 0).empty()) << "no size, no text";
}

// A label that does not fit is cut at the picture's edges and at the clip;
// nothing outside them changes.
TEST_F(LabelTest, ALabelIsCutAtThePictureAndAtTheClip) {
    struct Case {
        int left, top;
        TextBox clip;
        TextBox shown;  // what must come back
    };
    const TextBox whole = demo::labelFont().measure("NV12_ENCODEABLE", demo::kLabelPixels);
    ASSERT_GT(whole.width, 60);
    const std::vector<Case> cases = {
        {-7, -5, {}, {0, 0, whole.width - 7, whole.height - 5}},
        {60, 30, {}, {60, 30, 60, 10}},
        {10, 2, {20, 0, 15, 40}, {20, 2, 15, whole.height}},
        {200, 2, {}, {}},
        {10, 2, {0, 0, 5, 5}, {}},
    };
    for (const Case& c : cases) {
        const Picture before = gradient(120, 40);
        Picture after = before;
        const TextBox shown =
            demo::labelFont().draw(after, c.left, c.top, "NV12_ENCODEABLE", demo::kLabelPixels, c.clip);
        SCOPED_TRACE(testing::Message() << "at " << c.left << "," << c.top);
        EXPECT_EQ(shown.left, c.shown.left);
        EXPECT_EQ(shown.top, c.shown.top);
        EXPECT_EQ(shown.width, c.shown.width);
        EXPECT_EQ(shown.height, c.shown.height);
        const Changes changed = changes(before, after, shown);
        EXPECT_EQ(changed.outside, 0);
        EXPECT_EQ(changed.inside > 0, !c.shown.empty());
    }
}

TEST(FontTest, WithoutItsFaceAFontDrawsNothingAndSaysWhy) {
    const demo::Font font("/nonexistent/DejaVuSans.ttf");
    EXPECT_FALSE(font.usable());
    EXPECT_FALSE(font.problem().empty());
#if EGLSUB_DEMO_WITH_TEXT
    EXPECT_NE(font.problem().find("/nonexistent/DejaVuSans.ttf"), std::string::npos) << font.problem();
#endif
    const Picture before = gradient(64, 32);
    Picture after = before;
    EXPECT_TRUE(font.draw(after, 0, 0, "frame 3", 12).empty());
    EXPECT_TRUE(font.measure("frame 3", 12).empty());
    EXPECT_EQ(after.rgb, before.rgb);
}

constexpr int kGap = 8;
constexpr uint8_t kGround = 24;

// Three pictures of 40 x 20 in rows of two, halved: cells of 20 x 10.
class ContactSheetTest : public testing::Test {
protected:
    std::vector<Picture> pictures_ = {gradient(40, 20, 1), gradient(40, 20, 2), gradient(40, 20, 3)};
    static int cellLeft(size_t i) { return kGap + static_cast<int>(i % 2) * (20 + kGap); }
};

TEST_F(ContactSheetTest, CellsHoldThePicturesScaledDownOnTheGround) {
    const Picture sheet = demo::contactSheet(pictures_, 2, 2);
    ASSERT_EQ(sheet.width, kGap + 2 * (20 + kGap));
    ASSERT_EQ(sheet.height, kGap + 2 * (10 + kGap));
    int cellPixels = 0;
    for (int y = 0; y < sheet.height; ++y)
        for (int x = 0; x < sheet.width; ++x) {
            const int column = (x - kGap) / (20 + kGap), row = (y - kGap) / (10 + kGap);
            const int cx = (x - kGap) % (20 + kGap), cy = (y - kGap) % (10 + kGap);
            const size_t index = static_cast<size_t>(row * 2 + column);
            const bool inCell = x >= kGap && y >= kGap && cx < 20 && cy < 10 && index < pictures_.size();
            const uint8_t* got = at(sheet, x, y);
            if (inCell) {
                ++cellPixels;
                const uint8_t* want = at(pictures_[index], 2 * cx, 2 * cy);
                ASSERT_TRUE(std::equal(want, want + 3, got)) << x << "," << y;
            } else {
                ASSERT_TRUE(got[0] == kGround && got[1] == kGround && got[2] == kGround) << x << "," << y;
            }
        }
    EXPECT_EQ(cellPixels, 3 * 20 * 10);
}

TEST_F(ContactSheetTest, EachCellHasItsLabelOnALineBelowItCutToTheCell) {
    if (!demo::labelFont().usable()) GTEST_SKIP() << demo::labelFont().problem();
    // Short enough to show whole in a cell of 20 pixels; longer ones are cut.
    const std::vector<std::string> labels = {"frame 0", "29", "59"};
    const Picture sheet = demo::contactSheet(pictures_, 2, 2, labels);
    const int labelHeight = demo::labelFont().measure("frame 0", demo::kLabelPixels).height;
    const int rowHeight = 10 + labelHeight + kGap / 2;
    ASSERT_EQ(sheet.width, kGap + 2 * (20 + kGap));
    ASSERT_EQ(sheet.height, kGap + 2 * (rowHeight + kGap));
    // The unlabelled sheet's cells, moved down by the label lines.
    const Picture plain = demo::contactSheet(pictures_, 2, 2);
    std::vector<std::vector<uint8_t>> captions;
    for (size_t i = 0; i < pictures_.size(); ++i) {
        const int left = cellLeft(i), top = kGap + static_cast<int>(i / 2) * (rowHeight + kGap);
        const int plainTop = kGap + static_cast<int>(i / 2) * (10 + kGap);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_TRUE(std::equal(at(plain, left + x, plainTop + y), at(plain, left + x, plainTop + y) + 3,
                                       at(sheet, left + x, top + y)))
                    << "cell " << i;
        // The label line: drawn under the cell and within its width only.
        std::vector<uint8_t> caption;
        for (int y = top + 10; y < top + rowHeight; ++y)
            for (int x = left - kGap / 2; x < left + 20 + kGap / 2; ++x) {
                const uint8_t* p = at(sheet, x, y);
                if (x < left || x >= left + 20) {
                    ASSERT_EQ(p[0], kGround) << "cell " << i << " at " << x << "," << y;
                }
                caption.push_back(p[0]);
            }
        EXPECT_NE(std::count(caption.begin(), caption.end(), kGround), static_cast<long>(caption.size()))
            << "cell " << i << " has a label";
        captions.push_back(caption);
    }
    EXPECT_NE(captions[1], captions[2]) << "each cell its own label";
}

TEST_F(ContactSheetTest, APictureSmallerThanTheFirstLeavesTheRestOfItsCellDark) {
    pictures_[1] = gradient(10, 6, 9);
    const Picture sheet = demo::contactSheet(pictures_, 2, 2);
    const int left = cellLeft(1);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            const uint8_t* got = at(sheet, left + x, kGap + y);
            if (x < 5 && y < 3) {
                EXPECT_TRUE(std::equal(got, got + 3, at(pictures_[1], 2 * x, 2 * y)));
            } else {
                EXPECT_EQ(got[0], kGround) << x << "," << y;
            }
        }
}

// The tiled format's producer writes the picture where the platform lays the
// format out; its sample, the planes' whole extents, shows as that picture:
// the same colours as the GPU's linear semi-planar format of the picture.
class TiledSampleTest : public testing::TestWithParam<std::pair<int, int>> {
protected:
    void SetUp() override {
        sim::resetPlatform();
        before_ = sim::accountingSnapshot();
    }
    void TearDown() override { EXPECT_TRUE(sim::auditSince(before_).empty()); }
    sim::AccountingSnapshot before_;
};

constexpr int kTiled = hal::PIXEL_FORMAT_GPU_NV12_TILED;
constexpr int kLinear = hal::PIXEL_FORMAT_GPU_NV12;

TEST_P(TiledSampleTest, TheSampleShowsThePictureTheProducerWrote) {
    const auto [width, height] = GetParam();
    using BufferPtr = std::unique_ptr<ANativeWindowBuffer, decltype(&sim::releaseBuffer)>;
    BufferPtr buffer(sim::allocateBuffer({width, height, kTiled}), &sim::releaseBuffer);
    ASSERT_TRUE(buffer);
    ASSERT_TRUE(demo::writePicture(buffer.get(), 5));
    sim::gpu::SampledImage sample = demo::expectedSample(buffer.get(), 5);
    ANativeWindowBuffer shape{};
    shape.width = width;
    shape.height = height;
    shape.format = kLinear;
    const std::vector<demo::Colour> want = demo::coloursOf(demo::expectedSample(&shape, 5), kLinear);
    const std::vector<demo::Colour> got = demo::coloursOf(sample, kTiled);
    ASSERT_EQ(got.size(), static_cast<size_t>(width) * height);
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE(got[i].r == want[i].r && got[i].g == want[i].g && got[i].b == want[i].b)
            << "pixel " << i % width << "," << i / width;
    // The picture moves from frame to frame: a sample of frame 6 is not it.
    ASSERT_TRUE(demo::writePicture(buffer.get(), 6));
    const std::vector<demo::Colour> next = demo::coloursOf(demo::expectedSample(buffer.get(), 6), kTiled);
    bool moved = false;
    for (size_t i = 0; i < next.size() && !moved; ++i) moved = next[i].r != got[i].r || next[i].b != got[i].b;
    EXPECT_TRUE(moved);
    // Chroma extents that end with the picture's last pair still show it; one
    // byte less, or a faulted sample, shows nothing.
    const size_t chromaPitch = sim::bufferLayout(kTiled, width, height).planes[1].pitch;
    const size_t lastPair = static_cast<size_t>(height / 2 - 1) * chromaPitch + 2 * static_cast<size_t>(width / 2);
    ASSERT_GT(sample.planes[1].size(), lastPair);
    sample.planes[1].resize(lastPair);
    EXPECT_EQ(demo::coloursOf(sample, kTiled).size(), got.size());
    sample.planes[1].resize(lastPair - 1);
    EXPECT_TRUE(demo::coloursOf(sample, kTiled).empty());
    sample = demo::expectedSample(buffer.get(), 6);
    const size_t lastLuma = static_cast<size_t>(height - 1) * sim::bufferLayout(kTiled, width, height).planes[0].pitch +
                            static_cast<size_t>(width);
    sample.planes[0].resize(lastLuma - 1);
    EXPECT_TRUE(demo::coloursOf(sample, kTiled).empty());
    sample = demo::expectedSample(buffer.get(), 6);
    sample.faulted = true;
    EXPECT_TRUE(demo::coloursOf(sample, kTiled).empty());
}

// The images' size, one narrower than the luma's 128-byte pitch with an odd
// height, and one with rows past a pitch.
INSTANTIATE_TEST_SUITE_P(Sizes, TiledSampleTest,
                         testing::Values(std::pair{160, 96}, std::pair{66, 35}, std::pair{130, 64}));

}  // namespace
