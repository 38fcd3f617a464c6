// Built with AVX2 code generation: it includes no inline function of external
// linkage but the intrinsics, so that no AVX2 copy of a shared function can
// be the one the linker keeps (the converters' stores have internal linkage).
#include <immintrin.h>
#include <stdint.h>

#include "bench/bandwidth_bound.h"
#include "convert/avx2_stores.h"

namespace bench {
namespace {

// Without software prefetch the pass ran no faster from DRAM than a
// converter with it, so it bounded nothing. The converters' distance; this
// pass moved the bytes no faster at 2 to 12 KiB. A prefetch past the frame's
// end is harmless: prefetches never fault.
constexpr int kPrefetchBytes = 4096;

inline __m256i Load(const uint8_t* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }

// The first byte of each of 32 pixels, in the packs' order (any order will
// do: the bytes only have to depend on the input).
inline __m256i FirstBytes(const uint8_t* pixels) {
    const __m256i lowByte = _mm256_set1_epi32(0xff);
    const __m256i low =
        _mm256_packus_epi32(_mm256_and_si256(Load(pixels), lowByte), _mm256_and_si256(Load(pixels + 32), lowByte));
    const __m256i high =
        _mm256_packus_epi32(_mm256_and_si256(Load(pixels + 64), lowByte), _mm256_and_si256(Load(pixels + 96), lowByte));
    return _mm256_packus_epi16(low, high);
}

template <Write write>
void Pass(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height, uint8_t* dstY, uint8_t* dstUV,
          uint32_t dstStride) {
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
            _mm_prefetch(reinterpret_cast<const char*>(t + ahead + 64), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(b + ahead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(b + ahead + 64), _MM_HINT_T0);
            const __m256i topBytes = FirstBytes(t);
            const __m256i bottomBytes = FirstBytes(b);
            Store32<write>(yTop + x, topBytes);
            Store32<write>(yBottom + x, bottomBytes);
            Store32<write>(uv + x, _mm256_xor_si256(topBytes, bottomBytes));
        }
    }
}

}  // namespace

void BandwidthBoundAvx2(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height, uint8_t* dstY,
                        uint8_t* dstUV, uint32_t dstStride, bool stream) {
    const uintptr_t rows = reinterpret_cast<uintptr_t>(dstY) | reinterpret_cast<uintptr_t>(dstUV) | dstStride;
    if (stream && (rows & 31) == 0) {
        Pass<Write::Stream32>(src, srcStride, width, height, dstY, dstUV, dstStride);
    } else if (stream && (rows & 15) == 0) {
        Pass<Write::Stream16>(src, srcStride, width, height, dstY, dstUV, dstStride);
    } else {
        Pass<Write::Cached>(src, srcStride, width, height, dstY, dstUV, dstStride);
        return;
    }
    _mm_sfence();
}

}  // namespace bench
