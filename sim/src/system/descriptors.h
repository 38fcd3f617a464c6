// The registry of platform descriptors: the ones the platform handed to the
// caller (ashmem regions, opens of "/dev/ion"), which the caller owns and
// closes, and the ones behind the platform's own buffers (gralloc), which
// the caller may map and send cache requests on but never closes. Any other
// descriptor belongs to the real kernel and is passed through untouched.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <optional>

namespace sim::detail {

// Kinds of buffer memory; a buffer may carry several.
enum MemoryKind : unsigned {
    kDeviceMemory = 1u << 0,  // cache requests on the buffer's own descriptor
    kIonMemory = 1u << 1,     // cache requests through "/dev/ion"
    kAshmemMemory = 1u << 2,  // ashmem cache requests on the descriptor
};

enum class DescriptorRole {
    AshmemRegion,    // made by ashmem_create_region; the caller's
    IonDevice,       // an open of "/dev/ion"; the caller's
    PlatformBuffer,  // memory of a platform buffer; the platform's
};

constexpr int kAllProtections = PROT_READ | PROT_WRITE | PROT_EXEC;

struct DescriptorInfo {
    DescriptorRole role = DescriptorRole::PlatformBuffer;
    unsigned memory = 0;                // MemoryKind bits
    size_t size = 0;                    // bytes of memory behind the descriptor
    int protections = kAllProtections;  // what a mapping may ask for
};

// For the platform's own buffers (gralloc): marks fd as buffer memory of the
// given kinds. Not counted as the caller's. The platform releases it with
// closePlatformDescriptor, never with a bare close, so that the number is
// forgotten before the kernel can hand it out again.
void registerPlatformDescriptor(int fd, unsigned memory, size_t size);
void closePlatformDescriptor(int fd);

// A descriptor handed to the caller; counted as Resource::Descriptor until
// the caller closes it.
void registerCallerDescriptor(int fd, DescriptorRole role, unsigned memory, size_t size);

std::optional<DescriptorInfo> descriptorInfo(int fd);

// Takes protections away from an ashmem region; false when fd is no region
// or the call would give back a protection already taken away.
bool restrictRegionProtections(int fd, int protections);

}  // namespace sim::detail
