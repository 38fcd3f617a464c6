// The conversion of a shadow frame into the native buffer that carries it:
// by the window's copybit device, or on the CPU.
#pragma once

#include <cstdint>

#include "core/export.h"
#include "platform/copybit.h"
#include "platform/native_window.h"
#include "services/buffer_description.h"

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
// chroma plane at the next 2 KiB boundary after the luma plane. It checks
// both buffers itself: a handle with no CPU address, a native description
// whose layout its handle does not hold, or a shadow buffer whose rows do not
// lie in its memory or exceed the native buffer's size gets nothing written
// and a warning naming the values. No cache maintenance.
EGLSUB_EXPORT void CPUCopyConvert(ShadowBuffer* shadowBuffer, ANativeWindowBuffer* nativeBuffer);

}  // extern "C"

namespace eglsub {

// The bytes of the encoder layout that CPUCopyConvert writes into a native
// buffer of the description's width and height: ALIGN(w, 16) x h of luma,
// then from the next 2 KiB boundary (h + 1) / 2 chroma rows of ALIGN(w, 16).
uint64_t EncoderLayoutBytes(const BufferDescription& native);

}  // namespace eglsub
