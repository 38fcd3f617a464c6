// ashmem regions and the cache requests of the three kinds of buffer memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/layout.h"

extern "C" {

// A descriptor of a new region of size bytes, negative on failure.
int ashmem_create_region(const char* name, size_t size);
// Negative on failure.
int ashmem_set_prot_region(int fd, int prot);

}  // extern "C"

namespace cache_request {

// ashmem regions: no argument block.
constexpr unsigned long ASHMEM_CACHE_FLUSH_RANGE = 0x770b;
constexpr unsigned long ASHMEM_CACHE_INV_RANGE = 0x770d;

// Device memory (gralloc flag 0x2), sent on the buffer's own descriptor.
constexpr unsigned long DEVICE_CACHE_FLUSH = 0x4004700b;
constexpr unsigned long DEVICE_CACHE_INVALIDATE = 0x4004700d;

struct DeviceCacheBlock {
    void* base;
    uint32_t offset;
    uint32_t length;
};

// ION memory, sent on a descriptor of ION_DEVICE_PATH opened for the request.
constexpr const char* ION_DEVICE_PATH = "/dev/ion";
constexpr unsigned long ION_CACHE_FLUSH = 0xc0144909;
constexpr unsigned long ION_CACHE_INVALIDATE = 0xc0144908;

struct IonCacheBlock {
    uint32_t ionHandle;  // always 0
    int32_t fd;
    void* base;
    uint32_t offset;
    uint32_t length;
};

}  // namespace cache_request

PLATFORM_ASSERT_SIZE(cache_request::DeviceCacheBlock, 12);
PLATFORM_ASSERT_OFFSET(cache_request::IonCacheBlock, base, 0x08);
PLATFORM_ASSERT_OFFSET(cache_request::IonCacheBlock, length, 0x10);
PLATFORM_ASSERT_SIZE(cache_request::IonCacheBlock, 20);
