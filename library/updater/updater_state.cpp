// The updater state's lifetime, its one-entry post queue and the list of
// buffers the renderer holds.
#include "updater/updater_state.h"

#include <cstdlib>
#include <cstring>

#include "core/mutex.h"
#include "core/scoped.h"
#include "platform/genlock.h"
#include "platform/gralloc.h"
#include "platform/gsl.h"
#include "services/copybit_device.h"
#include "services/logging.h"
#include "services/preserve_mode.h"
#include "updater/frame_release.h"

namespace {

ActiveBufferNode* FindNodeLocked(UpdaterSurfaceState* state, const ANativeWindowBuffer* buffer)
    EGLSUB_REQUIRES(state->mutex) {
    for (ActiveBufferNode* node = state->activeBuffers; node != nullptr; node = node->next)
        if (node->buffer == buffer) return node;
    return nullptr;
}

void FreeNodesLocked(UpdaterSurfaceState* state) EGLSUB_REQUIRES(state->mutex) {
    ActiveBufferNode* node = state->activeBuffers;
    while (node != nullptr) {
        ActiveBufferNode* next = node->next;
        std::free(node);
        node = next;
    }
    state->activeBuffers = nullptr;
}

// A state whose thread never started: what it holds is given back in the
// reverse order of its making.
void FreeUnstartedState(UpdaterSurfaceState* state) {
    state->cond.Destroy();
    state->mutex.Destroy();
    eglsub::CloseCopybit(state->copybitDevice);
    os_free(state);
}

}  // namespace

extern "C" {

UpdaterSurfaceState* updater_create_surface_state(ANativeWindow* window) {
    if (window == nullptr) {
        EGLSUB_LOG(eglsub::LOG_ERROR, "invalid window");
        return nullptr;
    }
    auto* state = static_cast<UpdaterSurfaceState*>(os_malloc(sizeof(UpdaterSurfaceState)));
    if (state == nullptr) {
        EGLSUB_LOG(eglsub::LOG_ERROR, "malloc failed");
        return nullptr;
    }
    std::memset(state, 0, sizeof *state);
    state->window = window;
    state->damageLimited = eglsub::DamageLimitedPreserveRequested() ? 1 : 0;
    // Without a device frames are posted without their preserved region.
    state->copybitDevice = eglsub::OpenCopybit("updater_create_surface_state", eglsub::LOG_ERROR);
    state->mutex.Init();
    state->cond.Init();
    // The state holds its device, mutex and condition variable from here on;
    // until its thread runs, FreeUnstartedState gives them back.
    auto record = eglsub::MakeScoped(state, FreeUnstartedState);
    if (pthread_create(&state->thread, nullptr, updater_thread, state) != 0) {
        EGLSUB_LOG(eglsub::LOG_ERROR, "pthread create failed");
        return nullptr;
    }
    // The thread runs on the state now; updater_destroy_surface_state ends it
    // and gives back the rest.
    return record.release();
}

void updater_destroy_surface_state(UpdaterSurfaceState* state) {
    if (state == nullptr) return;
    {
        eglsub::MutexLock lock(state->mutex);
        state->stopRequested = 1;
        state->cond.Signal();
    }
    pthread_join(state->thread, nullptr);
    eglsub::CloseCopybit(state->copybitDevice);
    state->copybitDevice = nullptr;
    // Buffers marked after a thread that ended early are ours to release.
    eglsub::ReleaseActiveMappings(state);
    state->cond.Destroy();
    state->mutex.Destroy();
    os_free(state);
}

void updater_queue_buffer(UpdaterSurfaceState* state, ShadowBuffer* shadowBuffer, ANativeWindowBuffer* buffer,
                          EglWaitFunc waitFunc, void* waitState, uint32_t waitId, uint32_t waitTs, int32_t transform,
                          int32_t left, int32_t top, int32_t width, int32_t height) {
    UpdaterQueueEntry entry{buffer, shadowBuffer, waitFunc, waitState, waitId, waitTs, transform};
    {
        eglsub::MutexLock lock(state->mutex);
        while (state->count == 1 && !state->threadEnded) state->cond.Wait(state->mutex);
        if (!state->threadEnded) {
            state->swapRectLeft = left;
            state->swapRectTop = top;
            state->swapRectWidth = width;
            state->swapRectHeight = height;
            state->queue = entry;
            state->writeIndex = eglsub::AdvanceIndex(state->writeIndex);
            ++state->count;
            state->cond.Signal();
            return;
        }
    }
    // Nobody will post this frame any more: give back what it holds, once the
    // GPU is done with it.
    EGLSUB_LOG(eglsub::LOG_ERROR, "updater thread has ended; frame dropped");
    if (waitFunc != nullptr) waitFunc(waitState, waitId, waitTs);
    eglsub::ReleaseUnpostedFrame(state, entry, "updater_queue_buffer");
}

void updater_flush(UpdaterSurfaceState* state) {
    eglsub::MutexLock lock(state->mutex);
    while (state->count > 0 && !state->threadEnded) state->cond.Wait(state->mutex);
}

int32_t updater_add_active_buffer(UpdaterSurfaceState* state, ANativeWindowBuffer* buffer) {
    eglsub::MutexLock lock(state->mutex);
    if (ActiveBufferNode* node = FindNodeLocked(state, buffer)) {
        node->active = 1;
        return 0;
    }
    auto* node = static_cast<ActiveBufferNode*>(std::malloc(sizeof(ActiveBufferNode)));
    if (node == nullptr) return -1;
    node->buffer = buffer;
    node->active = 1;
    node->next = state->activeBuffers;
    state->activeBuffers = node;
    return 0;
}

}  // extern "C"

