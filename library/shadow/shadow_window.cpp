// Shadow windows: a fixed set of slots, each holding the RGBA buffer made for
// one buffer id, handed out to the renderer and given back after conversion.
#include "shadow/shadow_window.h"

#include "core/scoped.h"
#include "platform/hal.h"
#include "services/copybit_device.h"
#include "services/logging.h"
#include "services/os_mutex_lock.h"
#include "services/video_range.h"

namespace {

constexpr int32_t kMinCapacity = 1;
constexpr int32_t kMaxCapacity = 4;
// GPUs above this id have a copybit that converts shadow frames.
constexpr int32_t kLastGpuWithoutCopybitConvert = 203;

// Must accept no format for which BytesPerPixel returns 0; otherwise a window would be made whose
// dequeues all fail in ShadowBufferCreate.
bool IsShadowFormat(int32_t format) {
    return format == hal::PIXEL_FORMAT_RGBA_8888 || format == hal::PIXEL_FORMAT_RGBX_8888 ||
           format == hal::PIXEL_FORMAT_RGB_565;
}

}  // namespace

extern "C" {

// Makes only the window itself; a slot stays null until a dequeue of its id creates the buffer.
// The record, the slot array and the mutex sit in scoped owners until all three exist, so a
// failure part way frees what came before.
ShadowWindow* ShadowWindowCreate(int32_t capacity, int32_t format) {
    EGLSUB_TRACE("(capacity: %d, format: %d)", capacity, format);
    if (capacity < kMinCapacity || capacity > kMaxCapacity) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "Invalid param capacity: %d", capacity);
        return nullptr;
    }
    if (!IsShadowFormat(format)) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "Invalid param buffer_format: %d", format);
        return nullptr;
    }
    auto record = eglsub::MakeScoped(static_cast<ShadowWindow*>(os_calloc(1, sizeof(ShadowWindow))), os_free);
    if (!record) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "failed to allocate shadow window");
        return nullptr;
    }
    ShadowWindow* window = record.get();
    window->format = format;
    window->capacity = capacity;
    // A failed query gives 0, which is not above kLastGpuWithoutCopybitConvert, so such a window
    // opens no device and converts on the CPU.
    window->gpu_id = GetGPUID();
    // Sampled once: a later change of the property affects only windows made after it.
    window->videoRange = eglsub::VideoRangeRecordingRequested() ? 1 : 0;
    window->dequeue_buffer = ShadowWindowDequeueBuffer;
    window->queue_buffer = ShadowWindowQueueBuffer;
    window->destroy = ShadowWindowDestroy;

    auto slots = eglsub::MakeScoped(
        static_cast<ShadowBuffer**>(os_calloc(static_cast<size_t>(capacity), sizeof(ShadowBuffer*))), os_free);
    if (!slots) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "failed to allocate array for shadow buffers");
        return nullptr;
    }
    auto lock = eglsub::MakeScoped(os_mutex_create("EGLSubDriver ShadowBuffer Mutex"), os_mutex_free);
    if (!lock) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "failed to create ShadowBuffer Mutex");
        return nullptr;
    }

    // Ownership moves to the window only here, after the last step that can return null; from now
    // on ShadowWindowDestroy frees these.
    window->shadow_buffers = slots.release();
    window->os_lock = lock.release();
    // Without a device the window still works; its frames convert on the CPU.
    if (window->gpu_id > kLastGpuWithoutCopybitConvert)
        window->copybit_device = eglsub::OpenCopybit("ShadowWindowCreate", eglsub::LOG_WARNING);

    EGLSUB_TRACE("<Success shadow_window: %p>\t format :%d\n\t capacity: %d\n\t shadow_buffers: %p\n\t os_lock: %p",
                 static_cast<void*>(window), window->format, window->capacity,
                 static_cast<void*>(window->shadow_buffers), window->os_lock);
    return record.release();
}

