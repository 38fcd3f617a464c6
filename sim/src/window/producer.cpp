// The ANativeWindow hooks. Each one only recovers its Producer from the
// window it was called with and forwards; the Producer counts the call,
// applies scheduled faults and decodes arguments before the queue acts.
#include "sim/src/window/producer.h"

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>

#include "platform/hal.h"
#include "sim/accounting.h"
#include "sim/genlock.h"
#include "sim/gpu.h"
#include "sim/service.h"
#include "sim/src/core/internal.h"

namespace sim::window {
namespace {

// The service that counts a query of `what` besides svc::WindowQuery.
Service queryService(int what) {
    switch (what) {
        case hal::NATIVE_WINDOW_WIDTH: return svc::WindowQueryWidth;
        case hal::NATIVE_WINDOW_HEIGHT: return svc::WindowQueryHeight;
        case hal::NATIVE_WINDOW_FORMAT: return svc::WindowQueryFormat;
        case hal::NATIVE_WINDOW_MIN_UNDEQUEUED_BUFFERS: return svc::WindowQueryMinUndequeuedBuffers;
        case hal::NATIVE_WINDOW_DEFAULT_WIDTH: return svc::WindowQueryDefaultWidth;
        case hal::NATIVE_WINDOW_DEFAULT_HEIGHT: return svc::WindowQueryDefaultHeight;
        case hal::NATIVE_WINDOW_TRANSFORM_HINT: return svc::WindowQueryTransformHint;
        // Codes without a service of their own share this one; query() tests for it and then
        // records the number as well, since the service alone would not tell which code was asked.
        default: return svc::WindowQueryUnknown;
    }
}

// Set by the constructor, compared in from() and cleared by the destructor.
constexpr uint32_t kProducerTag = 0x53696d57;  // 'SimW'

// from() turns an ANativeWindow pointer into a Producer pointer by a plain cast. That holds only
// while the class has standard layout and `window` stays its first data member; a virtual
// function, for instance, would break it.
static_assert(std::is_standard_layout_v<Producer>, "the ANativeWindow must start the Producer");

// Every live record, so that a pointer the library passes in is checked
// before anything behind it is read.
struct Registry {
    std::mutex mutex;
    std::set<const ANativeWindow*> windows;
};

Registry& registry() {
    static auto* instance = new Registry;  // outlives windows destroyed at exit
    return *instance;
}

// Compares the address alone and follows nothing, so even a dangling pointer may be asked about.
bool isRegistered(const ANativeWindow* window) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.windows.count(window) != 0;
}

void hookIncRef(android_native_base_t* base) {
    if (Producer* producer = Producer::from(base, "incRef")) producer->incRef();
}

void hookDecRef(android_native_base_t* base) {
    if (Producer* producer = Producer::from(base, "decRef")) producer->decRef();
}

// The hooks that return int share one pattern: from() has already reported a pointer it rejects,
// so the hook just answers -EINVAL, and neither the service count nor the queue sees the call.
int hookSetSwapInterval(ANativeWindow* window, int interval) {
    Producer* producer = Producer::from(window, "setSwapInterval");
    return producer ? producer->setSwapInterval(interval) : -EINVAL;
}

int hookDequeueBuffer(ANativeWindow* window, ANativeWindowBuffer** buffer) {
    Producer* producer = Producer::from(window, "dequeueBuffer");
    return producer ? producer->dequeueBuffer(buffer) : -EINVAL;
}

int hookLockBuffer(ANativeWindow* window, ANativeWindowBuffer* buffer) {
    Producer* producer = Producer::from(window, "lockBuffer");
    return producer ? producer->lockBuffer(buffer) : -EINVAL;
}

int hookQueueBuffer(ANativeWindow* window, ANativeWindowBuffer* buffer) {
    Producer* producer = Producer::from(window, "queueBuffer");
    return producer ? producer->queueBuffer(buffer) : -EINVAL;
}

int hookQuery(ANativeWindow* window, int what, int* value) {
    Producer* producer = Producer::from(window, "query");
    return producer ? producer->query(what, value) : -EINVAL;
}

int hookPerform(ANativeWindow* window, int operation, ...) {
    Producer* producer = Producer::from(window, "perform");
    if (producer == nullptr) return -EINVAL;
    // The list must be ended in the function that started it, so the result is kept until va_end
    // has run.
    va_list arguments;
    va_start(arguments, operation);
    int result = producer->perform(operation, arguments);
    va_end(arguments);
    return result;
}

int hookCancelBuffer(ANativeWindow* window, ANativeWindowBuffer* buffer) {
    Producer* producer = Producer::from(window, "cancelBuffer");
    return producer ? producer->cancelBuffer(buffer) : -EINVAL;
}

}  // namespace

