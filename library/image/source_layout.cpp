/*
 * Measures how far into a buffer's memory an image of each format reaches. Copied formats take the
 * end of the last plane from CopiedSourceLayout, whose offsets BindTextureExternal also copies by,
 * so size and copy agree. Mapped formats take the GPU layout's total or a plain product, and
 * UINT64_MAX means no buffer is large enough.
 */
#include "image/source_layout.h"

#include "image/yuv_layout.h"
#include "platform/hal.h"

namespace {

// Zero marks a format without a single per-pixel size; ImageLayoutBytes turns it into UINT64_MAX,
// since a size of 0 would fit in every buffer.
uint64_t BytesPerPixel(int32_t format) {
    switch (format) {
        case hal::PIXEL_FORMAT_RGBA_8888:
        case hal::PIXEL_FORMAT_RGBX_8888:
        case hal::PIXEL_FORMAT_BGRA_8888: return 4;
        case hal::PIXEL_FORMAT_RGB_565:
        case hal::PIXEL_FORMAT_RG_88: return 2;
        case hal::PIXEL_FORMAT_R_8: return 1;
        default: return 0;
    }
}

// A layout the GPU cannot address needs more than any handle holds.
uint64_t GpuLayoutBytes(const eglsub::YuvLayout& layout) { return layout.fits ? layout.total : UINT64_MAX; }

}  // namespace

namespace eglsub {

SourceLayout CopiedSourceLayout(const BufferDescription& d) {
    const uint64_t stride = static_cast<uint64_t>(d.stride);
    const uint64_t h = static_cast<uint64_t>(d.height);
    const uint64_t luma = stride * h;
    SourceLayout layout;
    layout.lumaPitch = stride;
    if (d.format == hal::PIXEL_FORMAT_YV12) {
        // With stride 176 and height 144, luma takes 25344 bytes, the chroma pitch 88 rounds up to
        // 96, plane 2 starts at 32256 and the end is 39168.
        layout.chromaPitch = AlignUp(stride / 2, 16);
        layout.chromaOffset = luma;
        layout.secondChromaOffset = luma + (h / 2) * layout.chromaPitch;
        layout.bytes = layout.secondChromaOffset + (h / 2) * layout.chromaPitch;
        return layout;
    }
    layout.chromaPitch = stride;
    // For stride 176 and height 144, the 2 KiB rounding moves the chroma from 25344 to 26624.
    layout.chromaOffset = d.format == hal::PIXEL_FORMAT_NV12_ENCODEABLE ? AlignUp(luma, 2048) : luma;
    layout.bytes = layout.chromaOffset + (h / 2) * stride;
    return layout;
}

uint64_t ImageLayoutBytes(const BufferDescription& d) {
    const uint32_t w = static_cast<uint32_t>(d.width);
    const uint32_t h = static_cast<uint32_t>(d.height);
    switch (d.format) {
        case hal::PIXEL_FORMAT_YCrCb_420_SP:
        case hal::PIXEL_FORMAT_NV12_ENCODEABLE:
        case hal::PIXEL_FORMAT_YCbCr_420_SP:
        case hal::PIXEL_FORMAT_YV12: return CopiedSourceLayout(d).bytes;
        case hal::PIXEL_FORMAT_GPU_NV12: return GpuLayoutBytes(SemiPlanarLayout(w, h));
        case hal::PIXEL_FORMAT_GPU_NV12_TILED: return GpuLayoutBytes(TiledLayout(w, h));
        default: {
            const uint64_t bytesPerPixel = BytesPerPixel(d.format);
            // A format with no layout here is refused before it is described.
            return bytesPerPixel == 0
                       ? UINT64_MAX
                       : static_cast<uint64_t>(d.stride) * bytesPerPixel * static_cast<uint64_t>(d.height);
        }
    }
}

}  // namespace eglsub