// Frees buffers even while in_use is set, so frames waiting for conversion must be finished first.
// The buffers go before the array that lists them, and the record goes last because the other
// steps read it.
void ShadowWindowDestroy(ShadowWindow* window) {
    EGLSUB_TRACE("(window: %p)", static_cast<void*>(window));
    if (window == nullptr) return;
    // No lock: the caller guarantees no other thread uses the window now.
    if (window->shadow_buffers != nullptr) {
        for (int32_t slot = 0; slot < window->capacity; ++slot) {
            if (window->shadow_buffers[slot] != nullptr) ShadowBufferFree(window->shadow_buffers[slot]);
            window->shadow_buffers[slot] = nullptr;
        }
        os_free(window->shadow_buffers);
        window->shadow_buffers = nullptr;
    }
    if (window->os_lock != nullptr) os_mutex_free(window->os_lock);
    window->os_lock = nullptr;
    eglsub::CloseCopybit(window->copybit_device);
    window->copybit_device = nullptr;
    os_free(window);
}

// The slot's state decides: an empty slot gets a new buffer, one of the same size is handed out
// again, an idle one of another size is replaced, and a busy one of another size makes the call
// fail. For example, if slot 0 holds an idle 640x480 buffer and 1280x720 is asked for, the old
// buffer is taken out and freed and a new one entered; had it been in use, the slot would stay as
// it is and the result would be 0.
int32_t ShadowWindowDequeueBuffer(ShadowWindow* window, int32_t bufferId, int32_t width, int32_t height,
                                  ShadowBuffer** buffer) {
    EGLSUB_TRACE("(window: %p, buffer_id : %d  width %d height %d)", static_cast<void*>(window), bufferId, width,
                 height);
    if (window == nullptr) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "Invalid param window: %p", static_cast<void*>(window));
        return 0;
    }
    if (bufferId < 0 || bufferId >= window->capacity) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "Invalid param buffer_id: %d", bufferId);
        return 0;
    }
    if (width <= 0 || height <= 0) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "Invalid param width: %d; height: %d.", width, height);
        return 0;
    }
    if (buffer == nullptr) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "Invalid param shadow buffer: %p", static_cast<void*>(buffer));
        return 0;
    }

    // The locked block only decides; freeing, logging and creating come after it, so
    // ShadowWindowQueueBuffer does not wait for mapping work.
    ShadowBuffer* result = nullptr;
    ShadowBuffer* stale = nullptr;
    bool wasInUse = false;
    bool busyWithOtherSize = false;
    {
        eglsub::OsMutexLock lock(window->os_lock);
        ShadowBuffer*& slot = window->shadow_buffers[bufferId];
        if (slot != nullptr) {
            wasInUse = slot->in_use != 0;
            if (slot->width == width && slot->height == height) {
                slot->in_use = 1;
                result = slot;
            } else if (wasInUse) {
                // A queued frame may still convert from it: it must neither
                // be freed nor handed out for a size it does not have.
                busyWithOtherSize = true;
            } else {
                stale = slot;
                slot = nullptr;
            }
        }
    }
    // The slot no longer points to this buffer, so no other dequeue can reach it. It is null when
    // nothing was replaced.
    ShadowBufferFree(stale);
    if (wasInUse) EGLSUB_LOG(eglsub::LOG_WARNING, "shadow buffer already in use.");

    if (result == nullptr && !busyWithOtherSize) {
        result = ShadowBufferCreate(window, bufferId, window->format, width, height);
        if (result != nullptr) {
            result->in_use = 1;  // before any other thread can see it in the slot
            eglsub::OsMutexLock lock(window->os_lock);
            window->shadow_buffers[bufferId] = result;
        }
    }
    *buffer = result;
    // Null either because creation failed or because the slot is busy with another size.
    if (result == nullptr) {
        EGLSUB_LOG(eglsub::LOG_WARNING, "<failed to deque a buffer>");
        return 0;
    }
    return 1;
}

// Once in_use is 0, a dequeue for another size may free the buffer, so the caller must not touch
// it after this call. The lock pairs with the one under which ShadowWindowDequeueBuffer reads
// in_use.
void ShadowWindowQueueBuffer(ShadowWindow* window, ShadowBuffer* buffer) {
    EGLSUB_TRACE("(window: %p, buffer: %p)", static_cast<void*>(window), static_cast<void*>(buffer));
    eglsub::OsMutexLock lock(window->os_lock);
    buffer->in_use = 0;
}

}  // extern "C"
