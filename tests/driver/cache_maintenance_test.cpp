// Cache flush and invalidate through both callers of the buffer cache code:
// an image's slots act on the buffer it was made from, a surface's on the
// buffer the host renders into this frame. Each case runs for both callers,
// in a fixture of its own, unless it is about one caller's own buffer.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ashmem.h"
#include "shadow/shadow_window.h"
#include "sim/gpu.h"
#include "sim/gralloc.h"
#include "sim/log.h"
#include "sim/service.h"
#include "sim/system.h"
#include "support/image_test.h"
#include "support/surface_test.h"
#include "surface/window_surface.h"

namespace {

enum class Caller {
    Image,
    Surface
};

std::string CallerName(const testing::TestParamInfo<Caller>& info) {
    return info.param == Caller::Image ? "Image" : "Surface";
}

int ThisThread() { return static_cast<int>(syscall(SYS_gettid)); }

class CacheMaintenanceTest : public SurfaceTest, public testing::WithParamInterface<Caller> {
protected:
    void TearDown() override {
        sim::gpu::drain();
        untouch();
        for (NativeImage* image : images_) EXPECT_EQ(driver_.DestroyImage(&driver_, image), EGL_TRUE);
        sim::gpu::drain();
        for (ANativeWindowBuffer* buffer : buffers_) sim::releaseBuffer(buffer);
        SurfaceTest::TearDown();
    }

    bool forImage() const { return GetParam() == Caller::Image; }

    // The buffer the caller's slots act on: an image of a buffer of `memory`,
    // or the back buffer of a surface on a window of `memory`. `extraFlags`
    // go into the image's buffer as gralloc makes it, into the surface's
    // handle once it stands. Null on failure.
    GrallocBufferHandle* makeTarget(sim::Memory memory, uint32_t extraFlags = 0,
                                    int32_t format = hal::PIXEL_FORMAT_RGBA_8888) {
        untouch();
        GrallocBufferHandle* handle = nullptr;
        if (forImage()) {
            sim::BufferSpec wanted = ImageBufferSpec(format);
            wanted.memory = memory;
            wanted.extraFlags = extraFlags;
            image_ = createImage(makeBuffer(wanted));
            handle = eglsub::HandleOf(image_);
        } else {
            sim::WindowOptions options;
            options.memory = memory;
            if (createSurface(options) == nullptr || surface_->backBuffer == nullptr) return nullptr;
            handle = surface_->backBuffer->handle;
        }
        if (handle == nullptr) return nullptr;
        touch(handle);
        handle->flags |= forImage() ? 0 : extraFlags;
        return handle;
    }

    // Flags no image could be made with (a memory kind the GPU cannot map)
    // are the handle's producer's to change afterwards; they go back at the
    // end, before the buffer is released.
    void retag(uint32_t flags) {
        ASSERT_NE(touched_, nullptr);
        touched_->flags = flags;
    }

    // A target whose buffer has no CPU mapping: for an image, one that
    // borrowed the mapping of an image since destroyed; a surface's buffer
    // has its base cleared by hand.
    GrallocBufferHandle* makeTargetWithoutCpuMapping() {
        if (forImage()) {
            ANativeWindowBuffer* shared = makeBuffer(ImageBufferSpec(hal::PIXEL_FORMAT_YCrCb_420_SP));
            NativeImage* owner = createImage(shared);
            NativeImage* borrower = createImage(shared);
            if (owner == nullptr || borrower == nullptr) return nullptr;
            EXPECT_EQ(destroy(owner), EGL_TRUE);
            image_ = borrower;
            EXPECT_EQ(shared->handle->base, nullptr) << "the mapping went with the image that made it";
            return shared->handle;
        }
        GrallocBufferHandle* handle = makeTarget(sim::Memory::Ion);
        if (handle != nullptr) handle->base = nullptr;  // put back by untouch()
        return handle;
    }

    // Takes the target's buffer away: an image record without one, or a
    // surface whose next dequeue failed and so holds none.
    void loseBuffer() {
        if (forImage()) {
            bufferless_ = *image_;
            bufferless_.buffer = nullptr;
            image_ = &bufferless_;
            return;
        }
        sim::failCall(sim::svc::WindowDequeueBuffer, 1);
        EXPECT_EQ(swap(renderWhole(1)), EGL_FALSE);
    }

