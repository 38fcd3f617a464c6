/*
 * Carries over the pixels of the previous buffer that the current frame does not redraw, by
 * handing rectangles to the copybit device. BlitAroundSwapRect derives four bands from the swap
 * rectangle and issues a blit for each, while BlitBands takes a ready list and passes it to the
 * device as one region that is walked through a callback. Both clip to the area the two buffers
 * share, log a failed blit and report it in their result.
 */
#include "updater/copybit_blit.h"

#include <algorithm>
#include <climits>

#include "services/copybit_device.h"
#include "services/logging.h"
#include "updater/damage_history.h"

namespace {

// Edges of the swap rectangle saturate instead of overflowing.
int32_t SaturatingSum(int32_t origin, int32_t extent) {
    // The sum is formed in 64 bits: 2147483600 + 100 becomes INT32_MAX. A sum that wrapped to a
    // negative bottom edge would make the band below the rectangle cover the whole image.
    int64_t sum = static_cast<int64_t>(origin) + extent;
    return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

// Keeps a band inside both images, so that no blit reaches past either. An
// empty or inverted band stays empty.
CopybitRect ClipToBoth(const CopybitRect& rect, int32_t width, int32_t height) {
    // std::clamp needs its lower bound not to exceed the upper one, so the width and height must
    // not be negative. Clamping keeps the order of the edges: with a width of 400, l = 500 and r =
    // 300 become 400 and 300, still inverted.
    auto clampX = [width](int32_t x) { return std::clamp(x, 0, width); };
    auto clampY = [height](int32_t y) { return std::clamp(y, 0, height); };
    return CopybitRect{clampX(rect.l), clampY(rect.t), clampX(rect.r), clampY(rect.b)};
}

// A region that yields a list of bands, one after the other. The device
// knows only its first member.
struct BandRegion {
    // This must stay the first member, because BandRegionNext casts the pointer to it back to the
    // whole BandRegion.
    CopybitRegion region;
    const CopybitRect* bands;
    int32_t count;
    int32_t next;
};

// Iterator callback: returns 1 with the next band in rect, or 0 at the end. The cursor is not
// rewound, so a BandRegion serves a single walk. It may be installed only in a region embedded in
// a BandRegion.
int BandRegionNext(CopybitRegion* region, CopybitRect* rect) {
    if (region == nullptr || rect == nullptr) return 0;
    auto* list = reinterpret_cast<BandRegion*>(region);
    if (list->next >= list->count) return 0;
    *rect = list->bands[list->next++];
    return 1;
}

void LogFailedBlit(const CopybitImage& source, const CopybitImage& destination, int result) {
    EGLSUB_LOG_AS("EglCopybitBlit", eglsub::LOG_ERROR,
                  "SWAP_RECT_EXT: copy-blit failed: src-fmt: %d, dst-fmt: %d, ret: %d", source.format,
                  destination.format, result);
}

}  // namespace

extern "C" {

// The result is dropped, so a caller of this entry point can learn of a failed blit only from the
// log.
void EglCopybitBlit(CopybitDevice* device, ANativeWindowBuffer* prevBuffer, ANativeWindowBuffer* buffer, int32_t left,
                    int32_t top, int32_t width, int32_t height) {
    static_cast<void>(eglsub::BlitAroundSwapRect(device, prevBuffer, buffer, left, top, width, height));
}

}  // extern "C"

namespace eglsub {

bool BlitAroundSwapRect(CopybitDevice* device, ANativeWindowBuffer* prevBuffer, ANativeWindowBuffer* buffer,
                        int32_t left, int32_t top, int32_t width, int32_t height) {
    if (prevBuffer == nullptr || buffer == nullptr || device == nullptr) return false;
    const CopybitImage source = eglsub::CopybitImageOf(prevBuffer);
    const CopybitImage destination = eglsub::CopybitImageOf(buffer);
    const int32_t bottom = SaturatingSum(top, height);
    const int32_t right = SaturatingSum(left, width);
    EGLSUB_TRACE_AS("EglCopybitBlit", "SWAP_RECT_EXT: Dirty region (t,l,b,r): (%d, %d, %d, %d)", top, left, bottom,
                    right);

    const int32_t W = prevBuffer->width;
    const int32_t H = prevBuffer->height;
    // The side bands span only top to bottom, so no pixel is copied twice. For a 100x200 buffer
    // and a swap rectangle at (10, 20) sized 30x40, the bands in l, t, r, b order are (0, 0, 100,
    // 20), (0, 60, 100, 200), (40, 20, 100, 60) and (0, 20, 10, 60).
    const CopybitRect bands[] = {
        {0, 0, W, top},           // above the swap rectangle
        {0, bottom, W, H},        // below it
        {right, top, W, bottom},  // right of it
        {0, top, left, bottom},   // left of it
    };
    const int32_t clipWidth = std::min(prevBuffer->width, buffer->width);
    const int32_t clipHeight = std::min(prevBuffer->height, buffer->height);
    bool copied = true;
    for (const CopybitRect& band : bands) {
        CopybitRegion region = eglsub::SingleRectRegion(ClipToBoth(band, clipWidth, clipHeight));
        const CopybitRect& rect = region.rect;
        EGLSUB_TRACE_AS("EglCopybitBlit", "SWAP_RECT_EXT: Blitting region (t,l,b,r): (%d, %d, %d, %d)", rect.t, rect.l,
                        rect.b, rect.r);
        int result = device->blit(device, &destination, &source, &region);
        if (result != 0) {
            LogFailedBlit(source, destination, result);
            // The remaining bands are still tried, so one failure does not cost the others their
            // pixels.
            copied = false;
        }
    }
    return copied;
}

bool BlitBands(CopybitDevice* device, ANativeWindowBuffer* prevBuffer, ANativeWindowBuffer* buffer,
               const CopybitRect* bands, int32_t count) {
    if (prevBuffer == nullptr || buffer == nullptr || device == nullptr || count < 0) return false;
    const int32_t clipWidth = std::min(prevBuffer->width, buffer->width);
    const int32_t clipHeight = std::min(prevBuffer->height, buffer->height);
    // A plan from PlanPreserve holds at most kMaxPreserveBands bands, so its whole list fits.
    CopybitRect clipped[kMaxPreserveBands];
    int32_t kept = 0;
    for (int32_t i = 0; i < count && kept < kMaxPreserveBands; ++i) {
        const CopybitRect rect = ClipToBoth(bands[i], clipWidth, clipHeight);
        if (rect.r <= rect.l || rect.b <= rect.t) continue;
        EGLSUB_TRACE_AS("EglCopybitBlit", "SWAP_RECT_EXT: Blitting region (t,l,b,r): (%d, %d, %d, %d)", rect.t, rect.l,
                        rect.b, rect.r);
        clipped[kept++] = rect;
    }
    if (kept == 0) return true;
    const CopybitImage source = eglsub::CopybitImageOf(prevBuffer);
    const CopybitImage destination = eglsub::CopybitImageOf(buffer);
    // The region points into this stack frame and is valid only until the blit call returns.
    BandRegion region{CopybitRegion{BandRegionNext, {}, kept}, clipped, kept, 0};
    const int result = device->blit(device, &destination, &source, &region.region);
    if (result == 0) return true;
    LogFailedBlit(source, destination, result);
    return false;
}

}  // namespace eglsub
