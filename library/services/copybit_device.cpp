#include "services/copybit_device.h"

#include "platform/gralloc.h"

extern "C" {

int CopybitRegionNext(CopybitRegion* region, CopybitRect* rect) {
    if (region == nullptr || rect == nullptr || region->count == 0) return 0;
    *rect = region->rect;
    --region->count;
    return 1;
}

}  // extern "C"

namespace eglsub {

CopybitDevice* OpenCopybit(const char* caller, LogLevel level) {
    const hw_module_t* module = nullptr;
    int result = hw_get_module("copybit", &module);
    if (result != 0 || module == nullptr) {
        EGLSUB_LOG_AS(caller, level, "%s failed to get module copybit, error: %d.", caller, result);
        return nullptr;
    }
    hw_device_t* device = nullptr;
    result = module->methods->open(module, "copybit0", &device);
    if (result < 0 || device == nullptr) {
        EGLSUB_LOG_AS(caller, level, "%s failed to open copybit, error: %d", caller, result);
        return nullptr;
    }
    return reinterpret_cast<CopybitDevice*>(device);
}

void CloseCopybit(CopybitDevice* device) {
    if (device != nullptr) device->common.close(&device->common);
}

uint32_t PaddingTo32(int32_t extent) {
    uint32_t value = static_cast<uint32_t>(extent);
    return ((value + 31u) & ~31u) - value;
}

CopybitImage CopybitImageOf(const ANativeWindowBuffer* buffer) {
    GrallocBufferHandle* handle = buffer->handle;
    return CopybitImage{static_cast<uint32_t>(buffer->width),
                        static_cast<uint32_t>(buffer->height),
                        buffer->format,
                        handle != nullptr ? handle->base : nullptr,
                        handle,
                        PaddingTo32(buffer->width),
                        PaddingTo32(buffer->height)};
}

CopybitRegion SingleRectRegion(const CopybitRect& rect) { return CopybitRegion{CopybitRegionNext, rect, 1}; }

}  // namespace eglsub