    EGLint flush() {
        return forImage() ? driver_.ImageCacheFlush(&driver_, image_) : driver_.SurfaceCacheFlush(&driver_, surface_);
    }
    EGLint invalidate() {
        return forImage() ? driver_.ImageCacheInvalidate(&driver_, image_)
                          : driver_.SurfaceCacheInvalidate(&driver_, surface_);
    }
    // The slots with no record at all.
    EGLint flushNothing() {
        return forImage() ? driver_.ImageCacheFlush(&driver_, nullptr) : driver_.SurfaceCacheFlush(&driver_, nullptr);
    }
    EGLint invalidateNothing() {
        return forImage() ? driver_.ImageCacheInvalidate(&driver_, nullptr)
                          : driver_.SurfaceCacheInvalidate(&driver_, nullptr);
    }

    // Calls into the platform from the host's thread since the last clear;
    // the surface's updater thread may make its own.
    static size_t callsFromThisThread() {
        size_t calls = 0;
        for (const sim::CallRecord& call : sim::callLog()) calls += call.thread == ThisThread() ? 1 : 0;
        return calls;
    }

private:
    ANativeWindowBuffer* makeBuffer(const sim::BufferSpec& wanted) {
        ANativeWindowBuffer* buffer = sim::allocateBuffer(wanted);
        EXPECT_NE(buffer, nullptr);
        if (buffer != nullptr) buffers_.push_back(buffer);
        return buffer;
    }
    NativeImage* createImage(ANativeWindowBuffer* buffer) {
        NativeImage* image = nullptr;
        if (buffer == nullptr) return nullptr;
        EXPECT_EQ(driver_.CreateImage(&driver_, 0, EGL_NATIVE_BUFFER_ANDROID, buffer, 0, &image), EGL_TRUE)
            << "error word 0x" << std::hex << driver_.error;
        if (image != nullptr) images_.push_back(image);
        return image;
    }
    EGLBoolean destroy(NativeImage* image) {
        std::erase(images_, image);
        return driver_.DestroyImage(&driver_, image);
    }
    // The surface's handle is the window's: what a case changes in it goes
    // back before the window releases it.
    void touch(GrallocBufferHandle* handle) {
        touched_ = handle;
        flags_ = handle->flags;
        base_ = handle->base;
    }
    // Only what a case changed, so that a GPU job still reading the handle
    // meets no write of the host's.
    void untouch() {
        if (touched_ == nullptr) return;
        if (touched_->flags != flags_) touched_->flags = flags_;
        if (touched_->base != base_) touched_->base = base_;
        touched_ = nullptr;
    }

