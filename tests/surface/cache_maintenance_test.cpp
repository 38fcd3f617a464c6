// Cache flush and invalidate of a surface's current buffer: the request each
// kind of memory gets, and the buffers that need none.
#include "platform/ashmem.h"
#include "shadow/shadow_window.h"
#include "sim/log.h"
#include "sim/service.h"
#include "sim/system.h"
#include "support/surface_test.h"
#include "surface/window_surface.h"

namespace {

// Both calls return 1 on success, which includes having nothing to do, and 0 on failure.
class CacheMaintenanceTest : public SurfaceTest {
protected:
    EGLint flush() { return driver_.SurfaceCacheFlush(&driver_, surface_); }
    EGLint invalidate() { return driver_.SurfaceCacheInvalidate(&driver_, surface_); }
};

// One row of the table: the memory a window is made of, the device expected to receive the
// requests, and the request codes for flush and invalidate.
struct MemoryCase {
    sim::Memory memory;
    sim::CacheTarget target;
    unsigned long flushRequest;
    unsigned long invalidateRequest;
};

// Makes a surface on each kind of memory, runs one flush and one invalidate, and compares what the
// simulated devices received with the row.
TEST_F(CacheMaintenanceTest, EachMemoryKindGetsItsOwnRequest) {
    const MemoryCase cases[] = {
        {sim::Memory::Ion, sim::CacheTarget::Ion, cache_request::ION_CACHE_FLUSH, cache_request::ION_CACHE_INVALIDATE},
        {sim::Memory::Device, sim::CacheTarget::Device, cache_request::DEVICE_CACHE_FLUSH,
         cache_request::DEVICE_CACHE_INVALIDATE},
        {sim::Memory::Ashmem, sim::CacheTarget::Ashmem, cache_request::ASHMEM_CACHE_FLUSH_RANGE,
         cache_request::ASHMEM_CACHE_INV_RANGE},
    };
    for (const MemoryCase& c : cases) {
        sim::WindowOptions options;
        options.memory = c.memory;
        WindowSurface* surface = createSurface(options);
        ASSERT_NE(surface, nullptr);
        const GrallocBufferHandle* handle = surface->backBuffer->handle;
        // Leaves exactly two requests to look at: index 0 is the flush and index 1 the invalidate.
        sim::clearCacheRequests();
        // No EGL error code has this value, so a cache call that set the error word, even to
        // success, would be noticed.
        driver_.error = 0x1234;
        EXPECT_EQ(flush(), 1);
        EXPECT_EQ(invalidate(), 1);
        EXPECT_EQ(driver_.error, 0x1234) << "cache operations leave the error word alone";
        auto requests = sim::cacheRequests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].target, c.target);
        EXPECT_EQ(requests[0].request, c.flushRequest);
        EXPECT_EQ(requests[1].request, c.invalidateRequest);
        // The arguments differ by device. Ion gets a full description of the buffer with
        // descriptor, base, offset and length, while its handle field stays 0.
        if (c.target == sim::CacheTarget::Ion) {
            EXPECT_EQ(requests[0].ion.ionHandle, 0u);
            EXPECT_EQ(requests[0].ion.fd, handle->fd);
            EXPECT_EQ(requests[0].ion.base, handle->base);
            EXPECT_EQ(requests[0].ion.offset, handle->offset);
            EXPECT_EQ(requests[0].ion.length, handle->size);
            // One open for the flush and one for the invalidate.
            EXPECT_EQ(sim::ionDeviceOpens(), 2) << "the ION device is opened for each request";
        } else if (c.target == sim::CacheTarget::Device) {
            EXPECT_EQ(requests[0].fd, handle->fd);
            EXPECT_EQ(requests[0].device.base, handle->base);
            EXPECT_EQ(requests[0].device.length, handle->size);
        } else {
            // The ashmem request goes to the buffer's own descriptor with argument 0, so it names
            // no part of the region.
            EXPECT_EQ(requests[0].fd, handle->fd);
            EXPECT_EQ(requests[0].argument, 0u);
        }
        destroySurface();
    }
}

// Three separate reasons to skip the request: the flag that rules maintenance out, a memory kind
// without a request, and a handle without a CPU address. Each counts as success, and the ION
// device is not even opened.
TEST_F(CacheMaintenanceTest, BuffersThatNeedNoMaintenanceGetNoRequest) {
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    GrallocBufferHandle* handle = surface->backBuffer->handle;
    const uint32_t flags = handle->flags;
    sim::clearCacheRequests();
    // Added to the original flags, so the memory kind alone would still have led to a request.
    handle->flags = flags | GRALLOC_FLAG_NO_CACHE_MAINTENANCE;
    EXPECT_EQ(flush(), 1);
    handle->flags = GRALLOC_FLAG_OTHER_MEMORY;  // no kind with a request
    EXPECT_EQ(invalidate(), 1);
    // Put back before the base address is cleared, so the null address is the only reason left for
    // the third skip.
    handle->flags = flags;
    void* base = handle->base;
    handle->base = nullptr;
    EXPECT_EQ(flush(), 1);
    handle->base = base;
    EXPECT_TRUE(sim::cacheRequests().empty());
    EXPECT_EQ(sim::ionDeviceOpens(), 0);
}

