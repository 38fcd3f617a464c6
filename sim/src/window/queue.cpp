// Slot states and their transitions: Free -> Dequeued (producer) -> Queued
// (producer) -> Acquired (consumer) -> Free (consumer), or Dequeued -> Free
// by a cancel, or Queued -> Free when a newer frame replaces it (interval 0)
// or the dropping consumer skips it.
#include "sim/src/window/queue.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <string_view>
#include <utility>

#include "platform/hal.h"
#include "sim/accounting.h"
#include "sim/gralloc.h"
#include "sim/src/core/internal.h"

namespace sim::window {
namespace {

// Words a slot's state for the violation text that producerSlotLocked builds. The switch has no
// default, and the fallback after it only catches a value outside the enum.
const char* stateName(SlotState state) {
    switch (state) {
        case SlotState::Free: return "free";
        case SlotState::Dequeued: return "dequeued";
        case SlotState::Queued: return "queued";
        case SlotState::Acquired: return "held by the consumer";
    }
    return "?";
}

// Accepts 0 to 7, which are the values that fit in three bits. setBuffersTransform refuses
// everything else, so a queued frame's transform is within this range once it has been set there.
bool isTransform(int value) { return value >= 0 && value <= 7; }

// std::clamp is undefined when its upper bound lies below its lower one, so the upper bound is
// raised to the minimum first. With a minimum of 1 and a maximum of 0, each request gives 1.
int clampInterval(int interval, int minimum, int maximum) {
    return std::clamp(interval, minimum, std::max(minimum, maximum));
}

}  // namespace

// No buffer is allocated here; dequeue does that on demand. The starting count is the undequeued
// minimum plus two, held within 1 and kMaxBufferCount, so a minimum of 1 gives 3 buffers. The swap
// interval starts at 1 unless the permitted range excludes it.
BufferQueue::BufferQueue(const WindowOptions& options)
    : consumer_(options.consumer),
      memory_(options.memory),
      recordPixels_(options.recordPixels),
      handOffPixels_(options.handOffPixels),
      hangBound_(options.hangBound),
      dequeueNewestFree_(options.dequeueNewestFree),
      defaultWidth_(options.width),
      defaultHeight_(options.height),
      format_(options.format),
      transformHint_(options.transformHint),
      minUndequeued_(options.minUndequeuedBuffers),
      minSwapInterval_(options.minSwapInterval),
      maxSwapInterval_(options.maxSwapInterval),
      bufferCount_(std::clamp(options.minUndequeuedBuffers + 2, 1, kMaxBufferCount)),
      swapInterval_(clampInterval(1, options.minSwapInterval, options.maxSwapInterval)),
      consumerDelay_(options.consumerDelay),
      vsyncPeriod_(options.vsyncPeriod),
      vsyncEpoch_(Clock::now()) {}

// Neither shuts the queue down nor waits for threads inside it, so producer and consumer must have
// left before this runs.
BufferQueue::~BufferQueue() { releaseBuffers(); }

// ---- producer side -------------------------------------------------------

BufferSpec BufferQueue::wantedShapeLocked() const {
    // A stored size of 0 means the producer set none and the default applies. Since this is
    // evaluated at each dequeue, changes of size, format or usage reach a buffer only when it is
    // next handed out.
    BufferSpec shape;
    shape.width = buffersWidth_ != 0 ? buffersWidth_ : defaultWidth_;
    shape.height = buffersHeight_ != 0 ? buffersHeight_ : defaultHeight_;
    shape.format = format_;
    shape.memory = memory_;
    shape.usage = usage_;
    return shape;
}

int BufferQueue::dequeuedCountLocked() const {
    return static_cast<int>(std::count_if(slots_.begin(), slots_.end(),
                                          [](const Slot& slot) { return slot.state == SlotState::Dequeued; }));
}

// The Free slot that went Free longest ago; one never used counts as oldest,
// so the buffers take turns as on a device. Or the one that went Free last.
int BufferQueue::findFreeSlotLocked() const {
    int found = -1;
    for (int i = 0; i < bufferCount_; ++i) {
        const Slot& slot = slots_[static_cast<size_t>(i)];
        if (slot.state != SlotState::Free) continue;
        if (found < 0) {
            found = i;
            continue;
        }
        // The comparison is strict, so on equal stamps the lowest index wins. With stamps 5, 0 and
        // 3 the usual order picks slot 1, while dequeueNewestFree_ picks slot 0.
        const uint64_t best = slots_[static_cast<size_t>(found)].releasedAt;
        if (dequeueNewestFree_ ? slot.releasedAt > best : slot.releasedAt < best) found = i;
    }
    return found;
}

// Interval 0 raises the minimum by one, so a setting of 1 becomes 2. The refusal in dequeue, the
// lower limit in setBufferCount and the answer of query share this value and must stay in step.
int BufferQueue::minUndequeuedLocked() const { return minUndequeued_ + (swapInterval_ == 0 ? 1 : 0); }

// As a device: the producer may not dequeue two buffers before it set a
// buffer count, and, once a frame went by since the count was set, may not
// leave the consumer fewer undequeued buffers than it keeps. Both are refused
// at once, whether or not a buffer is free.
int BufferQueue::refusalLocked(std::string& reason) {
    const int dequeued = dequeuedCountLocked();
    // Until a count is set only one buffer may be out at a time. This test comes first, so a
    // producer that never set a count gets -EINVAL rather than -EBUSY for its second buffer.
    if (!bufferCountSet_ && dequeued > 0) {
        ++uncountedDequeues_;
        reason = detail::format("-EINVAL: %d buffer(s) already dequeued and the buffer count was never set", dequeued);
        return -EINVAL;
    }
    const int minimum = minUndequeuedLocked();
    // The +1 is the buffer being asked for. With 3 buffers and a minimum of 1, a second dequeue
    // leaves 3 - 2 = 1 and passes, while a third would leave 0 and is refused.
    if (queuedSinceCountSet_ && bufferCount_ - (dequeued + 1) < minimum) {
        ++busyDequeues_;
        reason = detail::format("-EBUSY: %d of %d buffers dequeued and %d must stay undequeued", dequeued, bufferCount_,
                                minimum);
        return -EBUSY;
    }
    return 0;
}

// Loops until a slot is free, the request is refused, the queue shuts down or hangBound_ has
// passed. The mutex is released only inside the wait, so the slot that was found cannot be taken
// by another thread before it is marked Dequeued.
int BufferQueue::dequeue(ANativeWindowBuffer** buffer, std::string& refusal) {
    std::unique_lock lock(mutex_);
    if (buffer == nullptr) {
        violation(Rule::Window, "dequeueBuffer: null place to store the buffer");
        return -EINVAL;
    }
    const auto start = Clock::now();
    bool blocked = false;
    // Counts this call once in dequeueWaiters_ however often the loop wakes, because a repeated
    // value returns early. Each way out of the loop must call it with false, or the count stays
    // raised and waitForNoDequeueWaiters runs into its timeout.
    auto setBlocked = [&](bool now) {
        if (blocked == now) return;
        blocked = now;
        dequeueWaiters_ += now ? 1 : -1;
        waitersChanged_.notify_all();
        if (dequeueWaiters_ == 0) producerWake_.notify_all();  // the destructor may wait for this
    };
    int index = -1;
    for (;;) {
        if (shutDown_) {
            setBlocked(false);
            return -ENODEV;
        }
        // Asked again after every wake-up, since another dequeue, a new swap interval or a new
        // undequeued minimum may have changed the answer while this thread slept.
        if (int refused = refusalLocked(refusal); refused != 0) {
            setBlocked(false);
            return refused;
        }
        index = findFreeSlotLocked();
        if (index >= 0) break;
        const auto waited = Clock::now() - start;
        if (waited >= hangBound_) {
            setBlocked(false);
            // Counts only the slots below bufferCount_, the same ones findFreeSlotLocked searches,
            // so the figures in the report match the total given with them.
            const auto inState = [&](SlotState state) {
                return static_cast<int>(std::count_if(slots_.begin(), slots_.begin() + bufferCount_,
                                                      [&](const Slot& slot) { return slot.state == state; }));
            };
            violation(Rule::DequeueHang,
                      "dequeueBuffer: blocked %lld ms with no buffer free (%d dequeued, %d queued, %d held by the "
                      "consumer, of %d): on a device this wait does not end",
                      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()),
                      inState(SlotState::Dequeued), inState(SlotState::Queued), inState(SlotState::Acquired),
                      bufferCount_);
            return -ETIMEDOUT;
        }
        setBlocked(true);
        // The deadline is counted from the start of the call, so wake-ups that bring no free slot
        // do not extend the total wait.
        producerWake_.wait_until(lock, start + hangBound_);
    }
    setBlocked(false);

