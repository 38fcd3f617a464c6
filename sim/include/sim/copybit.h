// Simulated copybit: module "copybit", device "copybit0", open/close/blit.
// Software blits of the rectangles the region yields, clipped to both images
// (an empty or inverted rectangle copies nothing); RGBA copies between
// formats of equal pixel size and RGBA to YUV 4:2:0 conversion.
//
// The device reaches each image's pixels through its handle (fd, offset,
// size), not through base. RGB rows are (w + horizontalPadding) pixels
// apart; YUV images are laid out as gralloc lays out that format at w x h
// (padding not read). It copies a format into itself (any linear layout),
// the 4-byte RGB formats (1, 2, 5) into each other (red and blue swapped
// to or from BGRA), and 4-byte RGB into 0x102, 0x109, GPU NV12 (Cb first)
// and 0x11 (Cr first), each chroma pair from the mean of its 2x2 block,
// full-range BT.601 in Q15. Any other pair, or a tiled image, is refused
// with -EINVAL (not a violation). Open counts Resource::CopybitDevice.
//
// Faults (sim/service.h): svc::CopybitOpen (result -EIO, no device),
// svc::CopybitBlit (result -EIO, nothing copied; the region is still read and
// the call logged). OpenFails makes open return -ENODEV. Calls are counted
// as svc::CopybitOpen, svc::CopybitClose, svc::CopybitSetParameter,
// svc::CopybitGet and svc::CopybitBlit.
#pragma once

#include <vector>

#include "platform/copybit.h"

namespace sim {

enum class CopybitAvailability {
    Present,
    Absent,
    OpenFails
};
void setCopybitAvailability(CopybitAvailability availability);

// One blit call that reached a device, in call order.
struct BlitRecord {
    CopybitImage dst{};
    CopybitImage src{};
    std::vector<CopybitRect> rects;  // as the region yielded them
    int result = 0;
};

std::vector<BlitRecord> blitLog();
void clearBlitLog();

}  // namespace sim
