// SSE2 block kernels for x86-64, where SSE2 is part of the base instruction
// set: the arithmetic of the SSSE3 kernels (see rgba_to_yuv420sp_ssse3.cpp),
// 16 columns of a pair of rows a step. Without pshufb and pmaddubsw the
// chroma's channel differences come from masks, shifts and word shuffles.
#if defined(__x86_64__)

#include <emmintrin.h>
#include <stdint.h>

#include "convert/vector_kernels.h"
#include "convert/x86_luma.h"

namespace {

// The two words of each pixel swapped.
inline __m128i SwapWords(__m128i words) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(words, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
}

// The chroma pairs of pixels 0, 2, 4 and 6 of 8 as words in 1..256, in the
// chosen order: (R - G, B - G) and its swap, and one pmulhw for the small
// term of each.
template <bool crFirst>
inline __m128i ChromaWords(__m128i first, __m128i second) {
    const __m128i even =
        _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(first), _mm_castsi128_ps(second), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i rb = _mm_and_si128(even, _mm_set1_epi32(0x00ff00ff));
    const __m128i ga = _mm_srli_epi16(even, 8);
    const __m128i gg = _mm_shufflehi_epi16(_mm_shufflelo_epi16(ga, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
    const __m128i redBlue = _mm_sub_epi16(rb, gg);  // R - G, B - G
    const __m128i blueRed = SwapWords(redBlue);
    const __m128i differences = crFirst ? redBlue : blueRed;
    const __m128i swapped = crFirst ? blueRed : redBlue;
    // The high halves of 4 (B - G) (-2664) for Cr and of 4 (R - G) (-5529)
    // for Cb; the word of each pixel that comes first is the low one.
    const __m128i small = crFirst ? _mm_set1_epi32(static_cast<int32_t>(0xa99cd660u))   // -10656, -22116
                                  : _mm_set1_epi32(static_cast<int32_t>(0xd660a99cu));  // -22116, -10656
    const __m128i sum = _mm_add_epi16(differences, _mm_mulhi_epi16(swapped, small));
    return _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(257)), 1);
}

inline void Store(uint8_t* at, __m128i bytes) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes); }

// `ahead`: where the lines the block asks for lie from its own.
template <bool crFirst>
inline void Block16(const uint8_t* t, const uint8_t* b, intptr_t ahead, uint8_t* yTop, uint8_t* yBottom, uint8_t* uv) {
    _mm_prefetch(reinterpret_cast<const char*>(t + ahead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(b + ahead), _MM_HINT_T0);
    const __m128i top0 = Load(t), top1 = Load(t + 16), top2 = Load(t + 32), top3 = Load(t + 48);
    const __m128i bottom0 = Load(b), bottom1 = Load(b + 16), bottom2 = Load(b + 32), bottom3 = Load(b + 48);
    Store(yTop, _mm_packus_epi16(LumaWords(top0, top1), LumaWords(top2, top3)));
    Store(yBottom, _mm_packus_epi16(LumaWords(bottom0, bottom1), LumaWords(bottom2, bottom3)));
    Store(uv, _mm_packus_epi16(ChromaWords<crFirst>(top0, top1), ChromaWords<crFirst>(top2, top3)));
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

// Blocks of 16; 8 columns left over go through one more block of 16 that
// ends at blockWidth, overlapping the one before (it rewrites 8 columns with
// the same bytes), and a block of 8 alone through the 8-column step. Near
// the row's end the lines asked for lie as far into the next pair's rows
// (one pitch further on), whose start the hardware's own prefetch does not
// see coming.
template <bool crFirst>
void Blocks(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
            uint8_t* uv) {
    if (blockWidth < 16) {
        if (blockWidth != 0) Block8<crFirst>(top, bottom, yTop, yBottom, uv);
        return;
    }
    const uint32_t nextPairFrom = blockWidth > kPrefetchBytes / 4 ? blockWidth - kPrefetchBytes / 4 : 0;
    const intptr_t nextPairAhead = kPrefetchBytes + (bottom - top);
    uint32_t x = 0;
    for (; x + 16 <= blockWidth; x += 16)
        Block16<crFirst>(top + 4 * static_cast<uintptr_t>(x), bottom + 4 * static_cast<uintptr_t>(x),
                         x < nextPairFrom ? kPrefetchBytes : nextPairAhead, yTop + x, yBottom + x, uv + x);
    if (x != blockWidth) {
        x = blockWidth - 16;
        Block16<crFirst>(top + 4 * static_cast<uintptr_t>(x), bottom + 4 * static_cast<uintptr_t>(x), kPrefetchBytes,
                         yTop + x, yBottom + x, uv + x);
    }
}

}  // namespace

namespace eglsub::convert {

void Sse2BlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                    uint8_t* uv) {
    Blocks<false>(top, bottom, blockWidth, yTop, yBottom, uv);
}

void Sse2BlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                    uint8_t* uv) {
    Blocks<true>(top, bottom, blockWidth, yTop, yBottom, uv);
}

}  // namespace eglsub::convert

#endif