    Slot& slot = slots_[static_cast<size_t>(index)];
    BufferSpec wanted = wantedShapeLocked();
    // stillLiveLocked clears slot.buffer when the buffer is already gone. That case and a dropped
    // buffer of the wrong shape therefore both fall through to the allocation below.
    if (slot.buffer != nullptr && stillLiveLocked(index, "dequeueBuffer")) {
        bool sameShape = slot.shape.width == wanted.width && slot.shape.height == wanted.height &&
                         slot.shape.format == wanted.format && slot.shape.usage == wanted.usage;
        if (!sameShape) dropBufferLocked(index);
    }
    if (slot.buffer == nullptr) {
        slot.buffer = allocateBuffer(wanted);
        // The slot has not been marked Dequeued yet, so a failed allocation leaves the producer
        // holding nothing and a later dequeue can try this slot again.
        if (slot.buffer == nullptr) return -ENOMEM;
        slot.shape = wanted;
        // A slot emptied by stillLiveLocked keeps the flag of its former buffer. Left set, it
        // would make makeFreeLocked drop the new buffer at its first release.
        slot.stale = false;
        ++allocations_;
    }
    slot.state = SlotState::Dequeued;
    *buffer = slot.buffer;
    return 0;
}

// Empty slots store null, so a null argument has to be turned away before the search or it would
// match one of them. The search covers all slots, not just the first bufferCount_, because buffers
// of a former larger count may still be queued or held by the consumer.
int BufferQueue::slotOfLocked(const ANativeWindowBuffer* buffer) const {
    if (buffer == nullptr) return -1;
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].buffer == buffer) return static_cast<int>(i);
    return -1;
}

