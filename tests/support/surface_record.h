// What a test reads inside the library's surface record, given the handle
// the host holds. The shared host (harness/surface_host.h) sees only the
// handle and the slots; the white-box view is the tests' own.
#pragma once

#include <cstdint>

#include "platform/host.h"

// The rows the library handed out for the coming frame and the buffer they
// go to, as its records hold them.
struct RecordedTarget {
    bool backBuffer = false;  // the surface holds one; nothing below is set otherwise
    int width = 0;            // of the back buffer
    int height = 0;
    int format = 0;
    int stride = 0;                    // the back buffer's, in pixels
    const void* bufferBase = nullptr;  // the back buffer's CPU mapping
    bool shadowed = false;             // the frame's shadow buffer is taken
    const void* shadowBase = nullptr;
    int32_t shadowStrideBytes = 0;
};

RecordedTarget RecordedTargetOf(const WindowSurface* surface);
