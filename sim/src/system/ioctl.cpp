// The ioctl() interposer: requests on platform descriptors go to the device
// behind them (ashmem, ION, or a buffer's own memory device); every other
// descriptor reaches the real kernel.
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "sim/accounting.h"
#include "sim/service.h"
#include "sim/src/core/internal.h"
#include "sim/src/system/ashmem.h"
#include "sim/src/system/descriptors.h"
#include "sim/src/system/ioctl.h"
#include "sim/src/system/ion.h"
#include "sim/src/system/real.h"
#include "sim/system.h"

namespace sim {
namespace {

// Routes an ioctl by how its descriptor is registered: an unregistered one goes straight to the
// real entry, a registered one to the handler for its kind of memory or device. The handlers here
// fill a CacheRequest, report the caller's mistakes as violations and end in finishRequest, which
// appends the record to this log and turns an error code into a result and errno. Refused requests
// are therefore logged like successful ones. The mutex guards the vector, as requests may come
// from several threads.
struct RequestLog {
    std::mutex mutex;
    std::vector<CacheRequest> requests;
};

// Built on first use, so an ioctl made while other constructors run still finds a log.
RequestLog& requestLog() {
    static RequestLog instance;
    return instance;
}

bool isAshmemRequest(unsigned long request) {
    return request == cache_request::ASHMEM_CACHE_FLUSH_RANGE || request == cache_request::ASHMEM_CACHE_INV_RANGE;
}

bool isDeviceRequest(unsigned long request) {
    return request == cache_request::DEVICE_CACHE_FLUSH || request == cache_request::DEVICE_CACHE_INVALIDATE;
}

Service serviceOf(CacheTarget target) {
    switch (target) {
        case CacheTarget::Ashmem: return svc::IoctlAshmem;
        case CacheTarget::Device: return svc::IoctlDevice;
        case CacheTarget::Ion: break;
    }
    // Ion breaks out of the switch to here, so the function returns a value on every path.
    return svc::IoctlIon;
}

// The buffer's own memory device: a block of CPU address, offset and length
// within the buffer's memory.
int deviceRequest(int fd, const detail::DescriptorInfo& info, unsigned long request, void* argument) {
    CacheRequest record;
    record.target = CacheTarget::Device;
    record.fd = fd;
    record.request = request;
    record.argument = reinterpret_cast<uintptr_t>(argument);
    // The scheduled fault is only remembered here and applied at the end, so a bad block still
    // gets its own violation and error when a fault is due.
    bool fail = serviceCall(svc::IoctlDevice, "fd=%d request=%#lx block=%p", fd, request, argument);
    if (argument == nullptr) {
        violation(Rule::SystemCacheRequestNoBlock, "device cache request %#lx on descriptor %d without a block",
                  request, fd);
        return detail::finishRequest(record, EFAULT);
    }
    // Copied once, so that the checks and the log see the same values even if the caller changes
    // the block meanwhile. Copying bytes also asks no alignment of the caller's pointer.
    std::memcpy(&record.device, argument, sizeof record.device);
    // The range may end exactly at the end of the memory: with a size of 4096, offset 4000 and
    // length 96 pass, while length 97 gives EINVAL.
    const auto& block = record.device;
    if (block.base == nullptr) {
        violation(Rule::SystemCacheRequestNoAddress, "device cache request %#lx on descriptor %d without a CPU address",
                  request, fd);
        return detail::finishRequest(record, EINVAL);
    }
    // The driver checks the range against the memory it knows, as it must:
    // the range comes from a buffer description another process wrote.
    if (uint64_t{block.offset} + block.length > info.size) return detail::finishRequest(record, EINVAL);
    return detail::finishRequest(record, fail ? EINVAL : 0);
}

int unknownRequest(int fd, const detail::DescriptorInfo& info, unsigned long request, void* argument) {
    CacheRequest record;
    // The target only says under which device the refusal is logged. A device cache request on a
    // buffer with ashmem memory alone, for example, ends up here and is recorded as Ashmem.
    if (info.role == detail::DescriptorRole::IonDevice)
        record.target = CacheTarget::Ion;
    else if (info.memory & detail::kAshmemMemory)
        record.target = CacheTarget::Ashmem;
    else if (info.memory & detail::kDeviceMemory)
        record.target = CacheTarget::Device;
    else
        record.target = CacheTarget::Ion;
    record.fd = fd;
    record.request = request;
    record.argument = reinterpret_cast<uintptr_t>(argument);
    // The result is not needed: the request fails with EINVAL whether or not a fault was due.
    serviceCall(serviceOf(record.target), "fd=%d request=%#lx (unknown) argument=%p", fd, request, argument);
    return detail::finishRequest(record, EINVAL);
}

int dispatch(int fd, const detail::DescriptorInfo& info, unsigned long request, void* argument) {
    if (info.role == detail::DescriptorRole::IonDevice) return detail::ionRequest(fd, request, argument);
    // The memory bit and the request must both match. A request meant for another kind of memory
    // falls through to unknownRequest instead of having its argument read as the wrong block.
    if ((info.memory & detail::kAshmemMemory) && isAshmemRequest(request))
        return detail::ashmemRequest(fd, request, reinterpret_cast<uintptr_t>(argument));
    if ((info.memory & detail::kDeviceMemory) && isDeviceRequest(request))
        return deviceRequest(fd, info, request, argument);
    return unknownRequest(fd, info, request, argument);
}

int interpose(int (*real)(int, unsigned long, void*), int fd, unsigned long request, void* argument) {
    auto info = detail::descriptorInfo(fd);
    if (!info) return real(fd, request, argument);
    return dispatch(fd, *info, request, argument);
}

}  // namespace

std::vector<CacheRequest> cacheRequests() {
    auto& log = requestLog();
    std::lock_guard lock(log.mutex);
    return log.requests;
}

void clearCacheRequests() {
    auto& log = requestLog();
    std::lock_guard lock(log.mutex);
    log.requests.clear();
}

namespace detail {

int finishRequest(CacheRequest record, int error) {
    record.result = error == 0 ? 0 : -1;
    {
        auto& log = requestLog();
        std::lock_guard lock(log.mutex);
        log.requests.push_back(record);
    }
    // Set last, after the log was locked and grown, so that nothing done here can overwrite the
    // value the caller reads. On success errno is left as it was.
    if (error != 0) errno = error;
    return record.result;
}

}  // namespace detail
}  // namespace sim

extern "C" int interposedIoctl(int fd, unsigned long request, ...) SIM_INTERPOSER(ioctl);

extern "C" int interposedIoctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    // The typed real entry is passed along because calling ioctl by name would lead back into this
    // function.
    return sim::interpose(&sim::detail::real::ioctl, fd, request, argument);
}

#if __SIZEOF_LONG__ == 4
// 32-bit builds with 64-bit time_t call ioctl under this name.
extern "C" int interposedIoctlTime64(int fd, unsigned long request, ...) SIM_INTERPOSER(__ioctl_time64);

extern "C" int interposedIoctlTime64(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    return sim::interpose(&sim::detail::real::ioctlTime64, fd, request, argument);
}
#endif