// The creator's own reference is not counted, hence `references` starts at 0. Registration comes
// last: until the hooks, the magic and the tag are in place, from() turns the window away.
Producer::Producer(QueueProducer& queueSide, ThreadRoles& roles, const WindowOptions& options)
    : window{}, tag(kProducerTag), queue(&queueSide), references(0), threads(&roles) {
    window.common.magic = hal::ANDROID_NATIVE_WINDOW_MAGIC;
    window.common.version = static_cast<int32_t>(sizeof(ANativeWindow));
    window.common.incRef = &hookIncRef;
    window.common.decRef = &hookDecRef;
    window.minSwapInterval = options.minSwapInterval;
    window.maxSwapInterval = options.maxSwapInterval;
    window.setSwapInterval = &hookSetSwapInterval;
    window.dequeueBuffer = &hookDequeueBuffer;
    window.lockBuffer = &hookLockBuffer;
    window.queueBuffer = &hookQueueBuffer;
    window.query = &hookQuery;
    window.perform = &hookPerform;
    // Without the option the hook is null, so a caller has to test the pointer before calling
    // through it.
    window.cancelBuffer = options.hasCancelBuffer ? &hookCancelBuffer : nullptr;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.windows.insert(&window);
}

Producer::~Producer() {
    {
        // Unregistered first, in a scope that drops the lock at once: from here on from() rejects
        // the address by the registry, before it would read the fields cleared below.
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        r.windows.erase(&window);
    }
    // A late caller then meets a record that is recognisably gone.
    tag = 0;
    window.common.magic = 0;
}

// The order of the checks matters: null, then the registry, and only then the record itself. A
// pointer to a destroyed window stops at the second check without being read; a live window whose
// memory was scribbled over passes it and is caught by the third.
Producer* Producer::from(ANativeWindow* window, const char* operation) {
    if (window == nullptr) {
        violation(Rule::WindowNull, "ANativeWindow.%s called with a null window", operation);
        return nullptr;
    }
    if (!isRegistered(window)) {
        violation(Rule::WindowNotLive, "ANativeWindow.%s called with %p, which is not a live simulated window",
                  operation, static_cast<void*>(window));
        return nullptr;
    }
    auto* producer = reinterpret_cast<Producer*>(window);
    // The magic lies inside the window and the tag behind it, so damage to either place is
    // noticed.
    if (producer->tag != kProducerTag || window->common.magic != hal::ANDROID_NATIVE_WINDOW_MAGIC) {
        violation(Rule::WindowRecordOverwritten, "ANativeWindow.%s(%p): the window's record was overwritten", operation,
                  static_cast<void*>(window));
        return nullptr;
    }
    return producer;
}

Producer* Producer::from(android_native_base_t* base, const char* operation) {
    // The header is the window's first member.
    return from(reinterpret_cast<ANativeWindow*>(base), operation);
}

void Producer::incRef() {
    serviceCall(svc::WindowIncRef, "%p", static_cast<void*>(&window));
    // NativeWindow's destructor reads this count: above 0, the record is kept allocated for good.
    ++references;
    account(Resource::WindowReference, 1);
}

// Dropping the last counted reference frees nothing; the record belongs to the NativeWindow.
void Producer::decRef() {
    serviceCall(svc::WindowDecRef, "%p", static_cast<void*>(&window));
    long held = references.load();
    // A failed exchange reloads `held`, so the test against 0 is repeated on the current value.
    // With one reference and two threads releasing, one takes 1 to 0, the other reloads 0 and
    // reports the violation; the count never goes to -1.
    while (held > 0 && !references.compare_exchange_weak(held, held - 1)) {
    }
    // `held` is the count before the decrement, so releasing the last reference arrives here with
    // 1.
    if (held <= 0) {
        violation(Rule::WindowDecRefUnheld, "ANativeWindow.decRef(%p): no reference beyond the creator's is held",
                  static_cast<void*>(&window));
        return;
    }
    account(Resource::WindowReference, -1);
}

int Producer::setSwapInterval(int interval) {
    threads->hostCall(HostCall::SetSwapInterval, "setSwapInterval");
    if (serviceCall(svc::WindowSetSwapInterval, "%d", interval)) return -EINVAL;
    return queue->setSwapInterval(interval);
}

int Producer::dequeueBuffer(ANativeWindowBuffer** buffer) {
    threads->hostCall(HostCall::Dequeue, "dequeueBuffer");
    // A scheduled fault returns before the queue is asked, so `*buffer` is left as it was.
    if (serviceCall(svc::WindowDequeueBuffer)) return -EBUSY;
    std::string refusal;
    const int result = queue->dequeue(buffer, refusal);
    if (result == 0) threads->dequeued(*buffer);
    // The reason is known only after the queue has answered, so this call merely counts and
    // records the refusal; its own result is ignored and the queue's stands.
    if (!refusal.empty()) serviceCall(svc::WindowDequeueRefused, "%s", refusal.c_str());
    return result;
}

int Producer::lockBuffer(ANativeWindowBuffer* buffer) {
    threads->hostCall(HostCall::Lock, "lockBuffer");
    bool fault = serviceCall(svc::WindowLockBuffer, "%p", static_cast<void*>(buffer));
    // The fault is handed on instead of returned here, so the queue decides the result.
    return queue->lock(fault);
}

