// The error word of the host's record: operations store EGL_SUCCESS on entry
// and an EGL error on the failures that report one.
#pragma once

#include "platform/host.h"

namespace eglsub {

inline void SetError(EglSubDriver* driver, EGLint code) {
    if (driver != nullptr) driver->error = code;
}

}  // namespace eglsub
