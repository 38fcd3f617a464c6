// The CPU path of the shadow copy: the whole RGBA picture into the native
// buffer's YUV 4:2:0 layout, Cr first.
#include <cstddef>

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
    auto* luma = static_cast<uint8_t*>(nativeBuffer->handle->base);
    if (luma == nullptr || shadowBuffer->hostptr == nullptr) return;
    const uint32_t pitch =
        (static_cast<uint32_t>(nativeBuffer->width) + kLumaPitchAlignment - 1) & ~(kLumaPitchAlignment - 1);
    const size_t lumaBytes = static_cast<size_t>(pitch) * static_cast<uint32_t>(nativeBuffer->height);
    uint8_t* chroma = luma + ((lumaBytes + kChromaPlaneAlignment - 1) & ~(kChromaPlaneAlignment - 1));
    pxlRGBA8888toYCrCb420SemiPlanar(
        static_cast<const uint8_t*>(shadowBuffer->hostptr), static_cast<uint32_t>(shadowBuffer->stride),
        static_cast<uint32_t>(shadowBuffer->width), static_cast<uint32_t>(shadowBuffer->height), luma, chroma, pitch);
}

}  // extern "C"
