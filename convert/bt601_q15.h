// The BT.601 matrix every converter computes, in Q15 fixed point: the one
// place its coefficients are written. Each form derives its own constants
// from these (the SIMD kernels split or scale them to suit their multiplies).
// Only constants here, no function: the files built with SIMD code generation
// include it too.
#pragma once

#include <stdint.h>

namespace eglsub::convert {

// Luma = (yR R + yG G + yB B + 2^14) >> 15, and each chroma likewise plus
// 128; every chroma row sums to 0, so a grey has chroma 128.
struct Q15Matrix {
    int32_t yR, yG, yB;
    int32_t cbR, cbG, cbB;
    int32_t crR, crG, crB;
};

// Full range: luma and chroma over 0..255.
constexpr Q15Matrix kFullRange{9798, 19235, 3736, -5529, -10855, 16384, 16384, -13720, -2664};

static_assert(kFullRange.cbR + kFullRange.cbG + kFullRange.cbB == 0);
static_assert(kFullRange.crR + kFullRange.crG + kFullRange.crB == 0);

}  // namespace eglsub::convert
