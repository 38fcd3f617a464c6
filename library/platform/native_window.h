// The Android native window and native buffer as the library sees them.
//
// Contract: every entry of a window is called with the window itself. A
// window's host-side entries (dequeue, lock, query, perform, set interval,
// cancel) run on the host's thread; queueBuffer, the buffers-transform perform
// and buffer reference drops run on the surface's updater thread. Never two
// threads on one buffer at once.
#pragma once

#include <cstdint>

#include "platform/layout.h"

extern "C" {

struct GrallocBufferHandle;

// First 32 bytes of a window and of a buffer.
struct android_native_base_t {
    int32_t magic;
    int32_t version;
    void* reserved[4];
    void (*incRef)(android_native_base_t* base);
    void (*decRef)(android_native_base_t* base);
};

struct ANativeWindowBuffer {
    android_native_base_t common;
    int32_t width;
    int32_t height;
    int32_t stride;  // in pixels
    int32_t format;  // HAL pixel format
    int32_t usage;
    void* reserved[2];
    GrallocBufferHandle* handle;
};

struct ANativeWindow {
    android_native_base_t common;
    uint32_t flags;
    int32_t minSwapInterval;
    int32_t maxSwapInterval;
    uint32_t reserved[6];  // densities and vendor words, never read

    // 0 = applied.
    int (*setSwapInterval)(ANativeWindow* window, int interval);
    // 0 = a buffer was stored; otherwise a negated errno. Blocks while no
    // buffer is free; refuses at once (-EBUSY) to leave the consumer fewer
    // buffers than it keeps.
    int (*dequeueBuffer)(ANativeWindow* window, ANativeWindowBuffer** buffer);
    int (*lockBuffer)(ANativeWindow* window, ANativeWindowBuffer* buffer);
    // Posts the buffer; the window takes it back from the caller.
    int (*queueBuffer)(ANativeWindow* window, ANativeWindowBuffer* buffer);
    // 0 = value is valid.
    int (*query)(ANativeWindow* window, int what, int* value);
    // Integer arguments by operation (hal::WindowPerform).
    int (*perform)(ANativeWindow* window, int operation, ...);
    // May be null; gives a dequeued buffer back unposted.
    int (*cancelBuffer)(ANativeWindow* window, ANativeWindowBuffer* buffer);
};

}  // extern "C"

PLATFORM_ASSERT_OFFSET(android_native_base_t, incRef, 0x18);
PLATFORM_ASSERT_OFFSET(android_native_base_t, decRef, 0x1c);
PLATFORM_ASSERT_SIZE(android_native_base_t, 0x20);

PLATFORM_ASSERT_OFFSET(ANativeWindowBuffer, width, 0x20);
PLATFORM_ASSERT_OFFSET(ANativeWindowBuffer, height, 0x24);
PLATFORM_ASSERT_OFFSET(ANativeWindowBuffer, stride, 0x28);
PLATFORM_ASSERT_OFFSET(ANativeWindowBuffer, format, 0x2c);
PLATFORM_ASSERT_OFFSET(ANativeWindowBuffer, handle, 0x3c);

PLATFORM_ASSERT_OFFSET(ANativeWindow, minSwapInterval, 0x24);
PLATFORM_ASSERT_OFFSET(ANativeWindow, maxSwapInterval, 0x28);
PLATFORM_ASSERT_OFFSET(ANativeWindow, setSwapInterval, 0x44);
PLATFORM_ASSERT_OFFSET(ANativeWindow, dequeueBuffer, 0x48);
PLATFORM_ASSERT_OFFSET(ANativeWindow, lockBuffer, 0x4c);
PLATFORM_ASSERT_OFFSET(ANativeWindow, queueBuffer, 0x50);
PLATFORM_ASSERT_OFFSET(ANativeWindow, query, 0x54);
PLATFORM_ASSERT_OFFSET(ANativeWindow, perform, 0x58);
PLATFORM_ASSERT_OFFSET(ANativeWindow, cancelBuffer, 0x5c);
