// The "GL updater" thread of a window surface: waits for each queued frame's
// GPU timestamp, carries over the preserved region of the previous frame,
// turns the write lock into a read lock, converts a shadow buffer, posts the
// buffer and releases the one posted before.
#include <sys/prctl.h>
#include <sys/resource.h>

#include "platform/genlock.h"
#include "platform/gsl.h"
#include "platform/hal.h"
#include "services/host_state.h"
#include "services/logging.h"
#include "shadow/shadow_window.h"
#include "updater/copybit_blit.h"
#include "updater/frame_release.h"
#include "updater/updater_state.h"

namespace {

constexpr int kUpdaterNice = -10;

// The window's buffers transform for a recorded pre-rotation: a quarter turn
// is sent as its inverse.
int32_t BuffersTransform(int32_t transform) {
    return (transform & hal::TRANSFORM_ROT_90) != 0 ? (transform ^ 3) : transform;
}

// The queued frame as the thread sees it; the producer leaves the queue
// alone while the frame counts as queued.
struct SwapRect {
    int32_t left, top, width, height;
};

struct TakenFrame {
    UpdaterQueueEntry entry;
    SwapRect swapRect;
    bool damageForgotten;  // the buffer count was set again since the last entry
};

// How a frame's preserve copy went.
enum class Preserved {
    NotCopied,  // no copy made: the buffer keeps what it held outside the rectangle
    Copied,     // every blit succeeded
    Failed,     // a blit failed: the frame is posted, its copy not trusted
};

// The copy of the damage-limited mode: only what the frame's buffer missed,
// or the full copy when its history is not usable.
Preserved CopyMissedDamage(UpdaterSurfaceState* state, const SwapRect& swapRect, ANativeWindowBuffer* prevBuffer,
                           ANativeWindowBuffer* buffer) {
    eglsub::PreservePlan plan;
    const CopybitRect damage = eglsub::DamageOf(buffer, swapRect.left, swapRect.top, swapRect.width, swapRect.height);
    eglsub::PlanPreserve(state->damage, buffer, damage, plan);
    const bool copied = plan.full ? eglsub::BlitAroundSwapRect(state->copybitDevice, prevBuffer, buffer, swapRect.left,
                                                               swapRect.top, swapRect.width, swapRect.height)
                                  : eglsub::BlitBands(state->copybitDevice, prevBuffer, buffer, plan.bands, plan.count);
    return copied ? Preserved::Copied : Preserved::Failed;
}

Preserved PreservePreviousFrame(UpdaterSurfaceState* state, const SwapRect& swapRect, ANativeWindowBuffer* prevBuffer,
                                ANativeWindowBuffer* buffer) {
    if (state->copybitDevice == nullptr) {
        EGLSUB_TRACE_AS("updater_thread", "SWAP_RECT_EXT: Copybit Device Reference unavailable");
    } else if (prevBuffer == nullptr) {
        EGLSUB_TRACE_AS("updater_thread", "SWAP_RECT_EXT: Prev buffer is NULL");
    } else if (swapRect.width == 0 || swapRect.height == 0) {
        EGLSUB_TRACE_AS("updater_thread", "SWAP_RECT_EXT: Swap width, height not set");
    } else if (prevBuffer != buffer && !eglsub::HoldsPostedLock(state)) {
        // Posted without a lock, the buffer before is nobody's to guard: the
        // window may have handed it to the host, whose GPU draws into it.
    } else if (state->damageLimited != 0) {
        return CopyMissedDamage(state, swapRect, prevBuffer, buffer);
    } else {
        EglCopybitBlit(state->copybitDevice, prevBuffer, buffer, swapRect.left, swapRect.top, swapRect.width,
                       swapRect.height);
        return Preserved::Copied;
    }
    return Preserved::NotCopied;
}

// Turns the frame's write lock into the read lock its post keeps; false when
// the thread holds no lock of the frame afterwards. A lock that cannot be
// turned does not go out with the frame: a write lock the platform left is
// given back here, the GPU having finished the frame, and a frame swapped
// without a back buffer request carried none (that unlock then finds none).
[[nodiscard]] bool TurnToReadLock(ANativeWindowBuffer* buffer) {
    if (genlock_write_to_read(buffer->handle, GENLOCK_TIMEOUT_MS) == 0) return true;
    EGLSUB_LOG_AS("updater_thread", eglsub::LOG_ERROR, "genlock_write_to_read GENLOCK_READ_LOCK failed");
    static_cast<void>(genlock_unlock_buffer(buffer->handle));
    return false;
}

// Waits for an entry; false when a stop was requested and the queue is empty.
[[nodiscard]] bool TakeEntry(UpdaterSurfaceState* state, TakenFrame& taken) EGLSUB_EXCLUDES(state->mutex) {
    eglsub::MutexLock lock(state->mutex);
    while (state->count == 0 && state->stopRequested == 0) state->cond.Wait(state->mutex);
    if (state->count == 0) return false;
    taken.entry = state->queue;
    taken.swapRect = SwapRect{state->swapRectLeft, state->swapRectTop, state->swapRectWidth, state->swapRectHeight};
    taken.damageForgotten = state->damageForgotten != 0;
    state->damageForgotten = 0;
    return true;
}

void RemoveEntry(UpdaterSurfaceState* state) EGLSUB_EXCLUDES(state->mutex) {
    eglsub::MutexLock lock(state->mutex);
    state->queue = UpdaterQueueEntry{};
    state->readIndex = eglsub::AdvanceIndex(state->readIndex);
    --state->count;
    state->cond.Signal();
}

}  // namespace

