// The platform's own CPU mappings of its buffers. The caller may use them
// (a buffer handle's base can point into one) but must not unmap them.
// They are made and removed with the real mmap and munmap (system/real.h).
#pragma once

#include <cstddef>

namespace sim::detail {

void registerPlatformMapping(void* address, size_t length);
void unregisterPlatformMapping(void* address);

}  // namespace sim::detail
