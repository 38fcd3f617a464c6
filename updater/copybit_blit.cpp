/*
 * Turns buffers into copybit images and has the device copy between them, for two jobs. One
 * carries the pixels outside a swap rectangle over from the previous buffer; the other copies a
 * whole shadow buffer into a native one, converting the format. Both wrap each rectangle in a
 * one-entry region that the device walks through a callback. Failed blits are logged, and only the
 * conversion reports them to its caller.
 */
#include "updater/copybit_blit.h"

#include <algorithm>
#include <climits>

#include "driver/logging.h"
#include "platform/gralloc.h"
#include "shadow/shadow_window.h"

namespace {

// Gives the distance to the next multiple of 32: 100 gives 128 - 100 = 28, and 64 gives 0.
uint32_t PaddingTo32(int32_t extent) {
    uint32_t value = static_cast<uint32_t>(extent);
    return ((value + 31u) & ~31u) - value;
}

// Assumes rows and columns padded to multiples of 32; a caller that knows the real row length must
// overwrite the padding. A buffer without a handle gets a null base.
CopybitImage NativeImageOf(const ANativeWindowBuffer* buffer) {
    GrallocBufferHandle* handle = buffer->handle;
    return CopybitImage{static_cast<uint32_t>(buffer->width), static_cast<uint32_t>(buffer->height),
                        buffer->format, handle != nullptr ? handle->base : nullptr, handle,
                        PaddingTo32(buffer->width), PaddingTo32(buffer->height)};
}

CopybitRegion RegionOf(const CopybitRect& rect) { return CopybitRegion{CopybitRegionNext, rect, 1}; }

// Edges of the swap rectangle saturate instead of overflowing.
int32_t SaturatingSum(int32_t origin, int32_t extent) {
    // Adding in 64 bits keeps the sum exact until it is clamped: INT32_MAX + 1 becomes INT32_MAX.
    int64_t sum = static_cast<int64_t>(origin) + extent;
    return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

// Keeps a band inside both images, so that no blit reaches past either. An
// empty or inverted band stays empty.
CopybitRect ClipToBoth(const CopybitRect& rect, int32_t width, int32_t height) {
    // std::clamp needs its upper bound to be no less than 0, so width and height must not be
    // negative.
    auto clampX = [width](int32_t x) { return std::clamp(x, 0, width); };
    auto clampY = [height](int32_t y) { return std::clamp(y, 0, height); };
    return CopybitRect{clampX(rect.l), clampY(rect.t), clampX(rect.r), clampY(rect.b)};
}

}  // namespace

extern "C" {

// Yields the rectangle once, then returns 0 because count has dropped from 1 to 0. A walked region
// is used up, so each blit needs a fresh one.
int CopybitRegionNext(CopybitRegion* region, CopybitRect* rect) {
    if (region == nullptr || rect == nullptr || region->count == 0) return 0;
    *rect = region->rect;
    --region->count;
    return 1;
}

void EglCopybitBlit(CopybitDevice* device, ANativeWindowBuffer* prevBuffer, ANativeWindowBuffer* buffer,
                    int32_t left, int32_t top, int32_t width, int32_t height) {
    if (prevBuffer == nullptr || buffer == nullptr || device == nullptr) return;
    const CopybitImage source = NativeImageOf(prevBuffer);
    const CopybitImage destination = NativeImageOf(buffer);
    const int32_t bottom = SaturatingSum(top, height);
    const int32_t right = SaturatingSum(left, width);
    EGLSUB_TRACE("SWAP_RECT_EXT: Dirty region (t,l,b,r): (%d, %d, %d, %d)", top, left, bottom, right);

    const int32_t W = prevBuffer->width;
    const int32_t H = prevBuffer->height;
    // The bands do not overlap. For a 64x64 buffer and an 8x8 rectangle at (2, 2), right and
    // bottom are 10, giving rows 0-2 and 10-64 at full width, then columns 10-64 and 0-2 of rows
    // 2-10.
    const CopybitRect bands[] = {
        {0, 0, W, top},           // above the swap rectangle
        {0, bottom, W, H},        // below it
        {right, top, W, bottom},  // right of it
        {0, top, left, bottom},   // left of it
    };
    const int32_t clipWidth = std::min(prevBuffer->width, buffer->width);
    const int32_t clipHeight = std::min(prevBuffer->height, buffer->height);
    // Empty bands are passed to the device too, and a failed band does not stop the rest.
    for (const CopybitRect& band : bands) {
        CopybitRegion region = RegionOf(ClipToBoth(band, clipWidth, clipHeight));
        const CopybitRect& rect = region.rect;
        EGLSUB_TRACE("SWAP_RECT_EXT: Blitting region (t,l,b,r): (%d, %d, %d, %d)", rect.t, rect.l, rect.b, rect.r);
        int result = device->blit(device, &destination, &source, &region);
        if (result != 0)
            EGLSUB_LOG(eglsub::LOG_ERROR, "SWAP_RECT_EXT: copy-blit failed: src-fmt: %d, dst-fmt: %d, ret: %d",
                       source.format, destination.format, result);
    }
}

// Returns 0 when the copy fails, but 1 when either buffer is null, since there is nothing to copy.
int EglCopybitCopyConvert(CopybitDevice* device, ShadowBuffer* shadowBuffer, ANativeWindowBuffer* nativeBuffer) {
    if (shadowBuffer == nullptr || nativeBuffer == nullptr) return 1;
    const CopybitImage source{static_cast<uint32_t>(shadowBuffer->width), static_cast<uint32_t>(shadowBuffer->height),
                              shadowBuffer->format, shadowBuffer->hostptr, shadowBuffer->handle,
                              PaddingTo32(shadowBuffer->width), PaddingTo32(shadowBuffer->height)};
    // The destination is described by its real row length, whatever its format.
    CopybitImage destination = NativeImageOf(nativeBuffer);
    // A stride of 128 for a width of 100 gives 28. The floor of 0 keeps a smaller stride from
    // wrapping to a huge unsigned padding.
    destination.horizontalPadding = static_cast<uint32_t>(std::max(nativeBuffer->stride - nativeBuffer->width, 0));
    destination.verticalPadding = 0;
    CopybitRegion region = RegionOf(CopybitRect{0, 0, shadowBuffer->width, shadowBuffer->height});
    // A missing device is handled as a failed blit, and testing it first keeps it from being
    // dereferenced.
    if (device == nullptr || device->blit(device, &destination, &source, &region) != 0) {
        EGLSUB_LOG(eglsub::LOG_ERROR, "copy-convert failed: src-fmt: %d, dst-fmt: %d", shadowBuffer->format,
                   nativeBuffer->format);
        return 0;
    }
    return 1;
}

}  // extern "C"