// Having no buffer to work on is a failure, unlike having a buffer that needs no work.
TEST_F(CacheMaintenanceTest, NoSurfaceOrNoBufferFails) {
    EXPECT_EQ(driver_.SurfaceCacheFlush(&driver_, nullptr), 0);
    EXPECT_EQ(driver_.SurfaceCacheInvalidate(&driver_, nullptr), 0);
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    // Makes the swap's dequeue fail, which leaves the surface alive but without a current buffer.
    sim::failCall(sim::svc::WindowDequeueBuffer, 1);
    EXPECT_EQ(swap(renderWhole(1)), EGL_FALSE);
    EXPECT_EQ(flush(), 0);
}

// An ashmem buffer that also carries the device flag gets both requests, device first. Only the
// result of the last one is returned: the flush gives 1 although the device request failed.
TEST_F(CacheMaintenanceTest, BothDeviceAndAshmemKindsAreSentAndTheLastDecides) {
    sim::WindowOptions options;
    options.memory = sim::Memory::Ashmem;
    WindowSurface* surface = createSurface(options);
    ASSERT_NE(surface, nullptr);
    GrallocBufferHandle* handle = surface->backBuffer->handle;
    handle->flags |= GRALLOC_FLAG_DEVICE_MEMORY;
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
    // Now the deciding ashmem request fails as well, so the flush must return 0.
    sim::failAlways(sim::svc::IoctlAshmem);
    EXPECT_EQ(flush(), 0);
    sim::clearFaults();
    // The handle describes its real memory again before the fixture destroys the surface.
    handle->flags &= ~static_cast<uint32_t>(GRALLOC_FLAG_DEVICE_MEMORY);
}

TEST_F(CacheMaintenanceTest, FailuresAreLoggedWithTheHandleOffsetAndLength) {
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    const GrallocBufferHandle* handle = surface->backBuffer->handle;
    char expected[128];
    // Formatted with %p here too, so the pointer is spelled as the platform's library spells it.
    // Offset and length are in hex: a length of 4096 reads "len=1000".
    std::snprintf(expected, sizeof expected, "Flush failed : handle %p (offs=%x len=%x)",
                  static_cast<const void*>(handle), handle->offset, handle->size);
    sim::failCall(sim::svc::IoctlIon, 1);
    EXPECT_EQ(flush(), 0);
    EXPECT_EQ(logCount(sim::LogLevel::Error, expected, "CacheFlushHandle"), 1);
    std::snprintf(expected, sizeof expected, "Invalidate failed : handle %p (offs=%x len=%x)",
                  static_cast<const void*>(handle), handle->offset, handle->size);
    // The first fault was spent on the flush, so the invalidate needs one of its own.
    sim::failCall(sim::svc::IoctlIon, 1);
    EXPECT_EQ(invalidate(), 0);
    EXPECT_EQ(logCount(sim::LogLevel::Error, expected, "CacheInvalidateHandle"), 1);
}

// Without the device there is nothing to send a request to, so the flush returns 0 with no request
// recorded.
TEST_F(CacheMaintenanceTest, AnIonDeviceThatCannotBeOpenedFailsWithoutARequest) {
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    sim::clearCacheRequests();
    sim::failCall(sim::svc::OpenIon, 1);
    EXPECT_EQ(flush(), 0);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "opening ion device failed with fd = -1", "CacheFlushHandle"), 1);
    EXPECT_TRUE(sim::cacheRequests().empty());
    // The failed open has its own message; the general flush message must not follow it, or one
    // failure would be logged twice.
    for (const auto& line : sim::logLines()) EXPECT_EQ(line.message.find("Flush failed"), std::string::npos);
}

// With this window format and a recordable config the surface renders into a shadow buffer, so
// cache maintenance has to act on that memory and not on the window's buffer.
TEST_F(CacheMaintenanceTest, AShadowBufferedSurfaceActsOnItsShadowBuffer) {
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
    // Drops requests made while the back buffer was prepared, so the two below come from the
    // explicit calls.
    sim::clearCacheRequests();
    EXPECT_EQ(flush(), 1);
    EXPECT_EQ(invalidate(), 1);
    auto requests = sim::cacheRequests();
    ASSERT_EQ(requests.size(), 2u);
    // The descriptor tells which buffer was used, and the ashmem codes show the kind of memory
    // behind the shadow buffer.
    EXPECT_EQ(requests[0].fd, surface->shadowBuffer->handle->fd);
    EXPECT_EQ(requests[0].request, cache_request::ASHMEM_CACHE_FLUSH_RANGE);
    EXPECT_EQ(requests[1].request, cache_request::ASHMEM_CACHE_INV_RANGE);
}

}  // namespace
