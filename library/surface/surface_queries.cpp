// Size, pixel layout, transform and attribute queries of a window surface.
#include "platform/hal.h"
#include "services/error_word.h"
#include "services/logging.h"
#include "services/trace.h"
#include "surface/surface_internal.h"
#include "surface/surface_operations.h"
#include "surface/surface_validation.h"

namespace {

// Bits per pixel of the formats a window surface renders; 0 for others.
int BitsPerPixel(int format) {
    switch (format) {
        case hal::PIXEL_FORMAT_RGB_565: return 16;
        case hal::PIXEL_FORMAT_RGBA_8888:
        case hal::PIXEL_FORMAT_RGBX_8888:
        // The encoder format counts as 32 bits because such a surface is rendered through an RGBA
        // shadow buffer.
        case hal::PIXEL_FORMAT_NV12_ENCODEABLE: return 32;
        default: return 0;
    }
}

struct PixelOffsets {
    int format;
    EGLint red, green, blue, alpha;
};

// Each offset is the bit position of a channel's lowest bit in the pixel: in RGB_565 blue starts
// at bit 0, green at 5 and red at 11. An alpha offset of 0 marks a format without alpha, as red or
// blue already occupies bit 0 there.
constexpr PixelOffsets kPixelOffsets[] = {
    {hal::PIXEL_FORMAT_RGBA_8888, 0, 8, 16, 24},
    {hal::PIXEL_FORMAT_RGBX_8888, 0, 8, 16, 0},
    {hal::PIXEL_FORMAT_RGB_565, 11, 5, 0, 0},
    {hal::PIXEL_FORMAT_NV12_ENCODEABLE, 0, 8, 16, 24},
};

// A null output means that the caller does not want this value, so it is skipped without failing
// the query.
void Store(EGLint* output, EGLint value) {
    if (output != nullptr) *output = value;
}

}  // namespace

// Reports the size of the back buffer, not of the window. Outputs are written one by one, so a
// failure at the pixel size or the stride leaves the earlier ones already filled in.
EGLBoolean GetSurfaceSize(EglSubDriver* driver, WindowSurface* surface, EGLint* width, EGLint* height,
                          EGLint* bitsPerPixel, EGLint* strideBytes) {
    eglsub::SetError(driver, EGL_SUCCESS);
    const eglsub::SurfaceShape shape = eglsub::ShapeOf(surface);
    // A null or untyped surface counts as success, but no output is written: the caller's
    // variables keep what they held.
    if (shape == eglsub::SurfaceShape::Missing || shape == eglsub::SurfaceShape::Untyped) return EGL_TRUE;
    if (shape == eglsub::SurfaceShape::OtherType) {
        EGLSUB_LOG(eglsub::LOG_ERROR, "Invalid surface type");
        return EGL_FALSE;
    }
    // The query has a side effect: without a back buffer it dequeues one, and the reads below rely
    // on a successful dequeue having set backBuffer.
    if (surface->backBuffer == nullptr && !eglsub::DequeueBuffer(surface)) return EGL_FALSE;

    const ANativeWindowBuffer* buffer = surface->backBuffer;
    EGLSUB_TRACE("WindowSurface: %p, width: %d, height: %d, format: %X, stride: %d", static_cast<void*>(surface),
                 buffer->width, buffer->height, buffer->format, buffer->stride);
    Store(width, buffer->width);
    Store(height, buffer->height);
    const int bits = BitsPerPixel(buffer->format);
    if (bitsPerPixel != nullptr) {
        if (bits == 0) return EGL_FALSE;
        *bitsPerPixel = bits;
    }
    if (strideBytes != nullptr) {
        // An encoder surface renders into an RGBA shadow buffer whose rows hold
        // the width rounded up to 32 pixels.
        // In 64 bits: the width and stride are the producer's and may be anything.
        const int64_t rowPixels = buffer->format == hal::PIXEL_FORMAT_NV12_ENCODEABLE
                                      ? (int64_t{buffer->width} + 31) & ~int64_t{31}
                                      : int64_t{buffer->stride};
        // For RGB_565 with a stride of 736 pixels this gives 16 * 736 / 8 = 1472 bytes. For an
        // encoder buffer 720 wide, the row is rounded up to 736 pixels and gives 32 * 736 / 8 =
        // 2944 bytes.
        const int64_t bytes = bits * rowPixels / 8;
        // A negative stride or a result too large for the 32-bit output is refused here, before
        // the narrowing cast could change its value.
        if (bytes < 0 || bytes > INT32_MAX) {
            EGLSUB_LOG(eglsub::LOG_ERROR, "stride of %lld bytes out of range: width %d, stride %d",
                       static_cast<long long>(bytes), buffer->width, buffer->stride);
            return EGL_FALSE;
        }
        *strideBytes = static_cast<EGLint>(bytes);
    }
    return EGL_TRUE;
}

