// The simulated native window: a real buffer queue with one of three
// consumers.
//
// - Compositor: takes the queued frames in order and holds the newest one it
//   took, under a genlock read lock, until the next one arrives.
// - Encoder: reads each frame and releases it at once; a frame is recorded
//   in the same step that frees its buffer.
// - Dropping: when frames arrive faster than it takes them, the newest wins
//   and the older ones go back unread.
//
// Every frame the consumer takes is recorded: order, buffer, transform, size,
// its bytes (or a checksum), and whether the GPU had finished writing it when
// it was queued.
//
// Faults (sim/service.h): svc::WindowSetSwapInterval (-EINVAL),
// svc::WindowDequeueBuffer (-EBUSY), svc::WindowQuery and the query of the
// code asked, svc::WindowQueryFormat, svc::WindowQueryMinUndequeuedBuffers,
// ... (-EINVAL; a code the window does not know counts as
// svc::WindowQueryUnknown), svc::WindowPerform (-EINVAL, nothing changes),
// svc::WindowQueueBuffer, svc::WindowLockBuffer, svc::WindowCancelBuffer
// (-EINVAL; the buffer stays with the caller). References are counted as
// svc::WindowIncRef and svc::WindowDecRef.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/native_window.h"
#include "sim/gralloc.h"

namespace sim {

enum class Consumer {
    Compositor,
    Encoder,
    Dropping
};

// Where a buffer of the window is in its cycle.
enum class BufferState {
    Free,      // the producer may dequeue it
    Dequeued,  // held by the producer
    Queued,    // posted, not yet taken by the consumer
    Acquired,  // held by the consumer
    NotOwned,  // not a buffer this window owns now
};

struct WindowOptions {
    int width = 64;  // default buffer size
    int height = 64;
    int format = 1;
    Consumer consumer = Consumer::Compositor;
    Memory memory = Memory::Ion;  // memory of the buffers it allocates
    int minUndequeuedBuffers = 1;
    int minSwapInterval = 0;
    int maxSwapInterval = 1;
    int transformHint = 0;
    bool hasCancelBuffer = true;
    std::chrono::milliseconds dequeueTimeout{1000};  // then -ETIMEDOUT
    bool recordPixels = true;                        // keep each frame's bytes, else only a checksum
    std::chrono::microseconds consumerDelay{0};      // how long the consumer takes per frame
    // Dequeue hands out the buffer that went free last instead of the one
    // free longest, as a queue that keeps the warmest buffer in use does; so
    // a buffer the consumer released at once comes straight back.
    bool dequeueNewestFree = false;
};

struct PostedFrame {
    uint64_t sequence = 0;  // order of queueBuffer calls, from 0
    const ANativeWindowBuffer* buffer = nullptr;
    int transform = 0;  // the buffers transform in force when it was queued
    int width = 0;
    int height = 0;
    int stride = 0;
    int format = 0;
    bool gpuFinished = true;    // no unretired GPU write into it when queued
    bool readUnderLock = true;  // the consumer got its read lock
    bool dropped = false;       // went back unread (dropping consumer)
    uint64_t checksum = 0;      // frameHash of the bytes (sim/frame_hash.h)
    std::vector<uint8_t> pixels;
};

// The buffer count starts at minUndequeuedBuffers + 2. Destroying a window
// whose record others still reference is a violation; the record then stays
// valid for good (its entries fail with -ENODEV, references still count), so
// late callers touch no freed memory.
class NativeWindow {
public:
    explicit NativeWindow(const WindowOptions& options = {});
    ~NativeWindow();
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;

    ANativeWindow* window();

    void setDefaultSize(int width, int height);
    void setFormat(int format);
    void setTransformHint(int hint);
    void setMinUndequeuedBuffers(int count);
    void setSwapIntervalRange(int minimum, int maximum);
    void setConsumerDelay(std::chrono::microseconds delay);
    // A stalled consumer takes no queued frame and releases nothing until it
    // resumes; the frame it is busy with, if any, is finished first.
    void setConsumerPaused(bool paused);

    // Observation.
    int bufferCount() const;
    int usage() const;
    int swapInterval() const;
    int buffersWidth() const;  // last SET_BUFFERS_DIMENSIONS, 0 when never set
    int buffersHeight() const;
    int buffersTransform() const;
    int stereoscopicMode() const;  // argument of the vendor perform, 0 when never called
    long references() const;       // references beyond the creator's
    int dequeuedCount() const;     // buffers the producer holds now
    std::vector<PostedFrame> frames() const;
    size_t frameCount() const;
    // Waits until at least `count` frames were taken by the consumer (a
    // dropped frame counts: it is recorded too).
    bool waitForFrames(size_t count, std::chrono::milliseconds timeout) const;
    // Every buffer the queue owns now (its identity across cycles).
    std::vector<const ANativeWindowBuffer*> buffers() const;
    BufferState bufferState(const ANativeWindowBuffer* buffer) const;
    // Buffers allocated since creation; a reallocation counts, a reuse does
    // not (addresses of freed buffers may come back, this count does not).
    unsigned long allocations() const;
    // Callers blocked in dequeueBuffer now.
    int dequeueWaiters() const;
    // Waits until exactly `count` callers are blocked in dequeueBuffer; false
    // when the timeout ran out first.
    bool waitForDequeueWaiters(int count, std::chrono::milliseconds timeout) const;
    // perform operations the window does not know, in call order.
    std::vector<int> unknownOperations() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace sim
