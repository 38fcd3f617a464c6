// Every SIMD form of the conversion, forced one at a time through the
// convert layer's internal interface, against the portable routines byte for
// byte on the geometries of the conversion tests, with misaligned planes too.
// The planes end at an inaccessible page and the outputs start from another
// fill than the portable ones, so a read or write past a plane faults and a
// byte left unwritten, or written outside the picture, shows.
#include <gtest/gtest.h>

#if defined(__arm__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "convert/conversion_forms.h"
#include "convert/rgba_to_yuv420sp.h"
#include "support/conversion_geometry.h"
#include "support/guarded_bytes.h"

namespace {

using conversion::Geometry;
using eglsub::convert::ChromaOrder;
using eglsub::convert::Form;
using eglsub::convert::Range;
using eglsub::convert::Stores;

struct NamedForm {
    Form form;
    const char* name;
};

constexpr NamedForm kForms[] = {
    {Form::Portable, "portable"}, {Form::Sse2, "SSE2"}, {Form::Ssse3, "SSSE3"},
    {Form::Avx2, "AVX2"},         {Form::Neon, "NEON"},
};

using Converter = void (*)(const uint8_t*, uint32_t, uint32_t, uint32_t, uint8_t*, uint8_t*, uint32_t);

// A chroma order and a matrix, with the portable reference of both.
struct Order {
    ChromaOrder order;
    Range range;
    Converter portable;
    const char* name;
};

constexpr Order kOrders[] = {
    {ChromaOrder::CbCr, Range::Full, pxlRGBA8888toNV12C, "NV12"},
    {ChromaOrder::CrCb, Range::Full, pxlRGBA8888toNV21C, "NV21"},
    {ChromaOrder::CbCr, Range::Video, pxlRGBA8888toNV12VideoRangeC, "NV12, video range"},
    {ChromaOrder::CrCb, Range::Video, pxlRGBA8888toNV21VideoRangeC, "NV21, video range"},
};

struct NamedStores {
    Stores stores;
    const char* name;
};

constexpr NamedStores kStores[] = {
    {Stores::Cached, "cached stores"},
    {Stores::Streaming, "streaming stores"},
};

// Where each plane starts past a page-end allocation's natural start.
struct Offsets {
    uint32_t source = 0;
    uint32_t luma = 0;
    uint32_t chroma = 0;
};

class ConversionFormsTest : public testing::TestWithParam<NamedForm> {
protected:
    void SetUp() override {
        if (!eglsub::convert::FormAvailable(GetParam().form))
            GTEST_SKIP() << GetParam().name << " is not built for this architecture or this processor lacks it";
    }

    static void ExpectAsPortable(const Geometry& geometry, uint32_t seed, Offsets offsets = {}) {
        SCOPED_TRACE(geometry.describe());
        GuardedBytes sourceBytes(geometry.sourceBytes() + offsets.source, 0);
        ASSERT_TRUE(sourceBytes.valid());
        conversion::FillSource(sourceBytes, seed);
        const uint8_t* source = sourceBytes.data() + offsets.source;
        for (const Order& order : kOrders)
            for (const NamedStores& stores : kStores) ExpectOrderAsPortable(geometry, order, stores, source, offsets);
    }

