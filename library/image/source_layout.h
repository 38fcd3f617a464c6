// What an image reads of its buffer's memory: where the copied formats'
// planes lie in the buffer as its producer laid them out, and the bytes of
// the buffer an image of each format reads (copied) or lets the GPU sample
// (mapped), from the start of the buffer's memory, in 64 bits.
#pragma once

#include <cstdint>

#include "services/buffer_description.h"

namespace eglsub {

// The platform's definitions of the copied formats, with the stride a byte
// count: YV12 a luma plane of stride x h, then Cr and Cb planes of h/2 rows
// of ALIGN(stride/2, 16); the semi-planar ones h/2 rows of stride bytes of
// chroma pairs, right after the luma (0x11, 0x109) or at the next 2 KiB
// boundary (0x102). The copy reads h/2 chroma rows.
struct SourceLayout {
    uint64_t lumaPitch = 0;
    uint64_t chromaPitch = 0;
    uint64_t chromaOffset = 0;        // plane 1
    uint64_t secondChromaOffset = 0;  // plane 2, YV12 only
    uint64_t bytes = 0;               // the end of the last plane the copy reads
};
SourceLayout CopiedSourceLayout(const BufferDescription& description);

// The bytes an image of the description's format reads or has the GPU read:
// the copied formats' source layout; the mapped RGB formats stride x bytes
// per pixel x h; the GPU's semi-planar and tiled layouts for theirs.
uint64_t ImageLayoutBytes(const BufferDescription& description);

}  // namespace eglsub
