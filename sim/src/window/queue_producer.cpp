// The producer's transitions: Free -> Dequeued at a dequeue, Dequeued ->
// Queued at a queue, Dequeued -> Free at a cancel; at interval 0 a queue
// also sends every frame still queued back Free, unread.
#include "sim/src/window/queue_producer.h"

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

// The names only go into violation texts. There is no default case, so the "?" after the switch
// covers a value that is none of the four states.
const char* stateName(SlotState state) {
    switch (state) {
        case SlotState::Free: return "free";
        case SlotState::Dequeued: return "dequeued";
        case SlotState::Queued: return "queued";
        case SlotState::Acquired: return "held by the consumer";
    }
    return "?";
}

bool isTransform(int value) { return value >= 0 && value <= 7; }

}  // namespace

// The Free slot that went Free longest ago; one never used counts as oldest,
// so the buffers take turns as on a device. Or the one that went Free last.
int QueueProducer::findFreeSlotLocked() const {
    int found = -1;
    // Only the first bufferCount_ slots are candidates. After the count is lowered, a slot past it
    // can still be Queued or Acquired, but it is not handed out from here again.
    for (int i = 0; i < core_.bufferCount_; ++i) {
        const QueueCore::Slot& slot = core_.slots_[static_cast<size_t>(i)];
        if (slot.state != SlotState::Free) continue;
        if (found < 0) {
            found = i;
            continue;
        }
        const uint64_t best = core_.slots_[static_cast<size_t>(found)].releasedAt;
        // Both comparisons are strict, so on a tie the lower index stays. With three Free slots
        // released at 5, 0 and 3, the default picks slot 1 and dequeueNewestFree_ picks slot 0.
        if (core_.dequeueNewestFree_ ? slot.releasedAt > best : slot.releasedAt < best) found = i;
    }
    return found;
}

// As a device: the producer may not dequeue two buffers before it set a
// buffer count, and, once a frame went by since the count was set, may not
// leave the consumer fewer undequeued buffers than it keeps. Both are refused
// at once, whether or not a buffer is free.
int QueueProducer::refusalLocked(std::string& reason) {
    const int dequeued = core_.dequeuedCountLocked();
    if (!core_.bufferCountSet_ && dequeued > 0) {
        ++core_.uncountedDequeues_;
        reason = detail::format("-EINVAL: %d buffer(s) already dequeued and the buffer count was never set", dequeued);
        return -EINVAL;
    }
    const int minimum = core_.minUndequeuedLocked();
    // The + 1 is the buffer being asked for. With 3 buffers and a minimum of 1, a producer holding
    // one may take another (3 - 2 = 1), but one holding two is refused (3 - 3 = 0). Until a frame
    // is queued after setBufferCount this test is off, so the producer can then take every buffer.
    if (core_.queuedSinceCountSet_ && core_.bufferCount_ - (dequeued + 1) < minimum) {
        ++core_.busyDequeues_;
        reason = detail::format("-EBUSY: %d of %d buffers dequeued and %d must stay undequeued", dequeued,
                                core_.bufferCount_, minimum);
        return -EBUSY;
    }
    return 0;
}

