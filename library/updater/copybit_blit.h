// The preserved region of the previous frame, carried over by copybit.
#pragma once

#include <cstdint>

#include "core/export.h"
#include "platform/copybit.h"
#include "platform/native_window.h"

extern "C" {

// Copies everything outside the swap rectangle from prevBuffer into buffer.
EGLSUB_EXPORT void EglCopybitBlit(CopybitDevice* device, ANativeWindowBuffer* prevBuffer, ANativeWindowBuffer* buffer,
                                  int32_t left, int32_t top, int32_t width, int32_t height);

}  // extern "C"

namespace eglsub {

// EglCopybitBlit's copy: the four bands around the swap rectangle, each
// clipped to both buffers, one blit each. True when every blit succeeded.
[[nodiscard]] bool BlitAroundSwapRect(CopybitDevice* device, ANativeWindowBuffer* prevBuffer,
                                      ANativeWindowBuffer* buffer, int32_t left, int32_t top, int32_t width,
                                      int32_t height);

// Copies the listed bands from prevBuffer into buffer in one blit, through a
// region that yields them in turn; each is clipped to both buffers and an
// empty one is left out. No blit when none is left. True unless the blit
// failed (or a buffer or the device is missing).
[[nodiscard]] bool BlitBands(CopybitDevice* device, ANativeWindowBuffer* prevBuffer, ANativeWindowBuffer* buffer,
                             const CopybitRect* bands, int32_t count);

}  // namespace eglsub
