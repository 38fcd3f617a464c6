// The copybit 2D blitter: device "copybit0" of module "copybit".
#pragma once

#include <cstdint>

#include "platform/gralloc.h"
#include "platform/layout.h"

extern "C" {

struct CopybitImage {
    uint32_t w;  // pixels
    uint32_t h;
    int32_t format;  // the buffer's own format value
    void* base;      // CPU address of the pixels
    GrallocBufferHandle* handle;
    uint32_t horizontalPadding;  // pixels from w up to the next multiple of 32
    uint32_t verticalPadding;
};

// Right and bottom are exclusive.
struct CopybitRect {
    int32_t l;
    int32_t t;
    int32_t r;
    int32_t b;
};

// The device knows only `next`; the rest belongs to whoever made the region.
struct CopybitRegion {
    // Stores the next rectangle and returns 1, or returns 0 when done.
    int (*next)(CopybitRegion* region, CopybitRect* rect);
    CopybitRect rect;
    int32_t count;
};

struct CopybitDevice {
    hw_device_t common;
    int (*setParameter)(CopybitDevice* device, int name, int value);
    int (*get)(CopybitDevice* device, int name);
    // Copies src into dst within the rectangles that region yields; 0 on success.
    int (*blit)(CopybitDevice* device, const CopybitImage* dst, const CopybitImage* src, CopybitRegion* region);
};

}  // extern "C"

PLATFORM_ASSERT_OFFSET(CopybitImage, format, 0x08);
PLATFORM_ASSERT_OFFSET(CopybitImage, base, 0x0c);
PLATFORM_ASSERT_OFFSET(CopybitImage, handle, 0x10);
PLATFORM_ASSERT_OFFSET(CopybitImage, horizontalPadding, 0x14);
PLATFORM_ASSERT_OFFSET(CopybitImage, verticalPadding, 0x18);
PLATFORM_ASSERT_OFFSET(CopybitRect, b, 0x0c);
PLATFORM_ASSERT_OFFSET(CopybitRegion, rect, 0x04);
PLATFORM_ASSERT_OFFSET(CopybitRegion, count, 0x14);
PLATFORM_ASSERT_OFFSET(CopybitDevice, blit, 0x48);
