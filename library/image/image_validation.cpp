// Whether a pointer the host passes is a live image of this library, a native
// buffer, or a target it makes images of.
#include "image/image_validation.h"

#include "image/image_operations.h"
#include "platform/hal.h"
#include "services/exported_data.h"
#include "services/logging.h"
#include "services/trace.h"

bool ValidImage(const NativeImage* image) {
    const bool valid = image != nullptr && image->magic == ANDROID_IMAGE_MAGICID;
    EGLSUB_TRACE("Image: %p, Valid: %s", static_cast<const void*>(image), BoolToStr(valid));
    return valid;
}

bool ValidNativeBuffer(const ANativeWindowBuffer* buffer) {
    const bool valid = buffer != nullptr && buffer->common.magic == hal::ANDROID_NATIVE_BUFFER_MAGIC;
    EGLSUB_TRACE("Buffer: %p, Valid: %s", static_cast<const void*>(buffer), BoolToStr(valid));
    return valid;
}

EGLBoolean ValidImageTarget(EglSubDriver* /*driver*/, EGLenum target) {
    const EGLBoolean valid = target == EGL_NATIVE_BUFFER_ANDROID ? EGL_TRUE : EGL_FALSE;
    EGLSUB_TRACE("Target: %d, Valid: %s", static_cast<int>(target), BoolToStr(valid));
    return valid;
}
