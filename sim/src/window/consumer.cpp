// The consumer policies. The compositor and the dropping consumer keep the
// frame they took last, read-locked, until they take the next one; the
// encoder gives each frame back as soon as it has read it. A frame whose
// read lock does not come in time is not read: reading it would race with
// whoever still writes it.
#include "sim/src/window/consumer.h"

#include <pthread.h>

#include <cinttypes>
#include <cstring>
#include <optional>

#include "platform/genlock.h"
#include "sim/accounting.h"
#include "sim/frame_hash.h"
#include "sim/genlock.h"
#include "sim/gralloc.h"
#include "sim/src/system/requests.h"

namespace sim::window {
namespace {

// A frame the consumer took, with whether it got its read lock.
struct Held {
    TakenFrame taken;
    bool locked = false;
};

void unlockIfLocked(const Held& held) {
    if (held.locked) consumerUnlock(held.taken.buffer->handle);
}

}  // namespace

// A window whose consumer is gone is abandoned, as a device's queue is when
// its consumer dies: the producer's calls fail with -ENODEV from then on.
ConsumerThread::ConsumerThread(QueueConsumer& queue)
    : queue_(queue),
      thread_(detail::startPlatformThread(Rule::WindowConsumerThreadRefused,
                                          "the consumer thread of a window (the window is abandoned, as when its "
                                          "consumer dies)",
                                          [this] { run(); })) {
    if (!thread_.joinable()) queue_.abandon();
}

ConsumerThread::~ConsumerThread() { join(); }

void ConsumerThread::join() {
    if (thread_.joinable()) thread_.join();
}

void ConsumerThread::run() {
    pthread_setname_np(pthread_self(), "sim consumer");
    const Consumer kind = queue_.consumerKind();
    std::optional<Held> held;  // compositor and dropping consumer only
    while (std::optional<TakenFrame> taken = queue_.acquire(kind == Consumer::Dropping)) {
        Held current{*taken, consumerLock(taken->buffer->handle, GENLOCK_TIMEOUT_MS)};

        PostedFrame frame = taken->frame;
        frame.readUnderLock = current.locked;
        if (current.locked) {
            const uint8_t* bytes = bufferMemory(taken->buffer);
            size_t count = bytes != nullptr ? bufferBytes(taken->buffer) : 0;
            frame.checksum = frameHash(bytes, count);
            if (queue_.recordPixels() && count > 0) frame.pixels.assign(bytes, bytes + count);
        } else {
            violation(Rule::ConsumerLockTimedOut,
                      "consumer: the read lock of frame %" PRIu64
                      " (buffer %p) did not come within %d ms; the "
                      "frame is not read",
                      frame.sequence, static_cast<void*>(taken->buffer), GENLOCK_TIMEOUT_MS);
        }
        queue_.consumerSleep(queue_.consumerDelay());

        if (kind == Consumer::Encoder) {
            unlockIfLocked(current);
            queue_.finish(std::move(frame), &current.taken);
        } else {
            if (held) unlockIfLocked(*held);
            queue_.finish(std::move(frame), held ? &held->taken : nullptr);
            held = current;
        }
    }
    // The window is going away: give back what is still held.
    if (held) {
        unlockIfLocked(*held);
        queue_.release(held->taken);
    }
}

}  // namespace sim::window
