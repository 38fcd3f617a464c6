// Exported data of the library.
#pragma once

#include "core/export.h"

extern "C" {
// Constant C strings shared across the library; BoolToStr picks one of the last two for log lines.
EGLSUB_EXPORT extern const char* const ANDROID_SURFACE_MAGICID;
EGLSUB_EXPORT extern const char* const ANDROID_IMAGE_MAGICID;
EGLSUB_EXPORT extern const char* const sTRUE;
EGLSUB_EXPORT extern const char* const sFALSE;
}