// Gives the slot index only for a buffer that is ours, still live and in the Dequeued state;
// otherwise it reports a violation and gives -1. queue and cancel both rely on it before they
// change any state. Liveness is tested before the state because a freed buffer also changes the
// slot's state.
int BufferQueue::producerSlotLocked(const ANativeWindowBuffer* buffer, const char* operation) {
    int index = slotOfLocked(buffer);
    if (index < 0) {
        violation(Rule::Window, "%s(%p): not a buffer of this window", operation, static_cast<const void*>(buffer));
        return -1;
    }
    if (!stillLiveLocked(index, operation)) return -1;
    const Slot& slot = slots_[static_cast<size_t>(index)];
    if (slot.state != SlotState::Dequeued) {
        violation(
            Rule::Window, "%s(%p): the producer does not hold this buffer, it is %s%s", operation,
            static_cast<const void*>(buffer), stateName(slot.state),
            slot.state == SlotState::Queued && std::string_view(operation) == "queueBuffer" ? " (queued twice?)" : "");
        return -1;
    }
    return index;
}

// More than a test: on failure it empties the slot, so callers must not go on using the buffer
// pointer they read before the call.
bool BufferQueue::stillLiveLocked(int index, const char* operation) {
    Slot& slot = slots_[static_cast<size_t>(index)];
    if (isLiveBuffer(slot.buffer)) return true;
    violation(Rule::Window,
              "%s: buffer %p of slot %d was freed while the window still held its reference "
              "(a reference was dropped below the window's own)",
              operation, static_cast<void*>(slot.buffer), index);
    // Forget it: releasing it again would free what is already gone.
    slot.buffer = nullptr;
    slot.state = SlotState::Free;
    slot.releasedAt = 0;
    // The index may still be waiting in queued_. Without this, acquire would later take a slot
    // that no longer has a buffer.
    std::erase(queued_, index);
    producerWake_.notify_all();
    return false;
}

// A device's lockBuffer does nothing and accepts any buffer.
int BufferQueue::lock(bool injectedFault) {
    std::lock_guard lock(mutex_);
    if (shutDown_) return -ENODEV;
    return injectedFault ? -EINVAL : 0;
}

