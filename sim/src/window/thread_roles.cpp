/*
 * Pairs each dequeue with the queue or cancel that ends it, through a map from buffer to dequeuing
 * thread, and learns the two roles from those pairs. A dequeue adds the entry, a queue or cancel
 * removes it, and host calls are checked against the updater learned so far. Until some buffer is
 * queued by a thread other than its dequeuer, nothing is reported. One mutex guards the map and
 * both roles.
 */
#include "sim/src/window/thread_roles.h"

#include <cinttypes>

#include "sim/accounting.h"
#include "sim/src/core/threads.h"

namespace sim::window {
namespace {

const char* callName(HostCall call) {
    switch (call) {
        case HostCall::Dequeue: return "dequeues";
        case HostCall::Lock: return "locks a buffer";
        case HostCall::Query: return "queries the window";
        case HostCall::Perform: return "performs on the window";
        case HostCall::SetSwapInterval: return "sets the swap interval";
    }
    return "?";
}

}  // namespace

void ThreadRoles::hostCall(HostCall call, const char* operation) {
    const uint64_t caller = detail::currentThread();
    std::lock_guard lock(mutex_);
    if (updater_ == 0 || caller != updater_) return;
    violation(Rule::WindowThread,
              "ANativeWindow.%s from the updater thread (thread %" PRIu64
              ", which posts this window's frames): only the host's thread (thread %" PRIu64 " first) %s",
              operation, caller, host_, callName(call));
}

void ThreadRoles::dequeued(const ANativeWindowBuffer* buffer) {
    const uint64_t caller = detail::currentThread();
    std::lock_guard lock(mutex_);
    if (host_ == 0) host_ = caller;
    dequeuedBy_[buffer] = caller;
}

void ThreadRoles::queued(const ANativeWindowBuffer* buffer) {
    const uint64_t caller = detail::currentThread();
    std::lock_guard lock(mutex_);
    auto it = dequeuedBy_.find(buffer);
    // Without an entry, as on a second queue of the same buffer, there is no dequeuer to compare
    // with, so no role changes.
    if (it == dequeuedBy_.end()) return;
    const uint64_t dequeuer = it->second;
    dequeuedBy_.erase(it);
    // If thread 5 dequeued and thread 7 queues, updater_ becomes 7, and a later hostCall from 7 is
    // reported.
    if (dequeuer != caller) {
        updater_ = caller;
        return;
    }
    if (updater_ != 0 && hasCancelBuffer_)
        violation(Rule::WindowThread,
                  "ANativeWindow.queueBuffer(%p) from thread %" PRIu64 ", which dequeued it, while thread %" PRIu64
                  " posts this window's frames: the host gives a buffer back with cancelBuffer",
                  static_cast<const void*>(buffer), caller, updater_);
}

void ThreadRoles::cancelled(const ANativeWindowBuffer* buffer) {
    std::lock_guard lock(mutex_);
    dequeuedBy_.erase(buffer);
}

}  // namespace sim::window
