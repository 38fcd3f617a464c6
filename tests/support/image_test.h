// A driver record and gralloc buffers to make images of, as the host does:
// images left at the end are destroyed, the GPU finishes, then the buffers
// go, before the platform's audit.
#pragma once

#include <vector>

#include "image/native_image.h"
#include "platform/hal.h"
#include "sim/gralloc.h"
#include "support/driver_test.h"

// Every format an image accepts, mapped and copied.
inline constexpr int32_t kImageFormats[] = {
    hal::PIXEL_FORMAT_RGBA_8888,    hal::PIXEL_FORMAT_RGBX_8888,
    hal::PIXEL_FORMAT_RGB_565,      hal::PIXEL_FORMAT_BGRA_8888,
    hal::PIXEL_FORMAT_R_8,          hal::PIXEL_FORMAT_RG_88,
    hal::PIXEL_FORMAT_GPU_NV12,     hal::PIXEL_FORMAT_GPU_NV12_TILED,
    hal::PIXEL_FORMAT_YCrCb_420_SP, hal::PIXEL_FORMAT_NV12_ENCODEABLE,
    hal::PIXEL_FORMAT_YCbCr_420_SP, hal::PIXEL_FORMAT_YV12,
};

inline bool IsCopiedFormat(int32_t format) { return eglsub::GroupOf(format) == eglsub::ImageGroup::Copied; }

// A buffer of `format`; a copied format without the platform's CPU mapping,
// so that the image makes (and owns) its own. `minStride` widens its rows.
sim::BufferSpec ImageBufferSpec(int32_t format, int width = 64, int height = 32, int minStride = 0);

// The buffer's planes as gralloc laid them out (its stride reproduces them).
sim::BufferLayout LayoutOf(const ANativeWindowBuffer* buffer);
// Fills the buffer's whole memory, through the platform's own view, with
// bytes that differ from row to row, plane to plane and seed to seed.
void FillBuffer(const ANativeWindowBuffer* buffer, uint32_t seed);

class ImageTest : public DriverTest {
protected:
    void TearDown() override;

    // Released at the end of the test, after every image.
    ANativeWindowBuffer* makeBuffer(const sim::BufferSpec& wanted);
    // CreateImage through the slot; the image is destroyed at the end of the
    // test unless the test destroys it itself with destroyImage.
    EGLBoolean create(ANativeWindowBuffer* buffer, NativeImage** image, EGLenum target = EGL_NATIVE_BUFFER_ANDROID);
    // An image that must be made; null (and a failure) otherwise.
    NativeImage* createImage(ANativeWindowBuffer* buffer);
    NativeImage* createImage(const sim::BufferSpec& wanted) { return createImage(makeBuffer(wanted)); }
    EGLBoolean destroyImage(NativeImage* image);
    // GetImageAttributes, which must succeed.
    ImageAttributes attributesOf(NativeImage* image);

    EGLBoolean bind(NativeImage* image) { return driver_.BindTextureExternal(&driver_, image); }
    EGLBoolean lock(NativeImage* image) { return driver_.LockImage(&driver_, image); }
    EGLBoolean unlock(NativeImage* image) { return driver_.UnlockImage(&driver_, image); }
    EGLBoolean unlockOnTimestamp(NativeImage* image, uint32_t timestamp);

private:
    std::vector<NativeImage*> images_;
    std::vector<ANativeWindowBuffer*> buffers_;
};