// Turns a Dequeued buffer into a queued frame and wakes the consumer. The frame copies the
// transform and the buffer's geometry as they are now, so later setter calls do not alter frames
// already posted.
int BufferQueue::queue(ANativeWindowBuffer* buffer, const QueuedAccess& access, bool injectedFault) {
    std::lock_guard lock(mutex_);
    if (shutDown_) return -ENODEV;
    int index = producerSlotLocked(buffer, "queueBuffer");
    if (index < 0) return -EINVAL;
    // Comes after the ownership check, so a wrong buffer is still reported under fault injection.
    // The slot is untouched, and the producer still holds the buffer and can queue or cancel it.
    if (injectedFault) return -EINVAL;
    Slot& slot = slots_[static_cast<size_t>(index)];
    PostedFrame frame;
    frame.sequence = nextSequence_++;
    frame.buffer = buffer;
    frame.transform = buffersTransform_;
    frame.width = buffer->width;
    frame.height = buffer->height;
    frame.stride = buffer->stride;
    frame.format = buffer->format;
    frame.gpuFinished = access.gpuWriteTimestamp == 0;
    // Neither this check nor the next one returns: the violation is reported and the frame still
    // goes on to the queue.
    if (access.writeLocked)
        violation(Rule::QueuedWhileWriteLocked,
                  "queueBuffer(%p): frame %" PRIu64
                  " queued while the process holds its genlock write lock (the consumer cannot read-lock it)",
                  static_cast<void*>(buffer), frame.sequence);
    if (access.gpuWriteTimestamp != 0)
        violation(Rule::QueuedWhileGpuWrites,
                  "queueBuffer(%p): frame %" PRIu64 " queued while GPU job %" PRIu32 " still writes it",
                  static_cast<void*>(buffer), frame.sequence, access.gpuWriteTimestamp);
    // Must run before the push below, because it empties the whole queue and would otherwise
    // discard the new frame too. In this mode at most the newest frame is left waiting.
    if (swapInterval_ == 0) replaceQueuedLocked();
    slot.frame = std::move(frame);
    slot.state = SlotState::Queued;
    queued_.push_back(index);
    // From here on the -EBUSY rule in refusalLocked applies, until setBufferCount clears the flag
    // again.
    queuedSinceCountSet_ = true;
    consumerWake_.notify_all();
    return 0;
}

// Each discarded frame is still recorded, marked as dropped, so the history has no gap in its
// sequence numbers. Freeing the slots also wakes a producer blocked in dequeue.
void BufferQueue::replaceQueuedLocked() {
    while (!queued_.empty()) {
        const int index = queued_.front();
        queued_.pop_front();
        // Copied before makeFreeLocked, which resets the whole slot, frame included, when its
        // buffer is stale.
        PostedFrame replaced = slots_[static_cast<size_t>(index)].frame;
        replaced.dropped = true;
        replaced.readUnderLock = false;
        replaced.takenAt = Clock::now();
        recordFrameLocked(std::move(replaced));
        makeFreeLocked(index);
    }
}

// Returns the buffer without posting: no sequence number is used and no frame is recorded. The
// slot gets a fresh release stamp, so in the usual order it goes to the back of the turn.
int BufferQueue::cancel(const ANativeWindowBuffer* buffer, bool injectedFault) {
    std::lock_guard lock(mutex_);
    if (shutDown_) return -ENODEV;
    int index = producerSlotLocked(buffer, "cancelBuffer");
    if (index < 0) return -EINVAL;
    if (injectedFault) return -EINVAL;
    makeFreeLocked(index);
    return 0;
}

int BufferQueue::query(int what, int* value) const {
    std::lock_guard lock(mutex_);
    if (shutDown_) return -ENODEV;
    if (value == nullptr) {
        violation(Rule::Window, "query(%d): null place to store the value", what);
        return -EINVAL;
    }
    // Width and height answer with the producer's own size if one is set, while the two default
    // queries ignore it. An unknown query leaves *value untouched.
    switch (what) {
        case hal::NATIVE_WINDOW_WIDTH: *value = wantedShapeLocked().width; return 0;
        case hal::NATIVE_WINDOW_HEIGHT: *value = wantedShapeLocked().height; return 0;
        case hal::NATIVE_WINDOW_FORMAT: *value = format_; return 0;
        case hal::NATIVE_WINDOW_MIN_UNDEQUEUED_BUFFERS: *value = minUndequeuedLocked(); return 0;
        case hal::NATIVE_WINDOW_DEFAULT_WIDTH: *value = defaultWidth_; return 0;
        case hal::NATIVE_WINDOW_DEFAULT_HEIGHT: *value = defaultHeight_; return 0;
        case hal::NATIVE_WINDOW_TRANSFORM_HINT: *value = transformHint_; return 0;
        default: return -EINVAL;
    }
}

