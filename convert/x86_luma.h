// The 128-bit kernels' luma and loads, shared by the SSE2 and SSSE3 files.
// Those are built with different instruction sets, so everything here has
// internal linkage: each file keeps its own copy, and the linker can never
// hand the SSE2 kernels a copy compiled for SSSE3.
//
// Luma: the (R, B) and (G, A) 16-bit pairs of each pixel (a mask and a shift
// of the pixel's words) against (9798, 3736) and (19235, 0): two pmaddwd and
// an add give the Q15 sum S in 32 bits, with no horizontal add.
// (S + 2^14) >> 15 = ((S >> 14) + 1) >> 1, the last step a pavgw after the
// pack to words.
#pragma once

#if defined(__x86_64__)

#include <emmintrin.h>
#include <stdint.h>

namespace {

// (S >> 14) of the Q15 luma sum S of each of 4 pixels, as 32-bit lanes.
inline __m128i LumaSumOver14(__m128i pixels) {
    const __m128i rb = _mm_and_si128(pixels, _mm_set1_epi32(0x00ff00ff));
    const __m128i ga = _mm_srli_epi16(pixels, 8);
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(rb, _mm_set1_epi32((3736 << 16) | 9798)),
                                      _mm_madd_epi16(ga, _mm_set1_epi32(19235)));
    return _mm_srli_epi32(sum, 14);
}

// The lumas of 8 pixels as words.
inline __m128i LumaWords(__m128i first, __m128i second) {
    return _mm_avg_epu16(_mm_packs_epi32(LumaSumOver14(first), LumaSumOver14(second)), _mm_setzero_si128());
}

// Lines of both rows asked for well ahead: a single thread's misses to
// memory run out of line buffers long before the bandwidth (the distance of
// the AVX2 kernels).
constexpr int kPrefetchBytes = 4096;

inline __m128i Load(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

}  // namespace

#endif
