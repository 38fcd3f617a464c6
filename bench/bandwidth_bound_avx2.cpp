// Built with AVX2 code generation: it includes nothing with inline functions
// but the intrinsics, so that no AVX2 copy of a shared function can be the
// one the linker keeps.
#include <immintrin.h>
#include <stdint.h>

#include "bench/bandwidth_bound.h"

namespace bench {
namespace {

// Without software prefetch the pass ran no faster from DRAM than a
// converter with it, so it bounded nothing; of the distances tried (64 B to
// 4 KiB) 2 KiB ahead moved the bytes fastest. A prefetch past the frame's
// end is harmless: prefetches never fault.
constexpr int kPrefetchBytes = 2048;

template <bool stream>
inline void Store16(uint8_t* at, __m128i bytes) {
    if constexpr (stream)
        _mm_stream_si128(reinterpret_cast<__m128i*>(at), bytes);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes);
}

template <bool stream>
void Pass(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height, uint8_t* dstY, uint8_t* dstUV,
          uint32_t dstStride) {
    const __m256i lowByte = _mm256_set1_epi32(0xff);
    for (uint32_t y = 0; y < height; y += 2) {
        const uint8_t* top = src + static_cast<uintptr_t>(y) * srcStride;
        const uint8_t* bottom = top + srcStride;
        uint8_t* yTop = dstY + static_cast<uintptr_t>(y) * dstStride;
        uint8_t* yBottom = yTop + dstStride;
        uint8_t* uv = dstUV + static_cast<uintptr_t>(y / 2) * dstStride;
        // As the converters: near the row's end the lines asked for lie in
        // the next pair's rows.
        const uint32_t nextPairFrom = width > kPrefetchBytes / 4 ? width - kPrefetchBytes / 4 : 0;
        const intptr_t nextPairAhead = kPrefetchBytes + static_cast<intptr_t>(srcStride);
        for (uint32_t x = 0; x < width; x += kBandwidthBoundBlock) {
            const uint8_t* t = top + 4 * static_cast<uintptr_t>(x);
            const uint8_t* b = bottom + 4 * static_cast<uintptr_t>(x);
            const intptr_t ahead = x < nextPairFrom ? kPrefetchBytes : nextPairAhead;
            _mm_prefetch(reinterpret_cast<const char*>(t + ahead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(b + ahead), _MM_HINT_T0);
            const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t));
            const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 32));
            const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
            const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32));
            // The first byte of each pixel, top row's 16 in the low half and
            // the bottom row's in the high half.
            const __m256i topWords = _mm256_packus_epi32(_mm256_and_si256(t0, lowByte), _mm256_and_si256(t1, lowByte));
            const __m256i bottomWords =
                _mm256_packus_epi32(_mm256_and_si256(b0, lowByte), _mm256_and_si256(b1, lowByte));
            const __m256i bytes =
                _mm256_permute4x64_epi64(_mm256_packus_epi16(topWords, bottomWords), _MM_SHUFFLE(3, 1, 2, 0));
            const __m128i topBytes = _mm256_castsi256_si128(bytes);
            const __m128i bottomBytes = _mm256_extracti128_si256(bytes, 1);
            Store16<stream>(yTop + x, topBytes);
            Store16<stream>(yBottom + x, bottomBytes);
            Store16<stream>(uv + x, _mm_xor_si128(topBytes, bottomBytes));
        }
    }
}

}  // namespace

void BandwidthBoundAvx2(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height, uint8_t* dstY,
                        uint8_t* dstUV, uint32_t dstStride, bool stream) {
    const bool aligned =
        ((reinterpret_cast<uintptr_t>(dstY) | reinterpret_cast<uintptr_t>(dstUV) | dstStride) & 15) == 0;
    if (stream && aligned) {
        Pass<true>(src, srcStride, width, height, dstY, dstUV, dstStride);
        _mm_sfence();
    } else {
        Pass<false>(src, srcStride, width, height, dstY, dstUV, dstStride);
    }
}

}  // namespace bench
