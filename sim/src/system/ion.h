// The simulated ION device, as the ioctl dispatch sees it.
#pragma once

namespace sim::detail {

// An ioctl on a descriptor of "/dev/ion"; -1 with errno on failure.
int ionRequest(int fd, unsigned long request, void* argument);

}  // namespace sim::detail
