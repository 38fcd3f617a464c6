// AVX2 block kernels for x86-64 (only this file is built for AVX2), 32
// columns of a pair of rows a step, with the 128-bit kernels' arithmetic
// (see convert/x86_blocks.h) on 256-bit registers:
//
// Luma, 8 pixels a register: the (R, B) and (G, A) 16-bit pairs of each
// pixel against (yR, yB) and (yG, 0), two pmaddwd and an add give the Q15
// sum in 32 bits; no horizontal add, so no shuffle but the packs.
//
// Chroma, from the block's even top pixels: pmaddubsw of (R, G, B, G) bytes
// against (1, -1) gives R - G and B - G as words, and one pmulhw of the
// swapped words gives the small term of each (see convert/x86_coefficients.h).
//
// The in-lane packs leave the quarters of each result out of order; one
// vpermd a store puts them back.
#if defined(__x86_64__)

#include <immintrin.h>
#include <stdint.h>

#include "convert/avx2_stores.h"
#include "convert/column_walk.h"
#include "convert/vector_kernels.h"
#include "convert/x86_coefficients.h"

namespace {

// The Q15 luma sum S of each of 8 pixels, as 32-bit lanes.
template <Range range>
inline __m256i LumaSum(__m256i pixels) {
    const __m256i rb = _mm256_and_si256(pixels, _mm256_set1_epi32(0x00ff00ff));
    const __m256i ga = _mm256_srli_epi16(pixels, 8);
    return _mm256_add_epi32(_mm256_madd_epi16(rb, _mm256_set1_epi32(kLumaRedBlue<range>)),
                            _mm256_madd_epi16(ga, _mm256_set1_epi32(kLumaGreen<range>)));
}

// Lumas of 16 pixels as words; per lane, words 0-3 from the first register
// and 4-7 from the second. Full range: (S + 2^14) >> 15 = ((S >> 14) + 1) >> 1
// by pavgw; video range: the bias holds the half and the offset.
template <Range range>
inline __m256i LumaWords(__m256i first, __m256i second) {
    if constexpr (range == Range::Full) {
        const __m256i over14 = _mm256_packs_epi32(_mm256_srli_epi32(LumaSum<range>(first), 14),
                                                  _mm256_srli_epi32(LumaSum<range>(second), 14));
        return _mm256_avg_epu16(over14, _mm256_setzero_si256());
    } else {
        const __m256i bias = _mm256_set1_epi32(kVideoLumaBias);
        return _mm256_packs_epi32(_mm256_srli_epi32(_mm256_add_epi32(LumaSum<range>(first), bias), 15),
                                  _mm256_srli_epi32(_mm256_add_epi32(LumaSum<range>(second), bias), 15));
    }
}

// Dwords 0, 4, 1, 5, 2, 6, 3, 7: the quarters of an in-lane pack in order.
inline __m256i InOrder(__m256i packed) {
    return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

inline __m256i PerLane(__m128i lane) { return _mm256_broadcastsi128_si256(lane); }

// The chroma pairs of the even pixels of 16 (0 and 2, 8 and 10 in lane 0;
// 4 and 6, 12 and 14 in lane 1) as words in 1..256, in the chosen order.
template <bool crFirst, Range range>
inline __m256i ChromaWords(__m256i first, __m256i second) {
    const __m256i even = _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(first), _mm256_castsi256_ps(second), _MM_SHUFFLE(2, 0, 2, 0)));
    // (R, G, B, G) for Cr first and for the video range, (B, G, R, G) for Cb
    // first.
    const __m256i arrange = crFirst || range == Range::Video
                                ? PerLane(_mm_setr_epi8(0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13))
                                : PerLane(_mm_setr_epi8(2, 1, 0, 1, 6, 5, 4, 5, 10, 9, 8, 9, 14, 13, 12, 13));
    const __m256i differences =
        _mm256_maddubs_epi16(_mm256_shuffle_epi8(even, arrange), _mm256_set1_epi16(static_cast<int16_t>(0xff01)));
    if constexpr (range == Range::Video) {
        // See convert/x86_coefficients.h.
        const __m256i bias = _mm256_set1_epi32(kVideoChromaBias);
        const __m256i cr =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(differences, _mm256_set1_epi32(kVideoCr)), bias), 15);
        const __m256i cb =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(differences, _mm256_set1_epi32(kVideoCb)), bias), 15);
        return crFirst ? _mm256_or_si256(cr, _mm256_slli_epi32(cb, 16))
                       : _mm256_or_si256(cb, _mm256_slli_epi32(cr, 16));
    }
    const __m256i swapped =
        _mm256_shuffle_epi8(differences, PerLane(_mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13)));
    const __m256i small = _mm256_set1_epi32(crFirst ? kSmallTermsCrFirst : kSmallTermsCbFirst);
    const __m256i sum = _mm256_add_epi16(differences, _mm256_mulhi_epi16(swapped, small));
    return _mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(257)), 1);
}

inline __m256i Load(const uint8_t* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }

