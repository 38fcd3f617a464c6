// The render target of a frame: locked once, mapped once, released on every
// failure after the lock.
#include "platform/gralloc.h"
#include "platform/gsl.h"
#include "sim/genlock.h"
#include "sim/gpu.h"
#include "sim/log.h"
#include "sim/service.h"
#include "support/surface_test.h"
#include "surface/window_surface.h"

namespace {

class BackBufferTest : public SurfaceTest {};

// One request for the back buffer must leave three places in agreement: the surface's lock flag,
// the genlock state of the handle, and the address and size returned to the caller. The GPU
// address is also stored in the handle, where a later request can find it.
TEST_F(BackBufferTest, TheBackBufferIsWriteLockedAndMappedOntoItsOwnMemory) {
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    BackBuffer target;
    ASSERT_TRUE(getBackBuffer(target));
    GrallocBufferHandle* handle = surface->backBuffer->handle;
    EXPECT_EQ(surface->backBufferLocked, 1);
    EXPECT_TRUE(sim::genlockState(handle).writeLocked);
    EXPECT_EQ(target.hostptr, handle->base);
    EXPECT_EQ(target.size, handle->size);
    EXPECT_NE(target.gpuaddr, 0u);
    EXPECT_EQ(handle->gpuaddr, target.gpuaddr);
    // The first check ties the address to the memory behind the handle's descriptor, the second
    // makes sure that the mapping spans the whole size.
    EXPECT_TRUE(sim::gpu::mapsMemoryOf(target.gpuaddr, handle->fd));
    EXPECT_TRUE(sim::gpu::isMapped(target.gpuaddr, target.size));
}

// The second request finds the buffer already locked and mapped and has to return the same three
// values. No call log is cleared here, so the counts of 1 include whatever createSurface did.
TEST_F(BackBufferTest, TwoCallsInAFrameLockAndMapOnce) {
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    BackBuffer first, second;
    ASSERT_TRUE(getBackBuffer(first));
    ASSERT_TRUE(getBackBuffer(second));
    EXPECT_EQ(first.hostptr, second.hostptr);
    EXPECT_EQ(first.gpuaddr, second.gpuaddr);
    EXPECT_EQ(first.size, second.size);
    EXPECT_EQ(sim::callCount(sim::svc::WindowLockBuffer), 1u);
    EXPECT_EQ(sim::callCount(sim::svc::GenlockLockBuffer), 1u);
    EXPECT_EQ(sim::callCount(sim::svc::GslMemoryMapFdPure), 1u);
}

// Each call leaves out a different output. All three must be refused before the lock, so no
// genlock call is counted and the flag stays 0; the refusal shows in the return value and the log,
// not in the error word.
TEST_F(BackBufferTest, AMissingOutputFailsAtOnce) {
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    void* hostptr = nullptr;
    uint32_t gpuaddr = 0, size = 0;
    EXPECT_EQ(driver_.GetBackBuffer(&driver_, surface, 0, nullptr, &gpuaddr, &size), EGL_FALSE);
    EXPECT_EQ(driver_.GetBackBuffer(&driver_, surface, 0, &hostptr, nullptr, &size), EGL_FALSE);
    EXPECT_EQ(driver_.GetBackBuffer(&driver_, surface, 0, &hostptr, &gpuaddr, nullptr), EGL_FALSE);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "invalid input parameters", "GetBackBuffer"), 3);
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
    EXPECT_EQ(sim::callCount(sim::svc::GenlockLockBuffer), 0u);
    EXPECT_EQ(surface->backBufferLocked, 0);
}

TEST_F(BackBufferTest, MemoryKindFollowsTheHandleFlags) {
    // Bit 0x08 wins over 0x10: alone it gives kind 3, 0x10 alone gives 1, and 0x18, which has
    // both, still gives 3. Neither 0x01 nor an empty flag word names a kind, so those requests
    // must fail.
    const struct {
        uint32_t flags;
        int kind;  // -1: cannot be mapped
    } cases[] = {{0x08, 3}, {0x18, 3}, {0x10, 1}, {0x02, 0}, {0x04, 0}, {0x01, -1}, {0x00, -1}};
    for (const auto& c : cases) {
        WindowSurface* surface = createSurface();
        ASSERT_NE(surface, nullptr);
        GrallocBufferHandle* handle = surface->backBuffer->handle;
        const uint32_t original = handle->flags;
        handle->flags = c.flags;
        // Drops the calls and lines of createSurface and of earlier rounds, so the counts of 1
        // below belong to this request.
        sim::clearCallLog();
        sim::clearLog();
        BackBuffer target;
        const bool mapped = getBackBuffer(target);
        EXPECT_EQ(mapped, c.kind >= 0) << std::hex << c.flags;
        if (mapped) {
            auto maps = sim::callsOf(sim::svc::GslMemoryMapFdPure);
            ASSERT_EQ(maps.size(), 1u);
            bool kindFound = false;
            // Finds the mapping by its address, so one made elsewhere with the right kind cannot
            // pass the test. With no match kindFound stays false.
            for (const auto& record : sim::gpu::mappings())
                if (record.gpuaddr == target.gpuaddr) kindFound = record.kind == static_cast<uint32_t>(c.kind);
            EXPECT_TRUE(kindFound) << "flags " << std::hex << c.flags;
        } else {
            // The descriptor and offset are printed in decimal but the flags in hex without a
            // prefix, so the row 0x01 ends in "flags=1".
            const std::string line = "invalid memory type for fd=" + std::to_string(handle->fd) +
                                     " offs=" + std::to_string(handle->offset) + ", flags=" + [&] {
                                         char text[16];
                                         std::snprintf(text, sizeof text, "%x", c.flags);
                                         return std::string(text);
                                     }();
            EXPECT_EQ(logCount(sim::LogLevel::Error, line, "GetBackBuffer"), 1);
            EXPECT_EQ(target.hostptr, nullptr);
            EXPECT_EQ(target.gpuaddr, 0u);
            EXPECT_EQ(target.size, 0u);
            // The kind is rejected only after the write lock was taken, so the failure has to give
            // the lock back and clear the flag.
            EXPECT_FALSE(sim::genlockState(handle).writeLocked);
            EXPECT_EQ(surface->backBufferLocked, 0);
        }
        // The surface is destroyed with the flags its handle was created with.
        handle->flags = original;
        destroySurface();
    }
}

