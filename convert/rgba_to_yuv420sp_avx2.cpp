// AVX2 block kernels for x86-64 (only this file is built for AVX2), 32
// columns of a pair of rows a step, with the 128-bit kernels' arithmetic
// (see rgba_to_yuv420sp_ssse3.cpp) on 256-bit registers:
//
// Luma, 8 pixels a register: the (R, B) and (G, A) 16-bit pairs of each
// pixel against (9798, 3736) and (19235, 0), two pmaddwd and an add give
// the Q15 sum in 32 bits; no horizontal add, so no shuffle but the packs.
//
// Chroma, from the block's even top pixels: pmaddubsw of (R, G, B, G) bytes
// against (1, -1) gives R - G and B - G as words, and one pmulhw of the
// swapped words gives the small term of each (see the 128-bit kernels).
//
// The in-lane packs leave the quarters of each result out of order; one
// vpermd a store puts them back.
#if defined(__x86_64__)

#include <immintrin.h>
#include <stdint.h>

#include "convert/avx2_stores.h"
#include "convert/vector_kernels.h"

namespace {

// (S >> 14) of the Q15 luma sum S of each of 8 pixels, as 32-bit lanes.
inline __m256i LumaSumOver14(__m256i pixels) {
    const __m256i rb = _mm256_and_si256(pixels, _mm256_set1_epi32(0x00ff00ff));
    const __m256i ga = _mm256_srli_epi16(pixels, 8);
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(rb, _mm256_set1_epi32((3736 << 16) | 9798)),
                                         _mm256_madd_epi16(ga, _mm256_set1_epi32(19235)));
    return _mm256_srli_epi32(sum, 14);
}

// Lumas of 16 pixels as words, (S + 2^14) >> 15 = ((S >> 14) + 1) >> 1 by
// pavgw; per lane, words 0-3 from the first register and 4-7 from the second.
inline __m256i LumaWords(__m256i first, __m256i second) {
    return _mm256_avg_epu16(_mm256_packs_epi32(LumaSumOver14(first), LumaSumOver14(second)), _mm256_setzero_si256());
}

// Dwords 0, 4, 1, 5, 2, 6, 3, 7: the quarters of an in-lane pack in order.
inline __m256i InOrder(__m256i packed) {
    return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

inline __m256i PerLane(__m128i lane) { return _mm256_broadcastsi128_si256(lane); }

// The chroma pairs of the even pixels of 16 (0 and 2, 8 and 10 in lane 0;
// 4 and 6, 12 and 14 in lane 1) as words in 1..256, in the chosen order.
template <bool crFirst>
inline __m256i ChromaWords(__m256i first, __m256i second) {
    const __m256i even = _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(first), _mm256_castsi256_ps(second), _MM_SHUFFLE(2, 0, 2, 0)));
    // (R, G, B, G) for Cr first, (B, G, R, G) for Cb first.
    const __m256i arrange = crFirst ? PerLane(_mm_setr_epi8(0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13))
                                    : PerLane(_mm_setr_epi8(2, 1, 0, 1, 6, 5, 4, 5, 10, 9, 8, 9, 14, 13, 12, 13));
    const __m256i differences =
        _mm256_maddubs_epi16(_mm256_shuffle_epi8(even, arrange), _mm256_set1_epi16(static_cast<int16_t>(0xff01)));
    const __m256i swapped =
        _mm256_shuffle_epi8(differences, PerLane(_mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13)));
    // The high halves of 4 (B - G) (-2664) for Cr and of 4 (R - G) (-5529)
    // for Cb; the word of each pixel that comes first is the low one.
    const __m256i small = crFirst ? _mm256_set1_epi32(static_cast<int32_t>(0xa99cd660u))   // -10656, -22116
                                  : _mm256_set1_epi32(static_cast<int32_t>(0xd660a99cu));  // -22116, -10656
    const __m256i sum = _mm256_add_epi16(differences, _mm256_mulhi_epi16(swapped, small));
    return _mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(257)), 1);
}

// A single thread's misses to memory run out of line buffers long before
// the bandwidth: asking for the lines of both rows well ahead keeps more in
// flight (about half as fast again from memory, the same in cache). With the
// next pair's rows asked for near a row's end, 4 KiB ahead moved the bytes
// fastest of 2, 4, 6 and 8 KiB.
constexpr int kPrefetchBytes = 4096;

inline __m256i Load(const uint8_t* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }

