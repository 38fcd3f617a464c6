// The GPU id, which tells whether the GPU's copybit can convert shadow frames.
#include <cstring>

#include "platform/gsl.h"
#include "services/logging.h"
#include "shadow/shadow_window.h"

extern "C" {

int32_t GetGPUID(void) {
    const uint32_t handle = gsl_device_open(1, 0);
    alignas(uint32_t) unsigned char info[GSL_DEVICE_INFO_SIZE] = {};
    if (handle == 0 || gsl_device_getinfo(handle, info) != 0) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "gpuhandle: %d, gpuID: %d", static_cast<int>(handle), 0);
        return 0;
    }
    // The services offer no close; the handle serves this query only.
    int32_t gpuId = 0;
    std::memcpy(&gpuId, info + GSL_DEVICE_INFO_GPU_ID_OFFSET, sizeof gpuId);
    if (IsTraceEnabled()) EGLSUB_LOG(eglsub::LOG_INFO, "gpuhandle: %d, gpuID: %d", static_cast<int>(handle), gpuId);
    return gpuId;
}

}  // extern "C"
