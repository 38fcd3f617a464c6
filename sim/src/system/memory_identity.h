// Which memory lies behind a descriptor, whatever its number: the file's
// st_dev/st_ino. The same memory reached through dup, a second open or a
// mapping made earlier has the same identity, so the GPU's mappings, the CPU
// mappings and the buffers that own the memory can be matched up.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>

namespace sim::detail {

struct MemoryIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const MemoryIdentity&) const = default;
};

// Nothing for a descriptor that is not open.
inline std::optional<MemoryIdentity> identityOf(int fd) {
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0) return std::nullopt;
    return MemoryIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

}  // namespace sim::detail
