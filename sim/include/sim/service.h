// The services of the simulated platform, by name: every call of one is
// counted and recorded in the call log, and can be made to fail.
//
// Each service has a constant in sim::svc, the single list of services: the
// platform counts its calls under that constant and tests name it by it, so
// a misspelt service does not compile. Constants are the service's name in
// CamelCase (genlock_lock_buffer is svc::GenlockLockBuffer, copybit.blit is
// svc::CopybitBlit); window entries drop "ANativeWindow." (svc::Window...),
// buffer references "ANativeWindowBuffer." (svc::WindowBuffer...). What
// a failing service returns is documented in the header of its part.
//
// A Service that names none (default constructed) is refused by every
// control call with UnknownService, and so is a name that no service has.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The list: X(constant, name in the call log), grouped by part.
#define SIM_SERVICES(X)                                                                 \
    /* os_ services and properties (sim/log.h, sim/properties.h) */                     \
    X(OsMalloc, "os_malloc")                                                            \
    X(OsCalloc, "os_calloc")                                                            \
    X(OsFree, "os_free")                                                                \
    X(OsMutexCreate, "os_mutex_create")                                                 \
    X(OsMutexLock, "os_mutex_lock")                                                     \
    X(OsMutexUnlock, "os_mutex_unlock")                                                 \
    X(OsMutexFree, "os_mutex_free")                                                     \
    X(GfxOsSleep, "gfx_os_sleep")                                                       \
    X(PropertyGet, "property_get")                                                      \
    /* native windows (sim/window.h) */                                                 \
    X(WindowIncRef, "ANativeWindow.incRef")                                             \
    X(WindowDecRef, "ANativeWindow.decRef")                                             \
    X(WindowSetSwapInterval, "ANativeWindow.setSwapInterval")                           \
    X(WindowDequeueBuffer, "ANativeWindow.dequeueBuffer")                               \
    /* a dequeue the window refused as a device does, with the reason (not a call) */   \
    X(WindowDequeueRefused, "ANativeWindow.dequeueBuffer:refused")                      \
    X(WindowLockBuffer, "ANativeWindow.lockBuffer")                                     \
    X(WindowQueueBuffer, "ANativeWindow.queueBuffer")                                   \
    X(WindowCancelBuffer, "ANativeWindow.cancelBuffer")                                 \
    X(WindowPerform, "ANativeWindow.perform")                                           \
    /* each query counts as WindowQuery and as that of its code (Unknown: any other) */ \
    X(WindowQuery, "ANativeWindow.query")                                               \
    X(WindowQueryWidth, "ANativeWindow.query:0")                                        \
    X(WindowQueryHeight, "ANativeWindow.query:1")                                       \
    X(WindowQueryFormat, "ANativeWindow.query:2")                                       \
    X(WindowQueryMinUndequeuedBuffers, "ANativeWindow.query:3")                         \
    X(WindowQueryDefaultWidth, "ANativeWindow.query:6")                                 \
    X(WindowQueryDefaultHeight, "ANativeWindow.query:7")                                \
    X(WindowQueryTransformHint, "ANativeWindow.query:8")                                \
    X(WindowQueryUnknown, "ANativeWindow.query:unknown")                                \
    /* gralloc buffers and modules (sim/gralloc.h) */                                   \
    X(WindowBufferIncRef, "ANativeWindowBuffer.incRef")                                 \
    X(WindowBufferDecRef, "ANativeWindowBuffer.decRef")                                 \
    X(HwGetModule, "hw_get_module")                                                     \
    X(GrallocOpen, "gralloc.open")                                                      \
    X(GrallocAlloc, "gralloc.alloc")                                                    \
    X(GrallocPerform, "gralloc.perform")                                                \
    /* genlock (sim/genlock.h) */                                                       \
    X(GenlockLockBuffer, "genlock_lock_buffer")                                         \
    X(GenlockUnlockBuffer, "genlock_unlock_buffer")                                     \
    X(GenlockWriteToRead, "genlock_write_to_read")                                      \
    /* copybit (sim/copybit.h) */                                                       \
    X(CopybitOpen, "copybit.open")                                                      \
    X(CopybitClose, "copybit.close")                                                    \
    X(CopybitSetParameter, "copybit.setParameter")                                      \
    X(CopybitGet, "copybit.get")                                                        \
    X(CopybitBlit, "copybit.blit")                                                      \
    /* the GPU and its memory service (sim/gpu.h) */                                    \
    X(GslMemoryMapFdPure, "gsl_memory_map_fd_pure")                                     \
    X(GslMemoryUnmapAddrPure, "gsl_memory_unmap_addr_pure")                             \
    X(GslMemoryAllocPure, "gsl_memory_alloc_pure")                                      \
    X(GslMemoryFreePure, "gsl_memory_free_pure")                                        \
    X(GslMemoryWrite, "gsl_memory_write")                                               \
    X(GslAddTimestampEvent, "gsl_add_timestamp_event")                                  \
    X(GslDeviceOpen, "gsl_device_open")                                                 \
    X(GslDeviceGetinfo, "gsl_device_getinfo")                                           \
    X(WaitFunc, "waitFunc")                                                             \
    /* the host EGL library (sim/host.h) */                                             \
    X(EglGetCurrentThreadState, "eglGetCurrentThreadState")                             \
    /* C library interposers and kernel devices (sim/system.h) */                       \
    X(Close, "close")                                                                   \
    X(Mmap, "mmap")                                                                     \
    X(Munmap, "munmap")                                                                 \
    X(OpenIon, "open:/dev/ion")                                                         \
    X(IoctlIon, "ioctl:ion")                                                            \
    X(IoctlAshmem, "ioctl:ashmem")                                                      \
    X(IoctlDevice, "ioctl:device")                                                      \
    X(AshmemCreateRegion, "ashmem_create_region")                                       \
    X(AshmemSetProtRegion, "ashmem_set_prot_region")                                    \
    X(Getlogin, "getlogin")                                                             \
    X(Setpriority, "setpriority")                                                       \
    X(Prctl, "prctl")                                                                   \
    X(PthreadCreate, "pthread_create")                                                  \
    X(DlopenStereoscopic, "dlopen:stereoscopic")                                        \
    X(DlsymStereoscopic, "dlsym:stereoscopic")                                          \
    X(DlcloseStereoscopic, "dlclose:stereoscopic")                                      \
    X(S3dIsEnabled, "s3dIsEnabled")

