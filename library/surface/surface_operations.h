// The window-surface operations behind the record's slots. Each receives the
// host's record first; see platform/host.h for the slot each fills.
//
// Common to every slot here, unless its own note says otherwise:
// - Error word: EGL_SUCCESS stored on entry; an error code only where the
//   note names one. Every other failure leaves EGL_SUCCESS, and the boolean
//   alone reports it.
// - Threads: the host's, one operation of a surface at a time; the library
//   takes no lock of its own around them. Different surfaces may be used on
//   different threads at once. The surface's updater thread never touches
//   the WindowSurface record.
// - A surface pointer is looked at through ShapeOf (surface_validation.h):
//   null, a record of another type or a window surface with or without its
//   native window; each slot says what it accepts.
// - Outputs the host passes stay the host's; nothing keeps a pointer to them.
#pragma once

#include "platform/host.h"

// Whether the pointer is a live surface of this library (its magic). Never
// writes the error word; blocks on nothing; any thread.
EGLBoolean ValidSurface(EglSubDriver* driver, WindowSurface* surface);

// Whether the pointer is a native window (its magic). Never writes the error
// word; blocks on nothing; any thread.
EGLBoolean ValidNativeWindow(EglSubDriver* driver, ANativeWindow* window);

// Makes a window surface on `window` and stores it in *surfaceOut; the host
// owns it until DestroySurface. Takes one reference on the window, sets its
// buffer count and usage, makes a shadow window for a recordable config
// (unless "debug.egl.recordable.rgba8888" says the host records RGBA itself),
// starts the surface's updater thread and dequeues the first back buffer.
// EGL_BAD_ALLOC when the record, the shadow window, the updater state or the
// gralloc module cannot be had, after everything taken was given back; a
// null config or output, or a pointer that is not a window, fails with
// EGL_SUCCESS. The first back buffer failing to come does not fail the call.
// Blocks in the window's dequeueBuffer while it has no free buffer; runs the
// once-per-process stereoscopic probe.
EGLBoolean CreateWindowSurface(EglSubDriver* driver, DriverConfig* config, ANativeWindow* window, uintptr_t ignored,
                               WindowSurface** surfaceOut);

// Gives back everything the surface holds and frees it: always 1, also for
// a pointer that is not a live surface (nothing is touched then). Blocks
// while it joins the updater thread, which first posts a frame still queued
// (so waits for that frame's wait function); then the unposted back buffer
// goes back to the window (unlocked, cancelled, reference dropped), the
// window reference, the shadow buffer and the shadow window. The pointer is
// dead afterwards.
EGLBoolean DestroySurface(EglSubDriver* driver, WindowSurface* surface);

// The back buffer's width and height, and bits per pixel and row bytes of
// what the GPU renders into; each output optional. Dequeues a back buffer
// first when the surface holds none (blocking as CreateWindowSurface does).
// True with no output written for null or an untyped record; false for
// another surface type, a failed dequeue, a format of no known size when
// bits per pixel are asked (width and height are stored already), or a row
// of more bytes than an EGLint holds.
EGLBoolean GetSurfaceSize(EglSubDriver* driver, WindowSurface* surface, EGLint* width, EGLint* height,
                          EGLint* bitsPerPixel, EGLint* strideBytes);

// The bit offset of each colour in a pixel of the window's format; each
// output optional. Queries the window; false for anything but a window
// surface on its window, a failed query or a format without offsets here.
EGLBoolean GetPixelOffsets(EglSubDriver* driver, WindowSurface* surface, EGLint* red, EGLint* green, EGLint* blue,
                           EGLint* alpha);

// The pre-rotation recorded for the back buffer into *transform (required),
// and into *rotated (optional) whether it swaps width and height. Reads the
// record only. False for null, an untyped or another type of record, or no
// transform output.
EGLBoolean GetTransformHint(EglSubDriver* driver, WindowSurface* surface, EGLint* transform, EGLint* rotated);

