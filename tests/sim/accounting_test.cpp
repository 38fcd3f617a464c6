// The audit a test ends with names every kind of resource left behind.
#include <unistd.h>

#include <sys/mman.h>

#include <functional>

#include "platform/ashmem.h"
#include "platform/genlock.h"
#include "platform/gsl.h"
#include "platform/os.h"
#include "sim/accounting.h"
#include "sim/gralloc.h"
#include "sim/service.h"
#include "sim/window.h"
#include "support/platform_test.h"

namespace {

// Tests the leak audit itself: each round takes a snapshot, acquires one resource, asks what was
// left since the snapshot, gives the resource back and asks again. The cases are tables of
// closures, where take acquires and returns the matching release, which carries what it needs in
// its captures. One test leaves resources unreleased and expects them among the leaks. The other
// makes the release fail through an injected fault and expects the resource under refusedSince,
// apart from the leaks, until a second release succeeds. Snapshots must come before take, or the
// resource would count as already there.
class AccountingTest : public PlatformTest {};

// Acquiring is wrapped in a function so that building the table takes nothing; each resource comes
// into being after its own round's snapshot.
struct LeakCase {
    const char* name;
    const char* reported;  // the audit's line starts with this
    // Takes the resource; returns how to give it back.
    std::function<std::function<void()>()> take;
};

TEST_F(AccountingTest, EachLeftoverIsReportedAndItsReleaseClearsTheReport) {
    const LeakCase cases[] = {
        {"buffer reference", "buffer references: +1",
         [] {
             ANativeWindowBuffer* buffer = sim::allocateBuffer({});
             buffer->common.incRef(&buffer->common);
             // Captured by value, because the returned function runs after this lambda's locals
             // are gone. The added reference is dropped before the buffer itself is released.
             return std::function<void()>([buffer] {
                 buffer->common.decRef(&buffer->common);
                 sim::releaseBuffer(buffer);
             });
         }},
        {"window reference", "window references: +1",
         [] {
             // The shared pointer keeps the window alive inside the returned function, which must
             // be copyable to fit std::function. The window goes away when the caller clears that
             // function.
             auto window = std::make_shared<sim::NativeWindow>();
             window->window()->common.incRef(&window->window()->common);
             return std::function<void()>([window] { window->window()->common.decRef(&window->window()->common); });
         }},
        {"genlock lock", "genlock locks: +1",
         [] {
             ANativeWindowBuffer* buffer = sim::allocateBuffer({});
             EXPECT_EQ(genlock_lock_buffer(buffer->handle, GENLOCK_WRITE_LOCK, 100), 0);
             return std::function<void()>([buffer] {
                 // Unlocking comes first because it needs the handle, which belongs to the buffer
                 // released next.
                 genlock_unlock_buffer(buffer->handle);
                 sim::releaseBuffer(buffer);
             });
         }},
        {"GPU mapping", "GPU mappings: +1",
         [] {
             ANativeWindowBuffer* buffer = sim::allocateBuffer({});
             GrallocBufferHandle* handle = buffer->handle;
             uint32_t gpuaddr = 0;
             EXPECT_EQ(gsl_memory_map_fd_pure(handle->fd, handle->base, handle->size, 0, 3, &gpuaddr), 0);
             return std::function<void()>([buffer, gpuaddr] {
                 gsl_memory_unmap_addr_pure(gpuaddr);
                 sim::releaseBuffer(buffer);
             });
         }},
        {"GPU allocation", "GPU allocations: +1",
         [] {
             // The allocation is described by this record, and the later free needs the same one,
             // so it has to live as long as the release function.
             auto desc = std::make_shared<GslMemDesc>();
             EXPECT_EQ(gsl_memory_alloc_pure(4096, GSL_ALLOC_FLAGS_TEXTURE, desc.get()), 0);
             return std::function<void()>([desc] { gsl_memory_free_pure(desc.get()); });
         }},
        {"descriptor", "descriptors: +1",
         [] {
             int fd = ashmem_create_region("leak probe", 4096);
             EXPECT_GE(fd, 0);
             return std::function<void()>([fd] { close(fd); });
         }},
    };
    for (const LeakCase& c : cases) {
        auto before = sim::accountingSnapshot();
        std::function<void()> release = c.take();
        // A zero wait, since the resource is held on purpose and waiting could not make it go
        // away. The call after the release leaves the wait at its default.
        auto leaks = sim::leaksSince(before, std::chrono::milliseconds(0));
        bool reported = false;
        // A prefix test on each line. The expected line may stand anywhere in the report, and
        // other lines beside it are accepted.
        for (const auto& line : leaks) reported |= line.rfind(c.reported, 0) == 0;
        EXPECT_TRUE(reported) << c.name << ": " << testing::PrintToString(leaks);
        release();
        release = nullptr;  // whatever it held goes with it
        EXPECT_TRUE(sim::leaksSince(before).empty()) << c.name;
    }
}

// A release the platform refuses keeps the resource; the audit counts it
// apart from the leaks until a later release of the same one succeeds.
struct RefusedCase {
    const char* name;
    sim::Service service;
    sim::Resource resource;
    // Takes the resource; returns its release, which the fault makes fail.
    std::function<std::function<void()>()> take;
};

TEST_F(AccountingTest, ARefusedReleaseIsHeldApartFromTheLeaksUntilARetrySucceeds) {
    const RefusedCase cases[] = {
        {"genlock unlock", sim::svc::GenlockUnlockBuffer, sim::Resource::GenlockLock,
         [] {
             ANativeWindowBuffer* buffer = sim::allocateBuffer({});
             EXPECT_EQ(genlock_lock_buffer(buffer->handle, GENLOCK_WRITE_LOCK, 100), 0);
             return std::function<void()>([buffer] {
                 // The buffer is released only once the unlock has succeeded. After the refused
                 // first call it must still exist, because the retry unlocks through the same
                 // handle.
                 if (genlock_unlock_buffer(buffer->handle) == 0) sim::releaseBuffer(buffer);
             });
         }},
        {"GPU unmap", sim::svc::GslMemoryUnmapAddrPure, sim::Resource::GpuMapping,
         [] {
             ANativeWindowBuffer* buffer = sim::allocateBuffer({});
             GrallocBufferHandle* handle = buffer->handle;
             auto gpuaddr = std::make_shared<uint32_t>(0);
             EXPECT_EQ(gsl_memory_map_fd_pure(handle->fd, handle->base, handle->size, 0, 3, gpuaddr.get()), 0);
             return std::function<void()>([buffer, gpuaddr] {
                 // Same rule as for the lock: the buffer whose memory is mapped stays until the
                 // unmap goes through, so the retry finds both intact.
                 if (gsl_memory_unmap_addr_pure(*gpuaddr) == 0) sim::releaseBuffer(buffer);
             });
         }},
        {"GPU free", sim::svc::GslMemoryFreePure, sim::Resource::GpuAllocation,
         [] {
             auto desc = std::make_shared<GslMemDesc>();
             EXPECT_EQ(gsl_memory_alloc_pure(4096, GSL_ALLOC_FLAGS_TEXTURE, desc.get()), 0);
             return std::function<void()>([desc] { gsl_memory_free_pure(desc.get()); });
         }},
        {"os_free", sim::svc::OsFree, sim::Resource::OsAllocation,
         [] {
             void* block = os_malloc(16);
             return std::function<void()>([block] { os_free(block); });
         }},
        {"os_mutex_free", sim::svc::OsMutexFree, sim::Resource::OsMutex,
         [] {
             void* mutex = os_mutex_create("refusal probe");
             return std::function<void()>([mutex] { os_mutex_free(mutex); });
         }},
        {"munmap", sim::svc::Munmap, sim::Resource::CpuMapping,
         [] {
             int fd = ashmem_create_region("refusal probe", 4096);
             void* mapped = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
             EXPECT_NE(mapped, MAP_FAILED);
             // Closing at once also leaves the mapping as the one thing still held, so the refused
             // munmap is reported without a descriptor beside it.
             close(fd);  // the mapping keeps the region
             return std::function<void()>([mapped] { munmap(mapped, 4096); });
         }},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = sim::accountingSnapshot();
        std::function<void()> release = c.take();
        // Set after take, and good for one call: the first release below is refused and the second
        // goes through.
        sim::failCall(c.service);
        release();
        // The resource's number is also its index in the snapshot. Comparing with the count
        // before, not with 0, allows for resources that were already live.
        EXPECT_EQ(sim::live(c.resource), before.live[static_cast<size_t>(c.resource)] + 1) << "the resource stays";
        EXPECT_TRUE(sim::leaksSince(before, std::chrono::milliseconds(0)).empty())
            << testing::PrintToString(sim::leaksSince(before, std::chrono::milliseconds(0)));
        const auto refused = sim::refusedSince(before);
        // Guards refused[0] below, and shows that one refused release is reported as one entry.
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].rfind(std::string(sim::resourceName(c.resource)) + ": +1", 0), 0u) << refused[0];
        release();  // the retry goes through
        release = nullptr;
        EXPECT_TRUE(sim::refusedSince(before).empty());
        EXPECT_TRUE(sim::leaksSince(before).empty());
    }
    // A release the platform refuses is no leak; one never made still is.
    const auto before = sim::accountingSnapshot();
    // The counterpart to the loop: no release is attempted, so the block must show up as a leak at
    // once. It is freed afterwards so that the test does not end with it.
    void* kept = os_malloc(8);
    EXPECT_FALSE(sim::leaksSince(before, std::chrono::milliseconds(0)).empty());
    os_free(kept);
}

}  // namespace
