// The portable converters, the reference for every other form.
#include "convert/rgba_to_yuv420sp.h"
#include "convert/yuv_pixel.h"

namespace {

using eglsub::convert::ChromaOrder;
using eglsub::convert::Range;

// Walks the image two rows at a time, since 4:2:0 chroma has one row for two luma rows. Order and
// range are template arguments, so each exported converter below gets its own instance.
template <ChromaOrder order, Range range>
void ConvertPortable(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height, uint8_t* dstY,
                     uint8_t* dstUV, uint32_t dstStride) {
    // Widened before the doubling below, so with a 64-bit size_t 2 * srcPitch cannot wrap at 32
    // bits.
    const size_t srcPitch = srcStride;
    const size_t dstPitch = dstStride;
    // A height of 0 runs no pass, where height - 1 would wrap.
    for (uint32_t row = 0; row + 1 < height; row += 2) {
        eglsub::convert::ConvertRowPairFrom<order, range>(0, src, src + srcPitch, width, dstY, dstY + dstPitch, dstUV);
        src += 2 * srcPitch;
        dstY += 2 * dstPitch;
        // Interleaved chroma shares the luma stride but advances one row per pair.
        dstUV += dstPitch;
    }
    // For height 5 the loop took rows 0 to 3, leaving src at row 4 and dstUV at chroma row 2.
    if ((height & 1u) != 0) eglsub::convert::ConvertLastRow<order, range>(src, width, dstY, dstUV);
}

}  // namespace

extern "C" {

int32_t Clamp(int32_t value) { return eglsub::convert::ClampToByte(value); }

void pxlRGBA8888toNV12C(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height, uint8_t* dstY,
                        uint8_t* dstUV, uint32_t dstStride) {
    ConvertPortable<ChromaOrder::CbCr, Range::Full>(src, srcStride, width, height, dstY, dstUV, dstStride);
}

// NV21 stores Cr before Cb in each chroma pair, NV12 the reverse.
void pxlRGBA8888toNV21C(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height, uint8_t* dstY,
                        uint8_t* dstUV, uint32_t dstStride) {
    ConvertPortable<ChromaOrder::CrCb, Range::Full>(src, srcStride, width, height, dstY, dstUV, dstStride);
}

void pxlRGBA8888toNV12VideoRangeC(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                                  uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride) {
    ConvertPortable<ChromaOrder::CbCr, Range::Video>(src, srcStride, width, height, dstY, dstUV, dstStride);
}

void pxlRGBA8888toNV21VideoRangeC(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                                  uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride) {
    ConvertPortable<ChromaOrder::CrCb, Range::Video>(src, srcStride, width, height, dstY, dstUV, dstStride);
}

}  // extern "C"
