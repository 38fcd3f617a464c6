// How the GPU samples an image: the host's attribute record, and for YUV
// formats the plane descriptors and, for the copied formats, the GPU memory
// that receives the copies.
#include <utility>

#include "core/scoped.h"
#include "image/image_internal.h"
#include "image/image_operations.h"
#include "image/native_image.h"
#include "image/yuv_layout.h"
#include "platform/os.h"
#include "services/error_word.h"
#include "services/logging.h"
#include "services/trace.h"

namespace {

struct RgbFormat {
    int32_t format;
    const char* name;
    EGLint alphaSize, alphaShift, blueSize, blueShift, greenSize, greenShift, redSize, redShift;
    EGLint bytesPerPixel;
};

constexpr RgbFormat kRgbFormats[] = {
    {hal::PIXEL_FORMAT_RGBA_8888, "RGBA_8888", 8, 24, 8, 16, 8, 8, 8, 0, 4},
    {hal::PIXEL_FORMAT_RGBX_8888, "RGBX_8888", 0, 0, 8, 16, 8, 8, 8, 0, 4},
    {hal::PIXEL_FORMAT_RGB_565, "RGB_565", 0, 0, 5, 0, 6, 5, 5, 11, 2},
    {hal::PIXEL_FORMAT_BGRA_8888, "BGRA_8888", 8, 24, 8, 0, 8, 8, 8, 16, 4},
    {hal::PIXEL_FORMAT_R_8, "R_8", 0, 0, 0, 0, 0, 0, 8, 0, 1},
    {hal::PIXEL_FORMAT_RG_88, "RG_88", 0, 0, 0, 0, 8, 8, 8, 0, 2},
};

struct YuvFormat {
    int32_t format;
    const char* name;  // logged when tracing; null for none
    EGLint yuvLayout;
    eglsub::YuvLayout (*layout)(uint32_t w, uint32_t h);
};

constexpr YuvFormat kYuvFormats[] = {
    {hal::PIXEL_FORMAT_YCrCb_420_SP, nullptr, 3, eglsub::SemiPlanarLayout},
    {hal::PIXEL_FORMAT_GPU_NV12, nullptr, 3, eglsub::SemiPlanarLayout},
    {hal::PIXEL_FORMAT_NV12_ENCODEABLE, nullptr, 6, eglsub::SemiPlanarLayout},
    {hal::PIXEL_FORMAT_YCbCr_420_SP, nullptr, 6, eglsub::SemiPlanarLayout},
    {hal::PIXEL_FORMAT_GPU_NV12_TILED, "NV12 Tiled", 4, eglsub::TiledLayout},
    {hal::PIXEL_FORMAT_YV12, "YV12", 5, eglsub::ThreePlaneLayout},
};

template <typename Row, size_t N>
const Row* Find(const Row (&rows)[N], int32_t format) {
    for (const Row& row : rows)
        if (row.format == format) return &row;
    return nullptr;
}

void DescribeRgb(const RgbFormat& rgb, const ANativeWindowBuffer* buffer, ImageAttributes* attributes) {
    EGLSUB_TRACE_AS("GetImageAttributes", "%s", rgb.name);
    attributes->alphaSize = rgb.alphaSize;
    attributes->alphaShift = rgb.alphaShift;
    attributes->blueSize = rgb.blueSize;
    attributes->blueShift = rgb.blueShift;
    attributes->greenSize = rgb.greenSize;
    attributes->greenShift = rgb.greenShift;
    attributes->redSize = rgb.redSize;
    attributes->redShift = rgb.redShift;
    // In 64 bits, taken modulo 2^32 as the host's word holds it: a record
    // that CreateImage did not check may carry any stride.
    attributes->stride = static_cast<EGLint>(int64_t{buffer->stride} * rgb.bytesPerPixel);
}

// Plane descriptors made by an earlier call for the same layout are kept, so
// that the addresses the host was given stay good.
bool HasPlanesFor(const NativeImage* image, const eglsub::YuvLayout& layout) {
    if (image->yuvMemdesc[0] == nullptr || image->yuvMemdesc[0]->size != layout.total) return false;
    return eglsub::GroupOf(image->buffer->format) != eglsub::ImageGroup::Copied || image->memdesc->gpuaddr != 0;
}

// Gives back what an earlier call made for another layout.
void ReleaseYuvMemory(NativeImage* image) {
    eglsub::FreePlaneDescriptors(image);
    GslMemDesc* memdesc = image->memdesc;
    if (eglsub::GroupOf(image->buffer->format) == eglsub::ImageGroup::Copied && memdesc->gpuaddr != 0) {
        gsl_memory_free_pure(memdesc);
        os_memset(memdesc, 0, sizeof(GslMemDesc));
    }
}

constexpr size_t kPlaneSlots = sizeof(NativeImage::yuvMemdesc) / sizeof(NativeImage::yuvMemdesc[0]);

// The plane descriptors and, for the copied formats, the GPU copy's memory.
// False after a failure, with nothing of either left in the image.
[[nodiscard]] bool MakePlanes(NativeImage* image, const eglsub::YuvLayout& layout) {
    // Held here until everything is made; what is still held at the end goes.
    GslMemDesc* made[kPlaneSlots] = {};
    auto freeMade = eglsub::MakeScoped(made, [](GslMemDesc** planes) {
        for (size_t plane = 0; plane < kPlaneSlots; ++plane)
            if (planes[plane] != nullptr) os_free(planes[plane]);
    });
    for (int plane = 0; plane < layout.planes; ++plane) {
        made[plane] = static_cast<GslMemDesc*>(os_calloc(1, sizeof(GslMemDesc)));
        if (made[plane] == nullptr) {
            EGLSUB_LOG_AS("GetImageAttributes", eglsub::LOG_ERROR, "Alloc fail for YUV memdesc");
            return false;
        }
    }
    GslMemDesc* memdesc = image->memdesc;
    if (eglsub::GroupOf(image->buffer->format) == eglsub::ImageGroup::Copied &&
        gsl_memory_alloc_pure(layout.total, GSL_ALLOC_FLAGS_TEXTURE, memdesc) == GSL_ALLOC_FAILURE) {
        EGLSUB_LOG_AS("GetImageAttributes", eglsub::LOG_ERROR, "Alloc fail for YUV memdesc");
        return false;
    }
    // The image owns its plane descriptors from here on.
    for (int plane = 0; plane < layout.planes; ++plane) image->yuvMemdesc[plane] = std::exchange(made[plane], nullptr);
    return true;
}

void FillPlanes(NativeImage* image, const eglsub::YuvLayout& layout) {
    const GslMemDesc* memdesc = image->memdesc;
    for (int plane = 0; plane < layout.planes; ++plane) {
        GslMemDesc* descriptor = image->yuvMemdesc[plane];
        const uint32_t offset = layout.planeOffset(plane);
        descriptor->hostptr = memdesc->hostptr != nullptr ? static_cast<uint8_t*>(memdesc->hostptr) + offset : nullptr;
        descriptor->gpuaddr = memdesc->gpuaddr + offset;
        descriptor->size = layout.planeSize(plane);
    }
}

// EGL_SUCCESS, or the error a failed allocation reports.
[[nodiscard]] EGLint DescribeYuv(const YuvFormat& yuv, NativeImage* image, ImageAttributes* attributes) {
    if (yuv.name != nullptr) EGLSUB_TRACE_AS("GetImageAttributes", "%s", yuv.name);
    const ANativeWindowBuffer* buffer = image->buffer;
    attributes->yuvLayout = yuv.yuvLayout;
    attributes->stride = buffer->stride;
    const eglsub::YuvLayout layout =
        yuv.layout(static_cast<uint32_t>(buffer->width), static_cast<uint32_t>(buffer->height));
    if (!layout.fits) {
        // More than the GPU's 32-bit addresses reach: it can be neither
        // allocated nor sampled.
        EGLSUB_LOG_AS("GetImageAttributes", eglsub::LOG_ERROR, "YUV layout of %dx%d does not fit 32 bits",
                      buffer->width, buffer->height);
        ReleaseYuvMemory(image);
        return EGL_BAD_ALLOC;
    }
    if (!HasPlanesFor(image, layout)) {
        ReleaseYuvMemory(image);
        if (!MakePlanes(image, layout)) return EGL_BAD_ALLOC;
    }
    FillPlanes(image, layout);
    if (yuv.format == hal::PIXEL_FORMAT_YV12) attributes->stride = static_cast<EGLint>(layout.lumaPitch);
    return EGL_SUCCESS;
}

}  // namespace

