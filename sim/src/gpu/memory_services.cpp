// The gsl_ memory services: GPU mappings of descriptors, GPU allocations and
// writes into GPU memory.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstring>
#include <string>

#include "platform/gsl.h"
#include "sim/accounting.h"
#include "sim/service.h"
#include "sim/src/core/internal.h"
#include "sim/src/gpu/internal.h"
#include "sim/src/gralloc/internal.h"
#include "sim/src/system/descriptors.h"
#include "sim/src/system/mappings.h"
#include "sim/src/system/real.h"

namespace sim::gpu::detail {
namespace {

namespace real = sim::detail::real;

// mmap takes only file offsets that are a multiple of the page size, so mapDescriptor rounds
// offsets down by this amount.
constexpr uint64_t kPageSize = 4096;

// Runs before mappable, so that kindBit gets one of the known small values; a shift by 32 or more
// would be undefined behaviour.
bool validKind(uint32_t kind) {
    return kind == GSL_MEMORY_KIND_DEVICE || kind == GSL_MEMORY_KIND_ASHMEM || kind == GSL_MEMORY_KIND_ION;
}

// Gives each kind its own bit, so that a set of kinds fits in one unsigned: kind 3 becomes 8, and
// kinds 0 and 1 together are 3.
constexpr unsigned kindBit(uint32_t kind) { return 1u << kind; }

const char* kindName(uint32_t kind) {
    switch (kind) {
        case GSL_MEMORY_KIND_DEVICE: return "device memory";
        case GSL_MEMORY_KIND_ASHMEM: return "ashmem";
        case GSL_MEMORY_KIND_ION: return "ION";
    }
    return "?";
}

// The kinds the memory behind a platform descriptor can be mapped as: a
// gralloc buffer's as its handle's flags say now, any other's as the
// descriptor's kind says.
unsigned acceptedKinds(int fd, const sim::detail::DescriptorInfo& info) {
    // The role alone settles it here, before any look at gralloc flags or at info.memory.
    if (info.role == sim::detail::DescriptorRole::AshmemRegion) return kindBit(GSL_MEMORY_KIND_ASHMEM);
    unsigned kinds = 0;
    // Once the descriptor turns out to be a gralloc buffer's, its flags are the whole answer: with
    // none of the tested flags set the result is 0, which no kind matches, and info.memory is not
    // consulted.
    if (auto flags = sim::gralloc::detail::bufferFlagsOfDescriptor(fd)) {
        if ((*flags & GRALLOC_FLAG_ION) != 0) kinds |= kindBit(GSL_MEMORY_KIND_ION);
        if ((*flags & GRALLOC_FLAG_ASHMEM) != 0) kinds |= kindBit(GSL_MEMORY_KIND_ASHMEM);
        if ((*flags & (GRALLOC_FLAG_DEVICE_MEMORY | GRALLOC_FLAG_OTHER_MEMORY)) != 0)
            kinds |= kindBit(GSL_MEMORY_KIND_DEVICE);
        return kinds;
    }
    if ((info.memory & sim::detail::kIonMemory) != 0) kinds |= kindBit(GSL_MEMORY_KIND_ION);
    if ((info.memory & sim::detail::kAshmemMemory) != 0) kinds |= kindBit(GSL_MEMORY_KIND_ASHMEM);
    if ((info.memory & sim::detail::kDeviceMemory) != 0) kinds |= kindBit(GSL_MEMORY_KIND_DEVICE);
    return kinds;
}

// Turns a kind set into words for the violation message, joining them in the order of the list:
// bits for ION and device memory give "ION or device memory". An empty set gets its own phrase, so
// the sentence still reads.
std::string kindsText(unsigned kinds) {
    std::string text;
    for (uint32_t kind : {GSL_MEMORY_KIND_ION, GSL_MEMORY_KIND_ASHMEM, GSL_MEMORY_KIND_DEVICE}) {
        if ((kinds & kindBit(kind)) == 0) continue;
        if (!text.empty()) text += " or ";
        text += kindName(kind);
    }
    return text.empty() ? "of no kind the GPU maps" : text;
}

// What the service checks of its arguments before it maps anything: the
// descriptor names platform memory, the kind is that memory's, the range
// lies inside it, and hostptr is where the caller has it mapped.
bool mappable(int fd, void* hostptr, uint32_t size, uint32_t offset, uint32_t kind) {
    auto info = sim::detail::descriptorInfo(fd);
    // The ION device is told apart from an unknown descriptor only in the message; both end the
    // call here. Past this point info is known to hold a value, which the later steps dereference.
    if (!info || info->role == sim::detail::DescriptorRole::IonDevice) {
        violation(Rule::GpuMapUnknownDescriptor, "gsl_memory_map_fd_pure(fd %d): %s", fd,
                  info ? "the ION device has no memory of its own"
                       : "not a descriptor of platform memory (never one, or closed)");
        return false;
    }
    unsigned kinds = acceptedKinds(fd, *info);
    if ((kinds & kindBit(kind)) == 0) {
        violation(Rule::GpuMapWrongKind, "gsl_memory_map_fd_pure(fd %d): kind %" PRIu32 " (%s) for memory that is %s",
                  fd, kind, kindName(kind), kindsText(kinds).c_str());
        return false;
    }
    // An empty range is refused without a violation, as is one that runs past the memory: both are
    // failures the caller sees only as -1. The sum below is made in 64 bits because in 32 bits an
    // offset of 4294967295 with a size of 2 would wrap to 1 and pass.
    if (size == 0) return false;
    // The kernel driver refuses a range past the memory, as it must: size
    // and offset come from a buffer description another process wrote.
    if (static_cast<uint64_t>(offset) + size > info->size) return false;
    // The identity ties hostptr to this very memory: a live mapping of some other memory at that
    // address does not count. The check covers size bytes from hostptr, so a mapping that ends
    // early fails too.
    auto identity = identityOf(fd);
    if (!identity || !sim::detail::cpuMapsMemory(hostptr, size, *identity)) {
        violation(Rule::GpuMapHostptrNotMapped,
                  "gsl_memory_map_fd_pure(fd %d): hostptr %p (%" PRIu32
                  " bytes) lies in no live CPU mapping of its memory",
                  fd, hostptr, size);
        return false;
    }
    return true;
}

// A live mapping (or allocation) starts at gpuaddr.
bool startsRegion(uint32_t gpuaddr, bool allocation) {
    // findRegion returns the range that holds the address, which may begin earlier, so the start
    // has to be compared as well. The refused unmap and free use this to avoid recording a refused
    // release for an address that has nothing to release.
    RegionRef region = findRegion(gpuaddr, 0);
    return region && region->gpuaddr == gpuaddr && region->allocation == allocation;
}

// Why an address that should start a region of that type does not.
const char* whyNotARegion(uint32_t gpuaddr, bool allocation) {
    // Looks the address up afresh after removeRegion has failed, so the answer describes the
    // regions as they are now. The tests go from the broadest to the narrowest, and the last
    // return is reached only when the address matches by this time.
    RegionRef region = findRegion(gpuaddr, 0);
    if (!region) return "nothing is mapped there (never mapped, or released already)";
    if (region->gpuaddr != gpuaddr) return "it lies inside a range but does not start it";
    if (region->allocation != allocation)
        return allocation ? "it is a mapping, not an allocation" : "it is an allocation, not a mapping";
    return "it was released concurrently";
}

// Makes the GPU's own shared mapping of the memory, separate from the caller's at hostptr, and
// wraps it in a Region that has no GPU address yet. Returns null on any failure; the caller must
// still hand the result to insertRegion.
RegionRef mapDescriptor(int fd, void* hostptr, uint32_t size, uint32_t offset, uint32_t kind) {
    // The one fstat serves twice: st_size bounds the range for regular files, whose size it gives,
    // and st_dev with st_ino become the region's identity.
    struct stat status {};
    if (size == 0 || fd < 0 || fstat(fd, &status) != 0) return nullptr;
    // The GPU cannot map past the end of the memory (it would fault on it).
    if (S_ISREG(status.st_mode) && static_cast<uint64_t>(offset) + size > static_cast<uint64_t>(status.st_size))
        return nullptr;
    // The mapping starts at the page boundary below offset and grows by the difference. With
    // offset 5000 and size 100, delta is 904, the mapping covers 1004 bytes from file offset 4096,
    // and view points 904 bytes in, at the byte the caller asked for.
    uint64_t delta = offset % kPageSize;
    size_t length = static_cast<size_t>(delta + size);
    void* mapping = sim::detail::platformMmap64(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                                                static_cast<int64_t>(offset - delta));
    if (mapping == MAP_FAILED) return nullptr;
    auto region = std::make_shared<Region>();
    // The mapping's true start and length are kept beside view, because munmap needs the
    // page-aligned start, which view is not when delta is above 0.
    region->viewMapping = mapping;
    region->viewMappingLength = length;
    region->view = static_cast<uint8_t*>(mapping) + delta;
    region->size = size;
    region->hostptr = hostptr;
    region->offset = offset;
    region->kind = kind;
    region->identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    return region;
}

// Backs an allocation with an anonymous memory file mapped twice: hostMapping is the address the
// caller gets, and viewMapping is the one gsl_memory_write copies through. Both are MAP_SHARED on
// the same file, so a write through one shows in the other.
RegionRef allocateMemory(uint32_t size, uint32_t flags) {
    if (size == 0) return nullptr;
    int fd = memfd_create("gsl-allocation", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    auto region = std::make_shared<Region>();
    auto identity = identityOf(fd);
    // The file starts out empty and must be given its size before use, since touching a mapped
    // page past the end of a file raises SIGBUS.
    bool ok = identity && ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (ok) {
        region->hostMapping = sim::detail::platformMmap64(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        region->hostMappingLength = size;
        region->viewMapping = sim::detail::platformMmap64(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        region->viewMappingLength = size;
        ok = region->hostMapping != MAP_FAILED && region->viewMapping != MAP_FAILED;
    }
    // Closed before ok is tested, so the descriptor is released on the failure path too.
    real::close(fd);  // the mappings keep the memory
    if (!ok) return nullptr;
    // The caller's to use, not to unmap.
    sim::detail::registerPlatformMapping(region->hostMapping, size, *identity);
    // This flag keeps the two families apart: removeRegion is asked for an allocation by the free
    // and for a mapping by the unmap, so neither call can release the other's region.
    region->allocation = true;
    region->view = static_cast<uint8_t*>(region->viewMapping);
    region->hostptr = region->hostMapping;
    region->size = size;
    region->flags = flags;
    region->identity = *identity;
    return region;
}

}  // namespace
}  // namespace sim::gpu::detail

using sim::gpu::detail::RegionRef;

extern "C" {

int gsl_memory_map_fd_pure(int fd, void* hostptr, uint32_t size, uint32_t offset, uint32_t kind, uint32_t* gpuaddr) {
    // Comes ahead of the argument checks, so a call refused here returns -1 without reporting a
    // violation, whatever its arguments.
    if (sim::serviceCall(sim::svc::GslMemoryMapFdPure, "%d, %p, %" PRIu32 ", %" PRIu32 ", %" PRIu32, fd, hostptr, size,
                         offset, kind))
        return -1;
    if (gpuaddr == nullptr) {
        sim::violation(sim::Rule::GpuMapNullOut, "gsl_memory_map_fd_pure(fd %d): no place to store the GPU address",
                       fd);
        return -1;
    }
    if (!sim::gpu::detail::validKind(kind)) {
        sim::violation(sim::Rule::GpuMapUnknownKind,
                       "gsl_memory_map_fd_pure(fd %d): memory kind %" PRIu32 " is none of 0, 1, 3", fd, kind);
        return -1;
    }
    // The order matters: mappable reports what is wrong with the arguments, and only then does
    // mapDescriptor create anything.
    if (!sim::gpu::detail::mappable(fd, hostptr, size, offset, kind)) return -1;
    RegionRef region = sim::gpu::detail::mapDescriptor(fd, hostptr, size, offset, kind);
    if (!region || !sim::gpu::detail::insertRegion(region)) return -1;
    // Counted only once the region is inserted, so failed calls leave the balance alone. The
    // address is read after insertRegion because mapDescriptor leaves it unset; on failure the
    // caller's variable is not written.
    sim::account(sim::Resource::GpuMapping, 1);
    *gpuaddr = region->gpuaddr;
    return 0;
}

int gsl_memory_unmap_addr_pure(uint32_t gpuaddr) {
    if (sim::serviceCall(sim::svc::GslMemoryUnmapAddrPure, "0x%08" PRIx32, gpuaddr)) {
        // The mapping stays; a mapping it is not stays none.
        if (sim::gpu::detail::startsRegion(gpuaddr, false)) sim::releaseRefused(sim::Resource::GpuMapping, gpuaddr);
        return -1;
    }
    // Passing false asks for a mapping that starts at exactly this address; an allocation or an
    // address inside a range ends in the violation below.
    RegionRef region = sim::gpu::detail::removeRegion(gpuaddr, false);
    if (!region) {
        sim::violation(sim::Rule::GpuUnmapNotAMapping, "gsl_memory_unmap_addr_pure(0x%08" PRIx32 "): not a mapping: %s",
                       gpuaddr, sim::gpu::detail::whyNotARegion(gpuaddr, false));
        return -1;
    }
    // Balances the +1 of gsl_memory_map_fd_pure. The next call reports that the address has now
    // been released, which matches up with a releaseRefused recorded by an earlier refused unmap.
    sim::account(sim::Resource::GpuMapping, -1);
    sim::releasedAfterRefusal(sim::Resource::GpuMapping, gpuaddr);
    return 0;  // the bytes go when the last running job lets go of them
}

int gsl_memory_alloc_pure(uint32_t size, uint32_t flags, GslMemDesc* desc) {
    if (sim::serviceCall(sim::svc::GslMemoryAllocPure, "%" PRIu32 ", 0x%" PRIx32, size, flags))
        return GSL_ALLOC_FAILURE;
    if (desc == nullptr) {
        sim::violation(sim::Rule::GpuAllocNullOut, "gsl_memory_alloc_pure(%" PRIu32 "): no descriptor to fill", size);
        return GSL_ALLOC_FAILURE;
    }
    RegionRef region = sim::gpu::detail::allocateMemory(size, flags);
    // The descriptor is filled only after the region is inserted, so a failed allocation leaves it
    // as the caller passed it.
    if (!region || !sim::gpu::detail::insertRegion(region)) return GSL_ALLOC_FAILURE;
    sim::account(sim::Resource::GpuAllocation, 1);
    desc->hostptr = region->hostptr;
    desc->gpuaddr = region->gpuaddr;
    desc->size = region->size;
    return 0;
}

// No result to report a failure with: a failing free keeps the allocation.
void gsl_memory_free_pure(GslMemDesc* desc) {
    // The outcome is kept rather than acted on at once, so that a null descriptor is reported even
    // when the call is refused, and so that the refused path below can read desc->gpuaddr. The log
    // line prints address 0 for null.
    const bool fault = sim::serviceCall(sim::svc::GslMemoryFreePure, "0x%08" PRIx32, desc ? desc->gpuaddr : 0u);
    if (desc == nullptr) {
        sim::violation(sim::Rule::GpuFreeNull, "gsl_memory_free_pure(null)");
        return;
    }
    if (fault) {
        if (sim::gpu::detail::startsRegion(desc->gpuaddr, true))
            sim::releaseRefused(sim::Resource::GpuAllocation, desc->gpuaddr);
        return;
    }
    RegionRef region = sim::gpu::detail::removeRegion(desc->gpuaddr, true);
    if (!region) {
        sim::violation(sim::Rule::GpuFreeNotAnAllocation,
                       "gsl_memory_free_pure(0x%08" PRIx32 "): not an allocation: %s", desc->gpuaddr,
                       sim::gpu::detail::whyNotARegion(desc->gpuaddr, true));
        return;
    }
    // A mismatch is reported but does not stop the free: the region is already removed, found by
    // its GPU address alone. The local reference keeps the region alive for this comparison.
    if (desc->hostptr != region->hostptr)
        sim::violation(sim::Rule::GpuFreeHostptrMismatch,
                       "gsl_memory_free_pure(0x%08" PRIx32 "): descriptor's hostptr %p, the allocation's %p",
                       desc->gpuaddr, desc->hostptr, region->hostptr);
    sim::account(sim::Resource::GpuAllocation, -1);
    sim::releasedAfterRefusal(sim::Resource::GpuAllocation, desc->gpuaddr);
}

int gsl_memory_write(GslMemDesc* desc, const void* source, uint32_t bytes, uint32_t offset) {
    if (sim::serviceCall(sim::svc::GslMemoryWrite, "0x%08" PRIx32 ", %p, %" PRIu32 ", %" PRIu32,
                         desc ? desc->gpuaddr : 0u, source, bytes, offset))
        return -1;
    // A null source is accepted when there are no bytes to copy; the range checks below still
    // apply to such a call.
    if (desc == nullptr || (source == nullptr && bytes > 0)) {
        sim::violation(sim::Rule::GpuWriteNullArgument,
                       "gsl_memory_write(%p, %p, %" PRIu32 ", %" PRIu32 "): null argument", static_cast<void*>(desc),
                       source, bytes, offset);
        return -1;
    }
    // A descriptor may describe part of a range (a plane of an image), so the
    // range is the one that holds its address.
    RegionRef region = sim::gpu::detail::findRegion(desc->gpuaddr, 0);
    if (!region) {
        sim::violation(sim::Rule::GpuWriteNotMapped,
                       "gsl_memory_write(0x%08" PRIx32 "): nothing is mapped at the descriptor's address",
                       desc->gpuaddr);
        return -1;
    }
    // The distance from the range's start to the descriptor's address. For a range at 0x1000 and a
    // descriptor at 0x1400 it is 0x400, and the descriptor's hostptr must then be the range's
    // hostptr plus 0x400. A range without a hostptr skips that comparison.
    uint32_t intoRegion = desc->gpuaddr - region->gpuaddr;
    if (region->hostptr != nullptr && desc->hostptr != static_cast<uint8_t*>(region->hostptr) + intoRegion) {
        sim::violation(sim::Rule::GpuWriteHostptrMismatch,
                       "gsl_memory_write(0x%08" PRIx32 "): descriptor's hostptr %p does not match its GPU address",
                       desc->gpuaddr, desc->hostptr);
        return -1;
    }
    // Summed in 64 bits so that a large offset cannot wrap around. The write must fit both the
    // descriptor and the range: 50 bytes at offset 100 end at 150, which fails a descriptor of 120
    // bytes, and also fails a range of 1100 bytes when the descriptor starts 1000 bytes in.
    uint64_t end = static_cast<uint64_t>(offset) + bytes;
    if (end > desc->size || intoRegion + end > region->size) {
        sim::violation(sim::Rule::GpuWriteOutOfRange,
                       "gsl_memory_write(0x%08" PRIx32 "): %" PRIu32 " bytes at offset %" PRIu32
                       " do not fit the descriptor's %" PRIu32 " bytes (range of %" PRIu32 " from 0x%08" PRIx32 ")",
                       desc->gpuaddr, bytes, offset, desc->size, region->size, region->gpuaddr);
        return -1;
    }
    // Writes through the region's own view, not through the caller's hostptr.
    sim::gpu::detail::deviceCopy(region->view + intoRegion + offset, static_cast<const uint8_t*>(source), bytes);
    return 0;
}

}  // extern "C"
