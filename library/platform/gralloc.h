// The hardware-module loader, the gralloc module and the vendor's per-buffer
// handle record.
#pragma once

#include <cstdint>

#include "platform/layout.h"

extern "C" {

// Shared by every user of the buffer in the process.
struct GrallocBufferHandle {
    int32_t version;  // native handle header
    int32_t numFds;
    int32_t numInts;
    int32_t fd;  // descriptor of the buffer's memory
    int32_t reserved10[3];
    uint32_t flags;   // GrallocFlags
    uint32_t size;    // bytes
    uint32_t offset;  // byte offset of the buffer in fd
    int32_t reserved28;
    void* base;  // CPU address in this process, null when not mapped
    int32_t reserved30;
    uint32_t gpuaddr;  // current GPU mapping, 0 when none; written by the library
    int32_t reserved38[4];
    uint32_t lockHandle;  // names the buffer's genlock to the timestamp service
};

enum GrallocFlags : uint32_t {
    GRALLOC_FLAG_NO_CACHE_MAINTENANCE = 0x01,
    GRALLOC_FLAG_DEVICE_MEMORY = 0x02,  // caches maintained through its own fd
    GRALLOC_FLAG_OTHER_MEMORY = 0x04,
    GRALLOC_FLAG_ION = 0x08,
    GRALLOC_FLAG_ASHMEM = 0x10,
    GRALLOC_FLAG_NO_TIMESTAMP_RELEASE = 0x800,
};

struct hw_module_t;
struct hw_device_t;

struct hw_module_methods_t {
    // Result at least 0 with a non-null device is success.
    int (*open)(const hw_module_t* module, const char* id, hw_device_t** device);
};

struct hw_module_t {
    uint32_t tag;
    uint16_t moduleApiVersion;
    uint16_t halApiVersion;
    const char* id;
    const char* name;
    const char* author;
    hw_module_methods_t* methods;
    void* dso;
    uint32_t reserved[25];
};

struct hw_device_t {
    uint32_t tag;
    uint32_t version;
    hw_module_t* module;
    uint32_t reserved[12];
    int (*close)(hw_device_t* device);
};

constexpr int GRALLOC_PERFORM_WRAP_MEMORY = static_cast<int>(0x80000001u);

struct GrallocModule {
    hw_module_t common;
    void* reserved[4];  // buffer registration and locking entries, never called
    // GRALLOC_PERFORM_WRAP_MEMORY: fd, size, offset, CPU address, width,
    // height, format, GrallocBufferHandle** out, usage. The caller relies on
    // the handle pointer being stored and fills fd, flags, size, offset, base
    // and gpuaddr itself.
    int (*perform)(const GrallocModule* module, int operation, ...);
};

// 0 with a non-null module is success. Ids "gralloc" and "copybit".
int hw_get_module(const char* id, const hw_module_t** module);

}  // extern "C"

PLATFORM_ASSERT_OFFSET(GrallocBufferHandle, fd, 0x0c);
PLATFORM_ASSERT_OFFSET(GrallocBufferHandle, flags, 0x1c);
PLATFORM_ASSERT_OFFSET(GrallocBufferHandle, size, 0x20);
PLATFORM_ASSERT_OFFSET(GrallocBufferHandle, offset, 0x24);
PLATFORM_ASSERT_OFFSET(GrallocBufferHandle, base, 0x2c);
PLATFORM_ASSERT_OFFSET(GrallocBufferHandle, gpuaddr, 0x34);
PLATFORM_ASSERT_OFFSET(GrallocBufferHandle, lockHandle, 0x48);

PLATFORM_ASSERT_OFFSET(hw_module_t, methods, 0x14);
PLATFORM_ASSERT_SIZE(hw_module_t, 0x80);
PLATFORM_ASSERT_OFFSET(hw_device_t, close, 0x3c);
PLATFORM_ASSERT_OFFSET(GrallocModule, perform, 0x90);