// An interval outside the range is clamped, not refused: with a range of 1 to 2, a request for 0
// sets 1 and returns 0.
int BufferQueue::setSwapInterval(int interval) {
    std::lock_guard lock(mutex_);
    if (shutDown_) return -ENODEV;
    swapInterval_ = clampInterval(interval, minSwapInterval_, maxSwapInterval_);
    // Tells an acquire that is sleeping towards a tick that its target was computed for the old
    // interval and must be worked out again.
    ++pacingGeneration_;
    // The undequeued minimum and the pacing follow the mode.
    producerWake_.notify_all();
    consumerWake_.notify_all();
    return 0;
}

int BufferQueue::setUsage(int usage) {
    std::lock_guard lock(mutex_);
    if (shutDown_) return -ENODEV;
    usage_ = usage;
    return 0;
}

int BufferQueue::setBufferCount(int count) {
    std::lock_guard lock(mutex_);
    if (shutDown_) return -ENODEV;
    // At least one buffer must remain for the producer beyond the undequeued minimum. With a
    // minimum setting of 1 the lowest count is 2, or 3 at interval 0.
    if (count < minUndequeuedLocked() + 1 || count > kMaxBufferCount) return -EINVAL;
    // A real queue cannot take buffers away from the producer.
    if (dequeuedCountLocked() > 0) return -EINVAL;
    // Setting the same count again still counts as setting it. It lifts the -EBUSY rule until the
    // next frame is queued, which is why waiting producers are woken before the early return.
    bufferCountSet_ = true;
    queuedSinceCountSet_ = false;
    producerWake_.notify_all();
    if (count == bufferCount_) return 0;
    bufferCount_ = count;
    // Every buffer of the old count goes: idle ones now, the others when they
    // come back. New ones are allocated at dequeue.
    for (size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = slots_[i];
        if (slot.buffer == nullptr) continue;
        if (slot.state == SlotState::Free) {
            if (stillLiveLocked(static_cast<int>(i), "setBufferCount")) dropBufferLocked(static_cast<int>(i));
        } else {
            // No slot is Dequeued at this point, so this one is queued or with the consumer. Its
            // buffer must survive until makeFreeLocked sees the flag and drops it.
            slot.stale = true;
        }
    }
    producerWake_.notify_all();
    return 0;
}

int BufferQueue::setBuffersTransform(int transform) {
    std::lock_guard lock(mutex_);
    if (shutDown_) return -ENODEV;
    if (!isTransform(transform)) return -EINVAL;
    buffersTransform_ = transform;
    return 0;
}

int BufferQueue::setBuffersDimensions(int width, int height) {
    std::lock_guard lock(mutex_);
    if (shutDown_) return -ENODEV;
    // Both 0 means the default size; one of them alone is not a size.
    if (width < 0 || height < 0 || (width == 0) != (height == 0)) return -EINVAL;
    buffersWidth_ = width;
    buffersHeight_ = height;
    return 0;
}

void BufferQueue::setStereoscopicMode(int mode) {
    std::lock_guard lock(mutex_);
    stereoscopicMode_ = mode;
}

void BufferQueue::recordUnknownOperation(int operation) {
    std::lock_guard lock(mutex_);
    unknownOperations_.push_back(operation);
}

// ---- consumer side -------------------------------------------------------

bool BufferQueue::pacedLocked() const { return vsyncPeriod_.count() > 0 && swapInterval_ >= 1; }

// Gives the first tick of the vsync grid at or after both now and the last latch plus the
// interval. With a 16 ms period, a latch at 32 and interval 2, the earliest time is 64, so 40
// gives 64 and 70 gives 80. Callers check pacedLocked first, which also rules out a division by
// zero.
BufferQueue::Clock::time_point BufferQueue::nextLatchLocked(Clock::time_point now) const {
    const Clock::duration period = vsyncPeriod_;
    Clock::time_point earliest = now;
    if (lastLatch_) earliest = std::max(earliest, *lastLatch_ + period * swapInterval_);
    // Integer division rounds down, so adding a period less one clock unit rounds up instead, and
    // a time exactly on a tick stays there.
    const auto ticks = ((earliest - vsyncEpoch_) + period - Clock::duration(1)) / period;
    return vsyncEpoch_ + period * ticks;
}

