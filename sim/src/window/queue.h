// The buffer queue behind a simulated native window: its slots, the settings
// the producer and the test change, and the record of posted frames. One
// mutex guards all of it; the producer (window_producer) and the consumer
// thread (window_consumer) only go through this class.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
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

class BufferQueue {
public:
    explicit BufferQueue(const WindowOptions& options);
    // Drops the queue's reference on every buffer it still owns.
    ~BufferQueue();
    BufferQueue(const BufferQueue&) = delete;
    BufferQueue& operator=(const BufferQueue&) = delete;

    // Producer side: 0 or a negated errno. A call that breaks the ownership
    // contract is a violation and fails with -EINVAL; `injectedFault` makes a
    // call that is otherwise fine fail with -EINVAL and change nothing.
    // A dequeue the queue refuses as a device does (-EBUSY, -EINVAL) says why
    // in `refusal`.
    int dequeue(ANativeWindowBuffer** buffer, std::string& refusal);
    int lock(bool injectedFault);
    int queue(ANativeWindowBuffer* buffer, const QueuedAccess& access, bool injectedFault);
    int cancel(const ANativeWindowBuffer* buffer, bool injectedFault);
    int query(int what, int* value) const;
    // Clamped to the window's range; always 0 (but -ENODEV once shut down).
    int setSwapInterval(int interval);
    int setUsage(int usage);
    int setBufferCount(int count);
    int setBuffersTransform(int transform);
    int setBuffersDimensions(int width, int height);
    void setStereoscopicMode(int mode);
    void recordUnknownOperation(int operation);

    // Consumer side. Blocks until a frame is queued, the consumer is not
    // paused and, when paced, the frame's vsync tick has come; nullopt once
    // the queue shuts down. With `newestOnly`, frames queued before the
    // newest go back Free and are recorded as dropped.
    std::optional<TakenFrame> acquire(bool newestOnly);
    // Records the frame the consumer read and gives `released` (if any) back
    // in the same step, so that an observer never sees one without the other.
    void finish(PostedFrame frame, const TakenFrame* released);
    void release(const TakenFrame& taken);
    // Sleeps for `duration` unless the queue shuts down first.
    void consumerSleep(std::chrono::microseconds duration);
    Consumer consumerKind() const { return consumer_; }
    bool recordPixels() const { return recordPixels_; }
    std::chrono::microseconds consumerDelay() const;

    // Wakes every waiter; from then on the producer's calls fail with
    // -ENODEV and acquire returns nullopt.
    void shutDown();
    // Drops the queue's reference on every buffer now (for a window whose
    // record outlives it).
    void releaseBuffers();
    // Waits until no producer call is blocked in dequeue.
    bool waitForNoDequeueWaiters(std::chrono::milliseconds timeout);

    // Test controls.
    void setDefaultSize(int width, int height);
    void setFormat(int format);
    void setTransformHint(int hint);
    void setMinUndequeuedBuffers(int count);
    void setSwapIntervalRange(int minimum, int maximum);
    void setConsumerDelay(std::chrono::microseconds delay);
    void setConsumerPaused(bool paused);
    void setVsyncPeriod(std::chrono::microseconds period);

    // Observation.
    int bufferCount() const;
    int usage() const;
    int swapInterval() const;
    int buffersWidth() const;
    int buffersHeight() const;
    int buffersTransform() const;
    int stereoscopicMode() const;
    int dequeuedCount() const;
    std::vector<PostedFrame> frames() const;
    size_t frameCount() const;
    std::vector<PostedFrame> takeNewFrames(std::chrono::milliseconds timeout);
    bool waitForFrames(size_t count, std::chrono::milliseconds timeout) const;
    std::vector<const ANativeWindowBuffer*> buffers() const;
    BufferState bufferState(const ANativeWindowBuffer* buffer) const;
    unsigned long allocations() const;
    unsigned long busyDequeues() const;
    unsigned long uncountedDequeues() const;
    int dequeueWaiters() const;
    bool waitForDequeueWaiters(int count, std::chrono::milliseconds timeout) const;
    std::vector<int> unknownOperations() const;

private:
    struct Slot {
        ANativeWindowBuffer* buffer = nullptr;  // the queue's reference; null when not allocated
        BufferSpec shape;                       // what it was allocated as
        SlotState state = SlotState::Free;
        bool stale = false;       // freed when it comes back Free (buffer count changed)
        uint64_t releasedAt = 0;  // when it last went Free; 0 for never used
        PostedFrame frame;        // as queued
    };

    using Clock = std::chrono::steady_clock;

    BufferSpec wantedShapeLocked() const;
    int findFreeSlotLocked() const;
    // What the consumer keeps for itself: one more buffer at interval 0.
    int minUndequeuedLocked() const;
    // -EBUSY or -EINVAL with the reason, as a device refuses; 0 otherwise.
    int refusalLocked(std::string& reason);
    // Every frame still queued goes back unread (interval 0).
    void replaceQueuedLocked();
    // Into frames_, kept in queue order.
    void recordFrameLocked(PostedFrame frame);
    bool pacedLocked() const;
    // The first vsync tick at which the consumer may take its next frame.
    Clock::time_point nextLatchLocked(Clock::time_point now) const;
    int slotOfLocked(const ANativeWindowBuffer* buffer) const;
    // The slot of a buffer the producer holds, or -1 after reporting why not.
    int producerSlotLocked(const ANativeWindowBuffer* buffer, const char* operation);
    // False (and the slot forgotten) when the buffer was freed behind the
    // queue's back.
    bool stillLiveLocked(int slot, const char* operation);
    void makeFreeLocked(int slot);
    void releaseAcquiredLocked(const TakenFrame& taken);
    void dropBufferLocked(int slot);
    int dequeuedCountLocked() const;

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