namespace eglsub {

void FreePlaneDescriptors(NativeImage* image) {
    for (GslMemDesc*& plane : image->yuvMemdesc) {
        if (plane != nullptr) os_free(plane);
        plane = nullptr;
    }
}

}  // namespace eglsub

EGLBoolean GetImageAttributes(EglSubDriver* driver, NativeImage* image, ImageAttributes* attributes) {
    eglsub::SetError(driver, EGL_SUCCESS);
    EGLSUB_TRACE("Enter image: %p, attr: %p", static_cast<void*>(image), static_cast<void*>(attributes));
    // The target first: a record of another kind of image is not ours to read further.
    if (image == nullptr || attributes == nullptr || image->target != EGL_NATIVE_BUFFER_ANDROID ||
        image->buffer == nullptr) {
        EGLSUB_TRACE("Return result: %s", BoolToStr(EGL_FALSE));
        return EGL_FALSE;
    }
    const ANativeWindowBuffer* buffer = image->buffer;
    os_memset(attributes, 0, sizeof(ImageAttributes));
    attributes->yuvLayout = 0;
    attributes->width = buffer->width;
    attributes->height = buffer->height;
    attributes->colorspace = EGL_COLORSPACE_LINEAR;

    if (const RgbFormat* rgb = Find(kRgbFormats, buffer->format)) {
        DescribeRgb(*rgb, buffer, attributes);
    } else if (const YuvFormat* yuv = Find(kYuvFormats, buffer->format)) {
        const EGLint described = DescribeYuv(*yuv, image, attributes);
        if (described != EGL_SUCCESS) {
            eglsub::SetError(driver, described);
            return EGL_FALSE;
        }
    } else {
        EGLSUB_LOG(eglsub::LOG_ERROR, "Unsupported format: %X", static_cast<unsigned>(buffer->format));
        return EGL_FALSE;
    }

    attributes->hostptr = image->memdesc->hostptr;
    attributes->gpuaddr = image->memdesc->gpuaddr;
    for (int plane = 0; plane < 3; ++plane) {
        if (image->yuvMemdesc[plane] == nullptr) continue;
        attributes->planeHostptr[plane] = image->yuvMemdesc[plane]->hostptr;
        attributes->planeGpuaddr[plane] = image->yuvMemdesc[plane]->gpuaddr;
    }
    EGLSUB_TRACE("Return result: %s", BoolToStr(EGL_TRUE));
    return EGL_TRUE;
}