// Accepts any attribute and value and changes nothing. EGL_BAD_SURFACE for
// null.
EGLBoolean SurfaceAttrib(EglSubDriver* driver, WindowSurface* surface, EGLint attribute, EGLint value);

// The render target of this frame: its CPU address, GPU address and size
// into the three outputs (required; cleared first, and again on a failure).
// Dequeues a buffer when the surface holds none, write-locks it once a frame
// and either maps it into the GPU (the mapping kept in the handle's gpuaddr
// and reused) or, on a recordable surface, takes the shadow buffer of slot
// `bufferId`. Blocks in the window's dequeueBuffer while no buffer is free;
// when the window hands back the buffer posted last, waits for the updater's
// queue to drain and gives back that buffer's read lock; waits up to
// genlock's timeout for the write lock. The surface keeps the buffer, its
// reference and its write lock until SwapBuffers hands them to the updater;
// after a failure past the lock, the lock is given back and the buffer stays
// dequeued for the next call. The outputs point at memory the host may use
// until that swap. No error code.
EGLBoolean GetBackBuffer(EglSubDriver* driver, WindowSurface* surface, EGLint bufferId, void** hostptr,
                         uint32_t* gpuaddr, uint32_t* size);

// The back buffer the surface holds, or null; a borrowed pointer, no
// reference taken. Stores its word at the end: EGL_BAD_SURFACE for null or
// a surface without a back buffer, else EGL_SUCCESS.
ANativeWindowBuffer* GetRenderBufferANDROID(EglSubDriver* driver, WindowSurface* surface);

// Hands this frame to the updater and dequeues the next back buffer. The
// frame takes the back buffer with its reference and write lock, the shadow
// buffer, the transform, the swap rectangle and the wait arguments: on its
// own thread the updater calls waitFunc(waitState, waitId, waitTs) (null:
// no wait) before it posts, so waitState must stay valid until the frame is
// posted or the surface destroyed. Blocks while the frame before is still
// queued, until the updater posted it; at an interval change waits for the
// queue to drain; then blocks in the next dequeue as GetBackBuffer does. In
// a system process whose "debug.egl.swapinterval" comes to 0 in the window's
// range, each swap first sleeps for "debug.egl.swapintervaldelay" when set.
// False for anything but a window surface, and when the next dequeue fails
// (the frame was handed over all the same).
EGLBoolean SwapBuffers(EglSubDriver* driver, WindowSurface* surface, uintptr_t ignored, EglWaitFunc waitFunc,
                       void* waitState, uint32_t waitId, uint32_t waitTs);

// Records the interval wished for, clamped to the window's range (or the one
// "debug.egl.swapinterval" forces outside a system process); the next swap
// applies it. False for anything but a window surface on its window.
EGLBoolean SetSwapInterval(EglSubDriver* driver, WindowSurface* surface, EGLint interval);

// The region the next swap's frame redraws; outside it the updater carries
// the frame before over. A preserve flag of 0 records an empty rectangle.
// Stores its word at the end: EGL_BAD_PARAMETER for a negative value (the
// surface is not looked at), EGL_BAD_SURFACE for null or a surface without a
// back buffer, else EGL_SUCCESS. Blocks on nothing.
EGLBoolean SetSwapRectangleANDROID(EglSubDriver* driver, WindowSurface* surface, EGLint left, EGLint top, EGLint width,
                                   EGLint height, EGLint preserve);

// Cache maintenance of the buffer the host renders into this frame: the
// shadow buffer when there is one, else the back buffer. 1, or 0 for null, a
// surface holding neither, or a failed request; a buffer that needs no
// maintenance gets no request and 1. Never writes the error word. Keeps no
// state and takes no lock; the ION device is opened and closed by the call.
EGLint SurfaceCacheInvalidate(EglSubDriver* driver, WindowSurface* surface);
EGLint SurfaceCacheFlush(EglSubDriver* driver, WindowSurface* surface);
