#include "services/buffer_description.h"

#include "platform/gralloc.h"

namespace {

bool InBounds(int64_t extent) { return extent >= 1 && extent <= eglsub::kMaxBufferExtent; }

}  // namespace

namespace eglsub {

bool BufferFits(const char* caller, LogLevel level, const ANativeWindowBuffer* buffer, LayoutBytes layout,
                BufferDescription* description) {
    BufferDescription local;
    BufferDescription& d = description != nullptr ? *description : local;
    d = BufferDescription{};
    if (buffer == nullptr || buffer->handle == nullptr) {
        EGLSUB_LOG_AS(caller, level, "Refused buffer %p: no handle", static_cast<const void*>(buffer));
        return false;
    }
    const GrallocBufferHandle* handle = buffer->handle;
    d = BufferDescription{buffer->width, buffer->height, buffer->stride, buffer->format, handle->size, handle->offset};
    if (!InBounds(d.width) || !InBounds(d.height) || !InBounds(d.stride) || d.stride < d.width) {
        EGLSUB_LOG_AS(caller, level,
                      "Refused buffer description: %dx%d, stride %d, format 0x%x (each of 1 to %d, stride at least "
                      "the width)",
                      buffer->width, buffer->height, buffer->stride, static_cast<unsigned>(buffer->format),
                      static_cast<int>(kMaxBufferExtent));
        return false;
    }
    const uint64_t bytes = layout(d);
    if (d.offset + d.size > UINT32_MAX || bytes > d.size) {
        EGLSUB_LOG_AS(caller, level,
                      "Refused buffer description: %dx%d, stride %d, format 0x%x: the layout needs %llu bytes, the "
                      "handle holds %u at offset %u",
                      buffer->width, buffer->height, buffer->stride, static_cast<unsigned>(buffer->format),
                      static_cast<unsigned long long>(bytes), handle->size, handle->offset);
        return false;
    }
    return true;
}

}  // namespace eglsub
