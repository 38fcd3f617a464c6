// ashmem regions, as the rest of the system part sees them.
#pragma once

#include <cstdint>

namespace sim::detail {

// The caller closed region fd.
void noteRegionClosed(int fd);

// An ioctl on a descriptor of ashmem memory; -1 with errno on failure.
int ashmemRequest(int fd, unsigned long request, uintptr_t argument);

}  // namespace sim::detail
