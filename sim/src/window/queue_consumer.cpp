// The consumer's transitions: Queued -> Acquired when it takes a frame
// (paced on the vsync ticks when a period is set), Acquired -> Free when it
// gives one back; the dropping consumer sends every frame queued before the
// newest back Free, unread.
#include "sim/src/window/queue_consumer.h"

#include <algorithm>
#include <utility>

namespace sim::window {

// Moves frames from the queue to the consumer and their slots back to Free, under the core's
// mutex. acquire waits for a frame and, when paced, for its vsync tick, then hands out a
// TakenFrame; its slot stays Acquired until finish, which also records the frame, or release gives
// it back. Pacing needs a positive period and a swap interval of at least 1; otherwise an unpaused
// consumer takes a queued frame without waiting for a tick.
bool QueueConsumer::pacedLocked() const { return core_.vsyncPeriod_.count() > 0 && core_.swapInterval_ >= 1; }

// Rounds the earliest allowed time up to a whole tick since the epoch. With a 10 ms period,
// interval 2 and the last latch at 30 ms, a call at 34 ms gives 50 ms and one at 53 ms gives 60
// ms. The period must be positive, as it is the divisor.
QueueCore::Clock::time_point QueueConsumer::nextLatchLocked(QueueCore::Clock::time_point now) const {
    const QueueCore::Clock::duration period = core_.vsyncPeriod_;
    QueueCore::Clock::time_point earliest = now;
    if (core_.lastLatch_) earliest = std::max(earliest, *core_.lastLatch_ + period * core_.swapInterval_);
    const auto ticks = ((earliest - core_.vsyncEpoch_) + period - QueueCore::Clock::duration(1)) / period;
    return core_.vsyncEpoch_ + period * ticks;
}

std::optional<TakenFrame> QueueConsumer::acquire(bool newestOnly) {
    std::unique_lock lock(core_.mutex_);
    // No std::optional here: GCC takes its value for uninitialised.
    QueueCore::Clock::time_point latch{};
    // The latch is kept across wakes: computed anew just after its tick, it would round up to the
    // next one, and the frame could wait forever.
    bool latched = false;
    uint64_t latchGeneration = 0;
    for (;;) {
        if (core_.shutDown_) return std::nullopt;
        if (core_.queued_.empty() || core_.consumerPaused_) {
            latched = false;
            core_.consumerWake_.wait(lock);
            continue;
        }
        QueueCore::Clock::time_point takenAt = QueueCore::Clock::now();
        if (pacedLocked()) {
            if (!latched || latchGeneration != core_.pacingGeneration_) {
                latch = nextLatchLocked(takenAt);
                latched = true;
                latchGeneration = core_.pacingGeneration_;
            }
            if (takenAt < latch) {
                core_.consumerWake_.wait_until(lock, latch);
                continue;
            }
            // The tick is recorded instead of the wake-up time, so a late wake-up does not shift
            // the frames after it.
            takenAt = latch;
            core_.lastLatch_ = latch;
        }
        latched = false;
        while (newestOnly && core_.queued_.size() > 1) {
            int index = core_.queued_.front();
            core_.queued_.pop_front();
            // Copied first, because makeFreeLocked may reset the whole slot.
            PostedFrame dropped = core_.slots_[static_cast<size_t>(index)].frame;
            dropped.dropped = true;
            dropped.readUnderLock = false;
            dropped.takenAt = takenAt;
            core_.recordFrameLocked(std::move(dropped));
            core_.makeFreeLocked(index);
        }
        int index = core_.queued_.front();
        core_.queued_.pop_front();
        // On failure the slot is already forgotten, so the loop looks for another frame.
        if (!core_.stillLiveLocked(index, "consumer")) continue;
        QueueCore::Slot& slot = core_.slots_[static_cast<size_t>(index)];
        slot.state = SlotState::Acquired;
        core_.framesChanged_.notify_all();
        TakenFrame taken{index, slot.buffer, slot.frame};
        taken.frame.takenAt = takenAt;
        return taken;
    }
}

void QueueConsumer::finish(PostedFrame frame, const TakenFrame* released) {
    std::lock_guard lock(core_.mutex_);
    core_.recordFrameLocked(std::move(frame));
    if (released != nullptr) releaseAcquiredLocked(*released);
}

void QueueConsumer::release(const TakenFrame& taken) {
    std::lock_guard lock(core_.mutex_);
    releaseAcquiredLocked(taken);
}

void QueueConsumer::releaseAcquiredLocked(const TakenFrame& taken) {
    // taken.slot must be a real index; the -1 of a default TakenFrame lies outside the array.
    const QueueCore::Slot& slot = core_.slots_[static_cast<size_t>(taken.slot)];
    // After a violation the slot may have been forgotten and reused.
    if (slot.buffer != taken.buffer || slot.state != SlotState::Acquired) return;
    core_.makeFreeLocked(taken.slot);
}

void QueueConsumer::consumerSleep(std::chrono::microseconds duration) {
    if (duration.count() <= 0) return;
    std::unique_lock lock(core_.mutex_);
    // Pause changes notify this condition too; the predicate keeps them from cutting the sleep
    // short.
    core_.consumerWake_.wait_for(lock, duration, [&] { return core_.shutDown_; });
}

std::chrono::microseconds QueueConsumer::consumerDelay() const {
    std::lock_guard lock(core_.mutex_);
    return core_.consumerDelay_;
}

}  // namespace sim::window
