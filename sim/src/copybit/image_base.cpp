// Whether an image's base is the CPU address of its handle's memory: the
// platform's own mapping of a gralloc buffer, or a mapping the caller made of
// the handle's descriptor, holding the handle's offset at base and its size
// after it.
#include <unistd.h>

#include <cinttypes>

#include "sim/accounting.h"
#include "sim/src/copybit/internal.h"
#include "sim/src/system/descriptors.h"
#include "sim/system.h"

namespace sim::copybit::detail {
namespace {

size_t pageAligned(size_t length) {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (length + page - 1) / page * page;
}

// True when the mapping at `address` of the descriptor's bytes from
// `mappedOffset` on, `length` long, holds the handle's bytes at `base`.
bool holds(uintptr_t address, uint64_t mappedOffset, size_t length, const GrallocBufferHandle& handle, uintptr_t base) {
    if (handle.offset < mappedOffset) return false;
    uint64_t into = handle.offset - mappedOffset;
    if (into + handle.size > pageAligned(length)) return false;
    return address + into == base;
}

}  // namespace

void checkImageBase(const CopybitImage& image, const char* role) {
    const GrallocBufferHandle* handle = image.handle;
    if (image.base == nullptr || handle == nullptr) return;
    if (!sim::detail::descriptorInfo(handle->fd)) return;  // memory the platform did not make
    const uintptr_t base = reinterpret_cast<uintptr_t>(image.base);
    if (auto own = gralloc::detail::platformMappingOf(handle->fd);
        own && holds(reinterpret_cast<uintptr_t>(own->memory), 0, own->bytes, *handle, base))
        return;
    for (const CpuMappingRecord& mapping : cpuMappings()) {
        if (mapping.fd != handle->fd || mapping.offset < 0) continue;
        if (holds(reinterpret_cast<uintptr_t>(mapping.address), static_cast<uint64_t>(mapping.offset), mapping.length,
                  *handle, base))
            return;
    }
    violation(Rule::CopybitImageBase,
              "copybit blit: the %s image's base %p is no live mapping of its memory (descriptor %d, offset %" PRIu32
              ", %" PRIu32 " bytes)",
              role, image.base, handle->fd, handle->offset, handle->size);
}

}  // namespace sim::copybit::detail
