// Which thread of the process calls a window, and what each may call. A
// window surface's host thread dequeues, locks, queries, performs, sets the
// interval and cancels; its updater thread queues, sets the buffers
// transform, and may give back a frame it will never post. The window learns
// the roles from the buffers' journey: the host is the first thread to
// dequeue, an updater is a thread that queues a buffer another thread
// dequeued. A thread that dequeues and queues its own buffers (a simple
// producer, or a test) has no updater and breaks nothing. Threads are told
// apart by the platform's thread numbers, which are never handed out again,
// so a new updater does not inherit the role of an old one.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/native_window.h"

namespace sim::window {

// The calls the updater thread has no business making.
enum class HostCall {
    Dequeue,
    Lock,
    Query,
    Perform,
    SetSwapInterval,
};

class ThreadRoles {
public:
    // Without cancelBuffer the host gives a buffer back by queueing it.
    explicit ThreadRoles(bool hasCancelBuffer) : hasCancelBuffer_(hasCancelBuffer) {}

    // Each reports a call the contract does not allow from the calling
    // thread; none changes what the call does.
    void hostCall(HostCall call, const char* operation);
    void dequeued(const ANativeWindowBuffer* buffer);
    void queued(const ANativeWindowBuffer* buffer);
    void cancelled(const ANativeWindowBuffer* buffer);

private:
    std::mutex mutex_;
    const bool hasCancelBuffer_;
    uint64_t host_ = 0;     // the first thread to dequeue
    uint64_t updater_ = 0;  // the last thread that queued another's buffer
    std::map<const ANativeWindowBuffer*, uint64_t> dequeuedBy_;
};

}  // namespace sim::window
