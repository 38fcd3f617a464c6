// sim::NativeWindow: a buffer queue with its two sides, the record its
// producer holds, the test's view and the consumer thread, put together; and
// what becomes of them when the window is destroyed.
#include <mutex>
#include <vector>

#include "sim/accounting.h"
#include "sim/src/window/consumer.h"
#include "sim/src/window/producer.h"
#include "sim/src/window/queue_consumer.h"
#include "sim/src/window/queue_core.h"
#include "sim/src/window/queue_producer.h"
#include "sim/src/window/thread_roles.h"
#include "sim/window.h"

namespace sim {

struct NativeWindow::State {
    explicit State(const WindowOptions& options)
        : queue(options),
          producerSide(queue),
          consumerSide(queue),
          threads(options.hasCancelBuffer),
          producer(producerSide, threads, options),
          view(queue, producer),
          consumer(consumerSide) {
        producer.afterQueue = &afterQueue;
    }

    window::AfterQueueHook afterQueue;
    window::QueueCore queue;
    window::QueueProducer producerSide;
    window::QueueConsumer consumerSide;
    window::ThreadRoles threads;
    window::Producer producer;
    WindowView view;
    window::ConsumerThread consumer;  // last: starts once the rest exists
};

namespace {

// Windows destroyed while others still held references. Their records stay
// valid for good; a process-wide list keeps them reachable.
void keepForever(void* state) {
    static std::mutex mutex;
    // Held through a pointer that is never deleted, so no static destructor empties the list at
    // process exit.
    static auto* kept = new std::vector<void*>;
    std::lock_guard lock(mutex);
    kept->push_back(state);
}

}  // namespace

NativeWindow::NativeWindow(const WindowOptions& options) : state_(std::make_unique<State>(options)) {}

NativeWindow::~NativeWindow() {
    state_->queue.shutDown();
    state_->consumer.join();
    long held = state_->producer.references.load();
    if (held > 0) {
        violation(Rule::WindowDestroyedReferenced,
                  "NativeWindow %p destroyed while %ld reference(s) beyond its creator's are held; "
                  "its record stays allocated",
                  static_cast<void*>(&state_->producer.window), held);
        state_->queue.releaseBuffers();
        keepForever(state_.release());
        return;
    }
    if (!state_->queue.waitForNoDequeueWaiters(std::chrono::seconds(5))) {
        violation(Rule::WindowDestroyedWhileDequeueBlocked,
                  "NativeWindow %p destroyed while a caller without a reference is blocked in dequeueBuffer",
                  static_cast<void*>(&state_->producer.window));
        state_->queue.releaseBuffers();
        keepForever(state_.release());
    }
}

ANativeWindow* NativeWindow::window() { return &state_->producer.window; }

WindowView& NativeWindow::view() { return state_->view; }
const WindowView& NativeWindow::view() const { return state_->view; }

}  // namespace sim
