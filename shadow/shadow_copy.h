// The conversion of a shadow frame into the native buffer that carries it.
#pragma once

#include <cstdint>

#include "platform/native_window.h"

struct ShadowBuffer;

extern "C" {

// Converts the whole picture by the window's copybit device, or on the CPU
// when there is none or it fails. EGL_SUCCESS, EGL_BAD_PARAMETER for a null
// argument, EGL_BAD_SURFACE when the sizes differ or the buffer has no window.
// Runs on the updater thread; takes no lock.
int32_t ShadowBufferCopy(ShadowBuffer* shadowBuffer, ANativeWindowBuffer* nativeBuffer);

}  // extern "C"