void* updater_thread(void* argument) {
    auto* state = static_cast<UpdaterSurfaceState*>(argument);
    setpriority(PRIO_PROCESS, 0, kUpdaterNice);
    prctl(PR_SET_NAME, "GL updater", 0, 0, 0);

    ANativeWindow* window = state->window;
    ANativeWindowBuffer* prevBuffer = nullptr;
    uint32_t savedGpuAddr = 0;
    bool waitBroken = false;
    UpdaterQueueEntry brokenEntry{};

    TakenFrame taken{};
    while (TakeEntry(state, taken)) {
        const UpdaterQueueEntry& entry = taken.entry;
        if (entry.waitFunc != nullptr && entry.waitFunc(entry.waitState, entry.waitId, entry.waitTs) == 0) {
            if (IsTraceEnabled()) EGLSUB_LOG(eglsub::LOG_INFO, "wait timestamp break!");
            waitBroken = true;
            brokenEntry = entry;
            break;
        }
        ANativeWindowBuffer* buffer = entry.buffer;
        if (buffer == nullptr) {
            EGLSUB_LOG(eglsub::LOG_ERROR, "native buffer is NULL");
            RemoveEntry(state);
            continue;
        }
        if (state->damageLimited != 0) {
            if (taken.damageForgotten) eglsub::ForgetDamage(state->damage);
            eglsub::BeginFrame(state->damage, buffer, entry.transform);
        }
        const Preserved preserved = PreservePreviousFrame(state, taken.swapRect, prevBuffer, buffer);
        const bool readLocked = TurnToReadLock(buffer);
        if (ShadowBuffer* shadow = entry.shadowBuffer; shadow != nullptr && shadow->window != nullptr) {
            shadow->copy(shadow, buffer);
            shadow->window->queue_buffer(shadow->window, shadow);
        }
        if (eglsub::TransformHintEnabled())
            window->perform(window, hal::NATIVE_WINDOW_SET_BUFFERS_TRANSFORM, BuffersTransform(entry.transform));

        window->queueBuffer(window, buffer);
        eglsub::MarkInactive(state, buffer);
        if (state->damageLimited != 0) {
            // A buffer posted without a lock may be drawn into again at once.
            const SwapRect& rect = taken.swapRect;
            eglsub::RecordPosted(state->damage, buffer,
                                 eglsub::DamageOf(buffer, rect.left, rect.top, rect.width, rect.height),
                                 preserved == Preserved::Copied, readLocked);
        }

        // A buffer posted twice in a row had its read lock released when it
        // came back from the window.
        const bool prevLockHeld = eglsub::TakePostedLock(state, buffer, readLocked);
        if (prevBuffer != nullptr) {
            if (prevBuffer != buffer && prevLockHeld)
                static_cast<void>(eglsub::UnlockBuffer(prevBuffer, "updater_thread"));
            updater_unmap_buffer(state, prevBuffer, &savedGpuAddr);
            prevBuffer->common.decRef(&prevBuffer->common);
        }
        savedGpuAddr = buffer->handle->gpuaddr;
        buffer->handle->gpuaddr = 0;
        prevBuffer = buffer;
        RemoveEntry(state);
    }

    // A frame whose wait broke off stays queued; what it holds goes back.
    if (waitBroken) eglsub::ReleaseUnpostedFrame(state, brokenEntry, "updater_thread");
    if (prevBuffer != nullptr) {
        const bool prevLockHeld = eglsub::TakePostedLock(state, nullptr, false);
        if (prevLockHeld && !(waitBroken && prevBuffer == brokenEntry.buffer))
            static_cast<void>(eglsub::UnlockBuffer(prevBuffer, "updater_thread"));
        updater_unmap_buffer(state, prevBuffer, nullptr);
        prevBuffer->common.decRef(&prevBuffer->common);
    }
    if (savedGpuAddr != 0) gsl_memory_unmap_addr_pure(savedGpuAddr);
    eglsub::ReleaseActiveMappings(state);
    return nullptr;
}
