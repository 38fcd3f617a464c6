// Simulated gralloc: buffers in anonymous shared memory (memfd) with a
// GrallocBufferHandle, for every HAL format the library meets. Module
// "gralloc" is served by hw_get_module; its perform entry wraps memory that
// the caller owns (GRALLOC_PERFORM_WRAP_MEMORY).
//
// Services and their fault names: "hw_get_module" (result -ENOENT, module
// null), "gralloc.perform" (result -EINVAL, no handle stored).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gralloc.h"
#include "platform/native_window.h"

namespace sim {

enum class Memory {
    Ion,     // flags GRALLOC_FLAG_ION
    Ashmem,  // flags GRALLOC_FLAG_ASHMEM
    Device,  // flags GRALLOC_FLAG_DEVICE_MEMORY
    Other,   // flags GRALLOC_FLAG_OTHER_MEMORY
    None,    // no memory-kind flag at all
};

struct BufferSpec {
    int width = 64;
    int height = 64;
    int format = 1;
    Memory memory = Memory::Ion;
    bool cpuMapped = true;     // base set to the platform's own CPU mapping
    uint32_t extraFlags = 0;   // ORed into the handle's flags
    int usage = 0;
};

// Byte layout of a buffer of a format: stride in pixels (the buffer's stride
// member), and the size of its memory in bytes.
struct BufferLayout {
    int stride = 0;
    size_t bytes = 0;
};
BufferLayout bufferLayout(int format, int width, int height);

// A new buffer; the caller holds its one reference and drops it with
// releaseBuffer (or common.decRef). The memory is freed when the last
// reference goes.
ANativeWindowBuffer* allocateBuffer(const BufferSpec& spec);
void releaseBuffer(ANativeWindowBuffer* buffer);

// The platform's own CPU view of the buffer's memory (independent of the
// handle's base, which the library may change).
uint8_t* bufferMemory(const ANativeWindowBuffer* buffer);
size_t bufferBytes(const ANativeWindowBuffer* buffer);

// True for a buffer this platform made and has not freed.
bool isLiveBuffer(const ANativeWindowBuffer* buffer);
long liveBufferCount();

// Handles made through the wrap perform (never released by their users).
long wrappedHandleCount();

// Lets tests make the "gralloc" module unavailable.
void setGrallocAvailable(bool available);

}  // namespace sim
