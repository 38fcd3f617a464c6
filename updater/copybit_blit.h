// Blits through the copybit device: the preserved region of the previous
// frame, and the whole-frame conversion of a shadow buffer.
#pragma once

#include <cstdint>

#include "driver/export.h"
#include "platform/copybit.h"
#include "platform/native_window.h"

struct ShadowBuffer;

extern "C" {

// Yields the region's rectangle once: 1 with *rect filled, then 0.
int CopybitRegionNext(CopybitRegion* region, CopybitRect* rect);

// Copies everything outside the swap rectangle from prevBuffer into buffer.
EGLSUB_EXPORT void EglCopybitBlit(CopybitDevice* device, ANativeWindowBuffer* prevBuffer,
                                  ANativeWindowBuffer* buffer, int32_t left, int32_t top, int32_t width,
                                  int32_t height);

// 0 when the blit failed, else 1 (also when either buffer is null).
EGLSUB_EXPORT int EglCopybitCopyConvert(CopybitDevice* device, ShadowBuffer* shadowBuffer,
                                        ANativeWindowBuffer* nativeBuffer);

}  // extern "C"
