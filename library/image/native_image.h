// The image record the host holds as its EGLImage handle, made from an
// Android native buffer, and the formats an image accepts.
#pragma once

#include <cstdint>

#include "platform/gsl.h"
#include "platform/hal.h"
#include "platform/host.h"
#include "platform/native_window.h"

extern "C" {

// Allocated zero-filled with os_calloc; owned by the host between
// CreateImage and DestroyImage. The host calls the operations of one image
// one at a time.
struct NativeImage {
    const char* magic;            // ANDROID_IMAGE_MAGICID while the image lives
    EGLenum target;               // EGL_NATIVE_BUFFER_ANDROID
    ANativeWindowBuffer* buffer;  // one reference held
    // Mapped formats: the image's own GPU mapping of the buffer. Copied
    // formats: zero until GetImageAttributes allocates the GPU copy in it.
    GslMemDesc* memdesc;
    // Planes inside memdesc's memory, made by GetImageAttributes for YUV
    // formats; they own no memory.
    GslMemDesc* yuvMemdesc[3];
    // 1 when CreateImage made the buffer's CPU mapping (the handle's base)
    // and so removes it again.
    int32_t ownsMapping;
    // Read locks taken through LockImage and not yet given back.
    int32_t lockCount;
};

}  // extern "C"

namespace eglsub {

enum class ImageGroup {
    Refused,
    Mapped,  // the GPU samples the buffer's own memory
    Copied,  // the GPU samples a copy that BindTextureExternal refreshes
};

constexpr ImageGroup GroupOf(int32_t format) {
    switch (format) {
        case hal::PIXEL_FORMAT_RGBA_8888:
        case hal::PIXEL_FORMAT_RGBX_8888:
        case hal::PIXEL_FORMAT_RGB_565:
        case hal::PIXEL_FORMAT_BGRA_8888:
        case hal::PIXEL_FORMAT_R_8:
        case hal::PIXEL_FORMAT_RG_88:
        case hal::PIXEL_FORMAT_GPU_NV12:
        case hal::PIXEL_FORMAT_GPU_NV12_TILED: return ImageGroup::Mapped;
        case hal::PIXEL_FORMAT_YCrCb_420_SP:
        case hal::PIXEL_FORMAT_NV12_ENCODEABLE:
        case hal::PIXEL_FORMAT_YCbCr_420_SP:
        case hal::PIXEL_FORMAT_YV12: return ImageGroup::Copied;
        default: return ImageGroup::Refused;
    }
}

// The buffer's shared handle; null for an image without a buffer.
inline GrallocBufferHandle* HandleOf(const NativeImage* image) {
    return image != nullptr && image->buffer != nullptr ? image->buffer->handle : nullptr;
}

}  // namespace eglsub
