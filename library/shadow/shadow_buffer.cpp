// Shadow buffers: an RGBA picture in its own ashmem region, mapped for the
// CPU and the GPU, with a gralloc handle that describes the memory.
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/scoped.h"
#include "platform/ashmem.h"
#include "platform/gralloc.h"
#include "platform/gsl.h"
#include "platform/hal.h"
#include "services/logging.h"
#include "shadow/shadow_copy.h"
#include "shadow/shadow_window.h"

namespace {

// Used both as the region's protection limit and for the mapping, so the two cannot disagree.
constexpr int kRegionProt = PROT_READ | PROT_WRITE;
// Present and locked from the start: the CPU conversion reads every frame.
constexpr int kRegionMapFlags = MAP_SHARED | MAP_LOCKED | MAP_POPULATE;
// Holds the 18-character prefix "blt-shadow-buffer-", up to 11 characters of a signed 32-bit id
// and the terminator: 30 bytes at most.
constexpr size_t kRegionNameSize = 40;
// 0 is a descriptor like any other.
constexpr int kNoDescriptor = -1;

// A result of 0 marks an unsupported format, which ShadowBufferCreate refuses before computing any
// size. A format added here must also be added to IsShadowFormat, or no window will be made for
// it.
int32_t BytesPerPixel(int32_t format) {
    switch (format) {
        case hal::PIXEL_FORMAT_RGBA_8888:
        case hal::PIXEL_FORMAT_RGBX_8888: return 4;
        case hal::PIXEL_FORMAT_RGB_565: return 2;
        default: return 0;
    }
}

// Rows and the picture are padded to 32 pixels for copybit.
int64_t AlignTo32(int32_t extent) { return (int64_t{extent} + 31) & ~int64_t{31}; }

// Sizes whose bytes do not fit the record's 32-bit words cannot be made.
bool FitsInt32(int64_t value) { return value <= INT32_MAX; }

}  // namespace

