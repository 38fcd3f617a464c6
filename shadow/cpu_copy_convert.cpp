// The CPU path of the shadow copy: the whole RGBA picture into the native
// buffer's YUV 4:2:0 layout, Cr first.
#include <cstddef>

#include "base/logging.h"
#include "convert/rgba_to_yuv420sp.h"
#include "platform/gralloc.h"
#include "shadow/shadow_copy.h"
#include "shadow/shadow_window.h"

namespace {

// The encoder's layout: luma rows padded to 16 pixels, chroma plane at a
// 2 KiB boundary.
constexpr uint32_t kLumaPitchAlignment = 16;
constexpr size_t kChromaPlaneAlignment = 2048;

}  // namespace

extern "C" {

void CPUCopyConvert(ShadowBuffer* shadowBuffer, ANativeWindowBuffer* nativeBuffer) {
    if (shadowBuffer == nullptr || nativeBuffer == nullptr || nativeBuffer->handle == nullptr) return;
    if (shadowBuffer->hostptr == nullptr) return;
    const GrallocBufferHandle* handle = nativeBuffer->handle;
    auto* luma = static_cast<uint8_t*>(handle->base);
    if (luma == nullptr) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "native buffer has no CPU mapping: %u bytes, frame not converted.",
                   handle->size);
        return;
    }
    if (nativeBuffer->width <= 0 || nativeBuffer->height <= 0) return;
    const uint32_t pitch =
        (static_cast<uint32_t>(nativeBuffer->width) + kLumaPitchAlignment - 1) & ~(kLumaPitchAlignment - 1);
    const size_t height = static_cast<uint32_t>(nativeBuffer->height);
    const size_t lumaBytes = size_t{pitch} * height;
    const size_t chromaOffset = (lumaBytes + kChromaPlaneAlignment - 1) & ~(kChromaPlaneAlignment - 1);
    // The conversion writes into every row of both planes; a handle that
    // does not cover them gets nothing rather than a write past its memory.
    const size_t layoutBytes = chromaOffset + size_t{pitch} * ((height + 1) / 2);
    if (handle->size < layoutBytes) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "native buffer too small: %u bytes, the %dx%d layout needs %zu; not converted.",
                   handle->size, nativeBuffer->width, nativeBuffer->height, layoutBytes);
        return;
    }
    pxlRGBA8888toYCrCb420SemiPlanar(
        static_cast<const uint8_t*>(shadowBuffer->hostptr), static_cast<uint32_t>(shadowBuffer->stride),
        static_cast<uint32_t>(shadowBuffer->width), static_cast<uint32_t>(shadowBuffer->height), luma,
        luma + chromaOffset, pitch);
}

}  // extern "C"