// Blocks until a frame may be taken and gives nothing only after shutDown. The slot becomes
// Acquired and stays so until release or finish gets the returned frame back.
std::optional<TakenFrame> BufferQueue::acquire(bool newestOnly) {
    std::unique_lock lock(mutex_);
    std::optional<Clock::time_point> latch;
    uint64_t latchGeneration = 0;
    for (;;) {
        if (shutDown_) return std::nullopt;
        if (queued_.empty() || consumerPaused_) {
            // A target computed for an earlier frame must not carry over once the queue ran empty
            // or was paused.
            latch.reset();
            consumerWake_.wait(lock);
            continue;
        }
        Clock::time_point takenAt = Clock::now();
        if (pacedLocked()) {
            // The target is kept across wake-ups. Recomputing it each time would round a wake-up
            // slightly past the tick up to the next one, and the frame could be put off again and
            // again.
            if (!latch || latchGeneration != pacingGeneration_) {
                latch = nextLatchLocked(takenAt);
                latchGeneration = pacingGeneration_;
            }
            if (takenAt < *latch) {
                consumerWake_.wait_until(lock, *latch);
                continue;
            }
            // The frame is stamped with the tick rather than the later wake-up time, so thread
            // delays do not add up in the spacing of following latches.
            takenAt = *latch;
            lastLatch_ = *latch;
        }
        latch.reset();
        // Only the newest frame survives here; the older ones are recorded as dropped and their
        // slots go back to the producer.
        while (newestOnly && queued_.size() > 1) {
            int index = queued_.front();
            queued_.pop_front();
            PostedFrame dropped = slots_[static_cast<size_t>(index)].frame;
            dropped.dropped = true;
            dropped.readUnderLock = false;
            dropped.takenAt = takenAt;
            recordFrameLocked(std::move(dropped));
            makeFreeLocked(index);
        }
        int index = queued_.front();
        queued_.pop_front();
        // The freed buffer's slot has just been emptied, so its frame is given up and the loop
        // waits for another.
        if (!stillLiveLocked(index, "consumer")) continue;
        Slot& slot = slots_[static_cast<size_t>(index)];
        slot.state = SlotState::Acquired;
        framesChanged_.notify_all();
        TakenFrame taken{index, slot.buffer, slot.frame};
        taken.frame.takenAt = takenAt;
        return taken;
    }
}

// Records the frame and frees its buffer under one lock, so a thread woken by the new record also
// finds the buffer released. With a null second argument the slot keeps its state.
void BufferQueue::finish(PostedFrame frame, const TakenFrame* released) {
    std::lock_guard lock(mutex_);
    recordFrameLocked(std::move(frame));
    if (released != nullptr) releaseAcquiredLocked(*released);
}

void BufferQueue::recordFrameLocked(PostedFrame frame) {
    if (handOffPixels_) {
        // The pixels move to the fresh_ entry alone, so the copy that stays in frames_ has none
        // and the history does not hold every image in memory.
        std::vector<uint8_t> pixels = std::move(frame.pixels);
        fresh_.push_back(frame);
        fresh_.back().pixels = std::move(pixels);
    }
    // Frames can arrive out of order: while the consumer works on frame 4, frame 5 may be replaced
    // and recorded first. Inserting by sequence puts 4 back before 5. fresh_ keeps the order of
    // recording instead.
    auto place = std::upper_bound(frames_.begin(), frames_.end(), frame.sequence,
                                  [](uint64_t sequence, const PostedFrame& f) { return sequence < f.sequence; });
    frames_.insert(place, std::move(frame));
    framesChanged_.notify_all();
}

void BufferQueue::release(const TakenFrame& taken) {
    std::lock_guard lock(mutex_);
    releaseAcquiredLocked(taken);
}

void BufferQueue::releaseAcquiredLocked(const TakenFrame& taken) {
    const Slot& slot = slots_[static_cast<size_t>(taken.slot)];
    // After a violation the slot may have been forgotten and reused.
    if (slot.buffer != taken.buffer || slot.state != SlotState::Acquired) return;
    makeFreeLocked(taken.slot);
}

