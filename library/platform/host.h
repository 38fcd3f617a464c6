// Records of the host EGL library whose layout the host fixes, and the host's
// per-thread state.
#pragma once

#include <cstdint>

#include "platform/egl.h"
#include "platform/layout.h"
#include "platform/native_window.h"

extern "C" {

constexpr uint32_t EGL_SUB_DRIVER_VERSION = 0x133054c;  // 20120908

struct WindowSurface;  // the library's surface record
struct NativeImage;    // the library's image record

struct DriverConfig {
    EGLint bufferSize;
    EGLint alphaSize;
    EGLint blueSize;
    EGLint greenSize;
    EGLint redSize;
    EGLint reserved14;
    EGLint configID;
    EGLint reserved1c[4];
    EGLint nativeVisualFormat;
    EGLint reserved30[3];
    EGLint surfaceTypeBits;
    EGLint reserved40[9];
    EGLint colorBufferType;
    EGLint reserved68[4];
    EGLint colorFormat;
    EGLint recordable;
    EGLint reserved80[1];
};

struct ImageAttributes {
    EGLint alphaSize;
    EGLint alphaShift;
    EGLint blueSize;
    EGLint blueShift;
    EGLint greenSize;
    EGLint greenShift;
    EGLint redSize;
    EGLint redShift;
    EGLint width;
    EGLint height;
    EGLint stride;
    void* hostptr;
    uint32_t gpuaddr;
    EGLint yuvLayout;
    void* planeHostptr[3];
    uint32_t planeGpuaddr[3];
    EGLint colorspace;
};

// Returns nonzero when the GPU reached the timestamp, 0 when the wait was
// broken off.
using EglWaitFunc = int (*)(void* waitState, uint32_t waitId, uint32_t waitTs);

struct EglSubDriver;

// The operation slots. Every operation receives the host's record first.
// The slots keep their byte offsets in one column.
// clang-format off
struct EglSubDriver {
    uint32_t version;
    uint32_t reserved04;
    uint32_t reserved08;
    EGLint error;

    EGLBoolean (*Initialize)(EglSubDriver* driver);                                   // 0x10
    EGLBoolean (*FixupConfig)(EglSubDriver* driver, uintptr_t ignored, DriverConfig* config);
    EGLBoolean (*CreateWindowSurface)(EglSubDriver* driver, DriverConfig* config,
                                      ANativeWindow* window, uintptr_t ignored,
                                      WindowSurface** surfaceOut);                    // 0x18
    void* hostSlot1c;
    EGLBoolean (*DestroySurface)(EglSubDriver* driver, WindowSurface* surface);      // 0x20
    void* hostSlot24;
    void* hostSlot28;
    void* hostSlot2c;
    EGLBoolean (*SwapBuffers)(EglSubDriver* driver, WindowSurface* surface, uintptr_t ignored,
                              EglWaitFunc waitFunc, void* waitState, uint32_t waitId,
                              uint32_t waitTs);                                       // 0x30
    void* hostSlot34;
    EGLBoolean (*ValidSurface)(EglSubDriver* driver, WindowSurface* surface);        // 0x38
    EGLBoolean (*ValidNativeWindow)(EglSubDriver* driver, ANativeWindow* window);    // 0x3c
    void* hostSlot40;
    void* hostSlot44;
    void* hostSlot48;
    EGLBoolean (*GetSurfaceSize)(EglSubDriver* driver, WindowSurface* surface, EGLint* width,
                                 EGLint* height, EGLint* bitsPerPixel,
                                 EGLint* strideBytes);                                // 0x4c
    void* hostSlot50;
    void* hostSlot54;
    void* hostSlot58;
    void* hostSlot5c;
    EGLBoolean (*GetPixelOffsets)(EglSubDriver* driver, WindowSurface* surface, EGLint* red,
                                  EGLint* green, EGLint* blue, EGLint* alpha);        // 0x60
    void* hostSlot64;
    EGLBoolean (*CreateImage)(EglSubDriver* driver, uintptr_t ignored, EGLenum target,
                              ANativeWindowBuffer* buffer, uintptr_t ignored2,
                              NativeImage** imageOut);                                // 0x68
    EGLBoolean (*GetImageAttributes)(EglSubDriver* driver, NativeImage* image,
                                     ImageAttributes* attributes);                    // 0x6c
    EGLBoolean (*BindTextureExternal)(EglSubDriver* driver, NativeImage* image);     // 0x70
    EGLBoolean (*DestroyImage)(EglSubDriver* driver, NativeImage* image);            // 0x74
    EGLBoolean (*ValidImageTarget)(EglSubDriver* driver, EGLenum target);            // 0x78
    void* hostSlot7c;
    void* hostSlot80;
    EGLBoolean (*SetSwapInterval)(EglSubDriver* driver, WindowSurface* surface,
                                  EGLint interval);                                   // 0x84
    EGLBoolean (*NoOperation)(EglSubDriver* driver);                                  // 0x88
    EGLBoolean (*LockImage)(EglSubDriver* driver, NativeImage* image);               // 0x8c
    EGLBoolean (*UnlockImage)(EglSubDriver* driver, NativeImage* image);             // 0x90
    EGLBoolean (*UnlockImageOnTimestamp)(EglSubDriver* driver, NativeImage* image,
                                         uint32_t timestampId, uint32_t timestamp);   // 0x94
    void* hostSlot98;
    EGLint (*GetExtensionString)(EglSubDriver* driver, char* buffer, EGLint size);   // 0x9c
    EGLint (*GetSurfaceKind)(EglSubDriver* driver, WindowSurface* surface);          // 0xa0
    EGLBoolean (*GetBackBuffer)(EglSubDriver* driver, WindowSurface* surface, EGLint bufferId,
                                void** hostptr, uint32_t* gpuaddr, uint32_t* size);   // 0xa4
    ANativeWindowBuffer* (*GetRenderBufferANDROID)(EglSubDriver* driver,
                                                   WindowSurface* surface);           // 0xa8
    EGLBoolean (*SetSwapRectangleANDROID)(EglSubDriver* driver, WindowSurface* surface,
                                          EGLint left, EGLint top, EGLint width,
                                          EGLint height, EGLint preserve);            // 0xac
    EGLBoolean (*ConfigWindowMatch)(EglSubDriver* driver, DriverConfig* config,
                                    ANativeWindow* window);                           // 0xb0
    EGLBoolean (*SurfaceAttrib)(EglSubDriver* driver, WindowSurface* surface,
                                EGLint attribute, EGLint value);                      // 0xb4
    EGLint (*SurfaceCacheInvalidate)(EglSubDriver* driver, WindowSurface* surface);  // 0xb8
    EGLint (*ImageCacheInvalidate)(EglSubDriver* driver, NativeImage* image);        // 0xbc
    void* hostSlotc0;
    void* hostSlotc4;
    void* hostSlotc8;
    EGLBoolean (*GetTransformHint)(EglSubDriver* driver, WindowSurface* surface,
                                   EGLint* transform, EGLint* rotated);               // 0xcc
    EGLBoolean (*IsRecordableRGBA8888)(EglSubDriver* driver);                         // 0xd0
    EGLint (*SurfaceCacheFlush)(EglSubDriver* driver, WindowSurface* surface);       // 0xd4
    EGLint (*ImageCacheFlush)(EglSubDriver* driver, NativeImage* image);             // 0xd8
};
// clang-format on

// The only function the host calls first.
EGLBoolean eglSubDriverMain(EglSubDriver* driver);

// The host's per-thread state, as far as the chain to transformHintEnabled.
struct EglHostSurfaceState {
    uint32_t reserved[19];
    int32_t transformHintEnabled;  // nonzero: pre-rotate buffers by the window's hint
};

struct EglHostContextState {
    uint32_t reserved[23];
    EglHostSurfaceState* surfaceState;
};

struct EglThreadState {
    uint32_t reserved[8];
    EglHostContextState* contextState;
};

// The calling thread's host state, or null.
EglThreadState* eglGetCurrentThreadState(void);

}  // extern "C"

