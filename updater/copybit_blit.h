// The preserved region of the previous frame, carried over by copybit.
#pragma once

#include <cstdint>

#include "base/export.h"
#include "platform/copybit.h"
#include "platform/native_window.h"

extern "C" {

// Copies everything outside the swap rectangle from prevBuffer into buffer.
EGLSUB_EXPORT void EglCopybitBlit(CopybitDevice* device, ANativeWindowBuffer* prevBuffer, ANativeWindowBuffer* buffer,
                                  int32_t left, int32_t top, int32_t width, int32_t height);

}  // extern "C"
