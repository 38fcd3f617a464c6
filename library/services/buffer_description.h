// A native buffer's description (its width, height, stride and format, and
// its handle's size and offset) is written by the process that made the
// buffer. Each layer that first takes a buffer checks it here, once, before
// any of it reaches an offset, a size or memory: the extents in bounds, the
// stride at least a row, and the bytes the layer's layout reads or writes,
// worked out in 64 bits, inside the handle's memory.
#pragma once

#include <cstdint>

#include "platform/native_window.h"
#include "services/logging.h"

namespace eglsub {

// Width, height and stride (in pixels) lie in 1 to kMaxBufferExtent, so that
// no product of them and a pixel's bytes leaves 64 bits; a layout's bytes
// must also fit the 32-bit words the GPU and the handle address memory with.
inline constexpr int64_t kMaxBufferExtent = int64_t{1} << 20;

struct BufferDescription {
    int64_t width = 0;
    int64_t height = 0;
    int64_t stride = 0;  // pixels between rows
    int32_t format = 0;
    uint64_t size = 0;    // bytes of the handle's memory, all of which a mapping of it covers
    uint64_t offset = 0;  // of the memory in the handle's descriptor
};

// Bytes a layout reads or writes from the start of the buffer's memory, for
// a description whose extents are in bounds.
using LayoutBytes = uint64_t (*)(const BufferDescription& description);

// True when the buffer has a handle, its extents are in bounds, its stride
// holds a row, offset and size together fit 32 bits, and `layout` of it lies
// within the handle's size (and so within a mapping of the buffer, which
// covers exactly that size). Otherwise logs at `level` on behalf of `caller`,
// naming the values, and returns false; `description`, when given, is filled
// either way.
[[nodiscard]] bool BufferFits(const char* caller, LogLevel level, const ANativeWindowBuffer* buffer, LayoutBytes layout,
                              BufferDescription* description = nullptr);

}  // namespace eglsub