// `ahead`: where the lines the block asks for lie from its own.
template <bool crFirst, Write write>
inline void Block32(const uint8_t* t, const uint8_t* b, intptr_t ahead, uint8_t* yTop, uint8_t* yBottom, uint8_t* uv) {
    _mm_prefetch(reinterpret_cast<const char*>(t + ahead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(t + ahead + 64), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(b + ahead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(b + ahead + 64), _MM_HINT_T0);
    const __m256i top0 = Load(t), top1 = Load(t + 32), top2 = Load(t + 64), top3 = Load(t + 96);
    const __m256i bottom0 = Load(b), bottom1 = Load(b + 32), bottom2 = Load(b + 64), bottom3 = Load(b + 96);
    Store32<write>(yTop, InOrder(_mm256_packus_epi16(LumaWords(top0, top1), LumaWords(top2, top3))));
    Store32<write>(yBottom, InOrder(_mm256_packus_epi16(LumaWords(bottom0, bottom1), LumaWords(bottom2, bottom3))));
    Store32<write>(uv,
                   InOrder(_mm256_packus_epi16(ChromaWords<crFirst>(top0, top1), ChromaWords<crFirst>(top2, top3))));
}

// The whole blocks of 32 of a pair of rows; returns the columns done. The
// lines asked for lie kPrefetchBytes ahead in each row, and near the row's
// end as far into the next pair's rows (one pitch further on), whose start
// the hardware's own prefetch does not see coming.
template <bool crFirst, Write write>
uint32_t Columns(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                 uint8_t* uv) {
    const uint32_t nextPairFrom = blockWidth > kPrefetchBytes / 4 ? blockWidth - kPrefetchBytes / 4 : 0;
    const intptr_t nextPairAhead = kPrefetchBytes + (bottom - top);
    uint32_t x = 0;
    for (; x + 32 <= blockWidth; x += 32)
        Block32<crFirst, write>(top + 4 * static_cast<uintptr_t>(x), bottom + 4 * static_cast<uintptr_t>(x),
                                x < nextPairFrom ? kPrefetchBytes : nextPairAhead, yTop + x, yBottom + x, uv + x);
    return x;
}

template <bool crFirst>
inline void Block16(const uint8_t* t, const uint8_t* b, uint8_t* yTop, uint8_t* yBottom, uint8_t* uv) {
    const __m256i top0 = Load(t), top1 = Load(t + 32);
    const __m256i bottom0 = Load(b), bottom1 = Load(b + 32);
    // Top lumas fill the low half of each lane, bottom ones the high half.
    const __m256i luma = InOrder(_mm256_packus_epi16(LumaWords(top0, top1), LumaWords(bottom0, bottom1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(yTop), _mm256_castsi256_si128(luma));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(yBottom), _mm256_extracti128_si256(luma, 1));
    const __m256i chroma = ChromaWords<crFirst>(top0, top1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv),
                     _mm256_castsi256_si128(InOrder(_mm256_packus_epi16(chroma, chroma))));
}

using Kernel = void (*)(const uint8_t*, const uint8_t*, uint32_t, uint8_t*, uint8_t*, uint8_t*);

// Blocks of 32; the 8 to 24 columns left over go through one more block of
// 32 that ends at blockWidth, overlapping the one before (it rewrites those
// columns with the same bytes). Narrower rows take blocks of 16 the same way,
// and a block of 8 alone goes through the 128-bit kernel. With `stream`,
// rows whose planes are 16-byte aligned are written with non-temporal stores
// (256-bit ones where they are 32-byte aligned) but for the overlapping
// block; the caller fences them once a frame (FenceStreamingStores).
template <bool crFirst, bool stream>
void Blocks(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
            uint8_t* uv, Kernel narrow) {
    if (blockWidth < 32) {
        if (blockWidth >= 16) {
            Block16<crFirst>(top, bottom, yTop, yBottom, uv);
            const uint32_t x = blockWidth - 16;
            if (x != 0)
                Block16<crFirst>(top + 4 * static_cast<uintptr_t>(x), bottom + 4 * static_cast<uintptr_t>(x), yTop + x,
                                 yBottom + x, uv + x);
        } else if (blockWidth != 0) {
            narrow(top, bottom, blockWidth, yTop, yBottom, uv);
        }
        return;
    }
    const uintptr_t rows =
        reinterpret_cast<uintptr_t>(yTop) | reinterpret_cast<uintptr_t>(yBottom) | reinterpret_cast<uintptr_t>(uv);
    const Write write = !stream            ? Write::Cached
                        : (rows & 31) == 0 ? Write::Stream32
                        : (rows & 15) == 0 ? Write::Stream16
                                           : Write::Cached;
    uint32_t x = 0;
    if (write == Write::Stream32)
        x = Columns<crFirst, Write::Stream32>(top, bottom, blockWidth, yTop, yBottom, uv);
    else if (write == Write::Stream16)
        x = Columns<crFirst, Write::Stream16>(top, bottom, blockWidth, yTop, yBottom, uv);
    else
        x = Columns<crFirst, Write::Cached>(top, bottom, blockWidth, yTop, yBottom, uv);
    if (x != blockWidth) {
        x = blockWidth - 32;
        Block32<crFirst, Write::Cached>(top + 4 * static_cast<uintptr_t>(x), bottom + 4 * static_cast<uintptr_t>(x),
                                        kPrefetchBytes, yTop + x, yBottom + x, uv + x);
    }
}

}  // namespace

namespace eglsub::convert {

void Avx2BlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                    uint8_t* uv) {
    Blocks<false, false>(top, bottom, blockWidth, yTop, yBottom, uv, Ssse3BlocksCbCr);
}

void Avx2BlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                    uint8_t* uv) {
    Blocks<true, false>(top, bottom, blockWidth, yTop, yBottom, uv, Ssse3BlocksCrCb);
}

void Avx2StreamBlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                          uint8_t* yBottom, uint8_t* uv) {
    Blocks<false, true>(top, bottom, blockWidth, yTop, yBottom, uv, Ssse3BlocksCbCr);
}

void Avx2StreamBlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                          uint8_t* yBottom, uint8_t* uv) {
    Blocks<true, true>(top, bottom, blockWidth, yTop, yBottom, uv, Ssse3BlocksCrCb);
}

}  // namespace eglsub::convert

#endif
