// Where the GPU reads the planes of a YUV image: byte offsets from the start
// of the image's memory and the pitch of each plane's rows. Plane starts lie
// on 4 KiB boundaries (8 KiB for the tiled layout), row pitches on 32 bytes
// (128 for the tiled luma).
#pragma once

#include <cstdint>

namespace eglsub {

constexpr uint32_t AlignUp(uint32_t value, uint32_t to) { return (value + to - 1) & ~(to - 1); }

struct YuvLayout {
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

// Luma, then one plane of interleaved chroma pairs; w/2 and h/2 drop the
// remainder.
constexpr YuvLayout SemiPlanarLayout(uint32_t w, uint32_t h) {
    YuvLayout layout;
    layout.planes = 2;
    layout.lumaPitch = AlignUp(w, 32);
    layout.chromaPitch = 2 * AlignUp(w / 2, 32);
    layout.chromaOffset = AlignUp(AlignUp(w, 32) * AlignUp(h, 32), 4096);
    layout.total = layout.chromaOffset + 2 * AlignUp(w / 2, 32) * AlignUp(h / 2, 32);
    return layout;
}

constexpr YuvLayout TiledLayout(uint32_t w, uint32_t h) {
    YuvLayout layout;
    layout.planes = 2;
    layout.lumaPitch = AlignUp(w, 128);
    layout.chromaPitch = AlignUp(w, 128);
    layout.chromaOffset = AlignUp(AlignUp(w, 128) * AlignUp(h, 32), 8192);
    layout.total = AlignUp(layout.chromaOffset + AlignUp(w, 128) * AlignUp(h / 2, 32), 8192);
    return layout;
}

// Luma, then two chroma planes in the buffer's order (Cr, then Cb).
constexpr YuvLayout ThreePlaneLayout(uint32_t w, uint32_t h) {
    YuvLayout layout;
    layout.planes = 3;
    layout.lumaPitch = AlignUp(w, 32);
    layout.chromaPitch = AlignUp(w / 2, 32);
    layout.chromaOffset = AlignUp(AlignUp(w, 32) * AlignUp(h, 32), 4096);
    layout.chromaBytes = AlignUp(w / 2, 32) * AlignUp(h / 2, 32);
    layout.secondChromaOffset = AlignUp(layout.chromaOffset + layout.chromaBytes, 4096);
    layout.total = layout.secondChromaOffset + layout.chromaBytes;
    return layout;
}

}  // namespace eglsub