// A block of 8 alone goes through the 128-bit kernel.
template <bool crFirst, Range range>
struct Ssse3Blocks8 {
    static constexpr uint32_t kColumns = 8;
    static constexpr Write kWidestWrite = Write::Cached;

    template <Write>
    void Block(const RowPair& rows, intptr_t) const {
        using namespace eglsub::convert;
        auto* kernel = range == Range::Full ? (crFirst ? Ssse3BlocksCrCb : Ssse3BlocksCbCr)
                                            : (crFirst ? Ssse3VideoBlocksCrCb : Ssse3VideoBlocksCbCr);
        kernel(rows.top, rows.bottom, kColumns, rows.yTop, rows.yBottom, rows.uv);
    }
};

// Rows of 16 to 31 columns.
template <bool crFirst, Range range>
struct Blocks16 {
    static constexpr uint32_t kColumns = 16;
    static constexpr Write kWidestWrite = Write::Cached;

    template <Write>
    void Block(const RowPair& rows, intptr_t) const {
        const __m256i top0 = Load(rows.top), top1 = Load(rows.top + 32);
        const __m256i bottom0 = Load(rows.bottom), bottom1 = Load(rows.bottom + 32);
        // Top lumas fill the low half of each lane, bottom ones the high half.
        const __m256i luma =
            InOrder(_mm256_packus_epi16(LumaWords<range>(top0, top1), LumaWords<range>(bottom0, bottom1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.yTop), _mm256_castsi256_si128(luma));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.yBottom), _mm256_extracti128_si256(luma, 1));
        const __m256i chroma = ChromaWords<crFirst, range>(top0, top1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.uv),
                         _mm256_castsi256_si128(InOrder(_mm256_packus_epi16(chroma, chroma))));
    }

    Ssse3Blocks8<crFirst, range> Narrower() const { return {}; }
};

template <bool crFirst, Range range>
struct Blocks32 {
    static constexpr uint32_t kColumns = 32;
    static constexpr Write kWidestWrite = Write::Stream32;

    template <Write write>
    void Block(const RowPair& rows, intptr_t ahead) const {
        const uint8_t* t = rows.top;
        const uint8_t* b = rows.bottom;
        _mm_prefetch(reinterpret_cast<const char*>(t + ahead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(t + ahead + 64), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(b + ahead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(b + ahead + 64), _MM_HINT_T0);
        const __m256i top0 = Load(t), top1 = Load(t + 32), top2 = Load(t + 64), top3 = Load(t + 96);
        const __m256i bottom0 = Load(b), bottom1 = Load(b + 32), bottom2 = Load(b + 64), bottom3 = Load(b + 96);
        Store32<write>(rows.yTop,
                       InOrder(_mm256_packus_epi16(LumaWords<range>(top0, top1), LumaWords<range>(top2, top3))));
        Store32<write>(rows.yBottom, InOrder(_mm256_packus_epi16(LumaWords<range>(bottom0, bottom1),
                                                                 LumaWords<range>(bottom2, bottom3))));
        Store32<write>(rows.uv, InOrder(_mm256_packus_epi16(ChromaWords<crFirst, range>(top0, top1),
                                                            ChromaWords<crFirst, range>(top2, top3))));
    }

    Blocks16<crFirst, range> Narrower() const { return {}; }
};

template <bool crFirst, Range range = Range::Full>
void Walk(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom, uint8_t* uv,
          bool stream) {
    WalkColumns(Blocks32<crFirst, range>{}, RowPair{top, bottom, yTop, yBottom, uv}, 0, blockWidth, stream);
}

}  // namespace

namespace eglsub::convert {

void Avx2BlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                    uint8_t* uv) {
    Walk<false>(top, bottom, blockWidth, yTop, yBottom, uv, false);
}

void Avx2BlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                    uint8_t* uv) {
    Walk<true>(top, bottom, blockWidth, yTop, yBottom, uv, false);
}

void Avx2StreamBlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                          uint8_t* yBottom, uint8_t* uv) {
    Walk<false>(top, bottom, blockWidth, yTop, yBottom, uv, true);
}

void Avx2StreamBlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                          uint8_t* yBottom, uint8_t* uv) {
    Walk<true>(top, bottom, blockWidth, yTop, yBottom, uv, true);
}

void Avx2VideoBlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                         uint8_t* yBottom, uint8_t* uv) {
    Walk<false, Range::Video>(top, bottom, blockWidth, yTop, yBottom, uv, false);
}

void Avx2VideoBlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                         uint8_t* yBottom, uint8_t* uv) {
    Walk<true, Range::Video>(top, bottom, blockWidth, yTop, yBottom, uv, false);
}

void Avx2VideoStreamBlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                               uint8_t* yBottom, uint8_t* uv) {
    Walk<false, Range::Video>(top, bottom, blockWidth, yTop, yBottom, uv, true);
}

void Avx2VideoStreamBlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                               uint8_t* yBottom, uint8_t* uv) {
    Walk<true, Range::Video>(top, bottom, blockWidth, yTop, yBottom, uv, true);
}

}  // namespace eglsub::convert

#endif
