// Binding an image as an external texture: for the copied formats, the
// buffer's current pixels copied row by row into the GPU memory that
// GetImageAttributes laid out; the mapped formats are sampled in place.
#include <algorithm>

#include "image/image_operations.h"
#include "image/image_validation.h"
#include "image/native_image.h"
#include "image/source_layout.h"
#include "image/yuv_layout.h"
#include "platform/gralloc.h"
#include "services/error_word.h"
#include "services/logging.h"
#include "services/trace.h"

namespace {

struct PlaneCopy {
    const uint8_t* source;  // first row
    uint32_t rows;
    uint32_t rowBytes;  // what a row of the buffer holds
    uint32_t sourcePitch;
    uint32_t destinationPitch;
};

// One write per row. A row never takes more than the destination's pitch,
// so a buffer whose stride is wider than the announced layout cannot spill
// into the next row, the next plane or past the GPU memory. A plane of no
// bytes (the chroma of a one-pixel-wide image) gets no write: it starts
// where the GPU memory ends.
void CopyPlane(GslMemDesc* plane, const PlaneCopy& copy) {
    const uint32_t bytes = std::min(copy.rowBytes, copy.destinationPitch);
    if (bytes == 0) return;
    const uint8_t* row = copy.source;
    for (uint32_t r = 0; r < copy.rows; ++r, row += copy.sourcePitch)
        static_cast<void>(gsl_memory_write(plane, row, bytes, r * copy.destinationPitch));
}

// Every plane descriptor the format's layout needs, made by GetImageAttributes.
bool HasPlanes(const NativeImage* image, int planes) {
    for (int plane = 0; plane < planes; ++plane)
        if (image->yuvMemdesc[plane] == nullptr) return false;
    return true;
}

// The buffer's description was checked when the image was made: every row
// the copy reads lies inside the buffer's memory.
eglsub::BufferDescription DescriptionOf(const ANativeWindowBuffer* buffer) {
    return {buffer->width,  buffer->height,       buffer->stride,
            buffer->format, buffer->handle->size, buffer->handle->offset};
}

void CopyYv12(NativeImage* image, const uint8_t* base) {
    const eglsub::BufferDescription d = DescriptionOf(image->buffer);
    const uint32_t w = static_cast<uint32_t>(d.width);
    const uint32_t h = static_cast<uint32_t>(d.height);
    const eglsub::SourceLayout source = eglsub::CopiedSourceLayout(d);
    const eglsub::YuvLayout layout = eglsub::ThreePlaneLayout(w, h);
    const auto lumaPitch = static_cast<uint32_t>(source.lumaPitch);
    const auto chromaPitch = static_cast<uint32_t>(source.chromaPitch);
    CopyPlane(image->yuvMemdesc[0], {base, h, w, lumaPitch, layout.lumaPitch});
    CopyPlane(image->yuvMemdesc[1], {base + source.chromaOffset, h / 2, w / 2, chromaPitch, layout.chromaPitch});
    CopyPlane(image->yuvMemdesc[2], {base + source.secondChromaOffset, h / 2, w / 2, chromaPitch, layout.chromaPitch});
}

// 0x102 starts its chroma plane at the next 2 KiB boundary, 0x11 and 0x109
// right after the luma.
void CopySemiPlanar(NativeImage* image, const uint8_t* base) {
    const eglsub::BufferDescription d = DescriptionOf(image->buffer);
    const uint32_t h = static_cast<uint32_t>(d.height);
    const eglsub::SourceLayout source = eglsub::CopiedSourceLayout(d);
    const eglsub::YuvLayout layout = eglsub::SemiPlanarLayout(static_cast<uint32_t>(d.width), h);
    const auto stride = static_cast<uint32_t>(source.lumaPitch);
    CopyPlane(image->yuvMemdesc[0], {base, h, stride, stride, layout.lumaPitch});
    CopyPlane(image->yuvMemdesc[1], {base + source.chromaOffset, h / 2, stride, stride, layout.chromaPitch});
}

}  // namespace

EGLBoolean BindTextureExternal(EglSubDriver* driver, NativeImage* image) {
    eglsub::SetError(driver, EGL_SUCCESS);
    EGLSUB_TRACE("image: %p", static_cast<void*>(image));
    // Nothing is read through a record that is not a live image of ours.
    if (!ValidImage(image)) {
        EGLSUB_LOG(eglsub::LOG_ERROR, "BindTextureExternal: Invalid image: %p", static_cast<void*>(image));
        return EGL_FALSE;
    }
    const ANativeWindowBuffer* buffer = image->buffer;
    if (eglsub::GroupOf(buffer->format) == eglsub::ImageGroup::Copied) {
        const uint8_t* base = static_cast<const uint8_t*>(buffer->handle->base);
        if (base == nullptr) {
            EGLSUB_LOG(eglsub::LOG_ERROR, "BindTextureExternal: Invalid base address");
            return EGL_FALSE;
        }
        const bool yv12 = buffer->format == hal::PIXEL_FORMAT_YV12;
        if (!HasPlanes(image, yv12 ? 3 : 2)) {
            EGLSUB_LOG(eglsub::LOG_ERROR, "BindTextureExternal: No attributes queried for image: %p",
                       static_cast<void*>(image));
            return EGL_FALSE;
        }
        if (yv12)
            CopyYv12(image, base);
        else
            CopySemiPlanar(image, base);
    }
    EGLSUB_TRACE("Return: result: %s", BoolToStr(EGL_TRUE));
    return EGL_TRUE;
}
