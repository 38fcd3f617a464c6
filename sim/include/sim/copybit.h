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
// Rectangles: one that is inverted, or reaches outside either image, is
// clipped as a device clips it and noted in the blit log (BlitRecord::fits),
// not reported: the preserve blit hands the device such rectangles by
// design, and a device takes them.
//
// An image's base is either null (not mapped in the process) or the CPU
// address of its handle's memory: a live mapping of the handle's descriptor
// that holds the handle's offset at base and its size after it (the
// platform's own mapping of a gralloc buffer, or one the caller made with
// mmap). Any other base is a violation (Rule::CopybitImageBase); the blit
// still goes by the handle. Memory the platform did not make is not checked.
//
// Threads: the thread that opens a device is its host thread; the first
// thread that blits on it becomes its updater thread, and a blit from any
// other thread is a violation (Rule::CopybitThread). When the updater thread
// is not the host thread, the device is closed by a thread other than its
// updater thread, after that thread has ended; a close from it, or while it
// still runs, is a violation of the same rule. A blit or close while
// another blit on the device is under way is a violation
// (Rule::CopybitCallsAtOnce). Each is reported and the call goes on.
//
// Faults (sim/service.h): svc::CopybitOpen (result -EIO, no device),
// svc::CopybitBlit (result -EIO, nothing copied; the region is still read and
// the call logged), svc::CopybitClose (result -EIO, the device stays open: a
// refused release, sim/accounting.h). OpenFails makes open return -ENODEV. Calls are counted
// as svc::CopybitOpen, svc::CopybitClose, svc::CopybitSetParameter,
// svc::CopybitGet and svc::CopybitBlit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/copybit.h"

namespace sim {

enum class CopybitAvailability {
    Present,
    Absent,
    OpenFails
};
void setCopybitAvailability(CopybitAvailability availability);

// How a rectangle of a region lies against the two images.
struct RectFit {
    bool inverted = false;            // r < l or b < t (empty, but not merely so)
    bool outsideDestination = false;  // an edge lies outside the destination: x beyond 0..w or y beyond 0..h
    bool outsideSource = false;       // the same against the source
    bool operator==(const RectFit&) const = default;
};

// One blit call that reached a device, in call order.
struct BlitRecord {
    CopybitImage dst{};
    CopybitImage src{};
    std::vector<CopybitRect> rects;  // as the region yielded them
    std::vector<RectFit> fits;       // one per rectangle
    int result = 0;
    // Bytes the device wrote into the destination, every plane, each pixel
    // once per rectangle that covers it; 0 when the blit failed.
    size_t bytesWritten = 0;
    int thread = 0;  // the caller's kernel thread id, as the call log names it
};

std::vector<BlitRecord> blitLog();
void clearBlitLog();

// What the device writes for a whole-image blit of src into a zeroed dst,
// worked on memory the caller holds (each image's bytes as its format lays
// them out for its size and padding; handles and bases are not read;
// dstBytes is sized to the destination's layout). A model for checking what
// a device made: no call is counted, logged or faulted. False when the
// device cannot copy src's format into dst's or srcBytes is short.
bool copybitReference(const CopybitImage& dst, std::vector<uint8_t>& dstBytes, const CopybitImage& src,
                      const std::vector<uint8_t>& srcBytes);

}  // namespace sim