namespace sim {

namespace detail {
enum class ServiceIndex : uint16_t {
#define SIM_SERVICE_INDEX(constant, name) constant,
    SIM_SERVICES(SIM_SERVICE_INDEX)
#undef SIM_SERVICE_INDEX
};
inline constexpr const char* kServiceNames[] = {
#define SIM_SERVICE_NAME(constant, name) name,
    SIM_SERVICES(SIM_SERVICE_NAME)
#undef SIM_SERVICE_NAME
};
inline constexpr size_t kServiceCount = std::size(kServiceNames);
}  // namespace detail

// One service of the platform: an index into the list above.
class Service {
public:
    // Names no service: every control call refuses it.
    constexpr Service() = default;
    constexpr explicit Service(detail::ServiceIndex index) : index_(static_cast<uint16_t>(index)) {}

    constexpr bool exists() const { return index_ < detail::kServiceCount; }
    // Its name in the call log; "(no service)" when it names none.
    constexpr const char* name() const { return exists() ? detail::kServiceNames[index_] : "(no service)"; }
    constexpr size_t index() const { return index_; }

    friend constexpr bool operator==(Service, Service) = default;
    friend constexpr auto operator<=>(Service, Service) = default;

private:
    uint16_t index_ = UINT16_MAX;
};

std::ostream& operator<<(std::ostream& out, Service service);

namespace svc {
#define SIM_SERVICE_CONSTANT(constant, name) inline constexpr Service constant{detail::ServiceIndex::constant};
SIM_SERVICES(SIM_SERVICE_CONSTANT)
#undef SIM_SERVICE_CONSTANT
}  // namespace svc

// Every service, in the order of the list.
std::span<const Service> allServices();

// A control call named a service that does not exist. what() says which
// call, and for a name the services whose names are near it.
class UnknownService : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The service of a name in the call log, for command lines; throws
// UnknownService, listing the names near it, when no service has it.
Service serviceNamed(std::string_view name);

// Faults. `nth` counts calls from now: 1 is the next call of the service.
// Each throws UnknownService for a service that does not exist.
void failCall(Service service, unsigned nth = 1, unsigned times = 1);
// Adds the calls to those the service fails already (failCall replaces them).
void alsoFailCall(Service service, unsigned nth = 1, unsigned times = 1);
void failAlways(Service service);
void clearFaults();

// One call as it entered the service: which thread made it (the kernel's
// thread id, as a log line or a tracer names it) and when. A call's length
// on its thread reaches to the next call that thread made.
struct CallRecord {
    Service service;
    std::string arguments;
    int thread = 0;
    std::chrono::steady_clock::time_point at{};
};

unsigned callCount(Service service);  // throws UnknownService likewise
// Calls of the service that a fault made fail since the reset (clearFaults
// and clearCallLog keep the count): whether an armed fault was met.
unsigned injectedFailures(Service service);  // throws UnknownService likewise
std::vector<CallRecord> callLog();
std::vector<CallRecord> callsOf(Service service);  // throws UnknownService likewise
void clearCallLog();
void setCallLogging(bool on);  // counts are kept either way

}  // namespace sim
