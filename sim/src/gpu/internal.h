// Shared pieces of the simulated GPU: its address space and the identity of
// the memory behind a descriptor.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "sim/gpu.h"
#include "sim/src/system/memory_identity.h"

namespace sim::gpu::detail {

using sim::detail::identityOf;
using sim::detail::MemoryIdentity;

// The GPU is a device, not a CPU thread. Its accesses go through views that
// the race detector does not see mapped or unmapped, at addresses that held
// other memory before, so they are kept out of the detector; the platform's
// own rules (live mappings, memoryBusy) check them instead.
#if defined(__SANITIZE_THREAD__)
#define SIM_GPU_DEVICE_ACCESS __attribute__((no_sanitize("thread"), noinline))
#define SIM_GPU_COPY_BY_BYTES 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SIM_GPU_DEVICE_ACCESS __attribute__((no_sanitize("thread"), noinline))
#define SIM_GPU_COPY_BY_BYTES 1
#endif
#endif
#ifndef SIM_GPU_DEVICE_ACCESS
#define SIM_GPU_DEVICE_ACCESS
#define SIM_GPU_COPY_BY_BYTES 0
#endif

// A copy by the device (memcpy itself is watched by the race detector).
SIM_GPU_DEVICE_ACCESS inline void deviceCopy(uint8_t* to, const uint8_t* from, size_t bytes) {
#if SIM_GPU_COPY_BY_BYTES
    volatile uint8_t* target = to;
    for (size_t i = 0; i < bytes; ++i) target[i] = from[i];
#else
    std::memcpy(to, from, bytes);
#endif
}

// One range of the GPU address space. The bytes stay mapped while anyone
// holds the region (a running job, say), even after it left the address
// space; `live` tells whether it is still in it.
struct Region {
    Region() = default;
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    ~Region();

    uint32_t gpuaddr = 0;
    uint32_t size = 0;
    bool allocation = false;  // gsl_memory_alloc_pure, else gsl_memory_map_fd_pure
    uint8_t* view = nullptr;  // the GPU's view of byte 0
    void* viewMapping = nullptr;
    size_t viewMappingLength = 0;
    void* hostptr = nullptr;      // what the caller gave (mapping) or got (allocation)
    void* hostMapping = nullptr;  // an allocation's CPU mapping, owned here
    size_t hostMappingLength = 0;
    uint32_t offset = 0;
    uint32_t kind = 0;
    uint32_t flags = 0;
    MemoryIdentity identity;
    std::atomic<bool> live{true};
};
using RegionRef = std::shared_ptr<Region>;

// Gives the region a fresh address (monotonic, page aligned, a guard page
// after it) and enters it; false when the 32-bit space is used up.
bool insertRegion(const RegionRef& region);
// Takes the region that starts at gpuaddr out of the space; null when there
// is none of that type starting there.
RegionRef removeRegion(uint32_t gpuaddr, bool allocation);
// The live region that holds all of [gpuaddr, gpuaddr + bytes) (for 0 bytes:
// the one that holds gpuaddr), or null.
RegionRef findRegion(uint64_t gpuaddr, uint64_t bytes);
// Between tests: with nothing mapped, addresses start over.
void rewindAddressSpaceIfEmpty();

}  // namespace sim::gpu::detail
