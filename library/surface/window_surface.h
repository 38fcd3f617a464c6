// The window surface record the host holds as its surface handle. Its first
// three fields form a header whose layout the host relies on.
#pragma once

#include <cstdint>

#include "platform/host.h"
#include "platform/layout.h"
#include "platform/native_window.h"

struct UpdaterSurfaceState;
struct ShadowWindow;
struct ShadowBuffer;

extern "C" {

constexpr int32_t WINDOW_SURFACE_TYPE = 1;

// Allocated zero-filled with os_calloc; owned by the host between
// CreateWindowSurface and DestroySurface.
struct WindowSurface {
    const char* magic;  // ANDROID_SURFACE_MAGICID while the surface lives
    int32_t surfaceType;
    DriverConfig config;          // copy of the config the surface was made with
    ANativeWindow* window;        // one reference held
    int32_t swapInterval;         // applied to the window
    int32_t desiredSwapInterval;  // applied by the next swap when it differs
    int32_t swapRectLeft;
    int32_t swapRectTop;
    int32_t swapRectWidth;
    int32_t swapRectHeight;
    UpdaterSurfaceState* updater;
    int32_t backBufferLocked;         // write-locked for rendering this frame
    ANativeWindowBuffer* backBuffer;  // one reference held; null when none dequeued
    // What the last swap handed over, null for a swap without a back buffer;
    // whose read lock the updater still holds, only the updater can say.
    ANativeWindowBuffer* lastPostedBuffer;
    ShadowWindow* shadowWindow;
    ShadowBuffer* shadowBuffer;  // this frame's shadow buffer
    int32_t transformHint;       // pre-rotation recorded for the back buffer
};

}  // extern "C"

PLATFORM_ASSERT_OFFSET(WindowSurface, surfaceType, 4);
PLATFORM_ASSERT_OFFSET(WindowSurface, config, 8);
PLATFORM_ASSERT_OFFSET(WindowSurface, window, 8 + 132);
