// SSSE3 block kernels for x86-64 (only this file is built for SSSE3), 16
// columns of a pair of rows a step. Every sum is the per-pixel code's
// exactly:
//
// Luma: see convert/x86_luma.h.
//
// Chroma, with D1 = R - G and D2 = B - G from pmaddubsw of (R, G, B, G)
// against (1, -1):
//   Cr = ((16384 (D1 + 1) - 2664 D2) >> 15) + 128 = (D1 + F + 257) >> 1,
//   F = (-2664 D2) >> 14 = (4 D2 (-2664)) >> 16, one pmulhw;
// likewise Cb = (D2 + ((4 D1 (-5529)) >> 16) + 257) >> 1. The first shift
// may drop F's fraction because D1 + 1 is a whole number. The words lie in
// 1..256; packuswb clamps the 256 to 255.
#if defined(__x86_64__)

#include <stdint.h>
#include <tmmintrin.h>

#include "convert/vector_kernels.h"
#include "convert/x86_luma.h"

namespace {

// The chroma pairs of pixels 0, 2, 4 and 6 of 8 as words in 1..256, in the
// chosen order.
template <bool crFirst>
inline __m128i ChromaWords(__m128i first, __m128i second) {
    const __m128i even =
        _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(first), _mm_castsi128_ps(second), _MM_SHUFFLE(2, 0, 2, 0)));
    // (R, G, B, G) for Cr first, (B, G, R, G) for Cb first.
    const __m128i arrange = crFirst ? _mm_setr_epi8(0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13)
                                    : _mm_setr_epi8(2, 1, 0, 1, 6, 5, 4, 5, 10, 9, 8, 9, 14, 13, 12, 13);
    const __m128i differences =
        _mm_maddubs_epi16(_mm_shuffle_epi8(even, arrange), _mm_set1_epi16(static_cast<int16_t>(0xff01)));
    const __m128i swapped =
        _mm_shuffle_epi8(differences, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
    // The high halves of 4 (B - G) (-2664) for Cr and of 4 (R - G) (-5529)
    // for Cb; the word of each pixel that comes first is the low one.
    const __m128i small = crFirst ? _mm_set1_epi32(static_cast<int32_t>(0xa99cd660u))   // -10656, -22116
                                  : _mm_set1_epi32(static_cast<int32_t>(0xd660a99cu));  // -22116, -10656
    const __m128i sum = _mm_add_epi16(differences, _mm_mulhi_epi16(swapped, small));
    return _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(257)), 1);
}

// 16 bytes at `at`, 16-byte aligned where `stream`: a non-temporal store,
// which skips reading the line first.
template <bool stream>
inline void Store(uint8_t* at, __m128i bytes) {
    if constexpr (stream)
        _mm_stream_si128(reinterpret_cast<__m128i*>(at), bytes);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes);
}

// `ahead`: where the lines the block asks for lie from its own.
template <bool crFirst, bool stream>
inline void Block16(const uint8_t* t, const uint8_t* b, intptr_t ahead, uint8_t* yTop, uint8_t* yBottom, uint8_t* uv) {
    _mm_prefetch(reinterpret_cast<const char*>(t + ahead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(b + ahead), _MM_HINT_T0);
    const __m128i top0 = Load(t), top1 = Load(t + 16), top2 = Load(t + 32), top3 = Load(t + 48);
    const __m128i bottom0 = Load(b), bottom1 = Load(b + 16), bottom2 = Load(b + 32), bottom3 = Load(b + 48);
    Store<stream>(yTop, _mm_packus_epi16(LumaWords(top0, top1), LumaWords(top2, top3)));
    Store<stream>(yBottom, _mm_packus_epi16(LumaWords(bottom0, bottom1), LumaWords(bottom2, bottom3)));
    Store<stream>(uv, _mm_packus_epi16(ChromaWords<crFirst>(top0, top1), ChromaWords<crFirst>(top2, top3)));
}

template <bool crFirst>
inline void Block8(const uint8_t* t, const uint8_t* b, uint8_t* yTop, uint8_t* yBottom, uint8_t* uv) {
    const __m128i top0 = Load(t), top1 = Load(t + 16);
    const __m128i luma = _mm_packus_epi16(LumaWords(top0, top1), LumaWords(Load(b), Load(b + 16)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(yTop), luma);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(yBottom), _mm_unpackhi_epi64(luma, luma));
    const __m128i chroma = ChromaWords<crFirst>(top0, top1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(uv), _mm_packus_epi16(chroma, chroma));
}

// The whole blocks of 16 of a pair of rows; returns the columns done. The
// lines asked for lie kPrefetchBytes ahead in each row, and near the row's
// end as far into the next pair's rows (one pitch further on), whose start
// the hardware's own prefetch does not see coming.
template <bool crFirst, bool stream>
uint32_t Columns(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                 uint8_t* uv) {
    const uint32_t nextPairFrom = blockWidth > kPrefetchBytes / 4 ? blockWidth - kPrefetchBytes / 4 : 0;
    const intptr_t nextPairAhead = kPrefetchBytes + (bottom - top);
    uint32_t x = 0;
    for (; x + 16 <= blockWidth; x += 16)
        Block16<crFirst, stream>(top + 4 * static_cast<uintptr_t>(x), bottom + 4 * static_cast<uintptr_t>(x),
                                 x < nextPairFrom ? kPrefetchBytes : nextPairAhead, yTop + x, yBottom + x, uv + x);
    return x;
}

// Blocks of 16; 8 columns left over go through one more block of 16 that
// ends at blockWidth, overlapping the one before (it rewrites 8 columns with
// the same bytes), and a block of 8 alone through the 8-column step. With
// `stream`, rows whose planes are 16-byte aligned are written with
// non-temporal stores but for the overlapping block; the caller fences them
// once a frame (FenceStreamingStores).
template <bool crFirst, bool stream>
void Blocks(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
            uint8_t* uv) {
    if (blockWidth < 16) {
        if (blockWidth != 0) Block8<crFirst>(top, bottom, yTop, yBottom, uv);
        return;
    }
    const bool aligned =
        ((reinterpret_cast<uintptr_t>(yTop) | reinterpret_cast<uintptr_t>(yBottom) | reinterpret_cast<uintptr_t>(uv)) &
         15) == 0;
    uint32_t x = stream && aligned ? Columns<crFirst, true>(top, bottom, blockWidth, yTop, yBottom, uv)
                                   : Columns<crFirst, false>(top, bottom, blockWidth, yTop, yBottom, uv);
    if (x != blockWidth) {
        x = blockWidth - 16;
        Block16<crFirst, false>(top + 4 * static_cast<uintptr_t>(x), bottom + 4 * static_cast<uintptr_t>(x),
                                kPrefetchBytes, yTop + x, yBottom + x, uv + x);
    }
}

}  // namespace

namespace eglsub::convert {

void Ssse3BlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                     uint8_t* uv) {
    Blocks<false, false>(top, bottom, blockWidth, yTop, yBottom, uv);
}

void Ssse3BlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                     uint8_t* uv) {
    Blocks<true, false>(top, bottom, blockWidth, yTop, yBottom, uv);
}

void Ssse3StreamBlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                           uint8_t* yBottom, uint8_t* uv) {
    Blocks<false, true>(top, bottom, blockWidth, yTop, yBottom, uv);
}

void Ssse3StreamBlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                           uint8_t* yBottom, uint8_t* uv) {
    Blocks<true, true>(top, bottom, blockWidth, yTop, yBottom, uv);
}

}  // namespace eglsub::convert

#endif