extern "C" {

// Works in stages: check the arguments, fill the record, create and map the region, have gralloc
// wrap it in a handle, then map it for the GPU. Until the end the record, the descriptor and the
// CPU mapping each sit in a scoped owner, which gives them back on an early return. The GPU
// mapping comes last, so no later failure has to undo it.
ShadowBuffer* ShadowBufferCreate(ShadowWindow* window, int32_t id, int32_t format, int32_t width, int32_t height) {
    EGLSUB_TRACE("(shadow_window: %p, id: %d, format: %d, width: %d, height: %d)", static_cast<void*>(window), id,
                 format, width, height);
    if (window == nullptr) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "Invalid param window: %p.", static_cast<void*>(window));
        return nullptr;
    }
    if (width <= 0 || height <= 0) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "Invalid param width: %d; height: %d", width, height);
        return nullptr;
    }
    const int32_t bytesPerPixel = BytesPerPixel(format);
    if (bytesPerPixel == 0) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "Invalid param format: %d", format);
        return nullptr;
    }
    // For example, 100x50 in RGBA gives rows of 128 pixels, a stride of 4 * 128 = 512 bytes, 64
    // padded rows and 512 * 64 = 32768 bytes. In RGB 565 the stride would be 256 and the size
    // 16384.
    const int64_t stride = bytesPerPixel * AlignTo32(width);
    const int64_t alignedHeight = AlignTo32(height);
    if (!FitsInt32(stride * alignedHeight)) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "Invalid param width: %d; height: %d", width, height);
        return nullptr;
    }
    // Zeroed memory leaves handle, hostptr and gpuaddr empty until the steps below fill them.
    auto record = eglsub::MakeScoped(static_cast<ShadowBuffer*>(os_calloc(1, sizeof(ShadowBuffer))), os_free);
    if (!record) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "failed to allocate shadow buffer");
        return nullptr;
    }
    ShadowBuffer* buffer = record.get();

    buffer->in_use = 0;
    buffer->id = id;
    buffer->window = window;
    buffer->format = format;
    buffer->width = width;
    buffer->height = height;
    buffer->stride = static_cast<int32_t>(stride);
    buffer->bytes_per_pixel = bytesPerPixel;
    buffer->size = static_cast<int32_t>(stride * alignedHeight);
    buffer->copy = ShadowBufferCopy;
    EGLSUB_TRACE("Allocate: w: %d, h:%d, s:%d, hs:%d size: %d", buffer->width, buffer->height, buffer->stride,
                 static_cast<int32_t>(alignedHeight), buffer->size);
    const size_t size = static_cast<size_t>(buffer->size);

    char name[kRegionNameSize];
    os_snprintf(name, sizeof name, "blt-shadow-buffer-%d", id);
    const int fd = ashmem_create_region(name, size);
    if (fd < 0) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "couldn't create ashmem (%s)", strerror(errno));
        return nullptr;
    }
    auto region = eglsub::MakeScoped(fd, kNoDescriptor, close);
    // An ashmem region's protection mask limits later mappings, so it is set before mmap asks for
    // the same access.
    if (ashmem_set_prot_region(fd, kRegionProt) < 0) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "ashmem_set_prot_region(fd=%d, prot=%x) failed (%s)", fd, kRegionProt,
                   strerror(errno));
        return nullptr;
    }
    // Declared after the region, so an early return unmaps the memory before it closes the
    // descriptor. The lambda captures the size because munmap needs the length too, and MAP_FAILED
    // is the empty value because mmap does not report failure with null.
    auto mapping = eglsub::MakeScoped(mmap(nullptr, size, kRegionProt, kRegionMapFlags, fd, 0), MAP_FAILED,
                                      [size](void* address) { munmap(address, size); });
    if (!mapping) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "alloc mmap(fd=%d, size=%d, prot=%x) failed (%s)", fd, buffer->size,
                   kRegionProt, strerror(errno));
        return nullptr;
    }
    if (ioctl(fd, cache_request::ASHMEM_CACHE_INV_RANGE, 0) != 0) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "ASHMEM_CACHE_INV_RANGE failed fd = %d", fd);
        return nullptr;
    }
    buffer->hostptr = mapping.get();

    const hw_module_t* module = nullptr;
    const int loaded = hw_get_module("gralloc", &module);
    if (loaded != 0 || module == nullptr) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "gralloc module is NULL: %d", loaded);
        return nullptr;
    }
    const auto* gralloc = reinterpret_cast<const GrallocModule*>(module);
    // Only the stored handle tells whether the wrap worked.
    gralloc->perform(gralloc, GRALLOC_PERFORM_WRAP_MEMORY, fd, buffer->size, 0, buffer->hostptr, width, height, format,
                     &buffer->handle, static_cast<int>(hal::GRALLOC_USAGE_WRAPPED_MEMORY));
    GrallocBufferHandle* handle = buffer->handle;
    if (handle == nullptr) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "new_buffer->handle is null \n");
        return nullptr;
    }
    // Ashmem-backed, so the cache operations use the ashmem requests.
    handle->flags = (handle->flags & ~static_cast<uint32_t>(GRALLOC_FLAG_ION)) | GRALLOC_FLAG_ASHMEM;
    // ShadowBufferFree passes this size to munmap, so it must stay the length that was mapped
    // above.
    handle->size = static_cast<uint32_t>(buffer->size);
    handle->offset = 0;
    handle->gpuaddr = 0;
    if (gsl_memory_map_fd_pure(fd, buffer->hostptr, handle->size, 0, GSL_MEMORY_KIND_ASHMEM, &handle->gpuaddr) != 0) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "fail gsl_memory_map.");
        return nullptr;
    }
    // ShadowBufferFree removes the GPU mapping by this copy, not by the handle's field.
    buffer->gpuaddr = handle->gpuaddr;
    // The record owns the region and its mapping now, through its handle;
    // ShadowBufferFree gives them back.
    handle->fd = region.release();
    handle->base = mapping.release();

    EGLSUB_TRACE(
        "<Success shadow_buffer: %p>\t id :%d\n\t in_use: %d\n\t window: %p\n\t format: %d\n\t width: %d\n\t "
        "height: %d\n\t stride: %d\n\t size: %d\n\t hostptr :%p\n\t gpuaddr :%d\n",
        static_cast<void*>(buffer), buffer->id, buffer->in_use, static_cast<void*>(buffer->window), buffer->format,
        buffer->width, buffer->height, buffer->stride, buffer->size, buffer->hostptr,
        static_cast<int>(buffer->gpuaddr));
    return record.release();
}

// Undoes ShadowBufferCreate in reverse: GPU mapping, CPU mapping, descriptor, record. It takes no
// lock and looks neither at in_use nor at the window's slots, so the caller must first make sure
// that nobody uses the buffer and that no slot can hand it out any more.
void ShadowBufferFree(ShadowBuffer* buffer) {
    EGLSUB_TRACE("(shadow_buffer: %p)", static_cast<void*>(buffer));
    if (buffer == nullptr) return;
    if (buffer->gpuaddr != 0) gsl_memory_unmap_addr_pure(buffer->gpuaddr);
    buffer->gpuaddr = 0;
    GrallocBufferHandle* handle = buffer->handle;
    // The handle itself belongs to gralloc, which offers no release for it.
    if (handle != nullptr && handle->base != nullptr) {
        munmap(handle->base, handle->size);
        if (handle->fd != kNoDescriptor) close(handle->fd);
        // The handle outlives the record, so it must not keep an address and a descriptor that are
        // no longer valid.
        handle->base = nullptr;
        handle->fd = kNoDescriptor;
    }
    os_free(buffer);
}

}  // extern "C"
