// The operations too small for a file of their own.
#include "driver/driver_operations.h"
#include "services/error_word.h"
#include "services/logging.h"
#include "surface/surface_operations.h"

namespace {
constexpr const char kExtensions[] = "EGL_ANDROID_recordable EGL_ANDROID_image_native_buffer ";
}  // namespace

EGLBoolean Initialize(EglSubDriver* driver) {
    eglsub::SetError(driver, EGL_SUCCESS);
    EGLSUB_TRACE("Android SubDriver");
    return EGL_TRUE;
}

EGLBoolean NoOperation(EglSubDriver* driver) {
    eglsub::SetError(driver, EGL_SUCCESS);
    return EGL_FALSE;
}

EGLint GetExtensionString(EglSubDriver* driver, char* buffer, EGLint size) {
    // A negative size or a missing buffer gives no room at all: nothing is
    // written and the call reports the shortage.
    size_t room = (buffer != nullptr && size > 0) ? static_cast<size_t>(size) : 0;
    int count = os_snprintf(buffer, room, "%s", kExtensions);
    eglsub::SetError(driver, EGL_SUCCESS);
    if (room > 0 && count <= size) return size - count;
    EGLSUB_LOG(eglsub::LOG_ERROR, "Not enough memory for subdriver extensions string.");
    eglsub::SetError(driver, EGL_BAD_ALLOC);
    return 0;
}

EGLint GetSurfaceKind(EglSubDriver* driver, WindowSurface* surface) {
    eglsub::SetError(driver, EGL_SUCCESS);
    return ValidSurface(driver, surface) ? 2 : 0;
}