int QueueProducer::dequeue(ANativeWindowBuffer** buffer, std::string& refusal) {
    std::unique_lock lock(core_.mutex_);
    if (buffer == nullptr) {
        violation(Rule::WindowDequeueNullOut, "dequeueBuffer: null place to store the buffer");
        return -EINVAL;
    }
    const auto start = QueueCore::Clock::now();
    bool blocked = false;
    // Counts this call in dequeueWaiters_ at most once, however often the loop sleeps. Each way
    // out of the loop passes through setBlocked(false); an exit that skipped it would leave the
    // count too high for good, and whoever waits for it to reach zero would not wake.
    auto setBlocked = [&](bool now) {
        if (blocked == now) return;
        blocked = now;
        core_.dequeueWaiters_ += now ? 1 : -1;
        core_.waitersChanged_.notify_all();
        if (core_.dequeueWaiters_ == 0) core_.producerWake_.notify_all();  // the destructor may wait for this
    };
    int index = -1;
    // Waiting releases the mutex, so everything is checked again after each wake: meanwhile the
    // queue may have shut down, another thread may have dequeued, or the buffer count may have
    // changed. A call that began by waiting can therefore still end in a refusal.
    for (;;) {
        if (core_.shutDown_) {
            setBlocked(false);
            return -ENODEV;
        }
        if (int refused = refusalLocked(refusal); refused != 0) {
            setBlocked(false);
            return refused;
        }
        index = findFreeSlotLocked();
        if (index >= 0) break;
        const auto waited = QueueCore::Clock::now() - start;
        if (waited >= core_.hangBound_) {
            setBlocked(false);
            // Counts within bufferCount_ only, like the slot search, so the figures in the report
            // describe the slots that search looked at.
            const auto inState = [&](SlotState state) {
                return static_cast<int>(
                    std::count_if(core_.slots_.begin(), core_.slots_.begin() + core_.bufferCount_,
                                  [&](const QueueCore::Slot& slot) { return slot.state == state; }));
            };
            violation(Rule::DequeueHang,
                      "dequeueBuffer: blocked %lld ms with no buffer free (%d dequeued, %d queued, %d held by the "
                      "consumer, of %d): on a device this wait does not end",
                      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()),
                      inState(SlotState::Dequeued), inState(SlotState::Queued), inState(SlotState::Acquired),
                      core_.bufferCount_);
            return -ETIMEDOUT;
        }
        setBlocked(true);
        // The deadline is fixed from the start of the call, so wakes that bring no free slot do
        // not prolong it. With a bound of 2000 ms, a fruitless wake at 500 ms sleeps again for at
        // most 1500 ms.
        core_.producerWake_.wait_until(lock, start + core_.hangBound_);
    }
    setBlocked(false);

    QueueCore::Slot& slot = core_.slots_[static_cast<size_t>(index)];
    // setUsage and setBuffersDimensions only store their values and touch no buffer. A slot's
    // existing buffer is compared with the wanted shape here, at its next dequeue, and replaced if
    // width, height, format or usage differs.
    BufferSpec wanted = core_.wantedShapeLocked();
    if (slot.buffer != nullptr && core_.stillLiveLocked(index, "dequeueBuffer")) {
        bool sameShape = slot.shape.width == wanted.width && slot.shape.height == wanted.height &&
                         slot.shape.format == wanted.format && slot.shape.usage == wanted.usage;
        if (!sameShape) core_.dropBufferLocked(index);
    }
    if (slot.buffer == nullptr) {
        slot.buffer = allocateBuffer(wanted);
        // Returns before the state changes, so after a failed allocation the slot is still Free, a
        // later dequeue can try it again, and the caller's pointer is not written.
        if (slot.buffer == nullptr) return -ENOMEM;
        slot.shape = wanted;
        slot.stale = false;
        ++core_.allocations_;
    }
    slot.state = SlotState::Dequeued;
    *buffer = slot.buffer;
    return 0;
}

// The ownership check shared by queue and cancel. The buffer must belong to a slot, still be live
// and be Dequeued, tested in that order, because the state says nothing useful about a buffer that
// is gone.
int QueueProducer::producerSlotLocked(const ANativeWindowBuffer* buffer, const char* operation) {
    int index = core_.slotOfLocked(buffer);
    if (index < 0) {
        violation(Rule::WindowForeignBuffer, "%s(%p): not a buffer of this window", operation,
                  static_cast<const void*>(buffer));
        return -1;
    }
    if (!core_.stillLiveLocked(index, operation)) return -1;
    const QueueCore::Slot& slot = core_.slots_[static_cast<size_t>(index)];
    if (slot.state != SlotState::Dequeued) {
        // Queueing the same buffer twice finds its slot Queued and adds the hint; if the consumer
        // took the frame in between, the text says that instead. The operation is compared as a
        // string_view because comparing the char pointers would compare addresses.
        violation(
            Rule::WindowBufferNotDequeued, "%s(%p): the producer does not hold this buffer, it is %s%s", operation,
            static_cast<const void*>(buffer), stateName(slot.state),
            slot.state == SlotState::Queued && std::string_view(operation) == "queueBuffer" ? " (queued twice?)" : "");
        return -1;
    }
    return index;
}

// A device's lockBuffer does nothing and accepts any buffer.
int QueueProducer::lock(bool injectedFault) {
    std::lock_guard lock(core_.mutex_);
    if (core_.shutDown_) return -ENODEV;
    return injectedFault ? -EINVAL : 0;
}

