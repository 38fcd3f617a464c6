// The SIMD block kernels, one file per instruction set. This header is
// included by the files built with SIMD code generation: it declares only,
// so that nothing inline emitted there could be the copy the linker keeps
// for every processor.
//
// Every kernel converts columns [0, blockWidth) of a pair of rows in blocks
// of 8 pixels (blockWidth is a multiple of 8): a luma byte per pixel into
// each luma row and a chroma pair from each even top pixel into the chroma
// row. A last odd row is passed as a pair of the same row, with the same
// luma row for both: inputs and outputs never overlap otherwise.
#pragma once

#include <stdint.h>

#if defined(__arm__) || defined(__aarch64__)
#define EGLSUB_VECTOR_KERNELS_NEON 1
#elif defined(__x86_64__)
#define EGLSUB_VECTOR_KERNELS_X86 1
#endif

namespace eglsub::convert {

#if defined(EGLSUB_VECTOR_KERNELS_NEON)
void VectorBlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                      uint8_t* uv);
void VectorBlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                      uint8_t* uv);
// The video range's matrix, 8 columns a block.
void VectorVideoBlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                           uint8_t* yBottom, uint8_t* uv);
void VectorVideoBlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                           uint8_t* yBottom, uint8_t* uv);
#if defined(__arm__)
// Columns [0, width) of every pair of rows, width a multiple of 32, in one
// loop over the rows (see RowPairsKernel).
void VectorRowPairsCbCr(const uint8_t* src, uint32_t srcStride, uint32_t rowPairs, uint32_t width, uint8_t* dstY,
                        uint8_t* dstUV, uint32_t dstStride);
void VectorRowPairsCrCb(const uint8_t* src, uint32_t srcStride, uint32_t rowPairs, uint32_t width, uint8_t* dstY,
                        uint8_t* dstUV, uint32_t dstStride);
// The same for the video range's matrix.
void VectorVideoRowPairsCbCr(const uint8_t* src, uint32_t srcStride, uint32_t rowPairs, uint32_t width, uint8_t* dstY,
                             uint8_t* dstUV, uint32_t dstStride);
void VectorVideoRowPairsCrCb(const uint8_t* src, uint32_t srcStride, uint32_t rowPairs, uint32_t width, uint8_t* dstY,
                             uint8_t* dstUV, uint32_t dstStride);
#endif
#endif

#if defined(EGLSUB_VECTOR_KERNELS_X86)
// SSE2, part of the base instruction set.
void Sse2BlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                    uint8_t* uv);
void Sse2BlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                    uint8_t* uv);
// SSSE3: the 128-bit form where the processor has it.
void Ssse3BlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                     uint8_t* uv);
void Ssse3BlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                     uint8_t* uv);
// The same with non-temporal stores where a row's planes are 16-byte aligned;
// the caller fences them after the frame (FenceStreamingStores).
void Ssse3StreamBlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                           uint8_t* yBottom, uint8_t* uv);
void Ssse3StreamBlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                           uint8_t* yBottom, uint8_t* uv);
// AVX2 (which implies SSSE3), with the operating system saving its registers.
void Avx2BlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                    uint8_t* uv);
void Avx2BlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                    uint8_t* uv);
void Avx2StreamBlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                          uint8_t* yBottom, uint8_t* uv);
void Avx2StreamBlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                          uint8_t* yBottom, uint8_t* uv);
// The same forms for the video range's matrix.
void Sse2VideoBlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                         uint8_t* yBottom, uint8_t* uv);
void Sse2VideoBlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                         uint8_t* yBottom, uint8_t* uv);
void Ssse3VideoBlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                          uint8_t* yBottom, uint8_t* uv);
void Ssse3VideoBlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                          uint8_t* yBottom, uint8_t* uv);
void Ssse3VideoStreamBlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                                uint8_t* yBottom, uint8_t* uv);
void Ssse3VideoStreamBlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                                uint8_t* yBottom, uint8_t* uv);
void Avx2VideoBlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                         uint8_t* yBottom, uint8_t* uv);
void Avx2VideoBlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                         uint8_t* yBottom, uint8_t* uv);
void Avx2VideoStreamBlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                               uint8_t* yBottom, uint8_t* uv);
void Avx2VideoStreamBlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                               uint8_t* yBottom, uint8_t* uv);
#endif

}  // namespace eglsub::convert
