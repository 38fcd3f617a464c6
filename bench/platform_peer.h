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
// Between the steps the peer waits, outside what it measures, for the GPU
// and the consumer to have done what the library's pipelining lets them do
// meanwhile, so that none of the measured platform calls blocks.
#pragma once

#include <cstdint>

#include "bench/surface_host.h"
#include "platform/native_window.h"
#include "sim/window.h"

namespace bench {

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

    // The steps of a frame, each a run of platform calls.
    bool lockAndMap(RenderTarget& target);
    uint32_t render(const RenderTarget& target);  // not a platform call of the library
    void waitForGpu(uint32_t timestamp);          // unmeasured
    void post(uint32_t timestamp);
    void waitForConsumer();  // unmeasured
    bool propertyAndDequeue();

private:
    bool dequeue();

    sim::NativeWindow& simWindow_;
    ANativeWindow* window_;
    ANativeWindowBuffer* backBuffer_ = nullptr;
    ANativeWindowBuffer* prevBuffer_ = nullptr;  // posted last
    uint32_t savedGpuAddr_ = 0;                  // taken over from prevBuffer_
    int32_t transformHint_ = 0;
    size_t posted_ = 0;
};

}  // namespace bench
