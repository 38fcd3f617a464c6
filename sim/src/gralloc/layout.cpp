// Byte layouts of the pixel formats gralloc allocates. RGB rows are padded to
// 32 pixels (the copybit images' padding rule); the encoder's semi-planar
// format has a 16-pixel luma pitch and its chroma plane at a 2 KiB boundary;
// YV12 is the Android definition (16-pixel luma pitch, Cr plane first,
// chroma pitch ALIGN(stride / 2, 16)); the GPU's own formats follow the
// layouts the GPU samples. A minimum stride lays every row out as for a
// buffer that wide; the rows and planes that follow from the pitch follow.
#include <unistd.h>

#include <algorithm>

#include "platform/hal.h"
#include "sim/src/gralloc/internal.h"

namespace sim::gralloc::detail {
namespace {

size_t align(size_t value, size_t to) { return (value + to - 1) / to * to; }

PixelLayout singlePlane(int bytesPerPixel, size_t rowWidth, int height) {
    PixelLayout layout;
    layout.known = true;
    layout.stride = static_cast<int>(align(rowWidth, 32));
    layout.planeCount = 1;
    Plane& plane = layout.planes[0];
    plane.pitch = static_cast<size_t>(layout.stride) * static_cast<size_t>(bytesPerPixel);
    plane.rows = static_cast<size_t>(height);
    plane.sampleBytes = bytesPerPixel;
    layout.bytes = plane.pitch * plane.rows;
    return layout;
}

// Luma plane, then one plane of interleaved chroma pairs.
PixelLayout semiPlanar(size_t lumaPitch, size_t lumaRows, size_t chromaOffset, size_t chromaPitch, size_t chromaRows,
                       int chromaShiftY, int stride) {
    PixelLayout layout;
    layout.known = true;
    layout.yuv = true;
    layout.stride = stride;
    layout.planeCount = 2;
    layout.planes[0] = Plane{0, lumaPitch, lumaRows, 1, 0, 0};
    layout.planes[1] = Plane{chromaOffset, chromaPitch, chromaRows, 2, 1, chromaShiftY};
    layout.bytes = chromaOffset + chromaPitch * chromaRows;
    return layout;
}

}  // namespace

PixelLayout pixelLayout(int format, int width, int height, int minStride) {
    if (width <= 0 || height <= 0 || minStride < 0) return {};
    // Every pitch is laid out for w pixels; the width itself stays.
    const size_t w = static_cast<size_t>(std::max(width, minStride));
    const size_t h = static_cast<size_t>(height);
    switch (format) {
        case hal::PIXEL_FORMAT_RGBA_8888:
        case hal::PIXEL_FORMAT_RGBX_8888:
        case hal::PIXEL_FORMAT_BGRA_8888: return singlePlane(4, w, height);
        case hal::PIXEL_FORMAT_RGB_888: return singlePlane(3, w, height);
        case hal::PIXEL_FORMAT_RGB_565:
        case hal::PIXEL_FORMAT_RG_88: return singlePlane(2, w, height);
        case hal::PIXEL_FORMAT_R_8: return singlePlane(1, w, height);
        case hal::PIXEL_FORMAT_YCbCr_422_SP: {
            size_t pitch = align(w, 16);
            return semiPlanar(pitch, h, pitch * h, pitch, h, 0, static_cast<int>(pitch));
        }
        case hal::PIXEL_FORMAT_YCrCb_420_SP:
        case hal::PIXEL_FORMAT_YCbCr_420_SP: {
            // Chroma follows the luma directly; an odd last row gets a chroma row.
            size_t pitch = align(w, 32);
            return semiPlanar(pitch, h, pitch * h, pitch, (h + 1) / 2, 1, static_cast<int>(pitch));
        }
        case hal::PIXEL_FORMAT_NV12_ENCODEABLE: {
            size_t pitch = align(w, 16);
            return semiPlanar(pitch, h, align(pitch * h, 2048), pitch, (h + 1) / 2, 1, static_cast<int>(pitch));
        }
        case hal::PIXEL_FORMAT_GPU_NV12: {
            size_t pitch = align(w, 32);
            size_t chromaOffset = align(pitch * align(h, 32), 4096);
            return semiPlanar(pitch, h, chromaOffset, 2 * align(w / 2, 32), align(h / 2, 32), 1,
                              static_cast<int>(pitch));
        }
        case hal::PIXEL_FORMAT_GPU_NV12_TILED: {
            size_t pitch = align(w, 128);
            size_t chromaOffset = align(pitch * align(h, 32), 8192);
            PixelLayout layout =
                semiPlanar(pitch, h, chromaOffset, pitch, align(h / 2, 32), 1, static_cast<int>(pitch));
            layout.linear = false;
            layout.bytes = align(chromaOffset + pitch * align(h / 2, 32), 8192);
            return layout;
        }
        case hal::PIXEL_FORMAT_YV12: {
            size_t pitch = align(w, 16);
            size_t chromaPitch = align(pitch / 2, 16);
            PixelLayout layout;
            layout.known = true;
            layout.yuv = true;
            layout.stride = static_cast<int>(pitch);
            layout.planeCount = 3;
            layout.planes[0] = Plane{0, pitch, h, 1, 0, 0};
            layout.planes[1] = Plane{pitch * h, chromaPitch, h / 2, 1, 1, 1};                          // Cr
            layout.planes[2] = Plane{pitch * h + chromaPitch * (h / 2), chromaPitch, h / 2, 1, 1, 1};  // Cb
            layout.bytes = pitch * h + 2 * chromaPitch * (h / 2);
            return layout;
        }
        default: return {};
    }
}

}  // namespace sim::gralloc::detail

namespace sim {

BufferLayout bufferLayout(int format, int width, int height, int minStride) {
    auto layout = gralloc::detail::pixelLayout(format, width, height, minStride);
    if (!layout.known) return {};
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    BufferLayout result;
    result.stride = layout.stride;
    result.bytes = (layout.bytes + page - 1) / page * page;
    result.planeCount = layout.planeCount;
    for (int i = 0; i < layout.planeCount; ++i) {
        const auto& plane = layout.planes[i];
        result.planes[i] = BufferPlane{plane.offset, plane.pitch, plane.rows};
    }
    return result;
}

}  // namespace sim
