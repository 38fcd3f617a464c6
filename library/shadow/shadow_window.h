// Shadow buffering of recordable surfaces: RGBA buffers that the GPU renders
// into in place of the window's YUV buffers, converted just before posting.
#pragma once

#include <cstdint>

#include "core/export.h"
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
    // Nonzero: the CPU path converts this window's frames into video range
    // ("debug.egl.recordable.videorange", read when the window is made).
    int32_t videoRange;
};

// A window of `capacity` (1 to 4) empty slots for buffers of `format` (RGBA,
// RGBX or RGB 565), or null. Opens its own copybit device when the GPU is one
// whose copybit converts.
EGLSUB_EXPORT ShadowWindow* ShadowWindowCreate(int32_t capacity, int32_t format);

// The GPU id the device reports, 0 when it cannot be had.
EGLSUB_EXPORT int32_t GetGPUID(void);

// A buffer of width x height pixels in its own shared-memory region, mapped
// for the CPU and the GPU, not in use and not entered into a slot; or null.
EGLSUB_EXPORT ShadowBuffer* ShadowBufferCreate(ShadowWindow* window, int32_t id, int32_t format, int32_t width,
                                               int32_t height);

// Releases the GPU mapping, the CPU mapping, the descriptor and the record.
// Accepts null.
void ShadowBufferFree(ShadowBuffer* buffer);

// The operations behind the window's pointers.
//
// Hands out the buffer of slot bufferId, made or re-made for width x height:
// 1 with *buffer set, or 0. A refused argument leaves *buffer alone; a buffer
// that cannot be made leaves *buffer null. Runs on the rendering thread.
int32_t ShadowWindowDequeueBuffer(ShadowWindow* window, int32_t bufferId, int32_t width, int32_t height,
                                  ShadowBuffer** buffer);
// Gives a handed-out buffer back; it stays in its slot. Neither pointer is
// checked.
void ShadowWindowQueueBuffer(ShadowWindow* window, ShadowBuffer* buffer);
// Frees every buffer, the slots, the mutex and the copybit device. Accepts
// null. No other thread may use the window any more.
void ShadowWindowDestroy(ShadowWindow* window);

}  // extern "C"
