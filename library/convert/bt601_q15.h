// The BT.601 matrix every converter computes, in Q15 fixed point: the one
// place its coefficients are written. Each form derives its own constants
// from these (the SIMD kernels split or scale them to suit their multiplies).
// Only constants here, no function: the files built with SIMD code generation
// include it too.
#pragma once

#include <stdint.h>

namespace eglsub::convert {

// Luma = ((yR R + yG G + yB B + 2^14) >> 15) + yOffset, and each chroma
// likewise plus 128; every chroma row sums to 0, so a grey has chroma 128.
struct Q15Matrix {
    int32_t yR, yG, yB;
    int32_t cbR, cbG, cbB;
    int32_t crR, crG, crB;
    int32_t yOffset;
};

// Full range: luma and chroma over 0..255.
constexpr Q15Matrix kFullRange{9798, 19235, 3736, -5529, -10855, 16384, 16384, -13720, -2664, 0};

// Video range, what encoders take unless told otherwise: luma over 16..235
// (the full range's weights times 219/255), chroma over 16..240 (times
// 224/255).
constexpr Q15Matrix kVideoRange{8414, 16519, 3208, -4857, -9535, 14392, 14392, -12052, -2340, 16};

enum class Range {
    Full,
    Video,
};

template <Range range>
constexpr const Q15Matrix& kMatrix = range == Range::Full ? kFullRange : kVideoRange;

static_assert(kFullRange.cbR + kFullRange.cbG + kFullRange.cbB == 0);
static_assert(kFullRange.crR + kFullRange.crG + kFullRange.crB == 0);
static_assert(kVideoRange.cbR + kVideoRange.cbG + kVideoRange.cbB == 0);
static_assert(kVideoRange.crR + kVideoRange.crG + kVideoRange.crB == 0);
static_assert(((kVideoRange.yR + kVideoRange.yG + kVideoRange.yB) * 255 + 16384) >> 15 == 235 - 16, "white is 235");

}  // namespace eglsub::convert
