// The queue's shared state and what both sides do to it.
#include "sim/src/window/queue_core.h"

#include <algorithm>
#include <utility>

#include "sim/accounting.h"
#include "sim/gralloc.h"

namespace sim::window {

// Keeps the slots, settings and frame record that producer, consumer and test share, and the steps
// that free a slot or record a frame. Methods ending in Locked expect the mutex held; the public
// ones take it themselves, so they must not be called with it held. A freed slot goes through
// makeFreeLocked, which keeps its buffer for reuse or drops it, and then wakes the producer. The
// initial buffer count is the undequeued minimum plus 2, kept within 1 to 32: a minimum of 1 gives
// 3 buffers.
QueueCore::QueueCore(const WindowOptions& options)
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

QueueCore::~QueueCore() { releaseBuffers(); }

// A width or height of 0 means the producer has set none, and each falls back to its default
// separately.
BufferSpec QueueCore::wantedShapeLocked() const {
    BufferSpec shape;
    shape.width = buffersWidth_ != 0 ? buffersWidth_ : defaultWidth_;
    shape.height = buffersHeight_ != 0 ? buffersHeight_ : defaultHeight_;
    shape.format = format_;
    shape.memory = memory_;
    shape.usage = usage_;
    return shape;
}

int QueueCore::dequeuedCountLocked() const {
    return static_cast<int>(std::count_if(slots_.begin(), slots_.end(),
                                          [](const Slot& slot) { return slot.state == SlotState::Dequeued; }));
}

// A minimum of 2 stays 2 at interval 1 and becomes 3 at interval 0.
int QueueCore::minUndequeuedLocked() const { return minUndequeued_ + (swapInterval_ == 0 ? 1 : 0); }

// Unallocated slots hold null, so without the first check a null buffer would match one of them.
int QueueCore::slotOfLocked(const ANativeWindowBuffer* buffer) const {
    if (buffer == nullptr) return -1;
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].buffer == buffer) return static_cast<int>(i);
    return -1;
}

bool QueueCore::stillLiveLocked(int index, const char* operation) {
    Slot& slot = slots_[static_cast<size_t>(index)];
    if (isLiveBuffer(slot.buffer)) return true;
    violation(Rule::WindowBufferFreedBehind,
              "%s: buffer %p of slot %d was freed while the window still held its reference "
              "(a reference was dropped below the window's own)",
              operation, static_cast<void*>(slot.buffer), index);
    // Forget it: releasing it again would free what is already gone.
    slot.buffer = nullptr;
    slot.state = SlotState::Free;
    slot.releasedAt = 0;
    // The index must leave the queue as well, or the consumer would later take a slot without a
    // buffer.
    std::erase(queued_, index);
    producerWake_.notify_all();
    return false;
}

void QueueCore::recordFrameLocked(PostedFrame frame) {
    if (handOffPixels_) {
        // The bytes are moved out before the copy, so only the entry in fresh_ carries them and
        // the one in frames_ has none.
        std::vector<uint8_t> pixels = std::move(frame.pixels);
        fresh_.push_back(frame);
        fresh_.back().pixels = std::move(pixels);
    }
    // Frames can be recorded out of order: if 4 is dropped while 3 is still being read, 3 arrives
    // later and is inserted before 4.
    auto place = std::upper_bound(frames_.begin(), frames_.end(), frame.sequence,
                                  [](uint64_t sequence, const PostedFrame& f) { return sequence < f.sequence; });
    frames_.insert(place, std::move(frame));
    framesChanged_.notify_all();
}

void QueueCore::makeFreeLocked(int index) {
    Slot& slot = slots_[static_cast<size_t>(index)];
    if (slot.buffer == nullptr) return;  // forgotten after a violation
    slot.state = SlotState::Free;
    // Incremented before use, so the first release gets 1 and 0 keeps meaning never used.
    slot.releasedAt = ++releaseClock_;
    // A slot beyond the current count is not reused: with a count of 3, a buffer coming back to
    // slot 3 is dropped.
    if (slot.stale || index >= bufferCount_) {
        if (stillLiveLocked(index, "release")) dropBufferLocked(index);
    }
    producerWake_.notify_all();
}

// The buffer must be live, so callers check stillLiveLocked first. Resetting the slot also clears
// its stale mark.
void QueueCore::dropBufferLocked(int index) {
    Slot& slot = slots_[static_cast<size_t>(index)];
    releaseBuffer(slot.buffer);
    slot = Slot{};
}

// The flag is set under the mutex, so a waiter cannot miss it between its check and its wait.
void QueueCore::shutDown() {
    std::lock_guard lock(mutex_);
    shutDown_ = true;
    producerWake_.notify_all();
    consumerWake_.notify_all();
    framesChanged_.notify_all();
}

// Drops buffers in whatever state they are. A frame the consumer still holds no longer matches its
// slot, so its later release does nothing. A second call finds only empty slots.
void QueueCore::releaseBuffers() {
    std::lock_guard lock(mutex_);
    queued_.clear();
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].buffer == nullptr) continue;
        if (stillLiveLocked(static_cast<int>(i), "destroying the window")) dropBufferLocked(static_cast<int>(i));
    }
}

// False when a call is still blocked at the timeout. This wakes nobody itself; shutDown does.
bool QueueCore::waitForNoDequeueWaiters(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return producerWake_.wait_for(lock, timeout, [&] { return dequeueWaiters_ == 0; });
}

}  // namespace sim::window
