// The producer's side of a window's buffer queue: what the native window's
// entries (producer.h) do to the queue once they have counted the call,
// applied its fault and decoded its arguments. Each call takes the queue's
// mutex; dequeue may block on it, waiting for a free slot.
#pragma once

#include <string>

#include "sim/src/window/queue_core.h"

namespace sim::window {

class QueueProducer {
public:
    explicit QueueProducer(QueueCore& core) : core_(core) {}
    QueueProducer(const QueueProducer&) = delete;
    QueueProducer& operator=(const QueueProducer&) = delete;

    // 0 or a negated errno. A call that breaks the ownership contract is a
    // violation and fails with -EINVAL; `injectedFault` makes a call that is
    // otherwise fine fail with -EINVAL and change nothing. A dequeue the
    // queue refuses as a device does (-EBUSY, -EINVAL) says why in
    // `refusal`.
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

private:
    int findFreeSlotLocked() const;
    // -EBUSY or -EINVAL with the reason, as a device refuses; 0 otherwise.
    int refusalLocked(std::string& reason);
    // Every frame still queued goes back unread (interval 0).
    void replaceQueuedLocked();
    // The slot of a buffer the producer holds, or -1 after reporting why not.
    int producerSlotLocked(const ANativeWindowBuffer* buffer, const char* operation);

    QueueCore& core_;
};

}  // namespace sim::window
