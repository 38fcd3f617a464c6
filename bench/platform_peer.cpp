/*
 * Carries one window buffer at a time through a frame: dequeued, locked and mapped, filled by the
 * simulated GPU, handed over, posted, and released only when the next frame is posted. The
 * reference taken at the dequeue travels with the buffer until that release or the destructor. The
 * back buffer fields belong to the host's steps and the posted buffer's to the post, so the two
 * may run on different threads; the destructor touches both, so a posting thread must have ended
 * first.
 */
#include "bench/platform_peer.h"

#include <chrono>
#include <cstdlib>

#include "platform/genlock.h"
#include "platform/gsl.h"
#include "platform/hal.h"
#include "platform/host.h"
#include "platform/properties.h"
#include "sim/gpu.h"

namespace bench {
namespace {

constexpr int kSurfaceUsage = hal::GRALLOC_USAGE_HW_RENDER | hal::GRALLOC_USAGE_SW_READ_OFTEN;

// Reads the calling thread's own state; a missing link in the chain counts as disabled.
bool HintEnabled() {
    EglThreadState* thread = eglGetCurrentThreadState();
    return thread != nullptr && thread->contextState != nullptr && thread->contextState->surfaceState != nullptr &&
           thread->contextState->surfaceState->transformHintEnabled != 0;
}

// ION is tested first, so it wins if both flags are set.
uint32_t MemoryKind(uint32_t flags) {
    if ((flags & GRALLOC_FLAG_ION) != 0) return GSL_MEMORY_KIND_ION;
    if ((flags & GRALLOC_FLAG_ASHMEM) != 0) return GSL_MEMORY_KIND_ASHMEM;
    return GSL_MEMORY_KIND_DEVICE;
}

}  // namespace

PlatformPeer::PlatformPeer(sim::NativeWindow& window) : simWindow_(window), window_(window.window()) {
    window_->common.incRef(&window_->common);
    int minUndequeued = 0;
    // A reported minimum of 2 gives 4 buffers; a failed query gives 3.
    const int count =
        window_->query(window_, hal::NATIVE_WINDOW_MIN_UNDEQUEUED_BUFFERS, &minUndequeued) == 0 ? minUndequeued + 2 : 3;
    window_->perform(window_, hal::NATIVE_WINDOW_SET_BUFFER_COUNT, count);
    window_->perform(window_, hal::NATIVE_WINDOW_SET_USAGE, kSurfaceUsage);
    // The result shows through ready(): a failed dequeue leaves the back buffer null.
    dequeue(nullptr);
}

PlatformPeer::~PlatformPeer() {
    if (prevBuffer_ != nullptr) {
        genlock_unlock_buffer(prevBuffer_->handle);
        prevBuffer_->common.decRef(&prevBuffer_->common);
    }
    // The last posted buffer's mapping is found here, not in its handle, which post() cleared.
    if (savedGpuAddr_ != 0) gsl_memory_unmap_addr_pure(savedGpuAddr_);
    if (backBuffer_ != nullptr) {
        if (backBuffer_->handle->gpuaddr != 0) {
            gsl_memory_unmap_addr_pure(backBuffer_->handle->gpuaddr);
            backBuffer_->handle->gpuaddr = 0;
        }
        window_->cancelBuffer(window_, backBuffer_);
        backBuffer_->common.decRef(&backBuffer_->common);
    }
    window_->common.decRef(&window_->common);
}

bool PlatformPeer::lockAndMap(RenderTarget& target) {
    GrallocBufferHandle* handle = backBuffer_->handle;
    window_->lockBuffer(window_, backBuffer_);
    if (genlock_lock_buffer(handle, GENLOCK_WRITE_LOCK, GENLOCK_TIMEOUT_MS) != 0) return false;
    if (gsl_memory_map_fd_pure(handle->fd, handle->base, handle->size, handle->offset, MemoryKind(handle->flags),
                               &handle->gpuaddr) != 0)
        return false;
    target = RenderTarget{handle->base, handle->gpuaddr, handle->size};
    return true;
}

uint32_t PlatformPeer::render(const RenderTarget& target) {
    // The stride is in pixels, the fill wants bytes: 1280 pixels of 4 bytes make 5120.
    const uint32_t bytesPerPixel = backBuffer_->format == 4 ? 2 : 4;
    return sim::gpu::submitFill(target.gpuaddr, static_cast<uint32_t>(backBuffer_->stride) * bytesPerPixel,
                                bytesPerPixel, CopybitRect{0, 0, backBuffer_->width, backBuffer_->height}, 1);
}

void PlatformPeer::waitForGpu(uint32_t timestamp) { sim::gpu::waitForTimestamp(timestamp, std::chrono::seconds(10)); }

PeerFrame PlatformPeer::takeFrame(uint32_t timestamp) {
    // The hint is copied because the next dequeue may overwrite the member while the post still
    // runs.
    PeerFrame frame{backBuffer_, transformHint_, timestamp};
    lastQueued_ = backBuffer_;
    backBuffer_ = nullptr;
    return frame;
}

void PlatformPeer::post(const PeerFrame& frame) {
    ANativeWindowBuffer* buffer = frame.buffer;
    // The GPU must finish writing before the write lock is turned into a read lock.
    sim::gpu::waitFunc(nullptr, 0, frame.timestamp);
    genlock_write_to_read(buffer->handle, GENLOCK_TIMEOUT_MS);
    if (HintEnabled()) {
        const int32_t hint = frame.transformHint;
        // Inverts a quarter turn by flipping the two low bits: 4 becomes 7 and 7 becomes 4. A half
        // turn, 3, is its own inverse and stays.
        const int32_t transform = (hint & hal::TRANSFORM_ROT_90) != 0 ? hint ^ 3 : hint;
        window_->perform(window_, hal::NATIVE_WINDOW_SET_BUFFERS_TRANSFORM, transform);
    }
    window_->queueBuffer(window_, buffer);
    if (prevBuffer_ != nullptr) {
        // For a buffer that came straight back, dequeue() already dropped the old lock; unlocking
        // here would drop the one of the frame just queued. Its older mapping and reference still
        // have to go.
        if (prevBuffer_ != buffer) genlock_unlock_buffer(prevBuffer_->handle);
        if (savedGpuAddr_ != 0) gsl_memory_unmap_addr_pure(savedGpuAddr_);
        prevBuffer_->common.decRef(&prevBuffer_->common);
    }
    // Moved out of the handle, since the next lockAndMap() of this buffer writes a new address
    // there.
    savedGpuAddr_ = buffer->handle->gpuaddr;
    buffer->handle->gpuaddr = 0;
    prevBuffer_ = buffer;
    ++posted_;
}

// The frame before the one just posted has been taken, so the consumer has
// given back the one before that: the next dequeue finds a free buffer.
void PlatformPeer::waitForConsumer() {
    // After the third post this waits for two frames taken.
    if (posted_ >= 2) simWindow_.view().waitForFrames(posted_ - 1, std::chrono::seconds(10));
}

bool PlatformPeer::propertyAndDequeue(OneSlotQueue<PeerFrame>* posting) {
    char value[PROPERTY_VALUE_MAX] = {};
    // An unset property reads as -1; text without a number parses as 0 and so fails too.
    property_get("debug.egl.swapinterval", value, "-1");
    if (std::atoi(value) != -1) return false;  // the peer knows no override
    return dequeue(posting);
}

bool PlatformPeer::dequeue(OneSlotQueue<PeerFrame>* posting) {
    int32_t hint = 0;
    const bool hintEnabled = HintEnabled();
    int width = 0;
    int height = 0;
    window_->query(window_, hal::NATIVE_WINDOW_DEFAULT_WIDTH, &width);
    window_->query(window_, hal::NATIVE_WINDOW_DEFAULT_HEIGHT, &height);
    if (hintEnabled && window_->query(window_, hal::NATIVE_WINDOW_TRANSFORM_HINT, &hint) != 0) hint = 0;
    // Only the plain orientations; the benchmark's window keeps hint 0.
    window_->perform(window_, hal::NATIVE_WINDOW_SET_BUFFERS_DIMENSIONS, width, height);
    ANativeWindowBuffer* buffer = nullptr;
    if (window_->dequeueBuffer(window_, &buffer) != 0 || buffer == nullptr) return false;
    buffer->common.incRef(&buffer->common);
    if (buffer == lastQueued_) {  // as the library does
        // Without this wait, a post still running could zero the address of the buffer's next
        // mapping.
        if (posting != nullptr) posting->flush();
        // The read lock left by post() must go before lockAndMap() asks for the write lock.
        genlock_unlock_buffer(buffer->handle);
    }
    backBuffer_ = buffer;
    transformHint_ = hint;
    return true;
}

}  // namespace bench
