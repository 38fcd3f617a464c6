// What a window surface and its updater thread share: a post queue of one
// entry, the buffers the renderer holds, the queued frame's swap rectangle,
// the copybit device and the thread.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "driver/export.h"
#include "platform/copybit.h"
#include "platform/host.h"
#include "platform/native_window.h"

struct ShadowBuffer;

extern "C" {

struct UpdaterQueueEntry {
    ANativeWindowBuffer* buffer;  // may be null: the entry is only removed
    ShadowBuffer* shadowBuffer;
    EglWaitFunc waitFunc;  // null: no wait
    void* waitState;
    uint32_t waitId;
    uint32_t waitTs;
    int32_t transform;  // the pre-rotation recorded for the buffer
};

// Identity only: a node takes no reference on its buffer.
struct ActiveBufferNode {
    ANativeWindowBuffer* buffer;
    int32_t active;  // the renderer holds the buffer (and its GPU mapping)
    ActiveBufferNode* next;
};

struct UpdaterSurfaceState {
    ANativeWindow* window;  // the surface holds the reference
    UpdaterQueueEntry queue;
    int32_t stopRequested;
    int32_t writeIndex;
    int32_t readIndex;
    int32_t count;  // 0 or 1: queued and not completely processed
    ActiveBufferNode* activeBuffers;
    int32_t swapRectLeft;
    int32_t swapRectTop;
    int32_t swapRectWidth;
    int32_t swapRectHeight;
    CopybitDevice* copybitDevice;  // null: no partial-update copies
    pthread_mutex_t mutex;  // guards everything above but window and copybitDevice
    pthread_cond_t cond;    // an entry was queued, a stop requested, or the queue drained
    pthread_t thread;
    // Set by the thread as it ends; a queue nobody consumes any more must not
    // be waited on.
    int32_t threadEnded;
    // The read lock of the buffer posted last was given back when the window
    // handed the buffer straight back; the thread must not release it again.
    int32_t postedLockReleased;
};

EGLSUB_EXPORT UpdaterSurfaceState* updater_create_surface_state(ANativeWindow* window);
// Joins the thread, which first posts a frame still queued.
EGLSUB_EXPORT void updater_destroy_surface_state(UpdaterSurfaceState* state);
// Blocks while the previous frame is still being processed.
EGLSUB_EXPORT void updater_queue_buffer(UpdaterSurfaceState* state, ShadowBuffer* shadowBuffer,
                                        ANativeWindowBuffer* buffer, EglWaitFunc waitFunc, void* waitState,
                                        uint32_t waitId, uint32_t waitTs, int32_t transform, int32_t left,
                                        int32_t top, int32_t width, int32_t height);
// Returns when every frame queued so far has been processed.
EGLSUB_EXPORT void updater_flush(UpdaterSurfaceState* state);
// 0, or -1 when no node can be allocated.
EGLSUB_EXPORT int32_t updater_add_active_buffer(UpdaterSurfaceState* state, ANativeWindowBuffer* buffer);

}  // extern "C"

// The next position of the queue's ring of one slot: always slot 0.
inline int32_t updater_advance_index(int32_t index) {
    const int32_t next = index + 1;
    return next > 0 ? 0 : next;
}

// Internal to the library; none of these may be called with the mutex held.

// For a buffer the window handed back right after it was posted (the host's
// thread): waits for the queue to drain, then gives back the read lock the
// updater holds on it, unless the thread ended early and gave back
// everything already. Returns the unlock's result, 0 when nothing was left.
int updater_release_posted_lock(UpdaterSurfaceState* state, ANativeWindowBuffer* buffer);

// The updater thread's own steps.
void* updater_thread(void* state);
// Whether the read lock of the buffer posted last is still the thread's;
// reset for the next post.
bool updater_take_posted_lock(UpdaterSurfaceState* state);
// The renderer no longer holds the buffer.
void updater_mark_inactive(UpdaterSurfaceState* state, ANativeWindowBuffer* buffer);
// With savedGpuAddr: releases that address. Without: releases the buffer's
// own mapping unless the renderer holds the buffer.
void updater_unmap_buffer(UpdaterSurfaceState* state, ANativeWindowBuffer* buffer, uint32_t* savedGpuAddr);
// Marks the thread as ended, waking every waiter; once a stop was requested
// also releases the mapping of every buffer still marked active and frees
// the list.
void updater_release_active_mappings(UpdaterSurfaceState* state);
