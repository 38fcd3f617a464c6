// Where the GPU reads the planes of a YUV image: byte offsets from the start
// of the image's memory and the pitch of each plane's rows. Plane starts lie
// on 4 KiB boundaries (8 KiB for the tiled layout), row pitches on 32 bytes
// (128 for the tiled luma). Worked out in 64 bits: the GPU addresses its
// memory with 32-bit words, so a layout whose total does not fit them is
// marked as not fitting and has no planes.
#pragma once

#include <cstdint>

namespace eglsub {

constexpr uint64_t AlignUp(uint64_t value, uint64_t to) { return (value + to - 1) & ~(to - 1); }

struct YuvLayout {
    bool fits = false;  // every offset and the total fit the GPU's 32-bit words
    int planes = 0;
    uint32_t lumaPitch = 0;           // bytes between luma rows
    uint32_t chromaPitch = 0;         // bytes between rows of each chroma plane
    uint32_t chromaOffset = 0;        // Y: where plane 1 starts
    uint32_t secondChromaOffset = 0;  // V: where plane 2 starts (three planes only)
    uint32_t chromaBytes = 0;         // C: bytes of one three-plane chroma plane
    uint32_t total = 0;

    // Bytes plane `index` may use, from its start.
    constexpr uint32_t planeSize(int index) const {
        if (index == 0) return total;
        if (index == 1) return planes == 3 ? secondChromaOffset - chromaOffset : total - chromaOffset;
        return chromaBytes;
    }
    constexpr uint32_t planeOffset(int index) const {
        return index == 0 ? 0 : index == 1 ? chromaOffset : secondChromaOffset;
    }
};

namespace yuv_layout_detail {

struct Wide {
    uint64_t lumaPitch, chromaPitch, chromaOffset, secondChromaOffset, chromaBytes, total;
};

// The offsets are all below the total, so the total decides.
constexpr YuvLayout Narrowed(int planes, const Wide& wide) {
    YuvLayout layout;
    if (wide.total > UINT32_MAX) return layout;
    layout.fits = true;
    layout.planes = planes;
    layout.lumaPitch = static_cast<uint32_t>(wide.lumaPitch);
    layout.chromaPitch = static_cast<uint32_t>(wide.chromaPitch);
    layout.chromaOffset = static_cast<uint32_t>(wide.chromaOffset);
    layout.secondChromaOffset = static_cast<uint32_t>(wide.secondChromaOffset);
    layout.chromaBytes = static_cast<uint32_t>(wide.chromaBytes);
    layout.total = static_cast<uint32_t>(wide.total);
    return layout;
}

}  // namespace yuv_layout_detail

// Luma, then one plane of interleaved chroma pairs; w/2 and h/2 drop the
// remainder.
constexpr YuvLayout SemiPlanarLayout(uint32_t w, uint32_t h) {
    const uint64_t chromaOffset = AlignUp(AlignUp(w, 32) * AlignUp(h, 32), 4096);
    const uint64_t chromaPitch = 2 * AlignUp(w / 2, 32);
    return yuv_layout_detail::Narrowed(
        2, {AlignUp(w, 32), chromaPitch, chromaOffset, 0, 0, chromaOffset + chromaPitch * AlignUp(h / 2, 32)});
}

constexpr YuvLayout TiledLayout(uint32_t w, uint32_t h) {
    const uint64_t pitch = AlignUp(w, 128);
    const uint64_t chromaOffset = AlignUp(pitch * AlignUp(h, 32), 8192);
    return yuv_layout_detail::Narrowed(
        2, {pitch, pitch, chromaOffset, 0, 0, AlignUp(chromaOffset + pitch * AlignUp(h / 2, 32), 8192)});
}

// Luma, then two chroma planes in the buffer's order (Cr, then Cb).
constexpr YuvLayout ThreePlaneLayout(uint32_t w, uint32_t h) {
    const uint64_t chromaOffset = AlignUp(AlignUp(w, 32) * AlignUp(h, 32), 4096);
    const uint64_t chromaPitch = AlignUp(w / 2, 32);
    const uint64_t chromaBytes = chromaPitch * AlignUp(h / 2, 32);
    const uint64_t secondChromaOffset = AlignUp(chromaOffset + chromaBytes, 4096);
    return yuv_layout_detail::Narrowed(3, {AlignUp(w, 32), chromaPitch, chromaOffset, secondChromaOffset, chromaBytes,
                                           secondChromaOffset + chromaBytes});
}

}  // namespace eglsub