// Other notifications on consumerWake_ do not cut the sleep short, since the predicate looks only
// at shutDown_. A zero or negative duration returns without taking the lock.
void BufferQueue::consumerSleep(std::chrono::microseconds duration) {
    if (duration.count() <= 0) return;
    std::unique_lock lock(mutex_);
    consumerWake_.wait_for(lock, duration, [&] { return shutDown_; });
}

std::chrono::microseconds BufferQueue::consumerDelay() const {
    std::lock_guard lock(mutex_);
    return consumerDelay_;
}

// The common end of a cancel, a replaced or skipped frame and a consumer release. The caller
// removes the index from queued_ first where it was queued.
void BufferQueue::makeFreeLocked(int index) {
    Slot& slot = slots_[static_cast<size_t>(index)];
    if (slot.buffer == nullptr) return;  // forgotten after a violation
    slot.state = SlotState::Free;
    // A counter gives each release its own rank, which findFreeSlotLocked compares; clock readings
    // could be equal.
    slot.releasedAt = ++releaseClock_;
    // Drops a buffer marked by setBufferCount, or one whose slot lies past the present count, such
    // as slot 4 after going from 5 buffers to 3.
    if (slot.stale || index >= bufferCount_) {
        if (stillLiveLocked(index, "release")) dropBufferLocked(index);
    }
    producerWake_.notify_all();
}

// Gives up the window's reference and resets the slot. Callers confirm with stillLiveLocked first,
// since releasing a buffer that is already gone would free it twice.
void BufferQueue::dropBufferLocked(int index) {
    Slot& slot = slots_[static_cast<size_t>(index)];
    releaseBuffer(slot.buffer);
    slot = Slot{};
}

// ---- life ---------------------------------------------------------------

void BufferQueue::shutDown() {
    std::lock_guard lock(mutex_);
    shutDown_ = true;
    producerWake_.notify_all();
    consumerWake_.notify_all();
    framesChanged_.notify_all();
}

// Drops the buffers whatever their state, including ones the producer or consumer still holds. A
// second call finds the slots empty and does nothing. The queue is cleared first so that no index
// refers to an emptied slot.
void BufferQueue::releaseBuffers() {
    std::lock_guard lock(mutex_);
    queued_.clear();
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].buffer == nullptr) continue;
        if (stillLiveLocked(static_cast<int>(i), "destroying the window")) dropBufferLocked(static_cast<int>(i));
    }
}

// Shares producerWake_ with the blocked dequeues themselves, which signal it as the last one
// leaves. False means the timeout passed with calls still waiting.
bool BufferQueue::waitForNoDequeueWaiters(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return producerWake_.wait_for(lock, timeout, [&] { return dequeueWaiters_ == 0; });
}

// ---- test controls -------------------------------------------------------

void BufferQueue::setDefaultSize(int width, int height) {
    std::lock_guard lock(mutex_);
    defaultWidth_ = width;
    defaultHeight_ = height;
}

void BufferQueue::setFormat(int format) {
    std::lock_guard lock(mutex_);
    format_ = format;
}

void BufferQueue::setTransformHint(int hint) {
    std::lock_guard lock(mutex_);
    transformHint_ = hint;
}

// Leaves bufferCount_ as it is and only moves the limits. Blocked dequeues are woken because a
// higher minimum may now refuse them.
void BufferQueue::setMinUndequeuedBuffers(int count) {
    std::lock_guard lock(mutex_);
    minUndequeued_ = count;
    producerWake_.notify_all();
}

// The interval in force is not clamped again; the new range applies from the next setSwapInterval.
void BufferQueue::setSwapIntervalRange(int minimum, int maximum) {
    std::lock_guard lock(mutex_);
    minSwapInterval_ = minimum;
    maxSwapInterval_ = maximum;
}

void BufferQueue::setConsumerDelay(std::chrono::microseconds delay) {
    std::lock_guard lock(mutex_);
    consumerDelay_ = delay;
}

// While paused, acquire leaves frames in the queue, so at interval 1 or more the producer soon
// runs out of free buffers. A frame already taken is not affected.
void BufferQueue::setConsumerPaused(bool paused) {
    std::lock_guard lock(mutex_);
    consumerPaused_ = paused;
    consumerWake_.notify_all();
}

