// The copybit path of the shadow copy: the whole RGBA picture converted by
// the device into the native buffer's format.
#include <algorithm>

#include "services/copybit_device.h"
#include "services/logging.h"
#include "shadow/shadow_copy.h"
#include "shadow/shadow_window.h"

extern "C" {

int EglCopybitCopyConvert(CopybitDevice* device, ShadowBuffer* shadowBuffer, ANativeWindowBuffer* nativeBuffer) {
    if (shadowBuffer == nullptr || nativeBuffer == nullptr) return 1;
    const CopybitImage source{static_cast<uint32_t>(shadowBuffer->width),
                              static_cast<uint32_t>(shadowBuffer->height),
                              shadowBuffer->format,
                              shadowBuffer->hostptr,
                              shadowBuffer->handle,
                              eglsub::PaddingTo32(shadowBuffer->width),
                              eglsub::PaddingTo32(shadowBuffer->height)};
    // The destination is described by its real row length, whatever its format.
    CopybitImage destination = eglsub::CopybitImageOf(nativeBuffer);
    destination.horizontalPadding =
        static_cast<uint32_t>(std::max(int64_t{nativeBuffer->stride} - nativeBuffer->width, int64_t{0}));
    destination.verticalPadding = 0;
    CopybitRegion region = eglsub::SingleRectRegion(CopybitRect{0, 0, shadowBuffer->width, shadowBuffer->height});
    if (device == nullptr || device->blit(device, &destination, &source, &region) != 0) {
        EGLSUB_LOG(eglsub::LOG_ERROR, "copy-convert failed: src-fmt: %d, dst-fmt: %d", shadowBuffer->format,
                   nativeBuffer->format);
        return 0;
    }
    return 1;
}

}  // extern "C"
