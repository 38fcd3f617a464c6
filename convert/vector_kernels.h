// The 128-bit SIMD block kernels, one file per instruction set, and the
// run-time check that decides whether they may run.
//
// Every kernel converts columns [0, blockWidth) of a pair of rows in blocks
// of 8 pixels (blockWidth is a multiple of 8): 8 luma bytes into each luma
// row and 4 chroma pairs, from the block's even top pixels, into the chroma
// row.
#pragma once

#include <cstdint>

#if defined(__arm__) || defined(__aarch64__)
#define EGLSUB_VECTOR_KERNELS_NEON 1
#elif defined(__x86_64__)
#define EGLSUB_VECTOR_KERNELS_SSE2 1
#endif

namespace eglsub::convert {

#if defined(EGLSUB_VECTOR_KERNELS_NEON) || defined(EGLSUB_VECTOR_KERNELS_SSE2)
void VectorBlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                      uint8_t* uv);
void VectorBlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                      uint8_t* uv);
#endif

// True when this processor can run the kernels above.
bool VectorUnitAvailable();

}  // namespace eglsub::convert
