// Creation and destruction of images made from native buffers.
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/scoped.h"
#include "image/image_internal.h"
#include "image/image_operations.h"
#include "image/image_validation.h"
#include "image/native_image.h"
#include "image/source_layout.h"
#include "platform/gralloc.h"
#include "platform/os.h"
#include "services/buffer_description.h"
#include "services/error_word.h"
#include "services/exported_data.h"
#include "services/logging.h"
#include "services/trace.h"

namespace {

void FreeImageRecord(NativeImage* image) {
    image->magic = nullptr;
    os_free(image);
}

// The memory kind of a mapped format's GPU mapping; ION wins over ashmem.
// None for memory an image cannot map.
std::optional<uint32_t> MappedMemoryKind(uint32_t flags) {
    if ((flags & GRALLOC_FLAG_ION) != 0) return GSL_MEMORY_KIND_ION;
    if ((flags & GRALLOC_FLAG_ASHMEM) != 0) return GSL_MEMORY_KIND_ASHMEM;
    return std::nullopt;
}

// A copied format reads the pixels through the handle's base, which every
// user of the handle shares: the image maps the buffer only when nobody has.
// EGL_SUCCESS, or the error the failure reports.
[[nodiscard]] EGLint MakeCpuMapping(NativeImage* image, GrallocBufferHandle* handle) {
    if (handle->base != nullptr) return EGL_SUCCESS;  // borrowed; stays its maker's
    void* base = mmap(nullptr, handle->size, PROT_READ | PROT_WRITE, MAP_SHARED, handle->fd, 0);
    if (base == MAP_FAILED) {
        EGLSUB_LOG_AS("CreateImage", eglsub::LOG_ERROR, "Could not mmap %s", std::strerror(errno));
        return EGL_BAD_ALLOC;  // the process is out of address space or mappings
    }
    handle->base = base;
    image->ownsMapping = 1;
    return EGL_SUCCESS;
}

// A mapped format's own GPU mapping of the buffer, into the image's
// descriptor. EGL_SUCCESS, or the error the failure reports.
[[nodiscard]] EGLint MakeGpuMapping(GslMemDesc* memdesc, const GrallocBufferHandle* handle) {
    memdesc->hostptr = handle->base;
    const std::optional<uint32_t> kind = MappedMemoryKind(handle->flags);
    if (!kind) return EGL_BAD_PARAMETER;
    if (gsl_memory_map_fd_pure(handle->fd, handle->base, handle->size, handle->offset, *kind, &memdesc->gpuaddr) != 0) {
        EGLSUB_LOG_AS("CreateImage", eglsub::LOG_ERROR, "fail gsl_memory_map.");
        memdesc->gpuaddr = 0;
        return EGL_BAD_PARAMETER;
    }
    return EGL_SUCCESS;
}

EGLBoolean Refuse(EglSubDriver* driver, EGLint error) {
    eglsub::SetError(driver, error);
    EGLSUB_TRACE_AS("CreateImage", "Return %s", BoolToStr(EGL_FALSE));
    return EGL_FALSE;
}

}  // namespace

