// How an AVX2 pass writes its 32 bytes of each plane: ordinary stores, or
// non-temporal ones (which skip reading the line first) on rows aligned to 32
// bytes or to 16 (two stores of 128 bits, slower in cache). Only files built
// for AVX2 include this; its internal linkage keeps every copy in the file
// that was compiled for it.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>
#include <stdint.h>

#include "convert/column_walk.h"

namespace {

template <Write write>
inline void Store32(uint8_t* at, __m256i bytes) {
    if constexpr (write == Write::Stream32) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(at), bytes);
    } else if constexpr (write == Write::Stream16) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(bytes));
        _mm_stream_si128(reinterpret_cast<__m128i*>(at + 16), _mm256_extracti128_si256(bytes, 1));
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), bytes);
    }
}

}  // namespace

#endif
