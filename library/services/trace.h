// Boolean texts for log lines.
#pragma once

#include "core/export.h"

extern "C" {
// "TRUE" for a nonzero value, "FALSE" for 0.
EGLSUB_EXPORT const char* BoolToStr(int value);
}
