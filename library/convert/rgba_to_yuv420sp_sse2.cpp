// SSE2 block kernels for x86-64, where SSE2 is part of the base instruction
// set: the arithmetic of the SSSE3 kernels (see convert/x86_blocks.h), 16
// columns of a pair of rows a step. Without pshufb and pmaddubsw the
// chroma's channel differences come from masks, shifts and word shuffles.
#if defined(__x86_64__)

#include <emmintrin.h>
#include <stdint.h>

#include "convert/vector_kernels.h"
#include "convert/x86_blocks.h"

namespace {

// The two words of each pixel swapped.
inline __m128i SwapWords(__m128i words) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(words, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
}

// The chroma pairs of pixels 0, 2, 4 and 6 of 8 as words in 1..256, in the
// chosen order: (R - G, B - G) and its swap, and one pmulhw for the small
// term of each.
template <bool crFirst, Range range>
struct Sse2Chroma {
    static constexpr Range kRange = range;

    static __m128i Pairs(__m128i first, __m128i second) {
        const __m128i even = _mm_castps_si128(
            _mm_shuffle_ps(_mm_castsi128_ps(first), _mm_castsi128_ps(second), _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i rb = _mm_and_si128(even, _mm_set1_epi32(0x00ff00ff));
        const __m128i ga = _mm_srli_epi16(even, 8);
        const __m128i gg =
            _mm_shufflehi_epi16(_mm_shufflelo_epi16(ga, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
        const __m128i redBlue = _mm_sub_epi16(rb, gg);  // R - G, B - G
        if constexpr (range == Range::Video) return VideoChromaWords<crFirst>(redBlue);
        const __m128i blueRed = SwapWords(redBlue);
        const __m128i differences = crFirst ? redBlue : blueRed;
        const __m128i swapped = crFirst ? blueRed : redBlue;
        const __m128i small = _mm_set1_epi32(crFirst ? kSmallTermsCrFirst : kSmallTermsCbFirst);
        const __m128i sum = _mm_add_epi16(differences, _mm_mulhi_epi16(swapped, small));
        return _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(257)), 1);
    }
};

template <bool crFirst, Range range = Range::Full>
using Sse2Blocks = Blocks16<Sse2Chroma<crFirst, range>, Write::Cached>;

}  // namespace

namespace eglsub::convert {

void Sse2BlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                    uint8_t* uv) {
    WalkRowPair<Sse2Blocks<false>>(top, bottom, blockWidth, yTop, yBottom, uv, false);
}

void Sse2BlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                    uint8_t* uv) {
    WalkRowPair<Sse2Blocks<true>>(top, bottom, blockWidth, yTop, yBottom, uv, false);
}

void Sse2VideoBlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                         uint8_t* yBottom, uint8_t* uv) {
    WalkRowPair<Sse2Blocks<false, Range::Video>>(top, bottom, blockWidth, yTop, yBottom, uv, false);
}

void Sse2VideoBlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                         uint8_t* yBottom, uint8_t* uv) {
    WalkRowPair<Sse2Blocks<true, Range::Video>>(top, bottom, blockWidth, yTop, yBottom, uv, false);
}

}  // namespace eglsub::convert

#endif
