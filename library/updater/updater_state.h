// What a window surface and its updater thread share: a post queue of one
// entry, the buffers the renderer holds, the queued frame's swap rectangle,
// the copybit device and the thread.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "core/export.h"
#include "core/mutex.h"
#include "core/thread_annotations.h"
#include "platform/copybit.h"
#include "platform/host.h"
#include "platform/native_window.h"
#include "updater/damage_history.h"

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
    UpdaterQueueEntry queue EGLSUB_GUARDED_BY(mutex);
    int32_t stopRequested EGLSUB_GUARDED_BY(mutex);
    int32_t writeIndex EGLSUB_GUARDED_BY(mutex);
    int32_t readIndex EGLSUB_GUARDED_BY(mutex);
    int32_t count EGLSUB_GUARDED_BY(mutex);  // 0 or 1: queued and not completely processed
    ActiveBufferNode* activeBuffers EGLSUB_GUARDED_BY(mutex);
    int32_t swapRectLeft EGLSUB_GUARDED_BY(mutex);
    int32_t swapRectTop EGLSUB_GUARDED_BY(mutex);
    int32_t swapRectWidth EGLSUB_GUARDED_BY(mutex);
    int32_t swapRectHeight EGLSUB_GUARDED_BY(mutex);
    CopybitDevice* copybitDevice;  // null: no partial-update copies; set before the thread starts
    eglsub::Mutex mutex;
    eglsub::ConditionVariable cond;  // an entry was queued, a stop requested, or the queue drained
    pthread_t thread;
    // Set by the thread as it ends; a queue nobody consumes any more must not
    // be waited on.
    int32_t threadEnded EGLSUB_GUARDED_BY(mutex);
    // The thread holds the read lock of the buffer it posted last. Set at
    // each post: a frame whose lock could not be turned goes out with none.
    // Cleared when the host gives that lock back, the window having handed
    // the buffer straight back. Only a lock held is ever released: genlock's
    // locks are the process's, and an unlock of one the thread does not hold
    // would take the host's write lock on that buffer.
    int32_t postedLockHeld EGLSUB_GUARDED_BY(mutex);
    // The buffer posted last, set with postedLockHeld: which buffer the
    // thread holds is its own to say, whatever the surface handed over since
    // (a swap without a back buffer hands over none).
    ANativeWindowBuffer* postedBuffer EGLSUB_GUARDED_BY(mutex);
    // The preserve copy carries over only what changed since the frame's
    // buffer last held a frame ("debug.egl.swaprect.damage"); read before the
    // thread starts, so one surface keeps one mode for its life.
    int32_t damageLimited;
    // Set when the buffer count was set again, so that every buffer may be a
    // new one; the thread takes it with the next entry.
    int32_t damageForgotten EGLSUB_GUARDED_BY(mutex);
    eglsub::DamageHistory damage;  // the thread's own
};

EGLSUB_EXPORT UpdaterSurfaceState* updater_create_surface_state(ANativeWindow* window);
// Joins the thread, which first posts a frame still queued.
EGLSUB_EXPORT void updater_destroy_surface_state(UpdaterSurfaceState* state);
// Blocks while the previous frame is still being processed.
EGLSUB_EXPORT void updater_queue_buffer(UpdaterSurfaceState* state, ShadowBuffer* shadowBuffer,
                                        ANativeWindowBuffer* buffer, EglWaitFunc waitFunc, void* waitState,
                                        uint32_t waitId, uint32_t waitTs, int32_t transform, int32_t left, int32_t top,
                                        int32_t width, int32_t height);
// Returns when every frame queued so far has been processed.
EGLSUB_EXPORT void updater_flush(UpdaterSurfaceState* state);
// 0, or -1 when no node can be allocated.
EGLSUB_EXPORT int32_t updater_add_active_buffer(UpdaterSurfaceState* state, ANativeWindowBuffer* buffer);

}  // extern "C"

namespace eglsub {

// The next position of the queue's ring of one slot: always slot 0.
inline int32_t AdvanceIndex(int32_t index) {
    const int32_t next = index + 1;
    return next > 0 ? 0 : next;
}

// Internal to the library; none of these may be called with the mutex held.

// For every buffer the window hands the host (the host's thread). When it is
// the buffer whose read lock the thread holds once the queue has drained (a
// frame of it still queued, or else the buffer posted last), waits for the
// queue to drain and gives that lock back, unless the thread ended early
// and gave back everything already or posted the buffer without a lock.
// Any other buffer is none of the thread's: no wait, no unlock (the read
// lock of a buffer posted before a frame still queued goes with that
// frame's post). False when the unlock failed; true otherwise, also when
// nothing was released.
[[nodiscard]] bool ReleasePostedLock(UpdaterSurfaceState* state, ANativeWindowBuffer* buffer)
    EGLSUB_EXCLUDES(state->mutex);

// The buffer count was set again (the host's thread, with the queue
// drained): no buffer's history is trusted any more.
void ForgetPreservedDamage(UpdaterSurfaceState* state) EGLSUB_EXCLUDES(state->mutex);

// The updater thread's own steps.

// Whether the thread holds the read lock of the buffer it posted last. The
// host gives that lock back only once the queue has drained, so while the
// thread works on an entry the answer stands.
[[nodiscard]] bool HoldsPostedLock(UpdaterSurfaceState* state) EGLSUB_EXCLUDES(state->mutex);
// Whether the read lock of the buffer posted before is still the thread's;
// records the buffer just posted (null: none any more) and whether the
// thread holds its lock.
[[nodiscard]] bool TakePostedLock(UpdaterSurfaceState* state, ANativeWindowBuffer* posted, bool heldNow)
    EGLSUB_EXCLUDES(state->mutex);
// The renderer no longer holds the buffer.
void MarkInactive(UpdaterSurfaceState* state, ANativeWindowBuffer* buffer) EGLSUB_EXCLUDES(state->mutex);
// Marks the thread as ended, waking every waiter; once a stop was requested
// also releases the mapping of every buffer still marked active and frees
// the list.
void ReleaseActiveMappings(UpdaterSurfaceState* state) EGLSUB_EXCLUDES(state->mutex);

}  // namespace eglsub

// The "GL updater" thread of a window surface.
void* updater_thread(void* state);
// With savedGpuAddr: releases that address. Without: releases the buffer's
// own mapping unless the renderer holds the buffer. Takes the mutex itself.
void updater_unmap_buffer(UpdaterSurfaceState* state, ANativeWindowBuffer* buffer, uint32_t* savedGpuAddr)
    EGLSUB_EXCLUDES(state->mutex);