// The test maps the memory itself and puts the address in the handle. A handle with a nonzero
// address must be used as it is, since a second mapping would give the same memory another
// address.
TEST_F(BackBufferTest, ABufferThatCarriesAnAddressIsNotMappedAgain) {
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    GrallocBufferHandle* handle = surface->backBuffer->handle;
    uint32_t existing = 0;
    ASSERT_EQ(gsl_memory_map_fd_pure(handle->fd, handle->base, handle->size, handle->offset, 3, &existing), 0);
    handle->gpuaddr = existing;
    // Keeps the test's own mapping call out of the count, which must be 0.
    sim::clearCallLog();
    BackBuffer target;
    ASSERT_TRUE(getBackBuffer(target));
    EXPECT_EQ(target.gpuaddr, existing);
    EXPECT_EQ(sim::callCount(sim::svc::GslMemoryMapFdPure), 0u);
}

TEST_F(BackBufferTest, FailuresAfterTheLockReleaseItAndCanBeRetried) {
    const struct {
        // An empty service makes exists() false, which selects the branch that clears the base
        // address instead of arming a fault.
        sim::Service service;  // fault to inject, or none for a handle without CPU address
        const char* line;
    } cases[] = {{sim::svc::GslMemoryMapFdPure, nullptr}, {{}, "handle base address is NULL"}};
    for (const auto& c : cases) {
        WindowSurface* surface = createSurface();
        ASSERT_NE(surface, nullptr);
        GrallocBufferHandle* handle = surface->backBuffer->handle;
        void* base = handle->base;
        if (c.service.exists())
            sim::failCall(c.service, 1);
        else
            handle->base = nullptr;
        sim::clearLog();
        BackBuffer target;
        EXPECT_FALSE(getBackBuffer(target));
        // The mapping row has no fixed text because its message contains the descriptor and
        // offset, known only once the surface exists.
        if (c.line) {
            EXPECT_EQ(logCount(sim::LogLevel::Error, c.line, "GetBackBuffer"), 1);
        } else {
            EXPECT_EQ(logCount(sim::LogLevel::Error,
                               "failed to map the memory for fd=" + std::to_string(handle->fd) +
                                   " offs=" + std::to_string(handle->offset),
                               "GetBackBuffer"),
                      1);
        }
        EXPECT_FALSE(sim::genlockState(handle).writeLocked);
        EXPECT_EQ(surface->backBufferLocked, 0);
        EXPECT_NE(surface->backBuffer, nullptr) << "the buffer stays dequeued";
        // Needed for the row that cleared the address and without effect for the other. The
        // injected mapping fault was used up by the first attempt, so the retry can succeed in
        // both rows.
        handle->base = base;
        EXPECT_TRUE(getBackBuffer(target)) << "a later call starts again at the lock";
        destroySurface();
    }
}

// A refused lock must leave no trace: the flag stays 0, and the same buffer can be locked as soon
// as the reader lets go.
TEST_F(BackBufferTest, AWriteLockThatIsRefusedLeavesTheBufferDequeuedAndUnlocked) {
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    // Another process reads the buffer and does not let go in time.
    ASSERT_TRUE(sim::consumerLock(surface->backBuffer->handle, 100));
    BackBuffer target;
    EXPECT_FALSE(getBackBuffer(target));
    EXPECT_EQ(logCount(sim::LogLevel::Error, "genlock_lock_buffer GENLOCK_WRITE_LOCK failed", "GetBackBuffer"), 1);
    EXPECT_EQ(surface->backBufferLocked, 0);
    sim::consumerUnlock(surface->backBuffer->handle);
    EXPECT_TRUE(getBackBuffer(target));
}

TEST_F(BackBufferTest, RenderBufferIsTheWindowsBuffer) {
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    // Zero is not EGL_SUCCESS, which is 0x3000, so the check below proves that the call writes the
    // success code itself.
    driver_.error = 0;
    EXPECT_EQ(driver_.GetRenderBufferANDROID(&driver_, surface), surface->backBuffer);
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
    EXPECT_EQ(driver_.GetRenderBufferANDROID(&driver_, nullptr), nullptr);
    EXPECT_EQ(driver_.error, EGL_BAD_SURFACE);
    // The fault hits the dequeue of the next buffer inside the swap. The surface is then left
    // without a back buffer, which the query must report just like a null surface.
    sim::failCall(sim::svc::WindowDequeueBuffer, 1);
    EXPECT_EQ(swap(renderWhole(3)), EGL_FALSE);
    EXPECT_EQ(driver_.GetRenderBufferANDROID(&driver_, surface), nullptr);
    EXPECT_EQ(driver_.error, EGL_BAD_SURFACE);
}

}  // namespace
