// The vectorised converters: each pair of rows goes through a SIMD kernel in
// blocks of 8 pixels. Where the even width is no multiple of 8, one more
// block ends at it, overlapping the one before (it rewrites those columns
// with the same bytes); only a last odd column, and pictures narrower than a
// block, go through the shared per-pixel code. A last odd row is a pair of
// the same row. A form whose kernel walks the rows itself (NEON on 32-bit
// ARM) first converts the columns it can of every pair in one call. Every
// byte equals the portable form's.
#include "convert/conversion_forms.h"
#include "convert/rgba_to_yuv420sp.h"
#include "convert/yuv_pixel.h"

namespace eglsub::convert {

namespace {

constexpr uint32_t kBlockPixels = 8;

// Columns [from, width) of a pair of rows, `from` a multiple of 8.
template <ChromaOrder order>
void RowPair(BlockKernel kernel, uint32_t from, uint32_t blockWidth, uint32_t evenWidth, const uint8_t* top,
             const uint8_t* bottom, uint32_t width, uint8_t* yTop, uint8_t* yBottom, uint8_t* uv) {
    uint32_t perPixelFrom = from;
    if (blockWidth > from) {
        kernel(top + 4 * static_cast<size_t>(from), bottom + 4 * static_cast<size_t>(from), blockWidth - from,
               yTop + from, yBottom + from, uv + from);
        perPixelFrom = blockWidth;
    }
    if (blockWidth != 0 && blockWidth != evenWidth) {
        const size_t last = evenWidth - kBlockPixels;
        kernel(top + 4 * last, bottom + 4 * last, kBlockPixels, yTop + last, yBottom + last, uv + last);
        perPixelFrom = evenWidth;
    }
    ConvertRowPairFrom<order>(perPixelFrom, top, bottom, width, yTop, yBottom, uv);
}

template <ChromaOrder order>
void ConvertVector(BlockKernel kernel, RowPairsKernel rowPairs, const uint8_t* src, uint32_t srcStride, uint32_t width,
                   uint32_t height, uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride) {
    const size_t srcPitch = srcStride;
    const size_t dstPitch = dstStride;
    const uint32_t evenWidth = width & ~1u;
    const uint32_t blockWidth = kernel != nullptr ? evenWidth & ~(kBlockPixels - 1) : 0;
    const size_t pairs = height / 2;
    // A form that walks the rows itself converts its columns of every pair
    // first; the rest of each pair follows.
    const uint32_t walked = rowPairs != nullptr ? blockWidth - blockWidth % kRowPairsColumns : 0;
    if (walked != 0) rowPairs(src, srcStride, static_cast<uint32_t>(pairs), walked, dstY, dstUV, dstStride);
    if (walked != width)
        for (size_t pair = 0; pair < pairs; ++pair) {
            const uint8_t* top = src + 2 * srcPitch * pair;
            uint8_t* yTop = dstY + 2 * dstPitch * pair;
            RowPair<order>(kernel, walked, blockWidth, evenWidth, top, top + srcPitch, width, yTop, yTop + dstPitch,
                           dstUV + dstPitch * pair);
        }
    if ((height & 1u) != 0) {
        const uint8_t* last = src + 2 * srcPitch * pairs;
        uint8_t* yLast = dstY + 2 * dstPitch * pairs;
        RowPair<order>(kernel, 0, blockWidth, evenWidth, last, last, width, yLast, yLast, dstUV + dstPitch * pairs);
    }
}

// The bytes a frame's planes span.
size_t OutputBytes(uint32_t height, uint32_t dstStride) {
    return static_cast<size_t>(dstStride) * (height + (height + 1) / 2);
}

}  // namespace

void ConvertWithForm(Form form, ChromaOrder order, const uint8_t* src, uint32_t srcStride, uint32_t width,
                     uint32_t height, uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride) {
    ConvertWithForm(form, order, StoresFor(OutputBytes(height, dstStride)), src, srcStride, width, height, dstY, dstUV,
                    dstStride);
}

void ConvertWithForm(Form form, ChromaOrder order, Stores stores, const uint8_t* src, uint32_t srcStride,
                     uint32_t width, uint32_t height, uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride) {
    BlockKernel kernel = KernelOf(form, order, stores);
    RowPairsKernel rowPairs = RowPairsKernelOf(form, order);
    if (order == ChromaOrder::CbCr)
        ConvertVector<ChromaOrder::CbCr>(kernel, rowPairs, src, srcStride, width, height, dstY, dstUV, dstStride);
    else
        ConvertVector<ChromaOrder::CrCb>(kernel, rowPairs, src, srcStride, width, height, dstY, dstUV, dstStride);
    if (stores == Stores::Streaming) FenceStreamingStores();
}

}  // namespace eglsub::convert

extern "C" {

void pxlRGBA8888toYCbCr420SemiPlanar(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                                     uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride) {
    using namespace eglsub::convert;
    ConvertWithForm(BestForm(), ChromaOrder::CbCr, src, srcStride, width, height, dstY, dstUV, dstStride);
}

void pxlRGBA8888toYCrCb420SemiPlanar(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                                     uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride) {
    using namespace eglsub::convert;
    ConvertWithForm(BestForm(), ChromaOrder::CrCb, src, srcStride, width, height, dstY, dstUV, dstStride);
}

}  // extern "C"