int QueueProducer::queue(ANativeWindowBuffer* buffer, const QueuedAccess& access, bool injectedFault) {
    std::lock_guard lock(core_.mutex_);
    if (core_.shutDown_) return -ENODEV;
    int index = producerSlotLocked(buffer, "queueBuffer");
    if (index < 0) return -EINVAL;
    // Comes after the ownership check, so a wrong buffer is still reported when a fault is
    // injected, and before a sequence number is taken. The slot stays Dequeued and the producer
    // still holds the buffer.
    if (injectedFault) return -EINVAL;
    QueueCore::Slot& slot = core_.slots_[static_cast<size_t>(index)];
    PostedFrame frame;
    frame.sequence = core_.nextSequence_++;
    frame.buffer = buffer;
    // The transform is fixed per frame at this moment; a later setBuffersTransform affects only
    // frames queued after it.
    frame.transform = core_.buffersTransform_;
    frame.width = buffer->width;
    frame.height = buffer->height;
    frame.stride = buffer->stride;
    frame.format = buffer->format;
    frame.gpuFinished = access.gpuWriteTimestamp == 0;
    // This violation and the next one only report: the frame is queued all the same and the call
    // returns 0.
    if (access.writeLocked)
        violation(Rule::QueuedWhileWriteLocked,
                  "queueBuffer(%p): frame %" PRIu64
                  " queued while the process holds its genlock write lock (the consumer cannot read-lock it)",
                  static_cast<void*>(buffer), frame.sequence);
    if (access.gpuWriteTimestamp != 0)
        violation(Rule::QueuedWhileGpuWrites,
                  "queueBuffer(%p): frame %" PRIu64 " queued while GPU job %" PRIu32 " still writes it",
                  static_cast<void*>(buffer), frame.sequence, access.gpuWriteTimestamp);
    // Must run before the new index is pushed, or the new frame would be dropped with the old
    // ones. If slots 2 and 0 are waiting and slot 1 is queued, 2 and 0 go Free and queued_ holds
    // just 1.
    if (core_.swapInterval_ == 0) replaceQueuedLocked();
    slot.frame = std::move(frame);
    slot.state = SlotState::Queued;
    core_.queued_.push_back(index);
    // From here on refusalLocked enforces the consumer's minimum, until setBufferCount clears the
    // flag again.
    core_.queuedSinceCountSet_ = true;
    core_.consumerWake_.notify_all();
    return 0;
}

void QueueProducer::replaceQueuedLocked() {
    while (!core_.queued_.empty()) {
        const int index = core_.queued_.front();
        core_.queued_.pop_front();
        // Works on a copy, recorded before the slot is freed, so a dropped frame still shows up in
        // the record, with the moment of its replacement as takenAt.
        PostedFrame replaced = core_.slots_[static_cast<size_t>(index)].frame;
        replaced.dropped = true;
        replaced.readUnderLock = false;
        replaced.takenAt = QueueCore::Clock::now();
        core_.recordFrameLocked(std::move(replaced));
        core_.makeFreeLocked(index);
    }
}

int QueueProducer::cancel(const ANativeWindowBuffer* buffer, bool injectedFault) {
    std::lock_guard lock(core_.mutex_);
    if (core_.shutDown_) return -ENODEV;
    int index = producerSlotLocked(buffer, "cancelBuffer");
    if (index < 0) return -EINVAL;
    // As in queue, a faulted cancel leaves the buffer with the producer, which still has to queue
    // it or cancel it again.
    if (injectedFault) return -EINVAL;
    core_.makeFreeLocked(index);
    return 0;
}

int QueueProducer::query(int what, int* value) const {
    std::lock_guard lock(core_.mutex_);
    if (core_.shutDown_) return -ENODEV;
    if (value == nullptr) {
        violation(Rule::WindowQueryNullOut, "query(%d): null place to store the value", what);
        return -EINVAL;
    }
    // Width and height report the shape the next allocation would use, while the DEFAULT queries
    // report the window's own size. An unknown query leaves the value unwritten.
    switch (what) {
        case hal::NATIVE_WINDOW_WIDTH: *value = core_.wantedShapeLocked().width; return 0;
        case hal::NATIVE_WINDOW_HEIGHT: *value = core_.wantedShapeLocked().height; return 0;
        case hal::NATIVE_WINDOW_FORMAT: *value = core_.format_; return 0;
        case hal::NATIVE_WINDOW_MIN_UNDEQUEUED_BUFFERS: *value = core_.minUndequeuedLocked(); return 0;
        case hal::NATIVE_WINDOW_DEFAULT_WIDTH: *value = core_.defaultWidth_; return 0;
        case hal::NATIVE_WINDOW_DEFAULT_HEIGHT: *value = core_.defaultHeight_; return 0;
        case hal::NATIVE_WINDOW_TRANSFORM_HINT: *value = core_.transformHint_; return 0;
        default: return -EINVAL;
    }
}