PLATFORM_ASSERT_SIZE(DriverConfig, 132);
PLATFORM_ASSERT_OFFSET(DriverConfig, configID, 0x18);
PLATFORM_ASSERT_OFFSET(DriverConfig, nativeVisualFormat, 0x2c);
PLATFORM_ASSERT_OFFSET(DriverConfig, surfaceTypeBits, 0x3c);
PLATFORM_ASSERT_OFFSET(DriverConfig, colorBufferType, 0x64);
PLATFORM_ASSERT_OFFSET(DriverConfig, colorFormat, 0x78);
PLATFORM_ASSERT_OFFSET(DriverConfig, recordable, 0x7c);

PLATFORM_ASSERT_SIZE(ImageAttributes, 84);
PLATFORM_ASSERT_OFFSET(ImageAttributes, stride, 0x28);
PLATFORM_ASSERT_OFFSET(ImageAttributes, hostptr, 0x2c);
PLATFORM_ASSERT_OFFSET(ImageAttributes, gpuaddr, 0x30);
PLATFORM_ASSERT_OFFSET(ImageAttributes, yuvLayout, 0x34);
PLATFORM_ASSERT_OFFSET(ImageAttributes, planeHostptr, 0x38);
PLATFORM_ASSERT_OFFSET(ImageAttributes, planeGpuaddr, 0x44);
PLATFORM_ASSERT_OFFSET(ImageAttributes, colorspace, 0x50);

