// What the updater and the shadow window share of the copybit 2D blitter:
// opening and closing its device, and describing buffers and rectangles to it.
#pragma once

#include <cstdint>

#include "platform/copybit.h"
#include "platform/native_window.h"
#include "services/logging.h"

extern "C" {

// Yields the region's rectangle once: 1 with *rect filled, then 0.
int CopybitRegionNext(CopybitRegion* region, CopybitRect* rect);

}  // extern "C"

namespace eglsub {

// Device "copybit0" of the "copybit" module, or null when the module or the
// device cannot be had; the failure is logged at `level` on behalf of
// `caller`. Close it with CloseCopybit.
[[nodiscard]] CopybitDevice* OpenCopybit(const char* caller, LogLevel level);
// Accepts null.
void CloseCopybit(CopybitDevice* device);

// Pixels from extent up to the next multiple of 32.
uint32_t PaddingTo32(int32_t extent);

// A native buffer as copybit sees it: its size, format, memory and the
// padding of both extents to 32 pixels.
CopybitImage CopybitImageOf(const ANativeWindowBuffer* buffer);

// A region that yields `rect` once.
CopybitRegion SingleRectRegion(const CopybitRect& rect);

}  // namespace eglsub
