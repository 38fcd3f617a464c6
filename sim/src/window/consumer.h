// The consumer of a simulated window: one thread per window that takes the
// queued frames as a compositor, an encoder or a dropping consumer would,
// reads each one under a genlock read lock taken as another process would,
// and records it.
#pragma once

#include <thread>

#include "sim/src/window/queue_consumer.h"

namespace sim::window {

class ConsumerThread {
public:
    // Starts the thread, one of the platform's own; the queue must outlive
    // it. When the system refuses the thread, that is reported and the queue
    // is shut down.
    explicit ConsumerThread(QueueConsumer& queue);
    // Joins (the queue must have been shut down).
    ~ConsumerThread();
    ConsumerThread(const ConsumerThread&) = delete;
    ConsumerThread& operator=(const ConsumerThread&) = delete;

    // Returns once the thread has released what it held and ended.
    void join();

private:
    void run();

    QueueConsumer& queue_;
    std::thread thread_;
};

}  // namespace sim::window
