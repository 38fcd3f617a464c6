// The vectorised converters: each pair of rows goes through a SIMD kernel in
// blocks of 8 pixels. Where the even width is no multiple of 8, one more
// block ends at it, overlapping the one before (it rewrites those columns
// with the same bytes); only a last odd column, and pictures narrower than a
// block, go through the shared per-pixel code. A last odd row is a pair of
// the same row. A form whose kernel walks the rows itself (NEON on 32-bit
// ARM) first converts the columns it can of every pair in one call. Every
// byte equals the portable form's.
#include "convert/column_walk.h"
#include "convert/conversion_forms.h"
#include "convert/rgba_to_yuv420sp.h"
#include "convert/yuv_pixel.h"

namespace eglsub::convert {

namespace {

constexpr uint32_t kBlockPixels = 8;

// A form's block kernel as the level of the column walk: it converts any
// number of whole blocks of 8 in one call.
struct KernelBlocks {
    static constexpr uint32_t kColumns = kBlockPixels;
    static constexpr Write kWidestWrite = Write::Cached;

    BlockKernel kernel;

    template <Write>
    void Block(const RowPair& rows, intptr_t) const {
        kernel(rows.top, rows.bottom, kColumns, rows.yTop, rows.yBottom, rows.uv);
    }

    void Run(const RowPair& rows, uint32_t blocks) const {
        kernel(rows.top, rows.bottom, blocks * kColumns, rows.yTop, rows.yBottom, rows.uv);
    }
};

// Columns [from, width) of a pair of rows, `from` a multiple of 8: the
// kernel's blocks over the even width, the per-pixel code for the rest.
template <ChromaOrder order, Range range>
void PairColumns(BlockKernel kernel, uint32_t from, const uint8_t* top, const uint8_t* bottom, uint32_t width,
                 uint8_t* yTop, uint8_t* yBottom, uint8_t* uv) {
    const uint32_t perPixelFrom =
        kernel != nullptr
            ? WalkColumns(KernelBlocks{kernel}, {top, bottom, yTop, yBottom, uv}, from, width & ~1u, false)
            : from;
    ConvertRowPairFrom<order, range>(perPixelFrom, top, bottom, width, yTop, yBottom, uv);
}

template <ChromaOrder order, Range range>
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
            PairColumns<order, range>(kernel, walked, top, top + srcPitch, width, yTop, yTop + dstPitch,
                                      dstUV + dstPitch * pair);
        }
    if ((height & 1u) != 0) {
        const uint8_t* last = src + 2 * srcPitch * pairs;
        uint8_t* yLast = dstY + 2 * dstPitch * pairs;
        PairColumns<order, range>(kernel, 0, last, last, width, yLast, yLast, dstUV + dstPitch * pairs);
    }
}

// The bytes a frame's planes span.
size_t OutputBytes(uint32_t height, uint32_t dstStride) {
    return static_cast<size_t>(dstStride) * (height + (height + 1) / 2);
}

}  // namespace

void ConvertWithForm(Form form, ChromaOrder order, const uint8_t* src, uint32_t srcStride, uint32_t width,
                     uint32_t height, uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride) {
    ConvertWithForm(form, order, Range::Full, src, srcStride, width, height, dstY, dstUV, dstStride);
}

void ConvertWithForm(Form form, ChromaOrder order, Stores stores, const uint8_t* src, uint32_t srcStride,
                     uint32_t width, uint32_t height, uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride) {
    ConvertWithForm(form, order, Range::Full, stores, src, srcStride, width, height, dstY, dstUV, dstStride);
}

void ConvertWithForm(Form form, ChromaOrder order, Range range, const uint8_t* src, uint32_t srcStride, uint32_t width,
                     uint32_t height, uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride) {
    ConvertWithForm(form, order, range, StoresFor(OutputBytes(height, dstStride)), src, srcStride, width, height, dstY,
                    dstUV, dstStride);
}

void ConvertWithForm(Form form, ChromaOrder order, Range range, Stores stores, const uint8_t* src, uint32_t srcStride,
                     uint32_t width, uint32_t height, uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride) {
    BlockKernel kernel = KernelOf(form, order, stores, range);
    RowPairsKernel rowPairs = RowPairsKernelOf(form, order, range);
    using Convert = void (*)(BlockKernel, RowPairsKernel, const uint8_t*, uint32_t, uint32_t, uint32_t, uint8_t*,
                             uint8_t*, uint32_t);
    const bool cbFirst = order == ChromaOrder::CbCr;
    const Convert convert =
        range == Range::Full
            ? (cbFirst ? ConvertVector<ChromaOrder::CbCr, Range::Full> : ConvertVector<ChromaOrder::CrCb, Range::Full>)
            : (cbFirst ? ConvertVector<ChromaOrder::CbCr, Range::Video>
                       : ConvertVector<ChromaOrder::CrCb, Range::Video>);
    convert(kernel, rowPairs, src, srcStride, width, height, dstY, dstUV, dstStride);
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

void pxlRGBA8888toYCbCr420SemiPlanarVideoRange(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                                               uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride) {
    using namespace eglsub::convert;
    ConvertWithForm(BestForm(), ChromaOrder::CbCr, Range::Video, src, srcStride, width, height, dstY, dstUV, dstStride);
}

void pxlRGBA8888toYCrCb420SemiPlanarVideoRange(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                                               uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride) {
    using namespace eglsub::convert;
    ConvertWithForm(BestForm(), ChromaOrder::CrCb, Range::Video, src, srcStride, width, height, dstY, dstUV, dstStride);
}

}  // extern "C"