    static void ExpectOrderAsPortable(const Geometry& geometry, const Order& order, const NamedStores& stores,
                                      const uint8_t* source, Offsets offsets) {
        SCOPED_TRACE(order.name);
        SCOPED_TRACE(stores.name);
        conversion::Planes portable(geometry, 0xAA);
        GuardedBytes luma(geometry.lumaBytes() + offsets.luma, 0x55);
        GuardedBytes chroma(geometry.chromaBytes() + offsets.chroma, 0x55);
        ASSERT_TRUE(portable.valid() && luma.valid() && chroma.valid());
        order.portable(source, geometry.srcStride, geometry.width, geometry.height, portable.y.data(),
                       portable.uv.data(), geometry.dstStride);
        eglsub::convert::ConvertWithForm(
            GetParam().form, order.order, order.range, stores.stores, source, geometry.srcStride, geometry.width,
            geometry.height, luma.data() + offsets.luma, chroma.data() + offsets.chroma, geometry.dstStride);
        // The same bytes seen from each plane's start.
        GuardedBytes formY(geometry.lumaBytes(), 0);
        GuardedBytes formUV(geometry.chromaBytes(), 0);
        for (size_t at = 0; at < formY.size(); ++at) formY.data()[at] = luma[offsets.luma + at];
        for (size_t at = 0; at < formUV.size(); ++at) formUV.data()[at] = chroma[offsets.chroma + at];
        const char* name = GetParam().name;
        EXPECT_EQ(conversion::FirstDifference(portable.y, formY, geometry, geometry.height, geometry.width, "luma",
                                              "portable", name),
                  "");
        EXPECT_EQ(conversion::FirstDifference(portable.uv, formUV, geometry, geometry.chromaRows(),
                                              geometry.chromaColumns(), "chroma", "portable", name),
                  "");
        for (uint32_t at = 0; at < offsets.luma; ++at) ASSERT_EQ(luma[at], 0x55) << "luma before the plane";
        for (uint32_t at = 0; at < offsets.chroma; ++at) ASSERT_EQ(chroma[at], 0x55) << "chroma before the plane";
        conversion::Planes outside(geometry, 0x55);
        for (size_t at = 0; at < formY.size(); ++at) outside.y.data()[at] = formY[at];
        for (size_t at = 0; at < formUV.size(); ++at) outside.uv.data()[at] = formUV[at];
        EXPECT_EQ(conversion::FirstWriteOutside(outside, geometry), "");
    }
};

TEST_P(ConversionFormsTest, EveryWidthUpTo40WithTightAndPaddedPitches) {
    for (const Geometry& geometry : conversion::EveryWidthUpTo40())
        ExpectAsPortable(geometry, geometry.width * 131 + geometry.height);
}

TEST_P(ConversionFormsTest, LargeImagesAroundTheBlockSizes) {
    for (const Geometry& geometry : conversion::LargeImages())
        ExpectAsPortable(geometry, geometry.width ^ geometry.height);
    // Widths around the 16- and 32-pixel blocks of the widest forms, with
    // tails of 8, 16 and 24.
    for (uint32_t width :
         {16u, 17u, 23u, 24u, 25u, 31u, 40u, 47u, 48u, 49u, 56u, 63u, 64u, 72u, 88u, 1288u, 1304u, 1920u})
        ExpectAsPortable(Geometry{width, 6, 4 * width, width + 1}, width);
}

TEST_P(ConversionFormsTest, ZeroWidthOrHeightWritesNothing) {
    for (const Geometry& geometry : conversion::ZeroSizes()) ExpectAsPortable(geometry, 7);
}

TEST_P(ConversionFormsTest, PlanesOffAnyAlignment) {
    const Offsets offsets[] = {{1, 0, 0}, {2, 3, 5}, {3, 7, 1}, {0, 1, 15}, {13, 31, 17}};
    for (const Offsets& offset : offsets) {
        SCOPED_TRACE("offsets " + std::to_string(offset.source) + " " + std::to_string(offset.luma) + " " +
                     std::to_string(offset.chroma));
        for (const Geometry& geometry :
             {Geometry{1283, 5, 4 * 1312 + 1, 1297}, Geometry{40, 3, 4 * 40, 40}, Geometry{33, 4, 4 * 33 + 2, 35}})
            ExpectAsPortable(geometry, geometry.width + offset.source, offset);
    }
}

// Planes that start on 16 bytes with pitches of 16 (the native buffer's
// layout), which the streaming stores write with non-temporal stores; the
// widths put the last block over the one before it, or not.
TEST_P(ConversionFormsTest, AlignedRowsAsTheStreamingStoresWriteThem) {
    for (uint32_t width : {32u, 48u, 64u, 80u, 112u, 1280u, 1296u, 1920u})
        for (uint32_t height : {2u, 5u, 8u}) {
            const Geometry geometry{width, height, 4 * width, width};
            ASSERT_EQ(geometry.lumaBytes() % 16, 0u) << geometry.describe();
            ASSERT_EQ(geometry.chromaBytes() % 16, 0u) << geometry.describe();
            ExpectAsPortable(geometry, width + height);
            ExpectAsPortable(Geometry{width, height, 4 * width + 64, width + 32}, width * height);
        }
}

// Every one of the 2^24 colours as the top-left pixel of a 2x2 block, so
// that each gives its luma and its chroma pair through the form's arithmetic,
// the other three pixels its complement and neighbours: the sums are exact
// for every input, not only for the random ones.
TEST_P(ConversionFormsTest, EveryColourGivesThePortableBytes) {
    constexpr uint32_t kWidth = 2048;  // 1024 colours a pair of rows
    constexpr uint32_t kPairs = 1024;  // a chunk of 2^20 colours
    const Geometry geometry{kWidth, 2 * kPairs, 4 * kWidth, kWidth};
    std::vector<uint8_t> source(size_t{geometry.srcStride} * geometry.height);
    std::vector<uint8_t> portable(size_t{kWidth} * (geometry.height + kPairs));
    std::vector<uint8_t> form(portable.size());
    for (uint32_t first = 0; first < (1u << 24); first += kPairs * kWidth / 2) {
        for (uint32_t pair = 0; pair < kPairs; ++pair)
            for (uint32_t column = 0; column < kWidth; column += 2) {
                const uint32_t colour = first + pair * (kWidth / 2) + column / 2;
                uint8_t* top = &source[(size_t{2 * pair} * kWidth + column) * 4];
                uint8_t* bottom = top + geometry.srcStride;
                const uint32_t others[] = {~colour, colour * 0x9e3779b9u, colour ^ 0x00a5a5a5u};
                for (int channel = 0; channel < 3; ++channel) {
                    top[channel] = static_cast<uint8_t>(colour >> (8 * channel));
                    top[4 + channel] = static_cast<uint8_t>(others[0] >> (8 * channel));
                    bottom[channel] = static_cast<uint8_t>(others[1] >> (8 * channel));
                    bottom[4 + channel] = static_cast<uint8_t>(others[2] >> (8 * channel));
                }
                top[3] = bottom[3] = static_cast<uint8_t>(colour);
                top[7] = bottom[7] = static_cast<uint8_t>(~colour);
            }
        for (const Order& order : kOrders) {
            uint8_t* portableUV = portable.data() + size_t{kWidth} * geometry.height;
            uint8_t* formUV = form.data() + size_t{kWidth} * geometry.height;
            order.portable(source.data(), geometry.srcStride, kWidth, geometry.height, portable.data(), portableUV,
                           kWidth);
            for (const NamedStores& stores : kStores) {
                eglsub::convert::ConvertWithForm(GetParam().form, order.order, order.range, stores.stores,
                                                 source.data(), geometry.srcStride, kWidth, geometry.height,
                                                 form.data(), formUV, kWidth);
                if (portable == form) continue;
                size_t at = 0;
                while (portable[at] == form[at]) ++at;
                const bool luma = at < size_t{kWidth} * geometry.height;
                const size_t row = (luma ? at : at - size_t{kWidth} * geometry.height) / kWidth;
                FAIL() << order.name << ", " << stores.name << ": " << (luma ? "luma" : "chroma") << " byte "
                       << at % kWidth << " of row " << row << " from colours " << first << " on: portable "
                       << int{portable[at]} << ", " << GetParam().name << " " << int{form[at]};
            }
        }
    }
}

TEST_P(ConversionFormsTest, AVectorFormHasAKernelOfEachOrder) {
    for (const Order& order : kOrders)
        for (const NamedStores& stores : kStores) {
            const bool vector = GetParam().form != Form::Portable;
            EXPECT_EQ(eglsub::convert::KernelOf(GetParam().form, order.order, stores.stores, order.range) != nullptr,
                      vector)
                << order.name << ", " << stores.name;
        }
}

INSTANTIATE_TEST_SUITE_P(EachForm, ConversionFormsTest, testing::ValuesIn(kForms),
                         [](const testing::TestParamInfo<NamedForm>& form) { return std::string(form.param.name); });

// The choice the exported entry points make, against what the compiler's own
// processor model reports (which also asks whether the system saves the AVX
// registers).
TEST(ConversionFormChoice, TheFastestFormThisProcessorRunsIsChosen) {
#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    const bool ssse3 = __builtin_cpu_supports("ssse3") != 0;
    EXPECT_EQ(eglsub::convert::FormAvailable(Form::Avx2), avx2);
    EXPECT_EQ(eglsub::convert::FormAvailable(Form::Ssse3), ssse3);
    EXPECT_TRUE(eglsub::convert::FormAvailable(Form::Sse2));
    EXPECT_FALSE(eglsub::convert::FormAvailable(Form::Neon));
    const Form expected = avx2 ? Form::Avx2 : (ssse3 ? Form::Ssse3 : Form::Sse2);
    EXPECT_EQ(eglsub::convert::BestForm(), expected);
#elif defined(__arm__)
    for (Form form : {Form::Sse2, Form::Ssse3, Form::Avx2}) EXPECT_FALSE(eglsub::convert::FormAvailable(form));
    const Form expected = eglsub::convert::FormAvailable(Form::Neon) ? Form::Neon : Form::Portable;
    EXPECT_EQ(eglsub::convert::BestForm(), expected);
#else
    GTEST_SKIP() << "no SIMD form is built for this architecture";
#endif
}

// The lookups' contract on every form, available or not (the suite above
// skips a form the processor lacks): a form that is not available has no
// kernel of either kind, so a caller that forgets to ask cannot run its
// instructions; an available vector form has its block kernels, and only
// NEON on 32-bit ARM walks the rows itself (for the full range). On 32-bit ARM the processor's
// own word decides, so on the core without NEON this is the lookup
// refusing the form the build has.
TEST(ConversionKernelLookup, NoKernelForAFormThatIsNotAvailable) {
#if defined(__arm__)
    const bool neon = (getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
    EXPECT_EQ(eglsub::convert::FormAvailable(Form::Neon), neon) << "as the processor reports it";
    if (!neon) {
        EXPECT_EQ(eglsub::convert::BestForm(), Form::Portable);
    }
#endif
    for (const NamedForm& form : kForms) {
        const bool available = eglsub::convert::FormAvailable(form.form);
        const bool vector = available && form.form != Form::Portable;
        for (const Order& order : kOrders) {
            for (const NamedStores& stores : kStores)
                EXPECT_EQ(eglsub::convert::KernelOf(form.form, order.order, stores.stores, order.range) != nullptr,
                          vector)
                    << form.name << (available ? "" : " (not available)") << ", " << order.name << ", " << stores.name;
#if defined(__arm__)
            const bool rows = vector && form.form == Form::Neon;
#else
            const bool rows = false;
#endif
            EXPECT_EQ(eglsub::convert::RowPairsKernelOf(form.form, order.order, order.range) != nullptr, rows)
                << form.name << (available ? "" : " (not available)") << ", " << order.name;
        }
    }
}

// Frames that stay in the core's cache keep ordinary stores.
TEST(ConversionStores, OnlyFramesLargerThanTheCoreCacheStream) {
    EXPECT_EQ(eglsub::convert::StoresFor(64 * 1024), Stores::Cached);
    EXPECT_EQ(eglsub::convert::StoresFor(size_t{1} << 30), Stores::Streaming);
}

}  // namespace
