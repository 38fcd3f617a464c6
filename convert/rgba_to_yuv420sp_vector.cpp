// The vectorised converters: each pair of rows goes through the SIMD kernel
// in blocks of 8 pixels, the last 1 to 7 columns and an odd last row through
// the shared per-pixel code, so every byte equals the portable form's.
#include "convert/rgba_to_yuv420sp.h"
#include "convert/vector_kernels.h"
#include "convert/yuv_pixel.h"

namespace {

using eglsub::convert::ChromaOrder;

using BlockKernel = void (*)(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                             uint8_t* yBottom, uint8_t* uv);

template <ChromaOrder order>
void ConvertVector(BlockKernel kernel, const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                   uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride) {
    const size_t srcPitch = srcStride;
    const size_t dstPitch = dstStride;
    const uint32_t blockWidth = kernel != nullptr ? width & ~7u : 0;
    for (uint32_t row = 0; row + 1 < height; row += 2) {
        if (blockWidth != 0) kernel(src, src + srcPitch, blockWidth, dstY, dstY + dstPitch, dstUV);
        eglsub::convert::ConvertRowPairFrom<order>(blockWidth, src, src + srcPitch, width, dstY, dstY + dstPitch,
                                                   dstUV);
        src += 2 * srcPitch;
        dstY += 2 * dstPitch;
        dstUV += dstPitch;
    }
    if ((height & 1u) != 0) eglsub::convert::ConvertLastRow<order>(src, width, dstY, dstUV);
}

// Null where the processor cannot run the kernel: the portable code remains.
BlockKernel KernelFor(ChromaOrder order) {
#if defined(EGLSUB_VECTOR_KERNELS_NEON) || defined(EGLSUB_VECTOR_KERNELS_SSE2)
    if (eglsub::convert::VectorUnitAvailable())
        return order == ChromaOrder::CbCr ? eglsub::convert::VectorBlocksCbCr : eglsub::convert::VectorBlocksCrCb;
#else
    (void)order;
#endif
    return nullptr;
}

}  // namespace

extern "C" {

void pxlRGBA8888toYCbCr420SemiPlanar(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                                     uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride) {
    ConvertVector<ChromaOrder::CbCr>(KernelFor(ChromaOrder::CbCr), src, srcStride, width, height, dstY, dstUV,
                                     dstStride);
}

void pxlRGBA8888toYCrCb420SemiPlanar(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                                     uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride) {
    ConvertVector<ChromaOrder::CrCb>(KernelFor(ChromaOrder::CrCb), src, srcStride, width, height, dstY, dstUV,
                                     dstStride);
}

}  // extern "C"
