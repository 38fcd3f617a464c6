// The simulated kernel devices and C-library services that the platform
// stands in for. The platform intercepts open, close, ioctl and mmap/munmap
// only for its own descriptors and device paths ("/dev/ion") and passes every
// other descriptor and path to the real kernel untouched. ashmem regions are
// memfd descriptors.
//
// Fault names: "ashmem_create_region" (-1, errno ENOMEM),
// "ashmem_set_prot_region" (-1, EINVAL), "open:/dev/ion" (-1, ENODEV),
// "ioctl:ashmem", "ioctl:ion", "ioctl:device" (-1, EINVAL), "mmap" (of a
// platform descriptor; MAP_FAILED, ENOMEM), "pthread_create" (EAGAIN),
// "dlopen:stereoscopic".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ashmem.h"

namespace sim {

enum class CacheTarget { Ashmem, Ion, Device };

struct CacheRequest {
    CacheTarget target = CacheTarget::Ashmem;
    int fd = -1;  // the descriptor the request was sent on
    unsigned long request = 0;
    cache_request::DeviceCacheBlock device{};
    cache_request::IonCacheBlock ion{};
    int result = 0;
};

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
std::vector<AshmemRegion> ashmemRegions();

struct CpuMappingRecord {
    int fd = -1;
    size_t length = 0;
    int prot = 0;
    int flags = 0;
    void* address = nullptr;
};
std::vector<CpuMappingRecord> cpuMappings();  // live mappings of platform descriptors

// getlogin(): null by default.
void setLogin(std::optional<std::string> login);

enum class Stereoscopic { Absent, WithoutSymbol, Disabled, Enabled };
void setStereoscopicLibrary(Stereoscopic mode);
long stereoscopicOpens();

// Requests the library made of its own threads.
struct ThreadRequest {
    int nice = 0;
    std::string name;
};
std::vector<int> niceRequests();
std::vector<std::string> threadNameRequests();

}  // namespace sim
