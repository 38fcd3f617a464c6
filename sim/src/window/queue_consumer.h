// The consumer's side of a window's buffer queue: what the consumer thread
// (consumer.h) does to the queue. Only that thread calls acquire, finish and
// release.
#pragma once

#include <chrono>
#include <optional>

#include "sim/src/window/queue_core.h"

namespace sim::window {

class QueueConsumer {
public:
    explicit QueueConsumer(QueueCore& core) : core_(core) {}
    QueueConsumer(const QueueConsumer&) = delete;
    QueueConsumer& operator=(const QueueConsumer&) = delete;

    // Blocks until a frame is queued, the consumer is not paused and, when
    // paced, the frame's vsync tick has come; nullopt once the queue shuts
    // down. With `newestOnly`, frames queued before the newest go back Free
    // and are recorded as dropped.
    std::optional<TakenFrame> acquire(bool newestOnly);
    // Records the frame the consumer read and gives `released` (if any) back
    // in the same step, so that an observer never sees one without the other.
    void finish(PostedFrame frame, const TakenFrame* released);
    void release(const TakenFrame& taken);
    // Sleeps for `duration` unless the queue shuts down first.
    void consumerSleep(std::chrono::microseconds duration);
    Consumer consumerKind() const { return core_.consumer_; }
    bool recordPixels() const { return core_.recordPixels_; }
    std::chrono::microseconds consumerDelay() const;
    // The consumer is gone: the queue shuts down, as a device's is abandoned.
    void abandon() { core_.shutDown(); }

private:
    bool pacedLocked() const;
    // The first vsync tick at which the consumer may take its next frame.
    QueueCore::Clock::time_point nextLatchLocked(QueueCore::Clock::time_point now) const;
    void releaseAcquiredLocked(const TakenFrame& taken);

    QueueCore& core_;
};

}  // namespace sim::window