int QueueProducer::setSwapInterval(int interval) {
    std::lock_guard lock(core_.mutex_);
    if (core_.shutDown_) return -ENODEV;
    // An interval out of range is adjusted, not refused: with a range of 0 to 1, asking for 5
    // stores 1.
    core_.swapInterval_ = clampInterval(interval, core_.minSwapInterval_, core_.maxSwapInterval_);
    ++core_.pacingGeneration_;
    // The undequeued minimum and the pacing follow the mode.
    core_.producerWake_.notify_all();
    core_.consumerWake_.notify_all();
    return 0;
}

int QueueProducer::setUsage(int usage) {
    std::lock_guard lock(core_.mutex_);
    if (core_.shutDown_) return -ENODEV;
    core_.usage_ = usage;
    return 0;
}

int QueueProducer::setBufferCount(int count) {
    std::lock_guard lock(core_.mutex_);
    if (core_.shutDown_) return -ENODEV;
    // The smallest count leaves one buffer for the producer beyond the consumer's minimum, so a
    // minimum of 2 accepts 3 and refuses 2.
    if (count < core_.minUndequeuedLocked() + 1 || count > kMaxBufferCount) return -EINVAL;
    // A real queue cannot take buffers away from the producer.
    if (core_.dequeuedCountLocked() > 0) return -EINVAL;
    // These lines run even when the count stays the same. Setting it again lifts the limit of one
    // uncounted dequeue and suspends the minimum until the next queue, so a waiting dequeue is
    // woken to look again.
    core_.bufferCountSet_ = true;
    core_.queuedSinceCountSet_ = false;
    core_.producerWake_.notify_all();
    if (count == core_.bufferCount_) return 0;
    core_.bufferCount_ = count;
    // Every buffer of the old count goes: idle ones now, the others when they
    // come back. New ones are allocated at dequeue.
    for (size_t i = 0; i < core_.slots_.size(); ++i) {
        // Walks all slots, not just the first bufferCount_, because after a decrease the slots
        // past the new count may still hold buffers.
        QueueCore::Slot& slot = core_.slots_[i];
        if (slot.buffer == nullptr) continue;
        if (slot.state == SlotState::Free) {
            if (core_.stillLiveLocked(static_cast<int>(i), "setBufferCount"))
                core_.dropBufferLocked(static_cast<int>(i));
        } else {
            // Only Queued or Acquired slots get here, since the call has already failed if a
            // buffer was dequeued. Their frames stay readable by the consumer, and the mark lasts
            // until the slot gets a new buffer.
            slot.stale = true;
        }
    }
    core_.producerWake_.notify_all();
    return 0;
}

int QueueProducer::setBuffersTransform(int transform) {
    std::lock_guard lock(core_.mutex_);
    if (core_.shutDown_) return -ENODEV;
    if (!isTransform(transform)) return -EINVAL;
    core_.buffersTransform_ = transform;
    return 0;
}

int QueueProducer::setBuffersDimensions(int width, int height) {
    std::lock_guard lock(core_.mutex_);
    if (core_.shutDown_) return -ENODEV;
    // Both 0 means the default size; one of them alone is not a size.
    if (width < 0 || height < 0 || (width == 0) != (height == 0)) return -EINVAL;
    // A pair of zeros is stored as it is and stands for the default size; it is not replaced by
    // the default's numbers here.
    core_.buffersWidth_ = width;
    core_.buffersHeight_ = height;
    return 0;
}

// Unlike the other setters this one has no result and does not look at shutDown_, so the mode is
// stored after a shutdown too.
void QueueProducer::setStereoscopicMode(int mode) {
    std::lock_guard lock(core_.mutex_);
    core_.stereoscopicMode_ = mode;
}

void QueueProducer::recordUnknownOperation(int operation) {
    std::lock_guard lock(core_.mutex_);
    // Appends one entry per call, repeats included, in the order the calls took the mutex.
    core_.unknownOperations_.push_back(operation);
}

}  // namespace sim::window
