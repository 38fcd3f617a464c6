// Shadow frames into native buffers: by copybit where the window has a
// device, on the CPU otherwise or when copybit fails.
#include "shadow/shadow_copy.h"

#include "platform/egl.h"
#include "services/logging.h"
#include "shadow/shadow_window.h"

extern "C" {

int32_t ShadowBufferCopy(ShadowBuffer* shadowBuffer, ANativeWindowBuffer* nativeBuffer) {
    EGLSUB_TRACE("(shadow_buffer: %p, native_buffer: %p)", static_cast<void*>(shadowBuffer),
                 static_cast<void*>(nativeBuffer));
    if (shadowBuffer == nullptr) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "Invalid input param NULL shadow_buffer.");
        return EGL_BAD_PARAMETER;
    }
    if (nativeBuffer == nullptr) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "Invalid input param NULL native_buffer.");
        return EGL_BAD_PARAMETER;
    }
    // The requested sizes, not the padded ones, must agree.
    if (shadowBuffer->width != nativeBuffer->width || shadowBuffer->height != nativeBuffer->height) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "shadow-native buffer w,h mismatch: shadow w: %d h: %d; native w: %d h: %d.",
                   shadowBuffer->width, shadowBuffer->height, nativeBuffer->width, nativeBuffer->height);
        return EGL_BAD_SURFACE;
    }
    ShadowWindow* window = shadowBuffer->window;
    if (window == nullptr) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "Internal error NULL shadow window");
        return EGL_BAD_SURFACE;
    }
    CopybitDevice* device = window->copybit_device;
    if (device == nullptr || EglCopybitCopyConvert(device, shadowBuffer, nativeBuffer) == 0)
        CPUCopyConvert(shadowBuffer, nativeBuffer);
    return EGL_SUCCESS;
}

}  // extern "C"
