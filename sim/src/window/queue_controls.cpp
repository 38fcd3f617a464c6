// sim::WindowView: what a test sets on a window's queue and what it reads
// of it, each under the queue's mutex.
#include <mutex>
#include <utility>

#include "sim/src/window/producer.h"
#include "sim/src/window/queue_core.h"
#include "sim/window.h"

namespace sim {

using window::QueueCore;
using window::SlotState;

namespace {

// One word of the queue, read under its mutex.
template <typename T>
T ReadUnder(std::mutex& mutex, const T& field) {
    // The field comes in by reference, so it is read only here, with the lock held; passed by
    // value it would be copied before the lock.
    std::lock_guard lock(mutex);
    return field;
}

}  // namespace

WindowView::WindowView(QueueCore& core, window::Producer& producer) : core_(core), producer_(producer) {}

// Each dimension counts only while the producer's own is 0: with a default of 1280x720 and a
// producer width of 640 and height of 0, wantedShapeLocked gives 640x720. Buffers already
// allocated are not touched here.
void WindowView::setDefaultSize(int width, int height) {
    std::lock_guard lock(core_.mutex_);
    core_.defaultWidth_ = width;
    core_.defaultHeight_ = height;
}

void WindowView::setFormat(int format) {
    std::lock_guard lock(core_.mutex_);
    core_.format_ = format;
}

void WindowView::setTransformHint(int hint) {
    std::lock_guard lock(core_.mutex_);
    core_.transformHint_ = hint;
}

// A lower minimum may let a blocked dequeue go on, hence the wake-up. The buffer count, derived
// from the minimum at construction, stays as it is.
void WindowView::setMinUndequeuedBuffers(int count) {
    std::lock_guard lock(core_.mutex_);
    core_.minUndequeued_ = count;
    core_.producerWake_.notify_all();
}

// The range lives twice, in the queue and in the window's public fields, and both must be kept
// equal. The current swap interval is not clamped again here.
void WindowView::setSwapIntervalRange(int minimum, int maximum) {
    {
        std::lock_guard lock(core_.mutex_);
        core_.minSwapInterval_ = minimum;
        core_.maxSwapInterval_ = maximum;
    }
    // The library reads these words directly, maybe from another thread.
    __atomic_store_n(&producer_.window.minSwapInterval, minimum, __ATOMIC_RELAXED);
    // Relaxed atomics keep each word whole but do not tie the two together: a reader may briefly
    // see the new minimum with the old maximum.
    __atomic_store_n(&producer_.window.maxSwapInterval, maximum, __ATOMIC_RELAXED);
}

// The hook has a mutex of its own, so replacing it does not take the queue's.
void WindowView::setAfterQueue(std::function<void(const ANativeWindowBuffer*)> hook) {
    std::lock_guard lock(producer_.afterQueue->mutex);
    producer_.afterQueue->call = std::move(hook);
}

// Nobody is woken: a consumerSleep already running keeps the duration it was given.
void WindowView::setConsumerDelay(std::chrono::microseconds delay) {
    std::lock_guard lock(core_.mutex_);
    core_.consumerDelay_ = delay;
}

// Both directions need the wake-up: resuming ends the untimed wait in acquire, and pausing gets a
// consumer out of its wait for a tick, so that it drops its latch.
void WindowView::setConsumerPaused(bool paused) {
    std::lock_guard lock(core_.mutex_);
    core_.consumerPaused_ = paused;
    core_.consumerWake_.notify_all();
}

// Restarts the ticks from now. A period of zero turns pacing off, and a waiting consumer then
// takes its frame at once.
void WindowView::setVsyncPeriod(std::chrono::microseconds period) {
    std::lock_guard lock(core_.mutex_);
    core_.vsyncPeriod_ = period;
    core_.vsyncEpoch_ = QueueCore::Clock::now();
    // Otherwise the next frame would still be spaced from a tick of the old grid.
    core_.lastLatch_.reset();
    // Makes a consumer already waiting in acquire compute its latch again instead of keeping the
    // old one.
    ++core_.pacingGeneration_;
    core_.consumerWake_.notify_all();
}

int WindowView::bufferCount() const { return ReadUnder(core_.mutex_, core_.bufferCount_); }

int WindowView::usage() const { return ReadUnder(core_.mutex_, core_.usage_); }

int WindowView::swapInterval() const { return ReadUnder(core_.mutex_, core_.swapInterval_); }

int WindowView::buffersWidth() const { return ReadUnder(core_.mutex_, core_.buffersWidth_); }

int WindowView::buffersHeight() const { return ReadUnder(core_.mutex_, core_.buffersHeight_); }

int WindowView::buffersTransform() const { return ReadUnder(core_.mutex_, core_.buffersTransform_); }

int WindowView::stereoscopicMode() const { return ReadUnder(core_.mutex_, core_.stereoscopicMode_); }

long WindowView::references() const { return producer_.references.load(); }

int WindowView::dequeuedCount() const {
    std::lock_guard lock(core_.mutex_);
    return core_.dequeuedCountLocked();
}

std::vector<PostedFrame> WindowView::frames() const {
    std::lock_guard lock(core_.mutex_);
    return core_.frames_;
}

// Hands out each recorded frame once, in the order of recording, which may differ from queue
// order. Empty on timeout; without handOffPixels_ nothing fills fresh_, so the call waits out the
// whole timeout. A shutdown does not end the wait early.
std::vector<PostedFrame> WindowView::takeNewFrames(std::chrono::milliseconds timeout) {
    std::unique_lock lock(core_.mutex_);
    core_.framesChanged_.wait_for(lock, timeout, [&] { return !core_.fresh_.empty(); });
    return std::exchange(core_.fresh_, {});
}

size_t WindowView::frameCount() const {
    std::lock_guard lock(core_.mutex_);
    return core_.frames_.size();
}

// Dropped frames count too, since they are recorded like the ones read.
bool WindowView::waitForFrames(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(core_.mutex_);
    return core_.framesChanged_.wait_for(lock, timeout, [&] { return core_.frames_.size() >= count; });
}

// Listed in slot order, not queue order. No reference is taken for the caller, so a pointer may
// outlive its buffer.
std::vector<const ANativeWindowBuffer*> WindowView::buffers() const {
    std::lock_guard lock(core_.mutex_);
    std::vector<const ANativeWindowBuffer*> owned;
    for (const QueueCore::Slot& slot : core_.slots_)
        if (slot.buffer != nullptr) owned.push_back(slot.buffer);
    return owned;
}

// A null buffer gives NotOwned, because slotOfLocked does not match it to an empty slot.
BufferState WindowView::bufferState(const ANativeWindowBuffer* buffer) const {
    std::lock_guard lock(core_.mutex_);
    int index = core_.slotOfLocked(buffer);
    if (index < 0) return BufferState::NotOwned;
    switch (core_.slots_[static_cast<size_t>(index)].state) {
        case SlotState::Free: return BufferState::Free;
        case SlotState::Dequeued: return BufferState::Dequeued;
        case SlotState::Queued: return BufferState::Queued;
        case SlotState::Acquired: return BufferState::Acquired;
    }
    return BufferState::NotOwned;
}

unsigned long WindowView::allocations() const {
    std::lock_guard lock(core_.mutex_);
    return core_.allocations_;
}

unsigned long WindowView::busyDequeues() const {
    std::lock_guard lock(core_.mutex_);
    return core_.busyDequeues_;
}

unsigned long WindowView::uncountedDequeues() const {
    std::lock_guard lock(core_.mutex_);
    return core_.uncountedDequeues_;
}

int WindowView::dequeueWaiters() const { return ReadUnder(core_.mutex_, core_.dequeueWaiters_); }

// Waits for exactly `count`, so a number that is passed through quickly can be missed.
bool WindowView::waitForDequeueWaiters(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(core_.mutex_);
    return core_.waitersChanged_.wait_for(lock, timeout, [&] { return core_.dequeueWaiters_ == count; });
}

std::vector<int> WindowView::unknownOperations() const {
    std::lock_guard lock(core_.mutex_);
    return core_.unknownOperations_;
}

}  // namespace sim