    NativeImage* image_ = nullptr;
    NativeImage bufferless_{};
    std::vector<NativeImage*> images_;
    std::vector<ANativeWindowBuffer*> buffers_;
    GrallocBufferHandle* touched_ = nullptr;
    uint32_t flags_ = 0;
    void* base_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(BothCallers, CacheMaintenanceTest, testing::Values(Caller::Image, Caller::Surface),
                         CallerName);

struct MemoryCase {
    sim::Memory memory;
    int32_t format;  // an image's buffer; a surface's window is RGBA 8888
    sim::CacheTarget target;
    unsigned long flushRequest;
    unsigned long invalidateRequest;
};

TEST_P(CacheMaintenanceTest, EachMemoryKindGetsItsOwnRequestAndTheErrorWordIsLeftAlone) {
    std::vector<MemoryCase> cases = {
        {sim::Memory::Ion, hal::PIXEL_FORMAT_RGBA_8888, sim::CacheTarget::Ion, cache_request::ION_CACHE_FLUSH,
         cache_request::ION_CACHE_INVALIDATE},
        {sim::Memory::Ashmem, hal::PIXEL_FORMAT_RGBA_8888, sim::CacheTarget::Ashmem,
         cache_request::ASHMEM_CACHE_FLUSH_RANGE, cache_request::ASHMEM_CACHE_INV_RANGE},
    };
    if (forImage()) {
        // A copied format: the request names the CPU mapping the image made.
        // (The GPU maps no device memory, so no image is made of it.)
        cases.push_back({sim::Memory::Ion, hal::PIXEL_FORMAT_YV12, sim::CacheTarget::Ion,
                         cache_request::ION_CACHE_FLUSH, cache_request::ION_CACHE_INVALIDATE});
    } else {
        cases.push_back({sim::Memory::Device, hal::PIXEL_FORMAT_RGBA_8888, sim::CacheTarget::Device,
                         cache_request::DEVICE_CACHE_FLUSH, cache_request::DEVICE_CACHE_INVALIDATE});
    }
    for (const MemoryCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "target " << static_cast<int>(c.target) << ", format 0x" << std::hex
                                        << c.format);
        const GrallocBufferHandle* handle = makeTarget(c.memory, 0, c.format);
        ASSERT_NE(handle, nullptr);
        ASSERT_NE(handle->base, nullptr);
        sim::clearCacheRequests();
        const long ionOpens = sim::ionDeviceOpens();
        driver_.error = 0x1234;
        EXPECT_EQ(flush(), 1);
        EXPECT_EQ(invalidate(), 1);
        EXPECT_EQ(driver_.error, 0x1234) << "cache operations leave the error word alone";
        const auto requests = sim::cacheRequests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].target, c.target);
        EXPECT_EQ(requests[1].target, c.target);
        EXPECT_EQ(requests[0].request, c.flushRequest);
        EXPECT_EQ(requests[1].request, c.invalidateRequest);
        for (const sim::CacheRequest& request : requests) {
            if (c.target == sim::CacheTarget::Ion) {
                EXPECT_EQ(request.ion.ionHandle, 0u);
                EXPECT_EQ(request.ion.fd, handle->fd);
                EXPECT_EQ(request.ion.base, handle->base) << "the mapping the buffer has";
                EXPECT_EQ(request.ion.offset, handle->offset);
                EXPECT_EQ(request.ion.length, handle->size);
            } else if (c.target == sim::CacheTarget::Device) {
                EXPECT_EQ(request.fd, handle->fd);
                EXPECT_EQ(request.device.base, handle->base);
                EXPECT_EQ(request.device.length, handle->size);
            } else {
                EXPECT_EQ(request.fd, handle->fd);
                EXPECT_EQ(request.argument, 0u);
            }
        }
        EXPECT_EQ(sim::ionDeviceOpens() - ionOpens, c.target == sim::CacheTarget::Ion ? 2 : 0)
            << "the ION device is opened for each request, and only for ION memory";
        destroySurface();
    }
}

// Each way a buffer needs no maintenance: the slot succeeds and the host's
// thread makes no call into the platform at all.
TEST_P(CacheMaintenanceTest, BuffersThatNeedNoMaintenanceSucceedWithoutASystemCall) {
    const struct {
        const char* what;
        sim::Memory memory;
        uint32_t extraFlags;
        uint32_t retagged;  // the handle's flags once made; 0: as made
    } flagged[] = {
        {"no maintenance wanted", sim::Memory::Ion, GRALLOC_FLAG_NO_CACHE_MAINTENANCE, 0},
        {"no maintenance wanted, ashmem", sim::Memory::Ashmem, GRALLOC_FLAG_NO_CACHE_MAINTENANCE, 0},
        {"no kind with a request", sim::Memory::Ion, 0, GRALLOC_FLAG_OTHER_MEMORY},
    };
    const auto succeedsWithoutACall = [this] {
        sim::clearCallLog();
        sim::clearCacheRequests();
        EXPECT_EQ(flush(), 1);
        EXPECT_EQ(invalidate(), 1);
        EXPECT_EQ(callsFromThisThread(), 0u);
        EXPECT_TRUE(sim::cacheRequests().empty());
        EXPECT_EQ(sim::ionDeviceOpens(), 0);
    };
    for (const auto& c : flagged) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(makeTarget(c.memory, c.extraFlags), nullptr);
        if (c.retagged != 0) retag(c.retagged);
        succeedsWithoutACall();
    }
    SCOPED_TRACE("no CPU mapping");
    ASSERT_NE(makeTargetWithoutCpuMapping(), nullptr);
    succeedsWithoutACall();
}

TEST_P(CacheMaintenanceTest, NoRecordOrNoBufferFails) {
    EXPECT_EQ(flushNothing(), 0);
    EXPECT_EQ(invalidateNothing(), 0);
    ASSERT_NE(makeTarget(sim::Memory::Ion), nullptr);
    loseBuffer();
    sim::clearCacheRequests();
    EXPECT_EQ(flush(), 0);
    EXPECT_EQ(invalidate(), 0);
    EXPECT_TRUE(sim::cacheRequests().empty());
}

