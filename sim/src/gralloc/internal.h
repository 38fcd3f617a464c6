// What the platform's parts share about gralloc: the byte layout of each
// pixel format, the module records, and the platform's own system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "sim/gralloc.h"
#include "sim/src/system/memory_identity.h"

namespace sim::gralloc::detail {

// One plane of a linear layout. A sample covers `sampleBytes` bytes and
// 2^shiftX x 2^shiftY pixels (an interleaved chroma pair is one sample).
struct Plane {
    size_t offset = 0;
    size_t pitch = 0;  // bytes from one row of samples to the next
    size_t rows = 0;
    int sampleBytes = 0;
    int shiftX = 0;
    int shiftY = 0;
};

struct PixelLayout {
    bool known = false;
    bool linear = true;  // false for tiled layouts: no per-pixel addressing
    bool yuv = false;
    int stride = 0;    // pixels, as the buffer's stride member
    size_t bytes = 0;  // the layout's own extent, before rounding to pages
    int planeCount = 0;
    Plane planes[3]{};
};

// The platform's definition of every format it allocates; a minStride
// above the width lays the rows out as for that many pixels.
PixelLayout pixelLayout(int format, int width, int height, int minStride = 0);

constexpr uint32_t kHardwareModuleTag = 0x48574d54;  // 'HWMT'
constexpr uint32_t kHardwareDeviceTag = 0x48574454;  // 'HWDT'

// The module records hw_get_module hands out.
const hw_module_t* grallocModule();  // null while gralloc is unavailable
const hw_module_t* copybitModule();  // null while copybit is absent

}  // namespace sim::gralloc::detail

namespace sim::gralloc::detail {

// The platform's own mappings and closes go to the C library directly, so
// that nothing takes them for the library's.
void* mapShared(int fd, size_t length, uint64_t offset);  // null on failure
void unmap(void* address, size_t length);
void closeDescriptor(int fd);

// The platform's own CPU mapping of the live buffer whose memory is behind
// `fd` (offset 0 of the descriptor); nullopt when no live buffer has it.
struct BufferMapping {
    const uint8_t* memory = nullptr;
    size_t bytes = 0;
};
std::optional<BufferMapping> platformMappingOf(int fd);

// Drops a handle's lock without reporting what it still held (at reset,
// after the previous test's audit has seen it).
void forgetLockQuietly(const GrallocBufferHandle* handle);

// The handle of the live buffer this platform allocated whose memory is
// `memory`, or null (wrapped handles name memory of the caller's). The
// handle stays readable until the next reset, even once its buffer is freed.
const GrallocBufferHandle* bufferHandleOfMemory(const sim::detail::MemoryIdentity& memory);
// The handle's flags of the live buffer whose own descriptor is fd, as they
// stand now (the library may rewrite them); nothing when fd is none.
std::optional<uint32_t> bufferFlagsOfDescriptor(int fd);

}  // namespace sim::gralloc::detail
