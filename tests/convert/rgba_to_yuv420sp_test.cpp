// The converters against a model of the arithmetic, and the vectorised forms
// against the portable ones byte for byte, over a table of sizes and pitches.
// Every plane ends at a page boundary before an inaccessible page, and the
// two outputs start from different fills so that a byte one form leaves
// unwritten shows.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "convert/rgba_to_yuv420sp.h"
#include "support/conversion_geometry.h"
#include "support/guarded_bytes.h"
#include "support/platform_test.h"

namespace {

using conversion::FillSource;
using conversion::FirstDifference;
using conversion::Geometry;
using conversion::Planes;

using Converter = void (*)(const uint8_t*, uint32_t, uint32_t, uint32_t, uint8_t*, uint8_t*, uint32_t);

struct Form {
    const char* name;
    Converter portable;
    Converter vectorised;
    bool crFirst;
    bool videoRange;
};

constexpr Form kForms[] = {
    {"NV12", pxlRGBA8888toNV12C, pxlRGBA8888toYCbCr420SemiPlanar, false, false},
    {"NV21", pxlRGBA8888toNV21C, pxlRGBA8888toYCrCb420SemiPlanar, true, false},
    {"NV12, video range", pxlRGBA8888toNV12VideoRangeC, pxlRGBA8888toYCbCr420SemiPlanarVideoRange, false, true},
    {"NV21, video range", pxlRGBA8888toNV21VideoRangeC, pxlRGBA8888toYCrCb420SemiPlanarVideoRange, true, true},
};

struct Rgb {
    int r, g, b;
};

struct Yuv {
    int y, cb, cr;
};

// The arithmetic as stated: Q15 sums with a rounding half, divided by 2^15
// rounding toward minus infinity, chroma offset by 128, clamped.
int FloorDiv(int64_t sum, int64_t divisor) {
    int64_t quotient = sum / divisor;
    if (sum % divisor != 0 && sum < 0) --quotient;
    return static_cast<int>(quotient);
}
int ToByte(int value) { return value < 0 ? 0 : (value > 255 ? 255 : value); }

// Full range; video range, luma 16..235 and chroma 16..240: the full range's
// weights times 219/255 and 224/255.
Yuv Model(Rgb p, bool videoRange) {
    const int64_t r = p.r, g = p.g, b = p.b;
    if (videoRange)
        return Yuv{ToByte(FloorDiv(8414 * r + 16519 * g + 3208 * b + 16384, 32768) + 16),
                   ToByte(FloorDiv(-4857 * r - 9535 * g + 14392 * b + 16384, 32768) + 128),
                   ToByte(FloorDiv(14392 * r - 12052 * g - 2340 * b + 16384, 32768) + 128)};
    return Yuv{ToByte(FloorDiv(9798 * r + 19235 * g + 3736 * b + 16384, 32768)),
               ToByte(FloorDiv(-5529 * r - 10855 * g + 16384 * b + 16384, 32768) + 128),
               ToByte(FloorDiv(16384 * r - 13720 * g - 2664 * b + 16384, 32768) + 128)};
}

Rgb PixelAt(const GuardedBytes& source, const Geometry& geometry, uint32_t x, uint32_t y) {
    const size_t at = size_t{y} * geometry.srcStride + 4 * size_t{x};
    return Rgb{source[at], source[at + 1], source[at + 2]};
}

// The first byte of `planes` that differs from the model, or from the fill
// where nothing may be written; empty when there is none.
std::string FirstDifferenceFromModel(const GuardedBytes& source, const Geometry& geometry, const Planes& planes,
                                     const Form& form) {
    std::ostringstream text;
    for (size_t at = 0; at < planes.y.size(); ++at) {
        const uint32_t row = static_cast<uint32_t>(at / geometry.dstStride);
        const uint32_t column = static_cast<uint32_t>(at % geometry.dstStride);
        const bool picture = row < geometry.height && column < geometry.width;
        const int expected = picture ? Model(PixelAt(source, geometry, column, row), form.videoRange).y : planes.fill;
        if (planes.y[at] != expected) {
            text << "luma byte " << column << " of row " << row << ": " << int{planes.y[at]} << ", expected "
                 << expected;
            return text.str();
        }
    }
    for (size_t at = 0; at < planes.uv.size(); ++at) {
        const uint32_t row = static_cast<uint32_t>(at / geometry.dstStride);
        const uint32_t column = static_cast<uint32_t>(at % geometry.dstStride);
        int expected = planes.fill;
        if (row < geometry.chromaRows() && column < geometry.evenWidth() && geometry.width != 0) {
            const Yuv yuv = Model(PixelAt(source, geometry, column & ~1u, 2 * row), form.videoRange);
            const bool first = (column & 1u) == 0;
            expected = first == form.crFirst ? yuv.cr : yuv.cb;
        }
        if (planes.uv[at] != expected) {
            text << "chroma byte " << column << " of row " << row << ": " << int{planes.uv[at]} << ", expected "
                 << expected;
            return text.str();
        }
    }
    return {};
}

class ConvertTest : public PlatformTest {
protected:
    // Converts one source with both forms of each chroma order; checks the
    // portable output against the model, the vectorised one against the
    // portable one, and that neither wrote outside the picture.
    static void ExpectBothFormsExact(const Geometry& geometry, uint32_t seed) {
        SCOPED_TRACE(geometry.describe());
        GuardedBytes source(geometry.sourceBytes(), 0);
        ASSERT_TRUE(source.valid());
        FillSource(source, seed);
        for (const Form& form : kForms) {
            SCOPED_TRACE(form.name);
            Planes portable(geometry, 0xAA);
            Planes vectorised(geometry, 0x55);
            ASSERT_TRUE(portable.y.valid() && portable.uv.valid() && vectorised.y.valid() && vectorised.uv.valid());
            form.portable(source.data(), geometry.srcStride, geometry.width, geometry.height, portable.y.data(),
                          portable.uv.data(), geometry.dstStride);
            form.vectorised(source.data(), geometry.srcStride, geometry.width, geometry.height, vectorised.y.data(),
                            vectorised.uv.data(), geometry.dstStride);
            EXPECT_EQ(FirstDifferenceFromModel(source, geometry, portable, form), "");
            EXPECT_EQ(FirstDifference(portable.y, vectorised.y, geometry, geometry.height, geometry.width, "luma"), "");
            EXPECT_EQ(FirstDifference(portable.uv, vectorised.uv, geometry, geometry.chromaRows(),
                                      geometry.width == 0 ? 0 : geometry.evenWidth(), "chroma"),
                      "");
            // The model check of the vectorised output shows that its padding
            // kept its own fill.
            EXPECT_EQ(FirstDifferenceFromModel(source, geometry, vectorised, form), "");
        }
    }
};

TEST_F(ConvertTest, EveryWidthUpTo40WithTightAndPaddedPitches) {
    for (const Geometry& geometry : conversion::EveryWidthUpTo40())
        ExpectBothFormsExact(geometry, geometry.width * 131 + geometry.height);
}

TEST_F(ConvertTest, LargeImagesAroundTheBlockSize) {
    for (const Geometry& geometry : conversion::LargeImages())
        ExpectBothFormsExact(geometry, geometry.width ^ geometry.height);
}

TEST_F(ConvertTest, ZeroWidthOrHeightWritesNothing) {
    for (const Geometry& geometry : conversion::ZeroSizes()) ExpectBothFormsExact(geometry, 7);
}

// A picture wide enough for the vector blocks and their tail, with an odd
// last row, all of one colour.
struct KnownColour {
    const char* name;
    Rgb rgb;
    Yuv yuv;
    Yuv videoRange;  // the ends of the range at 16, 235 and 240
};

constexpr KnownColour kKnownColours[] = {
    {"black", {0, 0, 0}, {0, 128, 128}, {16, 128, 128}},
    {"white", {255, 255, 255}, {255, 128, 128}, {235, 128, 128}},
    {"grey", {128, 128, 128}, {128, 128, 128}, {126, 128, 128}},
    {"red", {255, 0, 0}, {76, 85, 255}, {81, 90, 240}},  // Cr sums to 256 in full range
    {"green", {0, 255, 0}, {150, 44, 21}, {145, 54, 34}},
    {"blue", {0, 0, 255}, {29, 255, 107}, {41, 240, 110}},  // truncation toward zero would give 108
    {"yellow", {255, 255, 0}, {226, 1, 149}, {210, 16, 146}},
};

TEST_F(ConvertTest, KnownColoursInEveryRoutine) {
    // Narrow enough for the small blocks alone, and wide enough for the
    // widest block of every vector form (with a tail after it).
    for (const Geometry& geometry : {Geometry{19, 3, 4 * 19, 20}, Geometry{75, 3, 4 * 75, 76}})
        for (const KnownColour& colour : kKnownColours) {
            SCOPED_TRACE(colour.name);
            SCOPED_TRACE(geometry.width);
            GuardedBytes source(geometry.sourceBytes(), 0);
            for (size_t at = 0; at + 3 < source.size(); at += 4) {
                source.data()[at] = static_cast<uint8_t>(colour.rgb.r);
                source.data()[at + 1] = static_cast<uint8_t>(colour.rgb.g);
                source.data()[at + 2] = static_cast<uint8_t>(colour.rgb.b);
                source.data()[at + 3] = 0x5a;  // alpha plays no part
            }
            for (const Form& form : kForms) {
                for (Converter convert : {form.portable, form.vectorised}) {
                    SCOPED_TRACE(convert == form.portable ? "portable" : "vectorised");
                    Planes planes(geometry, 0x11);
                    convert(source.data(), geometry.srcStride, geometry.width, geometry.height, planes.y.data(),
                            planes.uv.data(), geometry.dstStride);
                    const Yuv& yuv = form.videoRange ? colour.videoRange : colour.yuv;
                    const int first = form.crFirst ? yuv.cr : yuv.cb;
                    const int second = form.crFirst ? yuv.cb : yuv.cr;
                    for (uint32_t row = 0; row < geometry.height; ++row)
                        for (uint32_t x = 0; x < geometry.width; ++x)
                            ASSERT_EQ(planes.y[row * geometry.dstStride + x], yuv.y) << form.name << " " << x;
                    for (uint32_t row = 0; row < geometry.chromaRows(); ++row) {
                        for (uint32_t x = 0; x < geometry.evenWidth(); x += 2) {
                            ASSERT_EQ(planes.uv[row * geometry.dstStride + x], first) << form.name << " pair " << x;
                            ASSERT_EQ(planes.uv[row * geometry.dstStride + x + 1], second)
                                << form.name << " pair " << x;
                        }
                    }
                }
            }
        }
}

TEST_F(ConvertTest, ChromaComesFromTheTopLeftPixelOfEachBlockAlone) {
    // Columns of red, green, blue, white over rows of different colours: each
    // block's chroma is that of its top-left pixel, whatever the other three.
    const Rgb palette[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}, {255, 255, 0}};
    const Geometry geometry{18, 4, 4 * 18, 18};
    GuardedBytes source(geometry.sourceBytes(), 0);
    for (uint32_t row = 0; row < geometry.height; ++row) {
        for (uint32_t x = 0; x < geometry.width; ++x) {
            const Rgb& p = palette[(x + 5 * row) % 6];
            uint8_t* pixel = source.data() + row * geometry.srcStride + 4 * x;
            pixel[0] = static_cast<uint8_t>(p.r);
            pixel[1] = static_cast<uint8_t>(p.g);
            pixel[2] = static_cast<uint8_t>(p.b);
        }
    }
    for (const Form& form : kForms) {
        for (Converter convert : {form.portable, form.vectorised}) {
            Planes planes(geometry, 0);
            convert(source.data(), geometry.srcStride, geometry.width, geometry.height, planes.y.data(),
                    planes.uv.data(), geometry.dstStride);
            for (uint32_t row = 0; row < geometry.chromaRows(); ++row) {
                for (uint32_t x = 0; x < geometry.width; x += 2) {
                    const Yuv topLeft = Model(palette[(x + 10 * row) % 6], form.videoRange);
                    const uint8_t* pair = planes.uv.data() + row * geometry.dstStride + x;
                    EXPECT_EQ(pair[form.crFirst ? 0 : 1], topLeft.cr) << form.name << " block " << x << "," << row;
                    EXPECT_EQ(pair[form.crFirst ? 1 : 0], topLeft.cb) << form.name << " block " << x << "," << row;
                }
            }
        }
    }
}

TEST_F(ConvertTest, ClampSaturatesToAByte) {
    const struct {
        int32_t value;
        int32_t expected;
    } cases[] = {{INT32_MIN, 0}, {-1, 0}, {0, 0}, {1, 1}, {128, 128}, {255, 255}, {256, 255}, {INT32_MAX, 255}};
    for (const auto& c : cases) EXPECT_EQ(Clamp(c.value), c.expected) << c.value;
}

}  // namespace
