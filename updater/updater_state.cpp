// The updater state's lifetime, its one-entry post queue and the list of
// buffers the renderer holds.
#include "updater/updater_state.h"

#include <cstdlib>
#include <cstring>

#include "driver/logging.h"
#include "platform/genlock.h"
#include "platform/gralloc.h"
#include "platform/gsl.h"
#include "updater/frame_release.h"
#include "updater/posix_lock.h"

namespace {

// Compares pointers only, and the caller must already hold the mutex. Inactive nodes are returned
// too, so a caller that cares must test active itself.
ActiveBufferNode* FindNodeLocked(UpdaterSurfaceState* state, const ANativeWindowBuffer* buffer) {
    for (ActiveBufferNode* node = state->activeBuffers; node != nullptr; node = node->next)
        if (node->buffer == buffer) return node;
    return nullptr;
}

// Either failure leaves copybitDevice null and is only logged, so surface creation carries on
// without the device.
void OpenCopybit(UpdaterSurfaceState* state) {
    const hw_module_t* module = nullptr;
    int result = hw_get_module("copybit", &module);
    if (result != 0 || module == nullptr) {
        EGLSUB_LOG_AS("updater_create_surface_state", eglsub::LOG_ERROR,
                      "%s failed to get module copybit, error: %d.", "updater_create_surface_state", result);
        return;
    }
    hw_device_t* device = nullptr;
    result = module->methods->open(module, "copybit0", &device);
    if (result < 0 || device == nullptr) {
        EGLSUB_LOG_AS("updater_create_surface_state", eglsub::LOG_ERROR, "%s failed to open copybit, error: %d",
                      "updater_create_surface_state", result);
        return;
    }
    state->copybitDevice = reinterpret_cast<CopybitDevice*>(device);
}

void CloseCopybit(UpdaterSurfaceState* state) {
    if (state->copybitDevice == nullptr) return;
    state->copybitDevice->common.close(&state->copybitDevice->common);
    state->copybitDevice = nullptr;
}

// Frees the nodes but never touches the buffers they point to; next is read first because the node
// is gone after the free.
void FreeNodesLocked(UpdaterSurfaceState* state) {
    ActiveBufferNode* node = state->activeBuffers;
    while (node != nullptr) {
        ActiveBufferNode* next = node->next;
        std::free(node);
        node = next;
    }
    state->activeBuffers = nullptr;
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
    // Zeroing supplies the starting state: empty queue, slot 0 for both indexes, no stop
    // requested, thread not ended, no active buffers and no copybit device.
    std::memset(state, 0, sizeof *state);
    state->window = window;
    OpenCopybit(state);
    pthread_mutex_init(&state->mutex, nullptr);
    pthread_cond_init(&state->cond, nullptr);
    // The new thread may use the state at once, so the device, mutex and condition must be set up
    // before this call. On failure they are undone here, since no thread exists to join.
    if (pthread_create(&state->thread, nullptr, updater_thread, state) != 0) {
        EGLSUB_LOG(eglsub::LOG_ERROR, "pthread create failed");
        CloseCopybit(state);
        pthread_cond_destroy(&state->cond);
        pthread_mutex_destroy(&state->mutex);
        os_free(state);
        return nullptr;
    }
    return state;
}

void updater_destroy_surface_state(UpdaterSurfaceState* state) {
    if (state == nullptr) return;
    {
        // The inner scope drops the mutex before the join; holding it would deadlock with a thread
        // that needs it to see the stop request.
        eglsub::MutexLock lock(state->mutex);
        state->stopRequested = 1;
        pthread_cond_signal(&state->cond);
    }
    pthread_join(state->thread, nullptr);
    // Closed only after the join, when the updater thread can no longer be using the device.
    CloseCopybit(state);
    // Buffers marked after a thread that ended early are ours to release.
    updater_release_active_mappings(state);
    // Destroyed after the mappings are released, because that step still locks the mutex and
    // broadcasts on the condition.
    pthread_cond_destroy(&state->cond);
    pthread_mutex_destroy(&state->mutex);
    os_free(state);
}

void updater_queue_buffer(UpdaterSurfaceState* state, ShadowBuffer* shadowBuffer, ANativeWindowBuffer* buffer,
                          EglWaitFunc waitFunc, void* waitState, uint32_t waitId, uint32_t waitTs,
                          int32_t transform, int32_t left, int32_t top, int32_t width, int32_t height) {
    UpdaterQueueEntry entry{buffer, shadowBuffer, waitFunc, waitState, waitId, waitTs, transform};
    {
        eglsub::MutexLock lock(state->mutex);
        while (state->count == 1 && !state->threadEnded) lock.wait(state->cond);
        if (!state->threadEnded) {
            // The rectangle lives in the state rather than in the entry, so it may be overwritten
            // only here, where count is 0 and no earlier frame still needs it.
            state->swapRectLeft = left;
            state->swapRectTop = top;
            state->swapRectWidth = width;
            state->swapRectHeight = height;
            state->queue = entry;
            // With one slot the index stays put: from 0 the next value is 1, which wraps back to
            // 0. Occupancy is therefore told by count, not by comparing indexes.
            state->writeIndex = updater_advance_index(state->writeIndex);
            ++state->count;
            pthread_cond_signal(&state->cond);
            return;
        }
    }
    // Nobody will post this frame any more: give back what it holds, once the
    // GPU is done with it.
    EGLSUB_LOG(eglsub::LOG_ERROR, "updater thread has ended; frame dropped");
    // Runs after the lock's scope has closed, so a long GPU wait does not block other users of the
    // mutex.
    if (waitFunc != nullptr) waitFunc(waitState, waitId, waitTs);
    eglsub::ReleaseUnpostedFrame(state, entry, "updater_queue_buffer");
}

// Returns at once when count is 0, and also when the thread has ended, in which case a queued
// frame may remain unprocessed.
void updater_flush(UpdaterSurfaceState* state) {
    eglsub::MutexLock lock(state->mutex);
    while (state->count > 0 && !state->threadEnded) lock.wait(state->cond);
}

int32_t updater_add_active_buffer(UpdaterSurfaceState* state, ANativeWindowBuffer* buffer) {
    eglsub::MutexLock lock(state->mutex);
    // A buffer added before gets its existing node reactivated, which keeps the list at one node
    // per buffer.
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

int updater_release_posted_lock(UpdaterSurfaceState* state, ANativeWindowBuffer* buffer) {
    // Must come before the lock below, since the flush takes the same non-recursive mutex itself.
    updater_flush(state);
    {
        eglsub::MutexLock lock(state->mutex);
        if (state->threadEnded != 0) return 0;
        // Recorded before the unlock, so that updater_take_posted_lock returns false and the
        // thread does not release the same lock twice.
        state->postedLockReleased = 1;
    }
    return genlock_unlock_buffer(buffer->handle);
}

// Reads and resets in one locked step: with the flag at 1 this call returns false, and the next
// returns true unless the flag was set again.
bool updater_take_posted_lock(UpdaterSurfaceState* state) {
    eglsub::MutexLock lock(state->mutex);
    const bool held = state->postedLockReleased == 0;
    state->postedLockReleased = 0;
    return held;
}

// The node stays linked for reuse by updater_add_active_buffer; an unknown buffer is ignored.
void updater_mark_inactive(UpdaterSurfaceState* state, ANativeWindowBuffer* buffer) {
    eglsub::MutexLock lock(state->mutex);
    if (ActiveBufferNode* node = FindNodeLocked(state, buffer)) node->active = 0;
}

void updater_unmap_buffer(UpdaterSurfaceState* state, ANativeWindowBuffer* buffer, uint32_t* savedGpuAddr) {
    eglsub::MutexLock lock(state->mutex);
    if (savedGpuAddr != nullptr) {
        // Zero means no saved address. Clearing it afterwards makes a repeated call with the same
        // pointer harmless, and buffer is not consulted in this mode.
        if (*savedGpuAddr != 0) gsl_memory_unmap_addr_pure(*savedGpuAddr);
        *savedGpuAddr = 0;
        return;
    }
    ActiveBufferNode* node = FindNodeLocked(state, buffer);
    if (node != nullptr && node->active != 0) return;  // the renderer uses its mapping
    eglsub::UnmapHandleAddress(buffer);
}

// Can run twice for one state: when the thread ends, and again from the destroy. After a full
// release the list is empty, so the second pass unmaps nothing.
void updater_release_active_mappings(UpdaterSurfaceState* state) {
    eglsub::MutexLock lock(state->mutex);
    state->threadEnded = 1;
    // A thread that ends before its stop was asked for leaves the buffers the
    // renderer still draws into alone; the destroy releases them.
    if (state->stopRequested == 0) {
        // A broadcast, because callers of updater_queue_buffer and updater_flush can be waiting on
        // the same condition together.
        pthread_cond_broadcast(&state->cond);
        return;
    }
    // Inactive nodes are skipped here and merely freed below, as the renderer no longer holds
    // their buffers.
    for (ActiveBufferNode* node = state->activeBuffers; node != nullptr; node = node->next)
        if (node->active != 0) eglsub::UnmapHandleAddress(node->buffer);
    FreeNodesLocked(state);
    // Whoever waits for the queue to drain must learn that it never will.
    pthread_cond_broadcast(&state->cond);
}
