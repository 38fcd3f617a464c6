// The producer's side of a simulated window: the ANativeWindow record the
// library holds, its reference count, and the entries behind its hooks
// (service accounting, fault injection, argument decoding) that hand the
// work to the buffer queue.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>

#include "sim/src/window/queue_producer.h"
#include "sim/src/window/thread_roles.h"
#include "sim/window.h"

namespace sim::window {

struct AfterQueueHook {
    std::mutex mutex;
    std::function<void(const ANativeWindowBuffer*)> call;
};

struct Producer {
    // First member: the library's ANativeWindow pointer is the Producer's.
    ANativeWindow window;
    uint32_t tag;
    QueueProducer* queue;
    std::atomic<long> references;  // beyond the creator's
    ThreadRoles* threads;
    // Run on the poster's thread after each frame was handed over.
    AfterQueueHook* afterQueue = nullptr;

    Producer(QueueProducer& queueSide, ThreadRoles& roles, const WindowOptions& options);
    ~Producer();  // after a failed check, poisons the tag
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;

    // The Producer behind a window the library passed in; null after reporting
    // a violation when it is not one of ours.
    static Producer* from(ANativeWindow* window, const char* operation);
    static Producer* from(android_native_base_t* base, const char* operation);

    void incRef();
    void decRef();
    int setSwapInterval(int interval);
    int dequeueBuffer(ANativeWindowBuffer** buffer);
    int lockBuffer(ANativeWindowBuffer* buffer);
    int queueBuffer(ANativeWindowBuffer* buffer);
    int query(int what, int* value);
    int perform(int operation, va_list arguments);
    int cancelBuffer(ANativeWindowBuffer* buffer);
};

}  // namespace sim::window
