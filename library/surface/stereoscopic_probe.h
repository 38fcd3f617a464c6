// The once-per-process question whether stereoscopic output is running.
#pragma once

#include <cstdint>

#include "core/export.h"

extern "C" {
EGLSUB_EXPORT extern int32_t g_s3dIsChecked;  // 1 once the probe has run
EGLSUB_EXPORT extern int32_t g_s3dIsRunning;  // 1 once the probe found it enabled; stays 1
}

namespace eglsub {
// Runs the probe while it has not run; returns whether stereoscopic output runs.
bool StereoscopicRunning();
}  // namespace eglsub