void BufferQueue::setVsyncPeriod(std::chrono::microseconds period) {
    std::lock_guard lock(mutex_);
    vsyncPeriod_ = period;
    // The tick grid starts afresh now, so the last latch of the old grid is forgotten and a
    // waiting acquire recomputes its target. A period of 0 turns pacing off.
    vsyncEpoch_ = Clock::now();
    lastLatch_.reset();
    ++pacingGeneration_;
    consumerWake_.notify_all();
}

// ---- observation ---------------------------------------------------------

int BufferQueue::bufferCount() const {
    std::lock_guard lock(mutex_);
    return bufferCount_;
}

int BufferQueue::usage() const {
    std::lock_guard lock(mutex_);
    return usage_;
}

int BufferQueue::swapInterval() const {
    std::lock_guard lock(mutex_);
    return swapInterval_;
}

int BufferQueue::buffersWidth() const {
    std::lock_guard lock(mutex_);
    return buffersWidth_;
}

int BufferQueue::buffersHeight() const {
    std::lock_guard lock(mutex_);
    return buffersHeight_;
}

int BufferQueue::buffersTransform() const {
    std::lock_guard lock(mutex_);
    return buffersTransform_;
}

int BufferQueue::stereoscopicMode() const {
    std::lock_guard lock(mutex_);
    return stereoscopicMode_;
}

int BufferQueue::dequeuedCount() const {
    std::lock_guard lock(mutex_);
    return dequeuedCountLocked();
}

std::vector<PostedFrame> BufferQueue::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

// Hands over each recorded frame once and leaves the list empty. fresh_ is filled only when
// handOffPixels_ is set; otherwise this waits out the timeout and returns nothing.
std::vector<PostedFrame> BufferQueue::takeNewFrames(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    framesChanged_.wait_for(lock, timeout, [&] { return !fresh_.empty(); });
    return std::exchange(fresh_, {});
}

size_t BufferQueue::frameCount() const {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

// Dropped frames count as well, because they are recorded in frames_ like the shown ones.
bool BufferQueue::waitForFrames(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return framesChanged_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

// Includes buffers of a former count that have not come back yet. The pointers carry no reference
// of their own, so they may dangle once the queue drops a buffer.
std::vector<const ANativeWindowBuffer*> BufferQueue::buffers() const {
    std::lock_guard lock(mutex_);
    std::vector<const ANativeWindowBuffer*> owned;
    for (const Slot& slot : slots_)
        if (slot.buffer != nullptr) owned.push_back(slot.buffer);
    return owned;
}

// Compares pointers only and does not test whether the buffer is still live, so it never reports a
// violation or changes a slot.
BufferState BufferQueue::bufferState(const ANativeWindowBuffer* buffer) const {
    std::lock_guard lock(mutex_);
    int index = slotOfLocked(buffer);
    if (index < 0) return BufferState::NotOwned;
    switch (slots_[static_cast<size_t>(index)].state) {
        case SlotState::Free: return BufferState::Free;
        case SlotState::Dequeued: return BufferState::Dequeued;
        case SlotState::Queued: return BufferState::Queued;
        case SlotState::Acquired: return BufferState::Acquired;
    }
    return BufferState::NotOwned;
}

unsigned long BufferQueue::allocations() const {
    std::lock_guard lock(mutex_);
    return allocations_;
}

unsigned long BufferQueue::busyDequeues() const {
    std::lock_guard lock(mutex_);
    return busyDequeues_;
}

unsigned long BufferQueue::uncountedDequeues() const {
    std::lock_guard lock(mutex_);
    return uncountedDequeues_;
}

int BufferQueue::dequeueWaiters() const {
    std::lock_guard lock(mutex_);
    return dequeueWaiters_;
}

// Waits for exactly this many blocked dequeues, not at least as many, so a count already exceeded
// is not a match.
bool BufferQueue::waitForDequeueWaiters(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return waitersChanged_.wait_for(lock, timeout, [&] { return dequeueWaiters_ == count; });
}

std::vector<int> BufferQueue::unknownOperations() const {
    std::lock_guard lock(mutex_);
    return unknownOperations_;
}

}  // namespace sim::window
