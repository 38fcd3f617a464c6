// SSE2 block kernels for x86-64, where SSE2 is part of the base instruction
// set. Each 32-bit lane holds one RGBA pixel; pmaddwd gives the 16x16-bit
// products summed in 32 bits.
#if defined(__x86_64__)

#include <emmintrin.h>
#include <stdint.h>

#include "convert/vector_kernels.h"

namespace {

// Lines of both rows asked for well ahead: a single thread's misses to
// memory run out of line buffers long before the bandwidth (the distance of
// the AVX2 kernels).
constexpr int kPrefetchBytes = 4096;

inline __m128i Pairs16(int16_t low, int16_t high) {
    return _mm_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16) | static_cast<uint16_t>(low)));
}

// Luma of 4 pixels as 32-bit values: (R, B) and (G, A) pairs against
// (9798, 3736) and (19235, 0), plus the half, shifted by 15.
inline __m128i Luma4(__m128i pixels) {
    const __m128i lowBytes = _mm_set1_epi32(0x00ff00ff);
    const __m128i rb = _mm_and_si128(pixels, lowBytes);
    const __m128i ga = _mm_and_si128(_mm_srli_epi32(pixels, 8), lowBytes);
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(rb, Pairs16(9798, 3736)), _mm_madd_epi16(ga, Pairs16(19235, 0)));
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(16384)), 15);
}

// The 8 luma bytes of 8 pixels, narrowed with saturation.
inline __m128i Luma8(__m128i first, __m128i second) {
    const __m128i words = _mm_packs_epi32(Luma4(first), Luma4(second));
    return _mm_packus_epi16(words, words);
}

// Lanes 0 and 2 of each 4-pixel half, in pixel order: the block's even pixels.
inline __m128i EvenPixels(__m128i first, __m128i second) {
    const __m128i a = _mm_shuffle_epi32(first, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i b = _mm_shuffle_epi32(second, _MM_SHUFFLE(3, 1, 2, 0));
    return _mm_unpacklo_epi64(a, b);
}

// Four chroma pairs from four pixels: each lane becomes (R - G, B - G) as two
// 16-bit values, so 16384(R-G) - 2664(B-G) and 16384(B-G) - 5529(R-G) are one
// pmaddwd each, exactly the sums of the per-pixel formulas.
template <bool crFirst>
inline __m128i Chroma8(__m128i pixels) {
    const __m128i lowBytes = _mm_set1_epi32(0x00ff00ff);
    const __m128i rb = _mm_and_si128(pixels, lowBytes);
    const __m128i g = _mm_and_si128(_mm_srli_epi32(pixels, 8), _mm_set1_epi32(0xff));
    const __m128i gg = _mm_or_si128(g, _mm_slli_epi32(g, 16));
    const __m128i differences = _mm_sub_epi16(rb, gg);
    const __m128i half = _mm_set1_epi32(16384);
    const __m128i cr = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(differences, Pairs16(16384, -2664)), half), 15);
    const __m128i cb = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(differences, Pairs16(-5529, 16384)), half), 15);
    const __m128i first = crFirst ? cr : cb;
    const __m128i second = crFirst ? cb : cr;
    const __m128i words = _mm_add_epi16(
        _mm_packs_epi32(_mm_unpacklo_epi32(first, second), _mm_unpackhi_epi32(first, second)), _mm_set1_epi16(128));
    // 256 saturates to 255; nothing lies below 1.
    return _mm_packus_epi16(words, words);
}

template <bool crFirst>
void Blocks(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
            uint8_t* uv) {
    // Near the row's end the lines asked for lie as far into the next pair's
    // rows (one pitch further on), whose start the hardware's own prefetch
    // does not see coming.
    const uint32_t nextPairFrom = blockWidth > kPrefetchBytes / 4 ? blockWidth - kPrefetchBytes / 4 : 0;
    const intptr_t nextPairAhead = kPrefetchBytes + (bottom - top);
    for (uint32_t x = 0; x < blockWidth; x += 8) {
        const uint8_t* t = top + 4 * static_cast<uintptr_t>(x);
        const uint8_t* b = bottom + 4 * static_cast<uintptr_t>(x);
        const intptr_t ahead = x < nextPairFrom ? kPrefetchBytes : nextPairAhead;
        _mm_prefetch(reinterpret_cast<const char*>(t + ahead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(b + ahead), _MM_HINT_T0);
        const __m128i top0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
        const __m128i top1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 16));
        const __m128i bottom0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        const __m128i bottom1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(yTop + x), Luma8(top0, top1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(yBottom + x), Luma8(bottom0, bottom1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(uv + x), Chroma8<crFirst>(EvenPixels(top0, top1)));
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
