#include "services/buffer_cache.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/ashmem.h"
#include "services/logging.h"

namespace {

struct CacheRequests {
    unsigned long device;
    unsigned long ashmem;
    unsigned long ion;
    bool flush;
    const char* caller;
};

constexpr CacheRequests kFlush{cache_request::DEVICE_CACHE_FLUSH, cache_request::ASHMEM_CACHE_FLUSH_RANGE,
                               cache_request::ION_CACHE_FLUSH, true, "CacheFlushHandle"};
constexpr CacheRequests kInvalidate{cache_request::DEVICE_CACHE_INVALIDATE, cache_request::ASHMEM_CACHE_INV_RANGE,
                                    cache_request::ION_CACHE_INVALIDATE, false, "CacheInvalidateHandle"};

[[nodiscard]] bool SendRequests(GrallocBufferHandle* handle, const CacheRequests& requests) {
    int outcome = 0;
    if ((handle->flags & GRALLOC_FLAG_DEVICE_MEMORY) != 0) {
        cache_request::DeviceCacheBlock block{handle->base, handle->offset, handle->size};
        outcome = ioctl(handle->fd, requests.device, &block);
    }
    if ((handle->flags & GRALLOC_FLAG_ASHMEM) != 0) outcome = ioctl(handle->fd, requests.ashmem, 0);
    if ((handle->flags & GRALLOC_FLAG_ION) != 0) {
        int ion = open(cache_request::ION_DEVICE_PATH, O_RDONLY);
        if (ion < 0) {
            EGLSUB_LOG_AS(requests.caller, eglsub::LOG_ERROR, "opening ion device failed with fd = %d", ion);
            return false;
        }
        cache_request::IonCacheBlock block{0, handle->fd, handle->base, handle->offset, handle->size};
        outcome = ioctl(ion, requests.ion, &block);
        close(ion);
    }
    if (outcome < 0) {
        if (requests.flush)
            EGLSUB_LOG_AS(requests.caller, eglsub::LOG_ERROR, "Flush failed : handle %p (offs=%x len=%x)",
                          static_cast<void*>(handle), handle->offset, handle->size);
        else
            EGLSUB_LOG_AS(requests.caller, eglsub::LOG_ERROR, "Invalidate failed : handle %p (offs=%x len=%x)",
                          static_cast<void*>(handle), handle->offset, handle->size);
        return false;
    }
    return true;
}

}  // namespace

namespace eglsub {

bool CacheFlushHandle(GrallocBufferHandle* handle) { return SendRequests(handle, kFlush); }

bool CacheInvalidateHandle(GrallocBufferHandle* handle) { return SendRequests(handle, kInvalidate); }

bool MaintainHandle(GrallocBufferHandle* handle, bool (*operation)(GrallocBufferHandle*)) {
    if (handle == nullptr) return false;
    if ((handle->flags & GRALLOC_FLAG_NO_CACHE_MAINTENANCE) != 0 || handle->base == nullptr) return true;
    return operation(handle);
}

}  // namespace eglsub
