// The vectorised converters: each pair of rows goes through a SIMD kernel in
// blocks of 8 pixels. Where the even width is no multiple of 8, one more
// block ends at it, overlapping the one before (it rewrites those columns
// with the same bytes); only a last odd column, and pictures narrower than a
// block, go through the shared per-pixel code. A last odd row is a pair of
// the same row. Every byte equals the portable form's.
#include "convert/conversion_forms.h"
#include "convert/rgba_to_yuv420sp.h"
#include "convert/yuv_pixel.h"

namespace eglsub::convert {

namespace {

constexpr uint32_t kBlockPixels = 8;

template <ChromaOrder order>
void RowPair(BlockKernel kernel, uint32_t blockWidth, uint32_t evenWidth, const uint8_t* top, const uint8_t* bottom,
             uint32_t width, uint8_t* yTop, uint8_t* yBottom, uint8_t* uv) {
    uint32_t perPixelFrom = 0;
    if (blockWidth != 0) {
        kernel(top, bottom, blockWidth, yTop, yBottom, uv);
        perPixelFrom = blockWidth;
        if (blockWidth != evenWidth) {
            const size_t last = evenWidth - kBlockPixels;
            kernel(top + 4 * last, bottom + 4 * last, kBlockPixels, yTop + last, yBottom + last, uv + last);
            perPixelFrom = evenWidth;
        }
    }
    ConvertRowPairFrom<order>(perPixelFrom, top, bottom, width, yTop, yBottom, uv);
}

template <ChromaOrder order>
void ConvertVector(BlockKernel kernel, const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                   uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride) {
    const size_t srcPitch = srcStride;
    const size_t dstPitch = dstStride;
    const uint32_t evenWidth = width & ~1u;
    const uint32_t blockWidth = kernel != nullptr ? evenWidth & ~(kBlockPixels - 1) : 0;
    for (uint32_t row = 0; row + 1 < height; row += 2) {
        RowPair<order>(kernel, blockWidth, evenWidth, src, src + srcPitch, width, dstY, dstY + dstPitch, dstUV);
        src += 2 * srcPitch;
        dstY += 2 * dstPitch;
        dstUV += dstPitch;
    }
    if ((height & 1u) != 0) RowPair<order>(kernel, blockWidth, evenWidth, src, src, width, dstY, dstY, dstUV);
}

}  // namespace

void ConvertWithForm(Form form, ChromaOrder order, const uint8_t* src, uint32_t srcStride, uint32_t width,
                     uint32_t height, uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride) {
    BlockKernel kernel = KernelOf(form, order);
    if (order == ChromaOrder::CbCr)
        ConvertVector<ChromaOrder::CbCr>(kernel, src, srcStride, width, height, dstY, dstUV, dstStride);
    else
        ConvertVector<ChromaOrder::CrCb>(kernel, src, srcStride, width, height, dstY, dstUV, dstStride);
}

}  // namespace eglsub::convert

extern "C" {

void pxlRGBA8888toYCbCr420SemiPlanar(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                                     uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride) {
    using namespace eglsub::convert;
    ConvertVector<ChromaOrder::CbCr>(KernelOf(BestForm(), ChromaOrder::CbCr), src, srcStride, width, height, dstY,
                                     dstUV, dstStride);
}

void pxlRGBA8888toYCrCb420SemiPlanar(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                                     uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride) {
    using namespace eglsub::convert;
    ConvertVector<ChromaOrder::CrCb>(KernelOf(BestForm(), ChromaOrder::CrCb), src, srcStride, width, height, dstY,
                                     dstUV, dstStride);
}

}  // extern "C"
