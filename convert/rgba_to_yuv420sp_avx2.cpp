// AVX2 block kernels for x86-64 (only this file is built for AVX2): the
// arithmetic of the SSSE3 kernels (coefficients split into signed bytes for
// pmaddubsw, 16-bit lanes throughout) on 16 pixels of a row at a time. The
// in-lane adds and packs leave quarters of each result out of order; one
// vpermd a store puts them back.
#if defined(__x86_64__)

#include <immintrin.h>
#include <stdint.h>

#include "convert/vector_kernels.h"

namespace {

constexpr int32_t Coefficients(int r, int g, int b) {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(r))) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(g)) << 8) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16));
}

// Luma 9798, 19235, 3736; Cb -5529, -10855, 16384; Cr 16384, -13720, -2664,
// each as 256 h + l.
constexpr int32_t kLumaHigh = Coefficients(38, 75, 15);
constexpr int32_t kLumaLow = Coefficients(70, 35, -104);
constexpr int32_t kBlueHigh = Coefficients(-22, -42, 64);
constexpr int32_t kBlueLow = Coefficients(103, -103, 0);
constexpr int32_t kRedHigh = Coefficients(64, -54, -10);
constexpr int32_t kRedLow = Coefficients(0, 104, -104);
static_assert(38 * 256 + 70 == 9798 && 75 * 256 + 35 == 19235 && 15 * 256 - 104 == 3736);
static_assert(-22 * 256 + 103 == -5529 && -42 * 256 - 103 == -10855 && 64 * 256 == 16384);
static_assert(64 * 256 == 16384 && -54 * 256 + 104 == -13720 && -10 * 256 - 104 == -2664);

// (H + 64 + (L >> 8)) >> 7 in 16-bit lanes; per 128-bit lane, words 0-3
// come from the first register of each pair and 4-7 from the second.
inline __m256i Combine(__m256i high0, __m256i high1, __m256i low0, __m256i low1) {
    const __m256i high = _mm256_hadd_epi16(high0, high1);
    const __m256i low = _mm256_hadd_epi16(low0, low1);
    return _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(high, _mm256_set1_epi16(64)), _mm256_srai_epi16(low, 8)),
                             7);
}

// Lumas of pixels 0-15 as words; lane 0 holds 0-3 and 8-11, lane 1 4-7 and
// 12-15.
inline __m256i LumaWords(__m256i first, __m256i second) {
    const __m256i high = _mm256_set1_epi32(kLumaHigh);
    const __m256i low = _mm256_set1_epi32(kLumaLow);
    return Combine(_mm256_maddubs_epi16(first, high), _mm256_maddubs_epi16(second, high),
                   _mm256_maddubs_epi16(first, low), _mm256_maddubs_epi16(second, low));
}

// Dwords 0, 4, 1, 5, 2, 6, 3, 7: the quarters of an in-lane pack in order.
inline __m256i InOrder(__m256i packed) {
    return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Eight chroma pairs from the even pixels of 16, in dword quarters as the
// lumas (pairs of pixels 0 and 2, 8 and 10 in lane 0; 4 and 6, 12 and 14 in
// lane 1). Values before the offset lie in -128..128: a signed saturating
// pack and a flip of the top bit add 128 and limit to 0..255.
template <bool crFirst>
inline __m256i ChromaPairs(__m256i first, __m256i second) {
    const __m256i even = _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(first), _mm256_castsi256_ps(second), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i chroma = Combine(_mm256_maddubs_epi16(even, _mm256_set1_epi32(kBlueHigh)),
                                   _mm256_maddubs_epi16(even, _mm256_set1_epi32(kRedHigh)),
                                   _mm256_maddubs_epi16(even, _mm256_set1_epi32(kBlueLow)),
                                   _mm256_maddubs_epi16(even, _mm256_set1_epi32(kRedLow)));
    const __m256i bytes =
        _mm256_xor_si256(_mm256_packs_epi16(chroma, chroma), _mm256_set1_epi8(static_cast<char>(0x80)));
    // In each lane bytes 0-3 are Cb, 4-7 Cr: interleave them in the chosen order.
    const __m256i order = crFirst ? _mm256_setr_epi8(4, 0, 5, 1, 6, 2, 7, 3, 4, 0, 5, 1, 6, 2, 7, 3, 4, 0, 5, 1, 6, 2,
                                                     7, 3, 4, 0, 5, 1, 6, 2, 7, 3)
                                  : _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 0, 4, 1, 5, 2, 6, 3, 7, 0, 4, 1, 5, 2, 6,
                                                     3, 7, 0, 4, 1, 5, 2, 6, 3, 7);
    return _mm256_shuffle_epi8(bytes, order);
}

// A single thread's misses to memory run out of line buffers long before
// the bandwidth: asking for the lines of both rows well ahead keeps more in
// flight (about half as fast again from memory, the same in cache).
constexpr int kPrefetchBytes = 2048;

template <bool crFirst>
inline void Block16(const uint8_t* t, const uint8_t* b, uint8_t* yTop, uint8_t* yBottom, uint8_t* uv) {
    _mm_prefetch(reinterpret_cast<const char*>(t + kPrefetchBytes), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(b + kPrefetchBytes), _MM_HINT_T0);
    const __m256i top0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t));
    const __m256i top1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 32));
    const __m256i bottom0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    const __m256i bottom1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32));
    // Top lumas fill the low half of each lane, bottom ones the high half.
    const __m256i luma = InOrder(_mm256_packus_epi16(LumaWords(top0, top1), LumaWords(bottom0, bottom1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(yTop), _mm256_castsi256_si128(luma));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(yBottom), _mm256_extracti128_si256(luma, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv), _mm256_castsi256_si128(InOrder(ChromaPairs<crFirst>(top0, top1))));
}

using Kernel = void (*)(const uint8_t*, const uint8_t*, uint32_t, uint8_t*, uint8_t*, uint8_t*);

// Blocks of 16; 8 columns left over go through one block of 16 that overlaps
// the one before (it rewrites 8 columns with the same bytes) or, in a block
// of 8 alone, through the 128-bit kernel.
template <bool crFirst>
void Blocks(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
            uint8_t* uv, Kernel narrow) {
    if (blockWidth < 16) {
        if (blockWidth != 0) narrow(top, bottom, blockWidth, yTop, yBottom, uv);
        return;
    }
    uint32_t x = 0;
    for (; x + 16 <= blockWidth; x += 16)
        Block16<crFirst>(top + 4 * static_cast<uintptr_t>(x), bottom + 4 * static_cast<uintptr_t>(x), yTop + x,
                         yBottom + x, uv + x);
    if (x != blockWidth) {
        x = blockWidth - 16;
        Block16<crFirst>(top + 4 * static_cast<uintptr_t>(x), bottom + 4 * static_cast<uintptr_t>(x), yTop + x,
                         yBottom + x, uv + x);
    }
}

}  // namespace

namespace eglsub::convert {

void Avx2BlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                    uint8_t* uv) {
    Blocks<false>(top, bottom, blockWidth, yTop, yBottom, uv, Ssse3BlocksCbCr);
}

void Avx2BlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                    uint8_t* uv) {
    Blocks<true>(top, bottom, blockWidth, yTop, yBottom, uv, Ssse3BlocksCrCb);
}

}  // namespace eglsub::convert

#endif
