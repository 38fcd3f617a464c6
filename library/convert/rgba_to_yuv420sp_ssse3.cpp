// SSSE3 block kernels for x86-64 (only this file is built for SSSE3), 16
// columns of a pair of rows a step; the luma, the blocks and the chroma's
// arithmetic are in convert/x86_blocks.h. Here the chroma's differences
// D1 = R - G and D2 = B - G come from one pmaddubsw of (R, G, B, G) against
// (1, -1).
#if defined(__x86_64__)

#include <stdint.h>
#include <tmmintrin.h>

#include "convert/vector_kernels.h"
#include "convert/x86_blocks.h"

namespace {

// The chroma pairs of pixels 0, 2, 4 and 6 of 8 as words in 1..256, in the
// chosen order.
template <bool crFirst, Range range>
struct Ssse3Chroma {
    static constexpr Range kRange = range;

    static __m128i Pairs(__m128i first, __m128i second) {
        const __m128i even = _mm_castps_si128(
            _mm_shuffle_ps(_mm_castsi128_ps(first), _mm_castsi128_ps(second), _MM_SHUFFLE(2, 0, 2, 0)));
        // (R, G, B, G) for Cr first and for the video range, (B, G, R, G) for
        // Cb first.
        const __m128i arrange = crFirst || range == Range::Video
                                    ? _mm_setr_epi8(0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13)
                                    : _mm_setr_epi8(2, 1, 0, 1, 6, 5, 4, 5, 10, 9, 8, 9, 14, 13, 12, 13);
        const __m128i differences =
            _mm_maddubs_epi16(_mm_shuffle_epi8(even, arrange), _mm_set1_epi16(static_cast<int16_t>(0xff01)));
        if constexpr (range == Range::Video) return VideoChromaWords<crFirst>(differences);
        const __m128i swapped =
            _mm_shuffle_epi8(differences, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
        const __m128i small = _mm_set1_epi32(crFirst ? kSmallTermsCrFirst : kSmallTermsCbFirst);
        const __m128i sum = _mm_add_epi16(differences, _mm_mulhi_epi16(swapped, small));
        return _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(257)), 1);
    }
};

template <bool crFirst, Range range = Range::Full>
using Ssse3Blocks = Blocks16<Ssse3Chroma<crFirst, range>, Write::Stream16>;

}  // namespace

namespace eglsub::convert {

void Ssse3BlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                     uint8_t* uv) {
    WalkRowPair<Ssse3Blocks<false>>(top, bottom, blockWidth, yTop, yBottom, uv, false);
}

void Ssse3BlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                     uint8_t* uv) {
    WalkRowPair<Ssse3Blocks<true>>(top, bottom, blockWidth, yTop, yBottom, uv, false);
}

void Ssse3StreamBlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                           uint8_t* yBottom, uint8_t* uv) {
    WalkRowPair<Ssse3Blocks<false>>(top, bottom, blockWidth, yTop, yBottom, uv, true);
}

void Ssse3StreamBlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                           uint8_t* yBottom, uint8_t* uv) {
    WalkRowPair<Ssse3Blocks<true>>(top, bottom, blockWidth, yTop, yBottom, uv, true);
}

void Ssse3VideoBlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                          uint8_t* yBottom, uint8_t* uv) {
    WalkRowPair<Ssse3Blocks<false, Range::Video>>(top, bottom, blockWidth, yTop, yBottom, uv, false);
}

void Ssse3VideoBlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                          uint8_t* yBottom, uint8_t* uv) {
    WalkRowPair<Ssse3Blocks<true, Range::Video>>(top, bottom, blockWidth, yTop, yBottom, uv, false);
}

void Ssse3VideoStreamBlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                                uint8_t* yBottom, uint8_t* uv) {
    WalkRowPair<Ssse3Blocks<false, Range::Video>>(top, bottom, blockWidth, yTop, yBottom, uv, true);
}

void Ssse3VideoStreamBlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                                uint8_t* yBottom, uint8_t* uv) {
    WalkRowPair<Ssse3Blocks<true, Range::Video>>(top, bottom, blockWidth, yTop, yBottom, uv, true);
}

}  // namespace eglsub::convert

#endif