void updater_unmap_buffer(UpdaterSurfaceState* state, ANativeWindowBuffer* buffer, uint32_t* savedGpuAddr) {
    eglsub::MutexLock lock(state->mutex);
    if (savedGpuAddr != nullptr) {
        if (*savedGpuAddr != 0) gsl_memory_unmap_addr_pure(*savedGpuAddr);
        *savedGpuAddr = 0;
        return;
    }
    ActiveBufferNode* node = FindNodeLocked(state, buffer);
    if (node != nullptr && node->active != 0) return;  // the renderer uses its mapping
    eglsub::UnmapHandleAddress(buffer);
}

namespace eglsub {

bool ReleasePostedLock(UpdaterSurfaceState* state, ANativeWindowBuffer* buffer) {
    {
        MutexLock lock(state->mutex);
        // A frame with a buffer still queued is the one whose lock the thread
        // keeps: its post gives back that of the buffer before. A frame
        // without one changes nothing.
        const bool frameQueued = state->count > 0 && state->queue.buffer != nullptr;
        const bool keptOnceDrained =
            frameQueued ? state->queue.buffer == buffer : state->postedLockHeld != 0 && state->postedBuffer == buffer;
        if (!keptOnceDrained) return true;
    }
    // Its post may still be under way: let the thread finish before the lock
    // changes hands.
    updater_flush(state);
    {
        MutexLock lock(state->mutex);
        if (state->threadEnded != 0 || state->postedLockHeld == 0 || state->postedBuffer != buffer) return true;
        state->postedLockHeld = 0;
    }
    return genlock_unlock_buffer(buffer->handle) == 0;
}

void ForgetPreservedDamage(UpdaterSurfaceState* state) {
    if (state == nullptr) return;
    MutexLock lock(state->mutex);
    state->damageForgotten = 1;
}

bool HoldsPostedLock(UpdaterSurfaceState* state) {
    MutexLock lock(state->mutex);
    return state->postedLockHeld != 0;
}

bool TakePostedLock(UpdaterSurfaceState* state, ANativeWindowBuffer* posted, bool heldNow) {
    MutexLock lock(state->mutex);
    const bool held = state->postedLockHeld != 0;
    state->postedBuffer = posted;
    state->postedLockHeld = heldNow ? 1 : 0;
    return held;
}

void MarkInactive(UpdaterSurfaceState* state, ANativeWindowBuffer* buffer) {
    MutexLock lock(state->mutex);
    if (ActiveBufferNode* node = FindNodeLocked(state, buffer)) node->active = 0;
}

void ReleaseActiveMappings(UpdaterSurfaceState* state) {
    MutexLock lock(state->mutex);
    state->threadEnded = 1;
    // A thread that ends before its stop was asked for leaves the buffers the
    // renderer still draws into alone; the destroy releases them.
    if (state->stopRequested == 0) {
        state->cond.Broadcast();
        return;
    }
    for (ActiveBufferNode* node = state->activeBuffers; node != nullptr; node = node->next)
        if (node->active != 0) UnmapHandleAddress(node->buffer);
    FreeNodesLocked(state);
    // Whoever waits for the queue to drain must learn that it never will.
    state->cond.Broadcast();
}

}  // namespace eglsub
