// The CPU path of the shadow copy: the whole RGBA picture into the native
// buffer's YUV 4:2:0 layout, Cr first, in the range its window was made for.
#include <cstddef>

#include "convert/rgba_to_yuv420sp.h"
#include "platform/gralloc.h"
#include "services/buffer_description.h"
#include "services/logging.h"
#include "shadow/shadow_copy.h"
#include "shadow/shadow_window.h"

namespace {

// The encoder's layout: luma rows padded to 16 pixels, chroma plane at a
// 2 KiB boundary.
constexpr uint64_t kLumaPitchAlignment = 16;
constexpr uint64_t kChromaPlaneAlignment = 2048;

uint64_t AlignUp(uint64_t value, uint64_t to) { return (value + to - 1) & ~(to - 1); }

uint64_t LumaPitch(const eglsub::BufferDescription& native) {
    return AlignUp(static_cast<uint64_t>(native.width), kLumaPitchAlignment);
}

uint64_t ChromaOffset(const eglsub::BufferDescription& native) {
    return AlignUp(LumaPitch(native) * static_cast<uint64_t>(native.height), kChromaPlaneAlignment);
}

// The shadow buffer is a record of the caller's too: the rows the
// conversion reads must be whole RGBA rows inside its memory, and no larger
// than the native buffer's, whose layout the conversion writes.
[[nodiscard]] bool ShadowFits(const ShadowBuffer* shadow, const eglsub::BufferDescription& native) {
    const int64_t width = shadow->width;
    const int64_t height = shadow->height;
    const int64_t stride = shadow->stride;
    const bool fits = width >= 1 && height >= 1 && width <= native.width && height <= native.height &&
                      stride >= 4 * width && stride * height <= int64_t{shadow->size};
    if (!fits)
        EGLSUB_LOG_AS("CPUCopyConvert", eglsub::LOG_WARNING,
                      "Refused shadow buffer: %dx%d, stride %d, %d bytes, into a %lldx%lld native buffer; not "
                      "converted.",
                      shadow->width, shadow->height, shadow->stride, shadow->size, static_cast<long long>(native.width),
                      static_cast<long long>(native.height));
    return fits;
}

}  // namespace

namespace eglsub {

uint64_t EncoderLayoutBytes(const BufferDescription& native) {
    return ChromaOffset(native) + LumaPitch(native) * ((static_cast<uint64_t>(native.height) + 1) / 2);
}

}  // namespace eglsub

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
    // The conversion writes into every row of both planes; a description
    // whose layout the handle does not hold gets nothing rather than a write
    // past its memory.
    eglsub::BufferDescription native;
    if (!eglsub::BufferFits("CPUCopyConvert", eglsub::LOG_WARNING, nativeBuffer, eglsub::EncoderLayoutBytes, &native))
        return;
    if (!ShadowFits(shadowBuffer, native)) return;
    // The window says the range; a buffer of no window keeps the full range.
    const bool videoRange = shadowBuffer->window != nullptr && shadowBuffer->window->videoRange != 0;
    const auto convert = videoRange ? pxlRGBA8888toYCrCb420SemiPlanarVideoRange : pxlRGBA8888toYCrCb420SemiPlanar;
    convert(static_cast<const uint8_t*>(shadowBuffer->hostptr), static_cast<uint32_t>(shadowBuffer->stride),
            static_cast<uint32_t>(shadowBuffer->width), static_cast<uint32_t>(shadowBuffer->height), luma,
            luma + ChromaOffset(native), static_cast<uint32_t>(LumaPitch(native)));
}

}  // extern "C"
