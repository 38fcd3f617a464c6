// The GPU kernel-driver support services: GPU mappings and allocations, the
// timestamp service and device information. Results are 0 on success unless
// a service says otherwise.
#pragma once

#include <cstdint>

#include "platform/layout.h"

extern "C" {

struct GslMemDesc {
    void* hostptr;
    uint32_t gpuaddr;
    uint32_t size;
    uint32_t reserved[2];  // never set by the library
};

enum GslMemoryKind : uint32_t {
    GSL_MEMORY_KIND_DEVICE = 0,
    GSL_MEMORY_KIND_ASHMEM = 1,
    GSL_MEMORY_KIND_ION = 3,
};

constexpr uint32_t GSL_ALLOC_FLAGS_TEXTURE = 0x200c0800u;
constexpr int GSL_ALLOC_FAILURE = -4;

// On success stores the GPU address of a new mapping of the memory.
int gsl_memory_map_fd_pure(int fd, void* hostptr, uint32_t size, uint32_t offset, uint32_t kind, uint32_t* gpuaddr);
// Releases a mapping made by gsl_memory_map_fd_pure.
int gsl_memory_unmap_addr_pure(uint32_t gpuaddr);
// Fills hostptr, gpuaddr and size; only GSL_ALLOC_FAILURE means failure.
int gsl_memory_alloc_pure(uint32_t size, uint32_t flags, GslMemDesc* desc);
void gsl_memory_free_pure(GslMemDesc* desc);
// The bytes land at the offset of the descriptor's memory, visible to the GPU.
int gsl_memory_write(GslMemDesc* desc, const void* source, uint32_t bytes, uint32_t offset);
// When the GPU retires the timestamp, the service releases the genlock read
// lock of the buffer named by lockHandle. 0 = registered.
int gsl_add_timestamp_event(uint32_t timestampId, uint32_t timestamp, uint32_t lockHandle);
// A device handle, 0 on failure. Never closed by the library.
uint32_t gsl_device_open(uint32_t device, uint32_t flags);
// Fills a 24-byte block; the word at byte 16 is the GPU id.
int gsl_device_getinfo(uint32_t device, void* info);

}  // extern "C"

constexpr unsigned GSL_DEVICE_INFO_SIZE = 24;
constexpr unsigned GSL_DEVICE_INFO_GPU_ID_OFFSET = 16;

PLATFORM_ASSERT_OFFSET(GslMemDesc, gpuaddr, 0x04);
PLATFORM_ASSERT_OFFSET(GslMemDesc, size, 0x08);
PLATFORM_ASSERT_SIZE(GslMemDesc, 0x14);
