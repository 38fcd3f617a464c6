// The mmap()/munmap() interposers: the caller's mappings of platform
// descriptors are recorded and counted; every other mapping reaches the real
// kernel.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "sim/accounting.h"
#include "sim/service.h"
#include "sim/src/core/internal.h"
#include "sim/src/system/descriptors.h"
#include "sim/src/system/mappings.h"
#include "sim/src/system/real.h"
#include "sim/system.h"

namespace sim {
namespace {

struct Mappings {
    std::mutex mutex;
    std::map<uintptr_t, CpuMappingRecord> caller;  // by start address
    std::map<uintptr_t, size_t> platform;          // start -> length
};

Mappings& mappings() {
    static Mappings instance;
    return instance;
}

size_t pageAligned(size_t length) {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (length + page - 1) / page * page;
}

uintptr_t startOf(const void* address) { return reinterpret_cast<uintptr_t>(address); }

// True when some entry of `ranges` overlaps [start, start + length).
template <typename Ranges, typename LengthOf>
bool overlaps(const Ranges& ranges, uintptr_t start, size_t length, LengthOf lengthOf) {
    uintptr_t end = start + length;
    auto it = ranges.lower_bound(start);
    if (it != ranges.end() && it->first < end) return true;
    if (it == ranges.begin()) return false;
    --it;
    return it->first + pageAligned(lengthOf(it->second)) > start;
}

size_t recordLength(const CpuMappingRecord& record) { return record.length; }
size_t plainLength(size_t length) { return length; }

bool lockRefused(int error) { return error == EAGAIN || error == EPERM || error == ENOMEM; }

template <typename Real, typename Offset>
void* mapPlatformDescriptor(Real real, const detail::DescriptorInfo& info, void* address, size_t length, int prot,
                            int flags, int fd, Offset offset) {
    bool fail = serviceCall(svc::Mmap, "fd=%d length=%zu prot=%#x flags=%#x offset=%lld", fd, length, prot, flags,
                            static_cast<long long>(offset));
    if (fail) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    if (info.role == detail::DescriptorRole::IonDevice) {
        errno = ENODEV;  // the device has no memory of its own to map
        return MAP_FAILED;
    }
    if ((prot & ~info.protections) != 0) {
        errno = EPERM;  // the region's protections were restricted
        return MAP_FAILED;
    }
    if (offset < 0 || static_cast<uint64_t>(offset) + length > pageAligned(info.size)) {
        violation(Rule::System, "mmap of descriptor %d: %zu bytes at offset %lld lie beyond its %zu bytes of memory", fd, length,
                  static_cast<long long>(offset), info.size);
        errno = EINVAL;
        return MAP_FAILED;
    }
    bool lockDropped = false;
    void* mapped = real(address, length, prot, flags, fd, offset);
    if (mapped == MAP_FAILED && (flags & MAP_LOCKED) != 0 && lockRefused(errno)) {
        // Locking needs a privilege that a sandbox may not grant; the pages
        // are there all the same.
        mapped = real(address, length, prot, flags & ~MAP_LOCKED, fd, offset);
        lockDropped = mapped != MAP_FAILED;
    }
    if (mapped == MAP_FAILED) return MAP_FAILED;
    auto& m = mappings();
    std::lock_guard lock(m.mutex);
    m.caller[startOf(mapped)] =
        CpuMappingRecord{fd, length, prot, flags, mapped, static_cast<int64_t>(offset), lockDropped};
    account(Resource::CpuMapping, 1);
    return mapped;
}

template <typename Real, typename Offset>
void* interposeMap(Real real, void* address, size_t length, int prot, int flags, int fd, Offset offset) {
    if ((flags & MAP_ANONYMOUS) == 0) {
        if (auto info = detail::descriptorInfo(fd))
            return mapPlatformDescriptor(real, *info, address, length, prot, flags, fd, offset);
    }
    return real(address, length, prot, flags, fd, offset);
}

enum class Unmap {
    PassThrough,
    Recorded,
    Refused
};

Unmap classifyUnmap(void* address, size_t length) {
    auto& m = mappings();
    std::lock_guard lock(m.mutex);
    uintptr_t start = startOf(address);
    auto it = m.caller.find(start);
    if (it != m.caller.end() && pageAligned(it->second.length) == pageAligned(length)) {
        if (serviceCall(svc::Munmap, "%p %zu", address, length)) return Unmap::Refused;
        m.caller.erase(it);
        account(Resource::CpuMapping, -1);
        return Unmap::Recorded;
    }
    if (overlaps(m.caller, start, length, recordLength)) {
        violation(Rule::System, "munmap(%p, %zu) covers part of a mapping of a platform descriptor", address, length);
        return Unmap::Refused;
    }
    if (overlaps(m.platform, start, length, plainLength)) {
        violation(Rule::System, "munmap(%p, %zu) covers a mapping that belongs to the platform", address, length);
        return Unmap::Refused;
    }
    return Unmap::PassThrough;
}

}  // namespace

std::vector<CpuMappingRecord> cpuMappings() {
    auto& m = mappings();
    std::lock_guard lock(m.mutex);
    std::vector<CpuMappingRecord> live;
    for (const auto& [start, record] : m.caller) live.push_back(record);
    return live;
}

namespace detail {

void registerPlatformMapping(void* address, size_t length) {
    auto& m = mappings();
    std::lock_guard lock(m.mutex);
    m.platform[startOf(address)] = length;
}

void unregisterPlatformMapping(void* address) {
    auto& m = mappings();
    std::lock_guard lock(m.mutex);
    m.platform.erase(startOf(address));
}

}  // namespace detail
}  // namespace sim

extern "C" {

void* interposedMmap(void* address, size_t length, int prot, int flags, int fd, long offset) SIM_INTERPOSER(mmap);
void* interposedMmap64(void* address, size_t length, int prot, int flags, int fd, int64_t offset)
    SIM_INTERPOSER(mmap64);
int interposedMunmap(void* address, size_t length) SIM_INTERPOSER(munmap);

void* interposedMmap(void* address, size_t length, int prot, int flags, int fd, long offset) {
    if (sim::detail::inPlatformMappingCall()) return sim::detail::real::mmap(address, length, prot, flags, fd, offset);
    return sim::interposeMap(&sim::detail::real::mmap, address, length, prot, flags, fd, offset);
}

void* interposedMmap64(void* address, size_t length, int prot, int flags, int fd, int64_t offset) {
    if (sim::detail::inPlatformMappingCall())
        return sim::detail::real::mmap64(address, length, prot, flags, fd, offset);
    return sim::interposeMap(&sim::detail::real::mmap64, address, length, prot, flags, fd, offset);
}

int interposedMunmap(void* address, size_t length) {
    if (sim::detail::inPlatformMappingCall()) return sim::detail::real::munmap(address, length);
    switch (sim::classifyUnmap(address, length)) {
        case sim::Unmap::Refused: errno = EINVAL; return -1;
        case sim::Unmap::Recorded:
        case sim::Unmap::PassThrough: break;
    }
    return sim::detail::real::munmap(address, length);
}

}  // extern "C"