PLATFORM_ASSERT_OFFSET(EglSubDriver, error, 0x0c);
PLATFORM_ASSERT_OFFSET(EglSubDriver, Initialize, 0x10);
PLATFORM_ASSERT_OFFSET(EglSubDriver, FixupConfig, 0x14);
PLATFORM_ASSERT_OFFSET(EglSubDriver, CreateWindowSurface, 0x18);
PLATFORM_ASSERT_OFFSET(EglSubDriver, DestroySurface, 0x20);
PLATFORM_ASSERT_OFFSET(EglSubDriver, SwapBuffers, 0x30);
PLATFORM_ASSERT_OFFSET(EglSubDriver, ValidSurface, 0x38);
PLATFORM_ASSERT_OFFSET(EglSubDriver, ValidNativeWindow, 0x3c);
PLATFORM_ASSERT_OFFSET(EglSubDriver, GetSurfaceSize, 0x4c);
PLATFORM_ASSERT_OFFSET(EglSubDriver, GetPixelOffsets, 0x60);
PLATFORM_ASSERT_OFFSET(EglSubDriver, CreateImage, 0x68);
PLATFORM_ASSERT_OFFSET(EglSubDriver, GetImageAttributes, 0x6c);
PLATFORM_ASSERT_OFFSET(EglSubDriver, BindTextureExternal, 0x70);
PLATFORM_ASSERT_OFFSET(EglSubDriver, DestroyImage, 0x74);
PLATFORM_ASSERT_OFFSET(EglSubDriver, ValidImageTarget, 0x78);
PLATFORM_ASSERT_OFFSET(EglSubDriver, SetSwapInterval, 0x84);
PLATFORM_ASSERT_OFFSET(EglSubDriver, NoOperation, 0x88);
PLATFORM_ASSERT_OFFSET(EglSubDriver, LockImage, 0x8c);
PLATFORM_ASSERT_OFFSET(EglSubDriver, UnlockImage, 0x90);
PLATFORM_ASSERT_OFFSET(EglSubDriver, UnlockImageOnTimestamp, 0x94);
PLATFORM_ASSERT_OFFSET(EglSubDriver, GetExtensionString, 0x9c);
PLATFORM_ASSERT_OFFSET(EglSubDriver, GetSurfaceKind, 0xa0);
PLATFORM_ASSERT_OFFSET(EglSubDriver, GetBackBuffer, 0xa4);
PLATFORM_ASSERT_OFFSET(EglSubDriver, GetRenderBufferANDROID, 0xa8);
PLATFORM_ASSERT_OFFSET(EglSubDriver, SetSwapRectangleANDROID, 0xac);
PLATFORM_ASSERT_OFFSET(EglSubDriver, ConfigWindowMatch, 0xb0);
PLATFORM_ASSERT_OFFSET(EglSubDriver, SurfaceAttrib, 0xb4);
PLATFORM_ASSERT_OFFSET(EglSubDriver, SurfaceCacheInvalidate, 0xb8);
PLATFORM_ASSERT_OFFSET(EglSubDriver, ImageCacheInvalidate, 0xbc);
PLATFORM_ASSERT_OFFSET(EglSubDriver, GetTransformHint, 0xcc);
PLATFORM_ASSERT_OFFSET(EglSubDriver, IsRecordableRGBA8888, 0xd0);
PLATFORM_ASSERT_OFFSET(EglSubDriver, SurfaceCacheFlush, 0xd4);
PLATFORM_ASSERT_OFFSET(EglSubDriver, ImageCacheFlush, 0xd8);
PLATFORM_ASSERT_SIZE(EglSubDriver, 0xdc);

PLATFORM_ASSERT_OFFSET(EglThreadState, contextState, 0x20);
PLATFORM_ASSERT_OFFSET(EglHostContextState, surfaceState, 0x5c);
PLATFORM_ASSERT_OFFSET(EglHostSurfaceState, transformHintEnabled, 0x4c);
