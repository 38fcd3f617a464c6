// The audit a test ends with names every kind of resource left behind.
#include <unistd.h>

#include <functional>

#include "platform/ashmem.h"
#include "platform/genlock.h"
#include "platform/gsl.h"
#include "sim/accounting.h"
#include "sim/gralloc.h"
#include "sim/window.h"
#include "support/platform_test.h"

namespace {

class AccountingTest : public PlatformTest {};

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
             return std::function<void()>([buffer] {
                 buffer->common.decRef(&buffer->common);
                 sim::releaseBuffer(buffer);
             });
         }},
        {"window reference", "window references: +1",
         [] {
             auto window = std::make_shared<sim::NativeWindow>();
             window->window()->common.incRef(&window->window()->common);
             return std::function<void()>([window] { window->window()->common.decRef(&window->window()->common); });
         }},
        {"genlock lock", "genlock locks: +1",
         [] {
             ANativeWindowBuffer* buffer = sim::allocateBuffer({});
             EXPECT_EQ(genlock_lock_buffer(buffer->handle, GENLOCK_WRITE_LOCK, 100), 0);
             return std::function<void()>([buffer] {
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
        auto leaks = sim::leaksSince(before, std::chrono::milliseconds(0));
        bool reported = false;
        for (const auto& line : leaks) reported |= line.rfind(c.reported, 0) == 0;
        EXPECT_TRUE(reported) << c.name << ": " << testing::PrintToString(leaks);
        release();
        release = nullptr;  // whatever it held goes with it
        EXPECT_TRUE(sim::leaksSince(before).empty()) << c.name;
    }
}

}  // namespace
