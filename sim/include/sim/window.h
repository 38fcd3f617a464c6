// The simulated native window: a buffer queue that behaves as a device's,
// with one of three consumers.
//
// - Compositor: takes the queued frames in order and holds the newest one it
//   took, under a genlock read lock, until the next one arrives.
// - Encoder: reads each frame and releases it at once; a frame is recorded
//   in the same step that frees its buffer.
// - Dropping: when frames arrive faster than it takes them, the newest wins
//   and the older ones go back unread.
//
// Every frame the consumer takes is recorded: order, buffer, transform, size,
// its bytes (or a checksum), whether the GPU had finished writing it when it
// was queued, and when it was taken.
//
// The queue, as on a device:
// - dequeueBuffer blocks only while no buffer is free. Once a frame has been
//   queued since the buffer count was last set, a dequeue that would leave
//   fewer than the minimum of undequeued buffers to the consumer fails at
//   once with -EBUSY; a second dequeue while the buffer count was never set
//   fails with -EINVAL. Neither is a violation (a device returns them): both
//   count as svc::WindowDequeueRefused, with the reason in the call log.
// - A dequeue still blocked after `hangBound` would wait forever on a device:
//   it is a violation (Rule::DequeueHang) and returns -ETIMEDOUT, so that the
//   test can end.
// - setSwapInterval clamps the interval to the window's range and returns 0.
//   At interval 0 the queue runs asynchronously: the consumer keeps one more
//   buffer (the minimum of undequeued buffers reported rises by one), a new
//   frame replaces every frame still queued and not yet taken (recorded as
//   dropped), so the producer never waits for the consumer to take a frame.
//   At 1 or more, frames are taken in order; with a vsync period set the
//   consumer takes at most one frame every `interval` periods, on the vsync
//   ticks (none by default).
// - lockBuffer succeeds for any buffer, as on a device, where it does nothing.
//
// Locks tied to posting: queueing a buffer while the process holds its
// genlock write lock (Rule::QueuedWhileWriteLocked) or while a GPU job still
// writes it (Rule::QueuedWhileGpuWrites) is a violation; the frame is queued
// all the same. A consumer that cannot get its read lock in time does not
// read the frame (Rule::ConsumerLockTimedOut).
//
// Threads: the window learns its host thread (the first to dequeue) and its
// updater thread (one that queues a buffer another thread dequeued). The
// updater dequeuing, locking, querying, setting the interval or performing
// anything but the buffers transform, and the host queueing a buffer itself
// while an updater posts (unless the window has no cancelBuffer, which makes
// queueBuffer the way back), are violations (Rule::WindowThread). A buffer
// may be cancelled from either thread. The consumer's thread is the
// platform's own (no pthread_create fault reaches it); one the system
// refuses is a violation (Rule::WindowConsumerThreadRefused), and the window
// is abandoned as a device's is when its consumer dies: the producer's calls
// fail with -ENODEV.
//
// Faults (sim/service.h): svc::WindowSetSwapInterval (-EINVAL),
// svc::WindowDequeueBuffer (-EBUSY), svc::WindowQuery and the query of the
// code asked, svc::WindowQueryFormat, svc::WindowQueryMinUndequeuedBuffers,
// ... (-EINVAL; a code the window does not know counts as
// svc::WindowQueryUnknown), svc::WindowPerform (-EINVAL, nothing changes),
// svc::WindowQueueBuffer, svc::WindowLockBuffer, svc::WindowCancelBuffer
// (-EINVAL; the buffer stays with the caller). References are counted as
// svc::WindowIncRef and svc::WindowDecRef. svc::WindowDequeueRefused records
// refusals; a fault on it changes nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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
    Memory memory = Memory::Ion;   // memory of the buffers it allocates
    int minUndequeuedBuffers = 1;  // at interval 1 or more; one more at 0
    int minSwapInterval = 0;
    int maxSwapInterval = 1;
    int transformHint = 0;
    bool hasCancelBuffer = true;
    std::chrono::milliseconds hangBound{2000};  // a dequeue blocked this long is a hang
    bool recordPixels = true;                   // keep each frame's bytes, else only a checksum
    // The bytes of each frame are handed out once, by takeNewFrames, and not
    // kept in frames(): a long run holds only the frames nobody took yet.
    bool handOffPixels = false;
    std::chrono::microseconds consumerDelay{0};  // how long the consumer takes per frame
    std::chrono::microseconds vsyncPeriod{0};    // paces the consumer at interval 1 or more; 0: no pacing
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
    bool readUnderLock = true;  // the consumer got its read lock; else it did not read the frame
    bool dropped = false;       // went back unread (dropping consumer, or replaced at interval 0)
    uint64_t checksum = 0;      // frameHash of the bytes (sim/frame_hash.h); 0 when not read
    std::vector<uint8_t> pixels;
    // When the consumer took it (the vsync tick when paced), or when it went
    // back unread.
    std::chrono::steady_clock::time_point takenAt{};
};

