// The conversion of a shadow frame into the native buffer that carries it:
// by the window's copybit device, or on the CPU.
#pragma once

#include <cstdint>

#include "base/export.h"
#include "platform/copybit.h"
#include "platform/native_window.h"

struct ShadowBuffer;

extern "C" {

// Converts the whole picture by the window's copybit device, or on the CPU
// when there is none or it fails. EGL_SUCCESS, EGL_BAD_PARAMETER for a null
// argument, EGL_BAD_SURFACE when the sizes differ or the buffer has no window.
// Runs on the updater thread; takes no lock.
int32_t ShadowBufferCopy(ShadowBuffer* shadowBuffer, ANativeWindowBuffer* nativeBuffer);

// The whole shadow picture into the native buffer by the device, described
// by the native buffer's real row length. 0 when the blit failed (or there is
// no device), else 1 (also when either buffer is null).
EGLSUB_EXPORT int EglCopybitCopyConvert(CopybitDevice* device, ShadowBuffer* shadowBuffer,
                                        ANativeWindowBuffer* nativeBuffer);

// Converts the whole shadow picture into the native buffer's memory (its
// handle's base), Cr first, luma rows of the width rounded up to 16 and the
// chroma plane at the next 2 KiB boundary after the luma plane. The caller
// has checked that both have the same size. A handle with no CPU address,
// or whose size does not cover that layout, gets nothing written and a
// warning naming the sizes. No cache maintenance.
EGLSUB_EXPORT void CPUCopyConvert(ShadowBuffer* shadowBuffer, ANativeWindowBuffer* nativeBuffer);

}  // extern "C"