int Producer::queueBuffer(ANativeWindowBuffer* buffer) {
    bool fault = serviceCall(svc::WindowQueueBuffer, "%p", static_cast<void*>(buffer));
    // Asked before the queue's lock is taken: genlock and the GPU keep locks
    // of their own.
    QueuedAccess access;
    // isLiveBuffer() comes before the handle is read. For a null or unknown buffer `access` keeps
    // its defaults and the queue still gets the call.
    if (buffer != nullptr && isLiveBuffer(buffer) && buffer->handle != nullptr) {
        access.writeLocked = genlockState(buffer->handle).writeLocked;
        if (gpu::memoryBusy(buffer->handle->fd)) access.gpuWriteTimestamp = gpu::lastWriteTimestamp(buffer->handle->fd);
    }
    const int result = queue->queue(buffer, access, fault);
    if (result == 0) threads->queued(buffer);
    // Copied under the lock but called after it is released, so the hook can be replaced, even
    // from within itself, without a deadlock. It runs whatever the result was, so it may be given
    // a buffer the queue refused, or null.
    std::function<void(const ANativeWindowBuffer*)> hook;
    if (afterQueue != nullptr) {
        std::lock_guard lock(afterQueue->mutex);
        hook = afterQueue->call;
    }
    if (hook) hook(buffer);
    return result;
}

int Producer::query(int what, int* value) {
    threads->hostCall(HostCall::Query, "query");
    // Both are counted, whichever of them is scheduled to fail.
    bool fault = serviceCall(svc::WindowQuery, "%d", what);
    const Service byCode = queryService(what);
    // The call stands left of `||` so that it is always made. Written as `fault ||
    // serviceCall(...)`, a width query with a fault on svc::WindowQuery would leave
    // svc::WindowQueryWidth uncounted.
    fault = (byCode == svc::WindowQueryUnknown ? serviceCall(byCode, "%d", what) : serviceCall(byCode)) || fault;
    if (fault) return -EINVAL;
    return queue->query(what, value);
}

// Each known case takes its arguments before serviceCall(), which records them, so a call that is
// made to fail has read them too. The types and order given to va_arg must match what the caller
// passed.
int Producer::perform(int operation, va_list arguments) {
    if (operation != hal::NATIVE_WINDOW_SET_BUFFERS_TRANSFORM) threads->hostCall(HostCall::Perform, "perform");
    switch (operation) {
        case hal::NATIVE_WINDOW_SET_USAGE: {
            int usage = va_arg(arguments, int);
            if (serviceCall(svc::WindowPerform, "SET_USAGE(%#x)", static_cast<unsigned>(usage))) return -EINVAL;
            return queue->setUsage(usage);
        }
        case hal::NATIVE_WINDOW_SET_BUFFER_COUNT: {
            int count = va_arg(arguments, int);
            if (serviceCall(svc::WindowPerform, "SET_BUFFER_COUNT(%d)", count)) return -EINVAL;
            return queue->setBufferCount(count);
        }
        case hal::NATIVE_WINDOW_SET_BUFFERS_TRANSFORM: {
            int transform = va_arg(arguments, int);
            if (serviceCall(svc::WindowPerform, "SET_BUFFERS_TRANSFORM(%d)", transform)) return -EINVAL;
            return queue->setBuffersTransform(transform);
        }
        case hal::NATIVE_WINDOW_SET_BUFFERS_DIMENSIONS: {
            // Two statements fix the order: for 1280, 720 the width is 1280. Inside one argument
            // list the two va_arg calls could be evaluated in either order.
            int width = va_arg(arguments, int);
            int height = va_arg(arguments, int);
            if (serviceCall(svc::WindowPerform, "SET_BUFFERS_DIMENSIONS(%d, %d)", width, height)) return -EINVAL;
            return queue->setBuffersDimensions(width, height);
        }
        case hal::NATIVE_WINDOW_SET_STEREOSCOPIC: {
            int mode = va_arg(arguments, int);
            if (serviceCall(svc::WindowPerform, "SET_STEREOSCOPIC(%#x)", static_cast<unsigned>(mode))) return -EINVAL;
            queue->setStereoscopicMode(mode);
            return 0;
        }
        default:
            // Its arguments are unknown, so none is read.
            if (serviceCall(svc::WindowPerform, "unknown operation %#x", static_cast<unsigned>(operation)))
                return -EINVAL;
            // Both paths answer -EINVAL; only a call without a scheduled fault is recorded with
            // the queue.
            queue->recordUnknownOperation(operation);
            return -EINVAL;
    }
}

int Producer::cancelBuffer(ANativeWindowBuffer* buffer) {
    bool fault = serviceCall(svc::WindowCancelBuffer, "%p", static_cast<void*>(buffer));
    const int result = queue->cancel(buffer, fault);
    // The thread roles hear of a cancel only once the queue has accepted it, as with dequeue and
    // queue.
    if (result == 0) threads->cancelled(buffer);
    return result;
}

}  // namespace sim::window
