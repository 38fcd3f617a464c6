// The simulated kernel devices and C-library services that the platform
// stands in for. The platform intercepts open, close, ioctl and mmap/munmap
// only for its own descriptors and device paths ("/dev/ion") and passes every
// other descriptor and path to the real kernel untouched. ashmem regions are
// memfd descriptors.
//
// Faults (sim/service.h): svc::AshmemCreateRegion (-1, errno ENOMEM),
// svc::AshmemSetProtRegion (-1, EINVAL), svc::OpenIon (-1, ENODEV),
// svc::IoctlAshmem, svc::IoctlIon, svc::IoctlDevice (-1, EINVAL), svc::Mmap
// (of a platform descriptor; MAP_FAILED, ENOMEM), svc::PthreadCreate
// (EAGAIN; only the caller's threads: the platform's own, its consumers and
// its GPU, neither meet the fault nor count as calls), svc::DlopenStereoscopic.
// Also recorded and failable: svc::Close (of a platform descriptor; -1, EIO,
// and the descriptor is closed all the same, as Linux does), svc::Munmap (of
// a recorded mapping; -1, EINVAL, nothing unmapped: a refused release,
// sim/accounting.h), svc::Getlogin (null,
// ENXIO), svc::Setpriority (-1, EACCES), svc::Prctl (-1, EINVAL),
// svc::DlsymStereoscopic (null), svc::DlcloseStereoscopic (-1, the handle
// stays open), svc::S3dIsEnabled (counted only).
//
// Contracts enforced (violations): closing a descriptor of a platform
// buffer, unmapping part of a recorded mapping or any of the platform's own
// mappings (a gralloc buffer's memory, a GPU allocation's CPU mapping; the
// call fails with EINVAL and unmaps nothing), an ION request whose block
// names no ION buffer, a second dlclose of the stereoscopic library (and a
// handle of it still open at a reset). A mapping or a cache request whose
// range lies past a platform descriptor's memory fails with EINVAL and no
// violation, as ION, ashmem and the device driver refuse it: the range may
// come from a buffer description another process wrote. Rule::MunmapTwice: a munmap of a range that was
// unmapped already (a recorded mapping, or the platform's own mapping of
// memory that is gone) and that nothing was seen mapping since; it fails with
// EINVAL and unmaps nothing, as whatever lies there now is not the caller's.
//
// The platform's other parts mark the descriptors and CPU mappings of their
// own buffers through sim/src/system/descriptors.h and mappings.h, and start
// their own threads under sim/src/system/requests.h's PlatformThreadScope.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ashmem.h"

namespace sim {

enum class CacheTarget {
    Ashmem,
    Ion,
    Device
};

struct CacheRequest {
    CacheTarget target = CacheTarget::Ashmem;
    int fd = -1;  // the descriptor the request was sent on
    unsigned long request = 0;
    cache_request::DeviceCacheBlock device{};
    cache_request::IonCacheBlock ion{};
    uintptr_t argument = 0;  // the third ioctl argument as passed
    int result = 0;
};

// Every request sent on a platform descriptor since the last reset, in
// order; requests a device does not know are kept too (result -1, EINVAL).
std::vector<CacheRequest> cacheRequests();
void clearCacheRequests();
long ionDeviceOpens();  // opens of "/dev/ion" since the last reset

struct AshmemRegion {
    std::string name;
    size_t size = 0;
    int prot = -1;  // -1 until set
    int fd = -1;
    bool open = true;
};
std::vector<AshmemRegion> ashmemRegions();  // made since the last reset

struct CpuMappingRecord {
    int fd = -1;
    size_t length = 0;
    int prot = 0;
    int flags = 0;  // as the caller passed them
    void* address = nullptr;
    int64_t offset = 0;
    bool lockDropped = false;  // MAP_LOCKED was refused (no privilege) and left out
};
std::vector<CpuMappingRecord> cpuMappings();  // live mappings of platform descriptors

// getlogin(): null by default.
void setLogin(std::optional<std::string> login);

// dlopen of STEREOSCOPIC_LIBRARY_PATH (platform/stereoscopic.h): Absent
// fails (dlerror tells why); WithoutSymbol opens a library without
// s3dIsEnabled; Disabled and Enabled open one whose s3dIsEnabled returns 0
// or 1 (the mode at the time of the call). Other paths reach the real
// dynamic loader.
enum class Stereoscopic {
    Absent,
    WithoutSymbol,
    Disabled,
    Enabled
};
void setStereoscopicLibrary(Stereoscopic mode);
long stereoscopicOpens();        // dlopen calls of the path, failed ones too
long stereoscopicHandlesOpen();  // successful opens not yet closed

// Requests the library made of its own threads.
struct ThreadRequest {
    int nice = 0;
    std::string name;
};
std::vector<int> niceRequests();                // setpriority values
std::vector<std::string> threadNameRequests();  // prctl(PR_SET_NAME) names

}  // namespace sim
