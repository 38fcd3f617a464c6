// SSSE3 block kernels for x86-64 (only this file is built for SSSE3).
//
// pmaddubsw multiplies unsigned pixel bytes by signed byte coefficients, so
// each Q15 coefficient c is split as c = 256 h + l with h and l signed bytes.
// Per pixel, H = sum h * channel and L = sum l * channel fit in 16 bits, and
//     floor((256 H + L + 16384) / 2^15) = (H + 64 + (L >> 8)) >> 7
// (a floor of a floor by an integer is one floor), all in 16-bit lanes: the
// per-pixel sums exactly, twice as many lanes as with pmaddwd.
#if defined(__x86_64__)

#include <stdint.h>
#include <tmmintrin.h>

#include "convert/vector_kernels.h"

namespace {

// Four signed byte coefficients for R, G, B and alpha, one pixel's worth.
constexpr int32_t Coefficients(int r, int g, int b) {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(r))) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(g)) << 8) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16));
}

// Luma 9798, 19235, 3736; Cb -5529, -10855, 16384; Cr 16384, -13720, -2664.
constexpr int32_t kLumaHigh = Coefficients(38, 75, 15);
constexpr int32_t kLumaLow = Coefficients(70, 35, -104);
constexpr int32_t kBlueHigh = Coefficients(-22, -42, 64);
constexpr int32_t kBlueLow = Coefficients(103, -103, 0);
constexpr int32_t kRedHigh = Coefficients(64, -54, -10);
constexpr int32_t kRedLow = Coefficients(0, 104, -104);
static_assert(38 * 256 + 70 == 9798 && 75 * 256 + 35 == 19235 && 15 * 256 - 104 == 3736);
static_assert(-22 * 256 + 103 == -5529 && -42 * 256 - 103 == -10855 && 64 * 256 == 16384);
static_assert(64 * 256 == 16384 && -54 * 256 + 104 == -13720 && -10 * 256 - 104 == -2664);

// (H + 64 + (L >> 8)) >> 7 from the byte products of the high and low
// coefficients, the pairs of each pixel added by phaddw: lanes 0-3 from
// the first pair of registers, 4-7 from the second.
inline __m128i Combine(__m128i high0, __m128i high1, __m128i low0, __m128i low1) {
    const __m128i high = _mm_hadd_epi16(high0, high1);
    const __m128i low = _mm_hadd_epi16(low0, low1);
    return _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(high, _mm_set1_epi16(64)), _mm_srai_epi16(low, 8)), 7);
}

// The 8 lumas of 8 pixels as bytes in the low half.
inline __m128i Luma8(__m128i first, __m128i second) {
    const __m128i high = _mm_set1_epi32(kLumaHigh);
    const __m128i low = _mm_set1_epi32(kLumaLow);
    const __m128i luma = Combine(_mm_maddubs_epi16(first, high), _mm_maddubs_epi16(second, high),
                                 _mm_maddubs_epi16(first, low), _mm_maddubs_epi16(second, low));
    return _mm_packus_epi16(luma, luma);
}

// Four chroma pairs of four pixels in the low half. Before the offset each
// value lies in -128..128: a signed saturating pack and a flip of the top bit
// add 128 and limit to 0..255.
template <bool crFirst>
inline __m128i Chroma4(__m128i pixels) {
    const __m128i chroma = Combine(
        _mm_maddubs_epi16(pixels, _mm_set1_epi32(kBlueHigh)), _mm_maddubs_epi16(pixels, _mm_set1_epi32(kRedHigh)),
        _mm_maddubs_epi16(pixels, _mm_set1_epi32(kBlueLow)), _mm_maddubs_epi16(pixels, _mm_set1_epi32(kRedLow)));
    const __m128i bytes = _mm_xor_si128(_mm_packs_epi16(chroma, chroma), _mm_set1_epi8(static_cast<char>(0x80)));
    // Bytes 0-3 are Cb, 4-7 Cr: interleave them in the chosen order.
    const __m128i order = crFirst ? _mm_setr_epi8(4, 0, 5, 1, 6, 2, 7, 3, 4, 0, 5, 1, 6, 2, 7, 3)
                                  : _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 0, 4, 1, 5, 2, 6, 3, 7);
    return _mm_shuffle_epi8(bytes, order);
}

// Pixels 0, 2, 4 and 6 of a block of 8.
inline __m128i EvenPixels(__m128i first, __m128i second) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(first), _mm_castsi128_ps(second), _MM_SHUFFLE(2, 0, 2, 0)));
}

// Lines of both rows asked for well ahead: a single thread's misses to
// memory run out of line buffers long before the bandwidth.
constexpr int kPrefetchBytes = 2048;

template <bool crFirst>
void Blocks(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
            uint8_t* uv) {
    for (uint32_t x = 0; x < blockWidth; x += 8) {
        const uint8_t* t = top + 4 * static_cast<uintptr_t>(x);
        const uint8_t* b = bottom + 4 * static_cast<uintptr_t>(x);
        _mm_prefetch(reinterpret_cast<const char*>(t + kPrefetchBytes), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(b + kPrefetchBytes), _MM_HINT_T0);
        const __m128i top0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
        const __m128i top1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 16));
        const __m128i bottom0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        const __m128i bottom1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(yTop + x), Luma8(top0, top1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(yBottom + x), Luma8(bottom0, bottom1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(uv + x), Chroma4<crFirst>(EvenPixels(top0, top1)));
    }
}

}  // namespace

namespace eglsub::convert {

void Ssse3BlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                     uint8_t* uv) {
    Blocks<false>(top, bottom, blockWidth, yTop, yBottom, uv);
}

void Ssse3BlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                     uint8_t* uv) {
    Blocks<true>(top, bottom, blockWidth, yTop, yBottom, uv);
}

}  // namespace eglsub::convert

#endif
