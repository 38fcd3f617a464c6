// The 128-bit blocks of the x86 forms, shared by the SSE2 and SSSE3 files,
// each with its own chroma: 16 columns of a pair of rows a block, and 8 for
// rows narrower than that. Those files are built for different
// instruction sets, so everything here has internal linkage: each file keeps
// its own copy, and the linker can never hand the SSE2 kernels a copy
// compiled for SSSE3.
//
// Luma: the (R, B) and (G, A) 16-bit pairs of each pixel (a mask and a shift
// of the pixel's words) against (yR, yB) and (yG, 0): two pmaddwd and an add
// give the Q15 sum S in 32 bits, with no horizontal add. Full range:
// (S + 2^14) >> 15 = ((S >> 14) + 1) >> 1, the last step a pavgw after the
// pack to words; video range: the bias holds the half and the offset. The
// chroma's arithmetic is in convert/x86_coefficients.h.
#pragma once

#if defined(__x86_64__)

#include <emmintrin.h>
#include <stdint.h>

#include "convert/column_walk.h"
#include "convert/x86_coefficients.h"

namespace {

// The Q15 luma sum of each of 4 pixels, as 32-bit lanes.
template <Range range>
inline __m128i LumaSum(__m128i pixels) {
    const __m128i rb = _mm_and_si128(pixels, _mm_set1_epi32(0x00ff00ff));
    const __m128i ga = _mm_srli_epi16(pixels, 8);
    return _mm_add_epi32(_mm_madd_epi16(rb, _mm_set1_epi32(kLumaRedBlue<range>)),
                         _mm_madd_epi16(ga, _mm_set1_epi32(kLumaGreen<range>)));
}

// The lumas of 8 pixels as words.
template <Range range>
inline __m128i LumaWords(__m128i first, __m128i second) {
    if constexpr (range == Range::Full) {
        const __m128i over14 =
            _mm_packs_epi32(_mm_srli_epi32(LumaSum<range>(first), 14), _mm_srli_epi32(LumaSum<range>(second), 14));
        return _mm_avg_epu16(over14, _mm_setzero_si128());
    } else {
        const __m128i bias = _mm_set1_epi32(kVideoLumaBias);
        return _mm_packs_epi32(_mm_srli_epi32(_mm_add_epi32(LumaSum<range>(first), bias), 15),
                               _mm_srli_epi32(_mm_add_epi32(LumaSum<range>(second), bias), 15));
    }
}

// The video range's chroma pairs of 4 pixels as words, in the chosen order,
// from their (R - G, B - G) words.
template <bool crFirst>
inline __m128i VideoChromaWords(__m128i redBlue) {
    const __m128i bias = _mm_set1_epi32(kVideoChromaBias);
    const __m128i cr = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(redBlue, _mm_set1_epi32(kVideoCr)), bias), 15);
    const __m128i cb = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(redBlue, _mm_set1_epi32(kVideoCb)), bias), 15);
    return crFirst ? _mm_or_si128(cr, _mm_slli_epi32(cb, 16)) : _mm_or_si128(cb, _mm_slli_epi32(cr, 16));
}

inline __m128i Load(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// 16 bytes at `at`, 16-byte aligned for a non-temporal store.
template <Write write>
inline void Store16(uint8_t* at, __m128i bytes) {
    if constexpr (write == Write::Cached)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes);
    else
        _mm_stream_si128(reinterpret_cast<__m128i*>(at), bytes);
}

// Blocks of 8, for rows narrower than 16. `Chroma::Pairs(first, second)`
// gives the chroma pairs of the even pixels of 8 as words, for the matrix
// of `Chroma::kRange`.
template <class Chroma>
struct Blocks8 {
    static constexpr uint32_t kColumns = 8;
    static constexpr Write kWidestWrite = Write::Cached;

    template <Write>
    void Block(const RowPair& rows, intptr_t) const {
        const __m128i top0 = Load(rows.top), top1 = Load(rows.top + 16);
        const __m128i luma = _mm_packus_epi16(LumaWords<Chroma::kRange>(top0, top1),
                                              LumaWords<Chroma::kRange>(Load(rows.bottom), Load(rows.bottom + 16)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.yTop), luma);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.yBottom), _mm_unpackhi_epi64(luma, luma));
        const __m128i chroma = Chroma::Pairs(top0, top1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.uv), _mm_packus_epi16(chroma, chroma));
    }
};

// Blocks of 16, with the lines of both rows asked for ahead.
template <class Chroma, Write widest>
struct Blocks16 {
    static constexpr uint32_t kColumns = 16;
    static constexpr Write kWidestWrite = widest;

    template <Write write>
    void Block(const RowPair& rows, intptr_t ahead) const {
        const uint8_t* t = rows.top;
        const uint8_t* b = rows.bottom;
        _mm_prefetch(reinterpret_cast<const char*>(t + ahead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(b + ahead), _MM_HINT_T0);
        const __m128i top0 = Load(t), top1 = Load(t + 16), top2 = Load(t + 32), top3 = Load(t + 48);
        const __m128i bottom0 = Load(b), bottom1 = Load(b + 16), bottom2 = Load(b + 32), bottom3 = Load(b + 48);
        Store16<write>(rows.yTop,
                       _mm_packus_epi16(LumaWords<Chroma::kRange>(top0, top1), LumaWords<Chroma::kRange>(top2, top3)));
        Store16<write>(rows.yBottom, _mm_packus_epi16(LumaWords<Chroma::kRange>(bottom0, bottom1),
                                                      LumaWords<Chroma::kRange>(bottom2, bottom3)));
        Store16<write>(rows.uv, _mm_packus_epi16(Chroma::Pairs(top0, top1), Chroma::Pairs(top2, top3)));
    }

    Blocks8<Chroma> Narrower() const { return {}; }
};

// Columns [0, blockWidth) of a pair of rows, blockWidth a multiple of 8.
template <class Level>
inline void WalkRowPair(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                        uint8_t* uv, bool stream) {
    WalkColumns(Level{}, RowPair{top, bottom, yTop, yBottom, uv}, 0, blockWidth, stream);
}

}  // namespace

#endif
