// The per-pixel arithmetic every converter shares: BT.601 in Q15 fixed point,
// full range or video range (convert/bt601_q15.h), signed 32-bit, with an arithmetic shift so that a negative sum
// rounds toward minus infinity after the half has been added.
//
// Not for the files built with SIMD code generation: an inline function that
// one of those emitted could be the copy the linker keeps for everyone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/bt601_q15.h"

namespace eglsub::convert {

enum class ChromaOrder {
    CbCr,
    CrCb
};

constexpr int32_t ClampToByte(int32_t value) { return value > 255 ? 255 : (value < 0 ? 0 : value); }

template <Range range = Range::Full>
constexpr int32_t Luma(int32_t r, int32_t g, int32_t b) {
    constexpr const Q15Matrix& m = kMatrix<range>;
    return ClampToByte(((m.yR * r + m.yG * g + m.yB * b + 16384) >> 15) + m.yOffset);
}
// Before the clamp the full range's lie in 1..256.
template <Range range = Range::Full>
constexpr int32_t ChromaBlue(int32_t r, int32_t g, int32_t b) {
    constexpr const Q15Matrix& m = kMatrix<range>;
    return ClampToByte(((m.cbR * r + m.cbG * g + m.cbB * b + 16384) >> 15) + 128);
}
template <Range range = Range::Full>
constexpr int32_t ChromaRed(int32_t r, int32_t g, int32_t b) {
    constexpr const Q15Matrix& m = kMatrix<range>;
    return ClampToByte(((m.crR * r + m.crG * g + m.crB * b + 16384) >> 15) + 128);
}

template <Range range>
inline uint8_t LumaOf(const uint8_t* pixel) {
    return static_cast<uint8_t>(Luma<range>(pixel[0], pixel[1], pixel[2]));
}

template <ChromaOrder order, Range range>
inline void StoreChromaOf(const uint8_t* pixel, uint8_t* pair) {
    const auto cb = static_cast<uint8_t>(ChromaBlue<range>(pixel[0], pixel[1], pixel[2]));
    const auto cr = static_cast<uint8_t>(ChromaRed<range>(pixel[0], pixel[1], pixel[2]));
    pair[0] = order == ChromaOrder::CbCr ? cb : cr;
    pair[1] = order == ChromaOrder::CbCr ? cr : cb;
}

// Columns [first, width) of a pair of rows, two at a time; `first` is even.
// A last odd column gets its two lumas and the chroma of its top pixel.
template <ChromaOrder order, Range range>
inline void ConvertRowPairFrom(uint32_t first, const uint8_t* top, const uint8_t* bottom, uint32_t width, uint8_t* yTop,
                               uint8_t* yBottom, uint8_t* uv) {
    const uint32_t evenWidth = width & ~1u;
    uint32_t x = first;
    for (; x < evenWidth; x += 2) {
        const uint8_t* t = top + 4 * static_cast<size_t>(x);
        const uint8_t* b = bottom + 4 * static_cast<size_t>(x);
        yTop[x] = LumaOf<range>(t);
        yTop[x + 1] = LumaOf<range>(t + 4);
        yBottom[x] = LumaOf<range>(b);
        yBottom[x + 1] = LumaOf<range>(b + 4);
        StoreChromaOf<order, range>(t, uv + x);
    }
    if (x < width) {
        const uint8_t* t = top + 4 * static_cast<size_t>(x);
        yTop[x] = LumaOf<range>(t);
        yBottom[x] = LumaOf<range>(bottom + 4 * static_cast<size_t>(x));
        StoreChromaOf<order, range>(t, uv + x);
    }
}

// A last odd row has a chroma row of its own, from its even pixels.
template <ChromaOrder order, Range range>
inline void ConvertLastRow(const uint8_t* src, uint32_t width, uint8_t* dstY, uint8_t* uv) {
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* pixel = src + 4 * static_cast<size_t>(x);
        dstY[x] = LumaOf<range>(pixel);
        if ((x & 1u) == 0) StoreChromaOf<order, range>(pixel, uv + x);
    }
}

}  // namespace eglsub::convert
