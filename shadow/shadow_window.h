// Shadow buffering of recordable surfaces: RGBA buffers that the GPU renders
// into in place of the window's YUV buffers, converted just before posting.
#pragma once

#include <cstdint>

#include "driver/export.h"
#include "platform/copybit.h"
#include "platform/gralloc.h"
#include "platform/native_window.h"

extern "C" {

struct ShadowWindow;

struct ShadowBuffer {
    int32_t in_use;  // handed out by dequeue_buffer and not yet queued back
    int32_t id;      // slot index; part of the region's name
    ShadowWindow* window;
    int32_t format;
    int32_t width;   // as requested
    int32_t height;  // as requested
    int32_t stride;  // bytes from row to row
    int32_t bytes_per_pixel;
    GrallocBufferHandle* handle;
    void* hostptr;
    uint32_t gpuaddr;
    int32_t size;
    // Converts the shadow buffer into the native buffer; an EGL error code.
    int32_t (*copy)(ShadowBuffer* shadowBuffer, ANativeWindowBuffer* nativeBuffer);
};

struct ShadowWindow {
    int32_t format;
    int32_t capacity;
    ShadowBuffer** shadow_buffers;
    void* os_lock;  // guards the slots and every buffer's in_use
    CopybitDevice* copybit_device;
    int32_t gpu_id;
    int32_t (*dequeue_buffer)(ShadowWindow* window, int32_t bufferId, int32_t width, int32_t height,
                              ShadowBuffer** buffer);
    void (*queue_buffer)(ShadowWindow* window, ShadowBuffer* buffer);
    void (*destroy)(ShadowWindow* window);
};

EGLSUB_EXPORT ShadowWindow* ShadowWindowCreate(int32_t capacity, int32_t format);

}  // extern "C"
