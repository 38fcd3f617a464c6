// RGBA8888 to YUV 4:2:0 semi-planar, full-range BT.601 or, for encoders that
// take video range, limited-range BT.601 (luma 16..235, chroma 16..240): a full-size luma plane and a plane of
// interleaved chroma pairs at half size both ways, with the rows of both
// planes dstStride bytes apart. The chroma pair of each 2x2 block comes from
// its top-left pixel. For an odd width the last pair sits at bytes width - 1
// and width of its row, so dstStride must be at least the even width.
#pragma once

#include <cstdint>

#include "core/export.h"

extern "C" {

// value limited to 0..255.
EGLSUB_EXPORT int32_t Clamp(int32_t value);

// Portable forms, the reference for the output: Cb first (NV12) and Cr first
// (NV21).
EGLSUB_EXPORT void pxlRGBA8888toNV12C(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                                      uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride);
EGLSUB_EXPORT void pxlRGBA8888toNV21C(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                                      uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride);

// Vectorised forms: the same bytes as the portable form of the same order,
// served by the portable code where the processor has no 128-bit SIMD unit.
EGLSUB_EXPORT void pxlRGBA8888toYCbCr420SemiPlanar(const uint8_t* src, uint32_t srcStride, uint32_t width,
                                                   uint32_t height, uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride);
EGLSUB_EXPORT void pxlRGBA8888toYCrCb420SemiPlanar(const uint8_t* src, uint32_t srcStride, uint32_t width,
                                                   uint32_t height, uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride);

// Video range: the portable references and the vectorised forms, the same
// bytes as the reference of the same order.
EGLSUB_EXPORT void pxlRGBA8888toNV12VideoRangeC(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                                                uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride);
EGLSUB_EXPORT void pxlRGBA8888toNV21VideoRangeC(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                                                uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride);
EGLSUB_EXPORT void pxlRGBA8888toYCbCr420SemiPlanarVideoRange(const uint8_t* src, uint32_t srcStride, uint32_t width,
                                                             uint32_t height, uint8_t* dstY, uint8_t* dstUV,
                                                             uint32_t dstStride);
EGLSUB_EXPORT void pxlRGBA8888toYCrCb420SemiPlanarVideoRange(const uint8_t* src, uint32_t srcStride, uint32_t width,
                                                             uint32_t height, uint8_t* dstY, uint8_t* dstUV,
                                                             uint32_t dstStride);

}  // extern "C"
