// The buffer queue behind a simulated native window, cut by role: this core
// holds what both sides share (the slots and their states, the settings, the
// record of posted frames, the one mutex and the conditions); the producer's
// side (queue_producer.h), the consumer's side (queue_consumer.h) and the
// test's view (sim::WindowView, queue_controls.cpp) act on it under its
// mutex. Nothing else reaches inside.
//
// Slot states and their transitions: Free -> Dequeued (producer) -> Queued
// (producer) -> Acquired (consumer) -> Free (consumer), or Dequeued -> Free
// by a cancel, or Queued -> Free when a newer frame replaces it (interval 0)
// or the dropping consumer skips it.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/window.h"

namespace sim::window {

constexpr int kMaxBufferCount = 32;

enum class SlotState {
    Free,
    Dequeued,
    Queued,
    Acquired
};

// What the producer found out about a buffer before queueing it: its locks
// and the GPU's work on it are not the queue's to ask under its mutex.
struct QueuedAccess {
    bool writeLocked = false;        // the process holds its genlock write lock
    uint32_t gpuWriteTimestamp = 0;  // of an unretired GPU job writing it; 0 when none
};

// A frame the consumer took: where it sits and how it was queued.
struct TakenFrame {
    int slot = -1;
    ANativeWindowBuffer* buffer = nullptr;
    PostedFrame frame;
};

inline int clampInterval(int interval, int minimum, int maximum) {
    return std::clamp(interval, minimum, std::max(minimum, maximum));
}

class QueueCore {
public:
    explicit QueueCore(const WindowOptions& options);
    // Drops the queue's reference on every buffer it still owns.
    ~QueueCore();
    QueueCore(const QueueCore&) = delete;
    QueueCore& operator=(const QueueCore&) = delete;

    // Wakes every waiter; from then on the producer's calls fail with
    // -ENODEV and acquire returns nullopt.
    void shutDown();
    // Drops the queue's reference on every buffer now (for a window whose
    // record outlives it).
    void releaseBuffers();
    // Waits until no producer call is blocked in dequeue.
    bool waitForNoDequeueWaiters(std::chrono::milliseconds timeout);

private:
    friend class QueueProducer;
    friend class QueueConsumer;
    friend class sim::WindowView;

    struct Slot {
        ANativeWindowBuffer* buffer = nullptr;  // the queue's reference; null when not allocated
        BufferSpec shape;                       // what it was allocated as
        SlotState state = SlotState::Free;
        bool stale = false;       // freed when it comes back Free (buffer count changed)
        uint64_t releasedAt = 0;  // when it last went Free; 0 for never used
        PostedFrame frame;        // as queued
    };

    using Clock = std::chrono::steady_clock;

    // What both sides need, with the mutex held.
    BufferSpec wantedShapeLocked() const;
    // What the consumer keeps for itself: one more buffer at interval 0.
    int minUndequeuedLocked() const;
    int dequeuedCountLocked() const;
    int slotOfLocked(const ANativeWindowBuffer* buffer) const;
    // False (and the slot forgotten) when the buffer was freed behind the
    // queue's back.
    bool stillLiveLocked(int slot, const char* operation);
    // Into frames_, kept in queue order.
    void recordFrameLocked(PostedFrame frame);
    void makeFreeLocked(int slot);
    void dropBufferLocked(int slot);

    mutable std::mutex mutex_;
    std::condition_variable producerWake_;  // a slot may have become free
    std::condition_variable consumerWake_;  // a frame was queued, pause or shut down changed
    mutable std::condition_variable framesChanged_;
    mutable std::condition_variable waitersChanged_;  // a dequeue started or stopped blocking

    std::array<Slot, kMaxBufferCount> slots_{};
    std::deque<int> queued_;  // slots in queue order
    std::vector<PostedFrame> frames_;
    std::vector<PostedFrame> fresh_;  // recorded, not yet taken, with their bytes (handOffPixels_)
    std::vector<int> unknownOperations_;

    const Consumer consumer_;
    const Memory memory_;
    const bool recordPixels_;
    const bool handOffPixels_;
    const std::chrono::milliseconds hangBound_;
    const bool dequeueNewestFree_;

    int defaultWidth_;
    int defaultHeight_;
    int format_;
    int transformHint_;
    int minUndequeued_;
    int minSwapInterval_;
    int maxSwapInterval_;
    int bufferCount_;
    bool bufferCountSet_ = false;       // by the producer, ever
    bool queuedSinceCountSet_ = false;  // the undequeued minimum binds only then
    int usage_ = 0;
    int swapInterval_ = 1;
    int buffersWidth_ = 0;
    int buffersHeight_ = 0;
    int buffersTransform_ = 0;
    int stereoscopicMode_ = 0;
    std::chrono::microseconds consumerDelay_;
    std::chrono::microseconds vsyncPeriod_;
    Clock::time_point vsyncEpoch_;                // tick 0
    std::optional<Clock::time_point> lastLatch_;  // tick of the frame taken last
    uint64_t pacingGeneration_ = 0;               // a latch computed before a change is stale
    bool consumerPaused_ = false;
    bool shutDown_ = false;
    int dequeueWaiters_ = 0;
    uint64_t nextSequence_ = 0;
    uint64_t releaseClock_ = 0;
    unsigned long allocations_ = 0;
    unsigned long busyDequeues_ = 0;
    unsigned long uncountedDequeues_ = 0;
};

}  // namespace sim::window
