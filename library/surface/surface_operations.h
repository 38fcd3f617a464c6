// The window-surface operations behind the record's slots. Each receives the
// host's record first; see platform/host.h for the slot each fills.
#pragma once

#include "platform/host.h"

EGLBoolean ValidSurface(EglSubDriver* driver, WindowSurface* surface);
EGLBoolean ValidNativeWindow(EglSubDriver* driver, ANativeWindow* window);
EGLBoolean CreateWindowSurface(EglSubDriver* driver, DriverConfig* config, ANativeWindow* window, uintptr_t ignored,
                               WindowSurface** surfaceOut);
EGLBoolean DestroySurface(EglSubDriver* driver, WindowSurface* surface);
EGLBoolean GetSurfaceSize(EglSubDriver* driver, WindowSurface* surface, EGLint* width, EGLint* height,
                          EGLint* bitsPerPixel, EGLint* strideBytes);
EGLBoolean GetPixelOffsets(EglSubDriver* driver, WindowSurface* surface, EGLint* red, EGLint* green, EGLint* blue,
                           EGLint* alpha);
EGLBoolean GetTransformHint(EglSubDriver* driver, WindowSurface* surface, EGLint* transform, EGLint* rotated);
EGLBoolean SurfaceAttrib(EglSubDriver* driver, WindowSurface* surface, EGLint attribute, EGLint value);
EGLBoolean GetBackBuffer(EglSubDriver* driver, WindowSurface* surface, EGLint bufferId, void** hostptr,
                         uint32_t* gpuaddr, uint32_t* size);
ANativeWindowBuffer* GetRenderBufferANDROID(EglSubDriver* driver, WindowSurface* surface);
EGLBoolean SwapBuffers(EglSubDriver* driver, WindowSurface* surface, uintptr_t ignored, EglWaitFunc waitFunc,
                       void* waitState, uint32_t waitId, uint32_t waitTs);
EGLBoolean SetSwapInterval(EglSubDriver* driver, WindowSurface* surface, EGLint interval);
EGLBoolean SetSwapRectangleANDROID(EglSubDriver* driver, WindowSurface* surface, EGLint left, EGLint top, EGLint width,
                                   EGLint height, EGLint preserve);
EGLint SurfaceCacheInvalidate(EglSubDriver* driver, WindowSurface* surface);
EGLint SurfaceCacheFlush(EglSubDriver* driver, WindowSurface* surface);
