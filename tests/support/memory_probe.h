// Whether the process may read some bytes, asked of the kernel (a write of
// them into a pipe fails with EFAULT where they are not readable) rather
// than by touching them, so that a test can see a guard page without
// faulting.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

inline bool Readable(const void* address, size_t bytes) {
    int ends[2];
    if (pipe(ends) != 0) return false;
    const ssize_t written = write(ends[1], address, bytes);
    const int error = errno;
    close(ends[0]);
    close(ends[1]);
    return written == static_cast<ssize_t>(bytes) || (written < 0 && error != EFAULT);
}
