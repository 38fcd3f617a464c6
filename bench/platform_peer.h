// The platform's share of a frame, measured without the library: the same
// platform calls the library makes for one frame of a window surface, made
// one after the other on the calling thread with no library code in between.
//
// Per frame, as the library makes them:
// - back buffer (host thread): the window's lockBuffer, the genlock write
//   lock and the GPU mapping of the buffer;
// - swap (host thread): the swap interval property, then the next dequeue
//   (host thread state, the default size and transform hint queries, the
//   buffers dimensions, dequeueBuffer, a buffer reference);
// - post (the library's updater thread): the frame wait, write lock to read
//   lock, host thread state, buffers transform, queueBuffer, and the release
//   of the buffer posted before (unlock, unmap, reference).
// Made on one thread, the peer waits between the steps, outside what it
// measures, for the GPU and the consumer to have done what the library's
// pipelining lets them do meanwhile, so that none of the measured platform
// calls blocks. Made on two threads (the post on a thread of its own, through
// a one-slot queue), it is the library's pipeline without the library.
#pragma once

#include <cstdint>

#include "bench/one_slot_queue.h"
#include "bench/run.h"
#include "platform/native_window.h"
#include "sim/window.h"

namespace bench {

// A frame on its way from the host's steps to the post.
struct PeerFrame {
    ANativeWindowBuffer* buffer = nullptr;
    int32_t transformHint = 0;
    uint32_t timestamp = 0;
};

class PlatformPeer {
public:
    // Sets the window up as a surface creation does and dequeues the first
    // back buffer.
    explicit PlatformPeer(sim::NativeWindow& window);
    // Gives back what it holds, as a surface destruction does.
    ~PlatformPeer();
    PlatformPeer(const PlatformPeer&) = delete;
    PlatformPeer& operator=(const PlatformPeer&) = delete;

    bool ready() const { return backBuffer_ != nullptr; }

    // The steps of a frame. The host's:
    bool lockAndMap(RenderTarget& target);
    uint32_t render(const RenderTarget& target);  // no platform call of the library
    PeerFrame takeFrame(uint32_t timestamp);      // the back buffer goes with the frame
    // With `posting`, a buffer that comes straight back waits for the post
    // of the frame before, as the library's dequeue does.
    bool propertyAndDequeue(OneSlotQueue<PeerFrame>* posting = nullptr);
    // The post's (the library's updater thread):
    void post(const PeerFrame& frame);
    // Unmeasured waits of the one-thread form.
    void waitForGpu(uint32_t timestamp);
    void waitForConsumer();

private:
    bool dequeue(OneSlotQueue<PeerFrame>* posting);

    sim::NativeWindow& simWindow_;
    ANativeWindow* window_;
    // The host's side.
    ANativeWindowBuffer* backBuffer_ = nullptr;
    ANativeWindowBuffer* lastQueued_ = nullptr;
    int32_t transformHint_ = 0;
    // The post's side.
    ANativeWindowBuffer* prevBuffer_ = nullptr;  // posted last
    uint32_t savedGpuAddr_ = 0;                  // taken over from prevBuffer_
    size_t posted_ = 0;                          // read by waitForConsumer, of the one-thread form
};

}  // namespace bench