TEST_P(CacheMaintenanceTest, AFailedRequestFailsAndIsLoggedWithTheHandleOffsetAndLength) {
    const GrallocBufferHandle* handle = makeTarget(sim::Memory::Ion);
    ASSERT_NE(handle, nullptr);
    char expected[128];
    std::snprintf(expected, sizeof expected, "Flush failed : handle %p (offs=%x len=%x)",
                  static_cast<const void*>(handle), handle->offset, handle->size);
    sim::failCall(sim::svc::IoctlIon, 1);
    EXPECT_EQ(flush(), 0);
    EXPECT_EQ(logCount(sim::LogLevel::Error, expected, "CacheFlushHandle"), 1);
    std::snprintf(expected, sizeof expected, "Invalidate failed : handle %p (offs=%x len=%x)",
                  static_cast<const void*>(handle), handle->offset, handle->size);
    sim::failCall(sim::svc::IoctlIon, 1);
    EXPECT_EQ(invalidate(), 0);
    EXPECT_EQ(logCount(sim::LogLevel::Error, expected, "CacheInvalidateHandle"), 1);
    sim::clearLog();
    EXPECT_EQ(flush(), 1) << "a failure leaves nothing behind";
    EXPECT_EQ(invalidate(), 1);
    EXPECT_EQ(sim::countLog(sim::LogLevel::Error), 0);
}

TEST_P(CacheMaintenanceTest, AnIonDeviceThatCannotBeOpenedFailsWithoutARequest) {
    ASSERT_NE(makeTarget(sim::Memory::Ion), nullptr);
    const struct {
        const char* function;
        bool flushes;
    } operations[] = {
        {"CacheFlushHandle", true},
        {"CacheInvalidateHandle", false},
    };
    for (const auto& o : operations) {
        SCOPED_TRACE(o.function);
        sim::clearLog();
        sim::clearCacheRequests();
        sim::failCall(sim::svc::OpenIon, 1);
        EXPECT_EQ(o.flushes ? flush() : invalidate(), 0);
        EXPECT_EQ(logCount(sim::LogLevel::Error, "opening ion device failed with fd = -1", o.function), 1);
        EXPECT_TRUE(sim::cacheRequests().empty());
        for (const auto& line : sim::logLines()) EXPECT_EQ(line.message.find("failed : handle"), std::string::npos);
    }
    EXPECT_EQ(flush(), 1);
}

TEST_P(CacheMaintenanceTest, BothDeviceAndAshmemKindsAreSentAndTheLastDecides) {
    GrallocBufferHandle* handle = makeTarget(sim::Memory::Ashmem);
    ASSERT_NE(handle, nullptr);
    retag(handle->flags | GRALLOC_FLAG_DEVICE_MEMORY);
    sim::clearCacheRequests();
    EXPECT_EQ(flush(), 1);
    auto requests = sim::cacheRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].request, cache_request::DEVICE_CACHE_FLUSH);
    EXPECT_EQ(requests[1].request, cache_request::ASHMEM_CACHE_FLUSH_RANGE);
    // An ashmem region does not know the device request; the ashmem request
    // came last and decides.
    EXPECT_LT(requests[0].result, 0);
    EXPECT_EQ(requests[1].result, 0);
    sim::failAlways(sim::svc::IoctlAshmem);
    EXPECT_EQ(flush(), 0);
    sim::clearFaults();
}

// Only a surface has a buffer other than the one it was made with.
using SurfaceCacheMaintenanceTest = SurfaceTest;

TEST_F(SurfaceCacheMaintenanceTest, AShadowBufferedSurfaceActsOnItsShadowBuffer) {
    sim::WindowOptions options;
    options.format = 0x102;
    DriverConfig config = defaultConfig();
    config.recordable = 1;
    WindowSurface* surface = createSurface(options, config);
    ASSERT_NE(surface, nullptr);
    ASSERT_NE(surface->shadowWindow, nullptr);
    BackBuffer target;
    ASSERT_TRUE(getBackBuffer(target));
    ASSERT_NE(surface->shadowBuffer, nullptr);
    sim::clearCacheRequests();
    EXPECT_EQ(driver_.SurfaceCacheFlush(&driver_, surface), 1);
    EXPECT_EQ(driver_.SurfaceCacheInvalidate(&driver_, surface), 1);
    auto requests = sim::cacheRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].fd, surface->shadowBuffer->handle->fd);
    EXPECT_EQ(requests[1].fd, surface->shadowBuffer->handle->fd);
    EXPECT_EQ(requests[0].request, cache_request::ASHMEM_CACHE_FLUSH_RANGE);
    EXPECT_EQ(requests[1].request, cache_request::ASHMEM_CACHE_INV_RANGE);
}

}  // namespace