EGLBoolean CreateImage(EglSubDriver* driver, uintptr_t /*ignored*/, EGLenum target, ANativeWindowBuffer* buffer,
                       uintptr_t /*ignored2*/, NativeImage** imageOut) {
    eglsub::SetError(driver, EGL_SUCCESS);
    EGLSUB_TRACE("Enter target: %d, buffer: %p", static_cast<int>(target), static_cast<void*>(buffer));
    if (!ValidImageTarget(driver, target)) {
        eglsub::SetError(driver, EGL_BAD_ALLOC);
        EGLSUB_LOG(eglsub::LOG_ERROR, "Unknown target parameter.");
        return EGL_FALSE;
    }
    if (imageOut == nullptr) {
        eglsub::SetError(driver, EGL_BAD_ALLOC);
        EGLSUB_LOG(eglsub::LOG_ERROR, "Invalid image return parameter.");
        return EGL_FALSE;
    }
    if (IsTraceEnabled()) EGLSUB_LOG(eglsub::LOG_INFO, "Android Image");
    if (!ValidNativeBuffer(buffer) || buffer->handle == nullptr) {
        EGLSUB_LOG(eglsub::LOG_ERROR, "Invalid Native Buffer or handle");
        return Refuse(driver, EGL_BAD_PARAMETER);
    }
    const eglsub::ImageGroup group = eglsub::GroupOf(buffer->format);
    if (group == eglsub::ImageGroup::Refused) {
        eglsub::SetError(driver, EGL_BAD_PARAMETER);
        if (buffer->format != hal::PIXEL_FORMAT_YCbCr_422_SP)
            EGLSUB_LOG(eglsub::LOG_ERROR, "Unsupported buffer format: %d.", buffer->format);
        return EGL_FALSE;
    }
    // The description is the producer's: what the image will read, or have
    // the GPU read, must lie inside the buffer before anything is mapped.
    if (!eglsub::BufferFits("CreateImage", eglsub::LOG_ERROR, buffer, eglsub::ImageLayoutBytes))
        return Refuse(driver, EGL_BAD_PARAMETER);

    auto record = eglsub::MakeScoped(static_cast<NativeImage*>(os_calloc(1, sizeof(NativeImage))), FreeImageRecord);
    if (!record) {
        eglsub::SetError(driver, EGL_BAD_ALLOC);
        EGLSUB_LOG(eglsub::LOG_ERROR, "Failed to allocate native image.");
        return EGL_FALSE;
    }
    NativeImage* image = record.get();
    image->magic = ANDROID_IMAGE_MAGICID;
    image->target = EGL_NATIVE_BUFFER_ANDROID;
    image->buffer = buffer;
    image->ownsMapping = 0;

    auto memdesc = eglsub::MakeScoped(static_cast<GslMemDesc*>(os_malloc(sizeof(GslMemDesc))), os_free);
    if (!memdesc) {
        eglsub::SetError(driver, EGL_BAD_ALLOC);
        EGLSUB_LOG(eglsub::LOG_ERROR, "Failed to allocate image memdesc.");
        return EGL_FALSE;
    }
    os_memset(memdesc.get(), 0, sizeof(GslMemDesc));

    GrallocBufferHandle* handle = buffer->handle;
    const EGLint made =
        group == eglsub::ImageGroup::Copied ? MakeCpuMapping(image, handle) : MakeGpuMapping(memdesc.get(), handle);
    if (made != EGL_SUCCESS) return Refuse(driver, made);

    buffer->common.incRef(&buffer->common);
    // The image owns its descriptor from here on; the host owns the image.
    image->memdesc = memdesc.release();
    *imageOut = record.release();
    EGLSUB_TRACE("Return %s", BoolToStr(EGL_TRUE));
    return EGL_TRUE;
}

EGLBoolean DestroyImage(EglSubDriver* driver, NativeImage* image) {
    eglsub::SetError(driver, EGL_SUCCESS);
    EGLSUB_TRACE("image: %p", static_cast<void*>(image));
    if (image == nullptr) return EGL_FALSE;
    if (!ValidImage(image)) {
        EGLSUB_TRACE("Invalid native image: %p", static_cast<void*>(image));
        return EGL_FALSE;
    }

    // Read locks first: the buffer must not stay locked by an image that is gone.
    while (image->lockCount > 0) {
        if (UnlockImage(driver, image) != EGL_TRUE) {
            EGLSUB_LOG(eglsub::LOG_ERROR, "Failed to release EGL image lock");
            break;
        }
    }

    ANativeWindowBuffer* buffer = image->buffer;
    GrallocBufferHandle* handle = buffer->handle;
    GslMemDesc* memdesc = image->memdesc;
    if (eglsub::GroupOf(buffer->format) == eglsub::ImageGroup::Copied) {
        if (handle->base != nullptr && image->ownsMapping == 1) {
            if (munmap(handle->base, handle->size) == 0)
                handle->base = nullptr;
            else
                EGLSUB_LOG(eglsub::LOG_ERROR, "Could not munmap %s", std::strerror(errno));
        }
        if (memdesc->gpuaddr != 0) gsl_memory_free_pure(memdesc);
    } else if (memdesc->gpuaddr != 0) {
        static_cast<void>(gsl_memory_unmap_addr_pure(memdesc->gpuaddr));
        memdesc->gpuaddr = 0;
    }
    buffer->common.decRef(&buffer->common);

    os_free(memdesc);
    eglsub::FreePlaneDescriptors(image);
    FreeImageRecord(image);
    EGLSUB_TRACE("Return: ");
    return EGL_TRUE;
}
