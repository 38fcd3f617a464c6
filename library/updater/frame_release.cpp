#include "updater/frame_release.h"

#include "platform/genlock.h"
#include "platform/gsl.h"
#include "services/logging.h"
#include "shadow/shadow_window.h"

namespace eglsub {

bool UnlockBuffer(ANativeWindowBuffer* buffer, const char* caller) {
    if (genlock_unlock_buffer(buffer->handle) == 0) return true;
    EGLSUB_LOG_AS(caller, LOG_WARNING, "genlock_unlock_buffer already unlocked");
    return false;
}

void GiveBackUnposted(ANativeWindow* window, ANativeWindowBuffer* buffer) {
    if (window->cancelBuffer != nullptr)
        window->cancelBuffer(window, buffer);
    else
        window->queueBuffer(window, buffer);
}

void UnmapHandleAddress(ANativeWindowBuffer* buffer) {
    GrallocBufferHandle* handle = buffer->handle;
    if (handle == nullptr || handle->gpuaddr == 0) return;
    gsl_memory_unmap_addr_pure(handle->gpuaddr);
    handle->gpuaddr = 0;
}

void ReleaseUnpostedFrame(UpdaterSurfaceState* state, const UpdaterQueueEntry& entry, const char* caller) {
    if (ANativeWindowBuffer* buffer = entry.buffer) {
        static_cast<void>(UnlockBuffer(buffer, caller));
        // The renderer no longer holds it, so its mapping goes too.
        MarkInactive(state, buffer);
        updater_unmap_buffer(state, buffer, nullptr);
        // The window still counts the buffer as dequeued; give it back so
        // that it can circulate again.
        GiveBackUnposted(state->window, buffer);
        buffer->common.decRef(&buffer->common);
    }
    if (ShadowBuffer* shadow = entry.shadowBuffer; shadow != nullptr && shadow->window != nullptr)
        shadow->window->queue_buffer(shadow->window, shadow);
}

}  // namespace eglsub
