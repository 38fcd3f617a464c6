// The mmap()/munmap() interposers: the caller's mappings of platform
// descriptors are recorded and counted; every other mapping reaches the real
// kernel. A munmap of a range that was unmapped already (the caller's
// recorded mapping, or the platform's own mapping of memory that is gone) is
// refused, as whatever lies there now is not the caller's to unmap.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <map>
#include <mutex>

#include "sim/accounting.h"
#include "sim/service.h"
#include "sim/src/core/internal.h"
#include "sim/src/core/reset.h"
#include "sim/src/system/descriptors.h"
#include "sim/src/system/mappings.h"
#include "sim/src/system/memory_identity.h"
#include "sim/src/system/real.h"
#include "sim/system.h"

namespace sim {
namespace {

using detail::MemoryIdentity;

struct CallerMapping {
    CpuMappingRecord record;
    MemoryIdentity memory;
};

struct PlatformMapping {
    size_t length = 0;
    MemoryIdentity memory;
};

// A range that was unmapped and has not been seen mapped again since.
struct ReleasedRange {
    size_t length = 0;
    bool platform = false;  // the platform's own mapping, else the caller's
};

struct Mappings {
    std::mutex mutex;
    std::map<uintptr_t, CallerMapping> caller;      // by start address
    std::map<uintptr_t, PlatformMapping> platform;  // by start address
    std::map<uintptr_t, ReleasedRange> released;    // by start address
};

Mappings& mappings() {
    static Mappings instance;
    return instance;
}

// Set once anything was released: until then a new mapping has nothing to
// look up. Constant-initialised, as the first mappings come before any
// constructor of the platform has run.
std::atomic<bool> anyReleased{false};

size_t pageAligned(size_t length) {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (length + page - 1) / page * page;
}

uintptr_t startOf(const void* address) { return reinterpret_cast<uintptr_t>(address); }

// The entry of `ranges` that overlaps [start, start + length), or end().
template <typename Ranges, typename LengthOf>
auto overlapping(Ranges& ranges, uintptr_t start, size_t length, LengthOf lengthOf) {
    uintptr_t end = start + length;
    auto it = ranges.lower_bound(start);
    if (it != ranges.end() && it->first < end) return it;
    if (it == ranges.begin()) return ranges.end();
    --it;
    return it->first + pageAligned(lengthOf(it->second)) > start ? it : ranges.end();
}

template <typename Ranges, typename LengthOf>
bool overlaps(Ranges& ranges, uintptr_t start, size_t length, LengthOf lengthOf) {
    return overlapping(ranges, start, length, lengthOf) != ranges.end();
}

size_t callerLength(const CallerMapping& mapping) { return mapping.record.length; }
size_t platformLength(const PlatformMapping& mapping) { return mapping.length; }
size_t releasedLength(const ReleasedRange& range) { return range.length; }

// True when [start, start + bytes) lies inside [from, from + length); for
// no bytes, when start does.
bool inside(uintptr_t start, size_t bytes, uintptr_t from, size_t length) {
    if (start < from || start - from >= length) return false;
    return bytes <= length - (start - from);
}

void noteReleasedLocked(Mappings& m, uintptr_t start, size_t length, bool platform) {
    m.released[start] = ReleasedRange{length, platform};
    anyReleased = true;
}

// Something is mapped at [start, start + length) again: an unmap there is
// no longer a second one.
void noteMapped(void* address, size_t length) {
    if (address == MAP_FAILED || !anyReleased) return;
    auto& m = mappings();
    std::lock_guard lock(m.mutex);
    uintptr_t start = startOf(address);
    for (auto it = overlapping(m.released, start, length, releasedLength); it != m.released.end();
         it = overlapping(m.released, start, length, releasedLength))
        m.released.erase(it);
}

}  // namespace

void detail::resetMappings() {
    auto& m = mappings();
    std::lock_guard lock(m.mutex);
    m.released.clear();
}

namespace {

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
    // ION and ashmem refuse a mapping past their memory (a plain file would
    // map it and fault on the first access): the length may come from a
    // buffer description another process wrote.
    if (offset < 0 || static_cast<uint64_t>(offset) + length > pageAligned(info.size)) {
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
    noteMapped(mapped, length);
    auto& m = mappings();
    std::lock_guard lock(m.mutex);
    m.caller[startOf(mapped)] =
        CallerMapping{CpuMappingRecord{fd, length, prot, flags, mapped, static_cast<int64_t>(offset), lockDropped},
                      detail::identityOf(fd).value_or(MemoryIdentity{})};
    account(Resource::CpuMapping, 1);
    return mapped;
}

template <typename Real, typename Offset>
void* interposeMap(Real real, void* address, size_t length, int prot, int flags, int fd, Offset offset) {
    if ((flags & MAP_ANONYMOUS) == 0) {
        if (auto info = detail::descriptorInfo(fd))
            return mapPlatformDescriptor(real, *info, address, length, prot, flags, fd, offset);
    }
    void* mapped = real(address, length, prot, flags, fd, offset);
    noteMapped(mapped, length);
    return mapped;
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
    if (it != m.caller.end() && pageAligned(it->second.record.length) == pageAligned(length)) {
        if (serviceCall(svc::Munmap, "%p %zu", address, length)) {
            releaseRefused(Resource::CpuMapping, start);  // the mapping stays
            return Unmap::Refused;
        }
        noteReleasedLocked(m, start, it->second.record.length, false);
        m.caller.erase(it);
        account(Resource::CpuMapping, -1);
        releasedAfterRefusal(Resource::CpuMapping, start);
        return Unmap::Recorded;
    }
    if (overlaps(m.caller, start, length, callerLength)) {
        violation(Rule::SystemMunmapPartOfPlatform, "munmap(%p, %zu) covers part of a mapping of a platform descriptor",
                  address, length);
        return Unmap::Refused;
    }
    if (overlaps(m.platform, start, length, platformLength)) {
        violation(Rule::SystemMunmapPlatformOwn, "munmap(%p, %zu) covers a mapping that belongs to the platform",
                  address, length);
        return Unmap::Refused;
    }
    auto released = overlapping(m.released, start, length, releasedLength);
    if (released != m.released.end()) {
        violation(Rule::MunmapTwice, "munmap(%p, %zu): %s mapping of %zu bytes at %#" PRIxPTR " was unmapped already",
                  address, length, released->second.platform ? "the platform's" : "the", released->second.length,
                  released->first);
        return Unmap::Refused;
    }
    return Unmap::PassThrough;
}

}  // namespace

std::vector<CpuMappingRecord> cpuMappings() {
    auto& m = mappings();
    std::lock_guard lock(m.mutex);
    std::vector<CpuMappingRecord> live;
    for (const auto& [start, mapping] : m.caller) live.push_back(mapping.record);
    return live;
}

namespace detail {

void registerPlatformMapping(void* address, size_t length, const MemoryIdentity& memory) {
    noteMapped(address, length);
    auto& m = mappings();
    std::lock_guard lock(m.mutex);
    m.platform[startOf(address)] = PlatformMapping{length, memory};
}

void unregisterPlatformMapping(void* address) {
    auto& m = mappings();
    std::lock_guard lock(m.mutex);
    auto it = m.platform.find(startOf(address));
    if (it == m.platform.end()) return;
    noteReleasedLocked(m, it->first, it->second.length, true);
    m.platform.erase(it);
}

bool cpuMapsMemory(const void* address, size_t bytes, const MemoryIdentity& memory) {
    auto& m = mappings();
    std::lock_guard lock(m.mutex);
    uintptr_t start = startOf(address);
    // The mapping that starts last at or before the address is the only one
    // of each kind that can hold it (mappings do not overlap).
    auto holds = [&](const auto& ranges, auto lengthOf, auto memoryOf) {
        auto it = ranges.upper_bound(start);
        if (it == ranges.begin()) return false;
        --it;
        return memoryOf(it->second) == memory && inside(start, bytes, it->first, lengthOf(it->second));
    };
    return holds(m.caller, callerLength, [](const CallerMapping& c) { return c.memory; }) ||
           holds(m.platform, platformLength, [](const PlatformMapping& p) { return p.memory; });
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
