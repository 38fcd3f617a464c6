// The CPU mappings the platform knows of: the caller's mappings of platform
// descriptors (recorded by the mmap interposer) and the platform's own
// mappings of its buffers' and allocations' memory. The caller may use the
// platform's own ones (a buffer handle's base points into one) but must not
// unmap them; they are made and removed with the platform's own calls
// (system/real.h) and registered here in between.
#pragma once

#include <cstddef>

#include "sim/src/system/memory_identity.h"

namespace sim::detail {

void registerPlatformMapping(void* address, size_t length, const MemoryIdentity& memory);
// Before the platform unmaps it; a later munmap of the range by the caller
// is then one of memory that is gone.
void unregisterPlatformMapping(void* address);

// True when [address, address + bytes) lies inside one live CPU mapping of
// `memory`, the caller's or the platform's.
bool cpuMapsMemory(const void* address, size_t bytes, const MemoryIdentity& memory);

}  // namespace sim::detail
