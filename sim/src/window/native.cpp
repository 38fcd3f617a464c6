// sim::NativeWindow: a buffer queue, the record its producer holds and the
// consumer thread, put together; and what becomes of them when the window is
// destroyed.
#include <mutex>
#include <vector>

#include "sim/accounting.h"
#include "sim/src/window/consumer.h"
#include "sim/src/window/producer.h"
#include "sim/src/window/queue.h"
#include "sim/src/window/thread_roles.h"
#include "sim/window.h"

namespace sim {

struct NativeWindow::State {
    explicit State(const WindowOptions& options)
        : queue(options), threads(options.hasCancelBuffer), producer(queue, threads, options), consumer(queue) {
        producer.afterQueue = &afterQueue;
    }

    window::AfterQueueHook afterQueue;
    window::BufferQueue queue;
    window::ThreadRoles threads;
    window::Producer producer;
    window::ConsumerThread consumer;  // last: starts once the rest exists
};

namespace {

// Windows destroyed while others still held references. Their records stay
// valid for good; a process-wide list keeps them reachable.
void keepForever(void* state) {
    static std::mutex mutex;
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
        violation(Rule::Window,
                  "NativeWindow %p destroyed while %ld reference(s) beyond its creator's are held; "
                  "its record stays allocated",
                  static_cast<void*>(&state_->producer.window), held);
        state_->queue.releaseBuffers();
        keepForever(state_.release());
        return;
    }
    if (!state_->queue.waitForNoDequeueWaiters(std::chrono::seconds(5))) {
        violation(Rule::Window,
                  "NativeWindow %p destroyed while a caller without a reference is blocked in dequeueBuffer",
                  static_cast<void*>(&state_->producer.window));
        state_->queue.releaseBuffers();
        keepForever(state_.release());
    }
}

ANativeWindow* NativeWindow::window() { return &state_->producer.window; }

void NativeWindow::setDefaultSize(int width, int height) { state_->queue.setDefaultSize(width, height); }
void NativeWindow::setFormat(int format) { state_->queue.setFormat(format); }
void NativeWindow::setTransformHint(int hint) { state_->queue.setTransformHint(hint); }
void NativeWindow::setMinUndequeuedBuffers(int count) { state_->queue.setMinUndequeuedBuffers(count); }
void NativeWindow::setSwapIntervalRange(int minimum, int maximum) {
    state_->producer.setSwapIntervalRange(minimum, maximum);
}
void NativeWindow::setConsumerDelay(std::chrono::microseconds delay) { state_->queue.setConsumerDelay(delay); }
void NativeWindow::setConsumerPaused(bool paused) { state_->queue.setConsumerPaused(paused); }
void NativeWindow::setAfterQueue(std::function<void(const ANativeWindowBuffer*)> hook) {
    std::lock_guard lock(state_->afterQueue.mutex);
    state_->afterQueue.call = std::move(hook);
}
void NativeWindow::setVsyncPeriod(std::chrono::microseconds period) { state_->queue.setVsyncPeriod(period); }

int NativeWindow::bufferCount() const { return state_->queue.bufferCount(); }
int NativeWindow::usage() const { return state_->queue.usage(); }
int NativeWindow::swapInterval() const { return state_->queue.swapInterval(); }
int NativeWindow::buffersWidth() const { return state_->queue.buffersWidth(); }
int NativeWindow::buffersHeight() const { return state_->queue.buffersHeight(); }
int NativeWindow::buffersTransform() const { return state_->queue.buffersTransform(); }
int NativeWindow::stereoscopicMode() const { return state_->queue.stereoscopicMode(); }
long NativeWindow::references() const { return state_->producer.references.load(); }
int NativeWindow::dequeuedCount() const { return state_->queue.dequeuedCount(); }
std::vector<PostedFrame> NativeWindow::frames() const { return state_->queue.frames(); }
size_t NativeWindow::frameCount() const { return state_->queue.frameCount(); }
std::vector<PostedFrame> NativeWindow::takeNewFrames(std::chrono::milliseconds timeout) {
    return state_->queue.takeNewFrames(timeout);
}
bool NativeWindow::waitForFrames(size_t count, std::chrono::milliseconds timeout) const {
    return state_->queue.waitForFrames(count, timeout);
}
std::vector<const ANativeWindowBuffer*> NativeWindow::buffers() const { return state_->queue.buffers(); }
BufferState NativeWindow::bufferState(const ANativeWindowBuffer* buffer) const {
    return state_->queue.bufferState(buffer);
}
unsigned long NativeWindow::allocations() const { return state_->queue.allocations(); }
unsigned long NativeWindow::busyDequeues() const { return state_->queue.busyDequeues(); }
unsigned long NativeWindow::uncountedDequeues() const { return state_->queue.uncountedDequeues(); }
int NativeWindow::dequeueWaiters() const { return state_->queue.dequeueWaiters(); }

bool NativeWindow::waitForDequeueWaiters(int count, std::chrono::milliseconds timeout) const {
    return state_->queue.waitForDequeueWaiters(count, timeout);
}
std::vector<int> NativeWindow::unknownOperations() const { return state_->queue.unknownOperations(); }

}  // namespace sim
