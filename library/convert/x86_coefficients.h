// The x86 kernels' constants, made from the one matrix (convert/bt601_q15.h)
// as their multiplies take them. Constants only: the SSE2, SSSE3 and AVX2
// files all include it.
#pragma once

#include <stdint.h>

#include "convert/bt601_q15.h"

namespace {

// Two 16-bit words as the lanes of a 32-bit one, the low one first.
consteval int32_t Words(int32_t low, int32_t high) {
    return static_cast<int32_t>((static_cast<uint32_t>(high) << 16) | (static_cast<uint32_t>(low) & 0xffffu));
}

using eglsub::convert::Range;

// Luma: pmaddwd of each pixel's (R, B) and (G, A) words against these.
template <Range range>
constexpr int32_t kLumaRedBlue = Words(eglsub::convert::kMatrix<range>.yR, eglsub::convert::kMatrix<range>.yB);
template <Range range>
constexpr int32_t kLumaGreen = Words(eglsub::convert::kMatrix<range>.yG, 0);
// The video range's luma, (S + 2^14 + 2^15 yOffset) >> 15 from the sum S.
constexpr int32_t kVideoLumaBias = (1 << 14) + (eglsub::convert::kVideoRange.yOffset << 15);

// Chroma, with D1 = R - G and D2 = B - G as words:
//   Cr = ((16384 (D1 + 1) + crB D2) >> 15) + 128 = (D1 + F + 257) >> 1,
//   F = (crB D2) >> 14 = (4 D2 crB) >> 16, one pmulhw;
// likewise Cb = (D2 + ((4 D1 cbR) >> 16) + 257) >> 1. The first shift may
// drop F's fraction because D1 + 1 is a whole number. The words lie in
// 1..256; packuswb clamps the 256 to 255.
static_assert(eglsub::convert::kFullRange.crR == 16384 && eglsub::convert::kFullRange.cbB == 16384,
              "the large term of each chroma is a half");
// The small terms against the swapped differences, the word of the chroma
// that comes first the low one.
constexpr int32_t kSmallTermsCrFirst = Words(4 * eglsub::convert::kFullRange.crB, 4 * eglsub::convert::kFullRange.cbR);
constexpr int32_t kSmallTermsCbFirst = Words(4 * eglsub::convert::kFullRange.cbR, 4 * eglsub::convert::kFullRange.crB);

// The video range's chroma, whose large terms are no halves: pmaddwd of the
// (D1, D2) words of each pixel against (crR, crB) and (cbR, cbB) gives the
// Q15 sum of each in 32 bits (the G term is -(R term + B term)), and
// (sum + 2^14 + 2^15 128) >> 15 the chroma, in 16..240 so that no clamp is due.
constexpr int32_t kVideoCr = Words(eglsub::convert::kVideoRange.crR, eglsub::convert::kVideoRange.crB);
constexpr int32_t kVideoCb = Words(eglsub::convert::kVideoRange.cbR, eglsub::convert::kVideoRange.cbB);
constexpr int32_t kVideoChromaBias = (1 << 14) + (128 << 15);

}  // namespace