// Takes the format from the native window, so unlike GetSurfaceSize it needs no back buffer and
// dequeues none. Only the Window shape will do, since the window pointer is dereferenced. The
// failure branches set no error code; the return value alone tells the caller.
EGLBoolean GetPixelOffsets(EglSubDriver* driver, WindowSurface* surface, EGLint* red, EGLint* green, EGLint* blue,
                           EGLint* alpha) {
    eglsub::SetError(driver, EGL_SUCCESS);
    if (eglsub::ShapeOf(surface) != eglsub::SurfaceShape::Window) {
        EGLSUB_LOG(eglsub::LOG_ERROR, "Invalid surface: %p", static_cast<void*>(surface));
        return EGL_FALSE;
    }
    ANativeWindow* window = surface->window;
    int format = 0;
    if (window->query(window, hal::NATIVE_WINDOW_FORMAT, &format) != 0) {
        EGLSUB_LOG(eglsub::LOG_ERROR, "Failed to get window format");
        return EGL_FALSE;
    }
    for (const PixelOffsets& offsets : kPixelOffsets) {
        if (offsets.format != format) continue;
        Store(red, offsets.red);
        Store(green, offsets.green);
        Store(blue, offsets.blue);
        Store(alpha, offsets.alpha);
        return EGL_TRUE;
    }
    EGLSUB_LOG(eglsub::LOG_ERROR, "Unsupported format: %d", format);
    return EGL_FALSE;
}

// Reduces the recorded hint to a pure rotation. Any other value, such as a flip, is reported as
// TRANSFORM_NONE.
EGLBoolean GetTransformHint(EglSubDriver* driver, WindowSurface* surface, EGLint* transform, EGLint* rotated) {
    eglsub::SetError(driver, EGL_SUCCESS);
    const eglsub::SurfaceShape shape = eglsub::ShapeOf(surface);
    if (shape == eglsub::SurfaceShape::Missing || shape == eglsub::SurfaceShape::Untyped) return EGL_FALSE;
    if (shape == eglsub::SurfaceShape::OtherType) {
        EGLSUB_TRACE("%s() Invalid surface type", __func__);
        return EGL_FALSE;
    }
    if (transform == nullptr) return EGL_FALSE;  // the transform output is required
    EGLint value = hal::TRANSFORM_NONE;
    EGLint quarterTurn = 0;
    // The rotated output tells whether width and height change places: ROT_90 and ROT_270 give 1,
    // while ROT_180 is passed on as the transform but gives 0.
    switch (surface->transformHint) {
        case hal::TRANSFORM_ROT_90:
        case hal::TRANSFORM_ROT_270:
            value = surface->transformHint;
            quarterTurn = 1;
            break;
        case hal::TRANSFORM_ROT_180: value = hal::TRANSFORM_ROT_180; break;
        default: break;
    }
    *transform = value;
    Store(rotated, quarterTurn);
    return EGL_TRUE;
}

// Any attribute and value is accepted on a non-null surface; both go to the trace and neither is
// stored.
EGLBoolean SurfaceAttrib(EglSubDriver* driver, WindowSurface* surface, EGLint attribute, EGLint value) {
    eglsub::SetError(driver, EGL_SUCCESS);
    EGLSUB_TRACE("Enter driver: %p, surface: %p, attribute: %x, value: %x", static_cast<void*>(driver),
                 static_cast<void*>(surface), attribute, value);
    if (eglsub::ShapeOf(surface) == eglsub::SurfaceShape::Missing) {
        eglsub::SetError(driver, EGL_BAD_SURFACE);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}