namespace window {
class QueueCore;
struct Producer;
}  // namespace window

// What a test sets on a window and what it reads of it, each call under the
// queue's mutex, from any thread. A window hands out its one view; it lives
// as long as the window.
class WindowView {
public:
    WindowView(window::QueueCore& core, window::Producer& producer);
    WindowView(const WindowView&) = delete;
    WindowView& operator=(const WindowView&) = delete;

    void setDefaultSize(int width, int height);
    void setFormat(int format);
    void setTransformHint(int hint);
    void setMinUndequeuedBuffers(int count);
    void setSwapIntervalRange(int minimum, int maximum);
    void setConsumerDelay(std::chrono::microseconds delay);
    // 0 stops the pacing; the ticks start over from now.
    void setVsyncPeriod(std::chrono::microseconds period);
    // A stalled consumer takes no queued frame and releases nothing until it
    // resumes; the frame it is busy with, if any, is finished first.
    void setConsumerPaused(bool paused);
    // Called on the poster's thread at the end of every queueBuffer, after the
    // frame was handed over and outside the window's locks: a test can hold
    // the poster there, in lock step with another thread. Empty: none.
    void setAfterQueue(std::function<void(const ANativeWindowBuffer*)> hook);

    // Observation.
    int bufferCount() const;
    int usage() const;
    int swapInterval() const;  // as clamped; 0 is the asynchronous mode
    int buffersWidth() const;  // last SET_BUFFERS_DIMENSIONS, 0 when never set
    int buffersHeight() const;
    int buffersTransform() const;
    int stereoscopicMode() const;  // argument of the vendor perform, 0 when never called
    long references() const;       // references beyond the creator's
    int dequeuedCount() const;     // buffers the producer holds now
    // In queue order; a frame the consumer is still reading joins when it
    // is done.
    std::vector<PostedFrame> frames() const;
    size_t frameCount() const;
    // The frames recorded since the last call, in the order they were
    // recorded, with their bytes (handOffPixels). Waits up to `timeout` for
    // one when there is none yet.
    std::vector<PostedFrame> takeNewFrames(std::chrono::milliseconds timeout);
    // Waits until at least `count` frames were taken by the consumer (a
    // dropped frame counts: it is recorded too).
    bool waitForFrames(size_t count, std::chrono::milliseconds timeout) const;
    // Every buffer the queue owns now (its identity across cycles).
    std::vector<const ANativeWindowBuffer*> buffers() const;
    BufferState bufferState(const ANativeWindowBuffer* buffer) const;
    // Buffers allocated since creation; a reallocation counts, a reuse does
    // not (addresses of freed buffers may come back, this count does not).
    unsigned long allocations() const;
    // Dequeues refused with -EBUSY (past the minimum of undequeued buffers)
    // and with -EINVAL (a second one without a buffer count set).
    unsigned long busyDequeues() const;
    unsigned long uncountedDequeues() const;
    // Callers blocked in dequeueBuffer now.
    int dequeueWaiters() const;
    // Waits until exactly `count` callers are blocked in dequeueBuffer; false
    // when the timeout ran out first.
    bool waitForDequeueWaiters(int count, std::chrono::milliseconds timeout) const;
    // perform operations the window does not know, in call order.
    std::vector<int> unknownOperations() const;

private:
    window::QueueCore& core_;
    window::Producer& producer_;
};

// The buffer count starts at minUndequeuedBuffers + 2, but counts as set only
// once the producer sets one (SET_BUFFER_COUNT). Destroying a window
// whose record others still reference is a violation; the record then stays
// valid for good (its entries fail with -ENODEV, references still count), so
// late callers touch no freed memory.
class NativeWindow {
public:
    explicit NativeWindow(const WindowOptions& options = {});
    ~NativeWindow();
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;

    // The record the library is given.
    ANativeWindow* window();
    // The test's controls and observations.
    WindowView& view();
    const WindowView& view() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace sim
