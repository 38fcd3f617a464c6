// The simulated kernel devices and C-library services: ashmem, ION, the
// buffers' own memory device, mappings of platform descriptors, getlogin,
// the stereoscopic library, thread requests, and everything else passing
// through to the real system untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/ashmem.h"
#include "platform/gsl.h"
#include "platform/stereoscopic.h"
#include "sim/src/system/descriptors.h"
#include "sim/src/system/mappings.h"
#include "sim/src/system/real.h"
#include "sim/src/system/requests.h"
#include "support/platform_test.h"

namespace {

using namespace cache_request;
using sim::detail::kAshmemMemory;
using sim::detail::kDeviceMemory;
using sim::detail::kIonMemory;

constexpr int kReadWrite = PROT_READ | PROT_WRITE;
// Together these make 0xa001 on Linux, the number the mapping's record is compared with below.
constexpr int kShadowFlags = MAP_SHARED | MAP_LOCKED | MAP_POPULATE;

// A buffer as the platform's gralloc keeps one: memory behind a descriptor
// the platform owns, with the platform's own CPU mapping of it.
struct PlatformBuffer {
    // Builds the buffer through the real system calls and then registers it, so that the simulator
    // takes it for the platform's and not for something the caller mapped. The memory argument is
    // a set of bits: a buffer may answer to more than one kind of cache request.
    PlatformBuffer(unsigned memory, size_t bytes) : size(bytes) {
        fd = memfd_create("platform-buffer", MFD_CLOEXEC);
        EXPECT_GE(fd, 0);
        // A new memfd is empty, and touching a mapping beyond the end of its file raises SIGBUS,
        // so the size has to be set before the memory is used.
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        sim::detail::registerPlatformDescriptor(fd, memory, size);
        base = sim::detail::real::mmap64(nullptr, size, kReadWrite, MAP_SHARED, fd, 0);
        EXPECT_NE(base, MAP_FAILED);
        // Ties the mapping to the identity of the descriptor's memory, which is why the descriptor
        // comes first.
        sim::detail::registerPlatformMapping(base, size, sim::detail::identityOf(fd).value());
    }
    // Undoes the constructor backwards. The mapping is unregistered before it is unmapped, because
    // the kernel may give the address to someone else right after that. The plain munmap() and
    // close() would not do here: the simulator refuses them for what the platform owns.
    ~PlatformBuffer() {
        sim::detail::unregisterPlatformMapping(base);
        sim::detail::real::munmap(base, size);
        sim::detail::closePlatformDescriptor(fd);
    }
    PlatformBuffer(const PlatformBuffer&) = delete;
    PlatformBuffer& operator=(const PlatformBuffer&) = delete;

    size_t size;
    int fd = -1;
    void* base = nullptr;
};

class SystemTest : public PlatformTest {
protected:
    // F_GETFD has no side effect and fails for a number that is not open. A number that has since
    // been given out again would count as open.
    static bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

    static bool containsText(const std::vector<std::string>& lines, const std::string& text) {
        for (const auto& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    // A region made, protected and mapped the way a shadow buffer is.
    struct ShadowRegion {
        int fd = -1;
        // MAP_FAILED and not null marks a region without a mapping, the same value mmap() returns,
        // so freeShadowRegion() needs one test for both.
        void* address = MAP_FAILED;
        size_t size = 0;
    };
    // The checks in here do not end the test, so the region comes back even when a step failed; a
    // caller that touches the memory should look at address first. The protection is set before
    // the mapping because it binds the mappings made after it.
    static ShadowRegion makeShadowRegion(size_t size) {
        ShadowRegion region;
        region.size = size;
        region.fd = ashmem_create_region("blt-shadow-buffer-0", size);
        EXPECT_GE(region.fd, 0);
        EXPECT_EQ(ashmem_set_prot_region(region.fd, kReadWrite), 0);
        region.address = mmap(nullptr, size, kReadWrite, kShadowFlags, region.fd, 0);
        EXPECT_NE(region.address, MAP_FAILED) << std::strerror(errno);
        return region;
    }
    // Gives back the mapping and then the descriptor. Both have to go, as a mapping stays valid
    // after its descriptor is closed and would be counted as a leak.
    static void freeShadowRegion(const ShadowRegion& region) {
        if (region.address != MAP_FAILED) {
            EXPECT_EQ(munmap(region.address, region.size), 0);
        }
        EXPECT_EQ(close(region.fd), 0);
    }
};

// ashmem

TEST_F(SystemTest, AshmemRegionIsAnAccountedDescriptorOfItsNameAndSize) {
    // A count from before the call, so that the test does not depend on how many descriptors are
    // alive already.
    long descriptors = sim::live(sim::Resource::Descriptor);
    int fd = ashmem_create_region("blt-shadow-buffer-7", 12288);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sim::live(sim::Resource::Descriptor), descriptors + 1);

    struct stat status {};
    ASSERT_EQ(fstat(fd, &status), 0);
    EXPECT_EQ(status.st_size, 12288);
    // readlink() adds no terminator. The zeroed array and the one byte held back below supply it.
    char link[256] = {};
    ASSERT_GT(readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1), 0);
    EXPECT_NE(std::string(link).find("blt-shadow-buffer-7"), std::string::npos) << link;

    auto regions = sim::ashmemRegions();
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].name, "blt-shadow-buffer-7");
    EXPECT_EQ(regions[0].size, 12288u);
    // -1 says that no protection has been set on the region yet.
    EXPECT_EQ(regions[0].prot, -1);
    EXPECT_EQ(regions[0].fd, fd);
    EXPECT_TRUE(regions[0].open);

    EXPECT_EQ(close(fd), 0);
    EXPECT_FALSE(isOpen(fd));
    EXPECT_EQ(sim::live(sim::Resource::Descriptor), descriptors);
    // Closing keeps the region's record and just marks it, so a test can still look at regions
    // that are gone.
    EXPECT_FALSE(sim::ashmemRegions()[0].open);
    EXPECT_EQ(sim::callCount(sim::svc::Close), 1u);
}

TEST_F(SystemTest, ProtectionsAreRecordedAndBindLaterMappings) {
    int fd = ashmem_create_region("prot", 4096);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ashmem_set_prot_region(fd, kReadWrite), 0);
    EXPECT_EQ(sim::ashmemRegions()[0].prot, kReadWrite);

    // Narrowing the protection is allowed. A later writable mapping then fails with EPERM, while a
    // read-only one still works.
    EXPECT_EQ(ashmem_set_prot_region(fd, PROT_READ), 0);
    errno = 0;
    EXPECT_EQ(mmap(nullptr, 4096, kReadWrite, MAP_SHARED, fd, 0), MAP_FAILED);
    EXPECT_EQ(errno, EPERM);
    // Taken away for good, as the driver does.
    EXPECT_EQ(ashmem_set_prot_region(fd, kReadWrite), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(sim::ashmemRegions()[0].prot, PROT_READ);

    void* readOnly = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(readOnly, MAP_FAILED);
    EXPECT_EQ(munmap(readOnly, 4096), 0);
    EXPECT_EQ(close(fd), 0);

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // A descriptor that is open but no ashmem region is refused as well.
    EXPECT_EQ(ashmem_set_prot_region(pipeFds[0], kReadWrite), -1);
    EXPECT_EQ(errno, EINVAL);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST_F(SystemTest, ShadowRegionIsMappedRecordedAndSharesItsMemory) {
    auto region = makeShadowRegion(8192);
    ASSERT_NE(region.address, MAP_FAILED);

    auto mappings = sim::cpuMappings();
    ASSERT_EQ(mappings.size(), 1u);
    EXPECT_EQ(mappings[0].fd, region.fd);
    EXPECT_EQ(mappings[0].length, 8192u);
    EXPECT_EQ(mappings[0].prot, kReadWrite);
    EXPECT_EQ(mappings[0].flags, 0xa001);  // the caller's word, whatever the kernel granted
    EXPECT_EQ(mappings[0].address, region.address);
    EXPECT_EQ(mappings[0].offset, 0);

    // The mapping and the descriptor are the same memory.
    std::memcpy(static_cast<char*>(region.address) + 4096, "shadow", 6);
    char read[6] = {};
    ASSERT_EQ(pread(region.fd, read, sizeof read, 4096), 6);
    EXPECT_EQ(std::memcmp(read, "shadow", 6), 0);

    EXPECT_EQ(sim::live(sim::Resource::CpuMapping) > 0, true);
    freeShadowRegion(region);
    EXPECT_TRUE(sim::cpuMappings().empty());
}

TEST_F(SystemTest, AshmemCacheRequestsAreRecordedWithTheirNumbersAndArgument) {
    auto region = makeShadowRegion(4096);
    // The two requests are made in the order invalidate, flush, and the records below are compared
    // in that order.
    EXPECT_EQ(ioctl(region.fd, ASHMEM_CACHE_INV_RANGE, 0), 0);
    EXPECT_EQ(ioctl(region.fd, ASHMEM_CACHE_FLUSH_RANGE, 0), 0);
    auto requests = sim::cacheRequests();
    ASSERT_EQ(requests.size(), 2u);
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].target, sim::CacheTarget::Ashmem);
        EXPECT_EQ(requests[i].fd, region.fd);
        EXPECT_EQ(requests[i].argument, 0u);
        EXPECT_EQ(requests[i].result, 0);
    }
    // The numbers are spelled out so that a change to the constants shows up, which comparing a
    // constant with itself would not do.
    EXPECT_EQ(requests[0].request, 0x770dul);
    EXPECT_EQ(requests[1].request, 0x770bul);
    freeShadowRegion(region);
}

TEST_F(SystemTest, RequestsADeviceDoesNotKnowFailAndAreRecorded) {
    int fd = ashmem_create_region("unknown", 4096);
    ASSERT_GE(fd, 0);
    int count = 0;
    // A well-formed block, so that what is refused is the kind of request and not its argument.
    DeviceCacheBlock block{&count, 0, 4};
    struct Case {
        unsigned long request;
        void* argument;
    };
    // FIONREAD, and a device request on memory that is not device memory.
    const Case cases[] = {{FIONREAD, &count}, {DEVICE_CACHE_FLUSH, &block}};
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_EQ(ioctl(fd, c.request, c.argument), -1) << std::hex << c.request;
        EXPECT_EQ(errno, EINVAL);
    }
    // Refused requests are recorded too, with the result -1, so a test can see that a caller tried
    // the wrong one.
    auto requests = sim::cacheRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].request, static_cast<unsigned long>(FIONREAD));
    EXPECT_EQ(requests[1].request, DEVICE_CACHE_FLUSH);
    EXPECT_EQ(requests[0].result, -1);
    EXPECT_EQ(requests[1].result, -1);
    EXPECT_EQ(close(fd), 0);
}

// Injected failures of the ashmem path reach the caller with the errno that
// the header documents, and leave nothing behind.
TEST_F(SystemTest, AshmemFaultsReachTheCaller) {
    struct Case {
        sim::Service service;
        int expectedErrno;
        // Returns true when the call failed in its own way: -1 for most of them, MAP_FAILED for
        // mmap(). The descriptor is a new region, which the case for creating regions ignores.
        std::function<bool(int fd)> fails;  // runs the call on a fresh region
    };
    const Case cases[] = {
        {sim::svc::AshmemCreateRegion, ENOMEM, [](int) { return ashmem_create_region("x", 4096) == -1; }},
        {sim::svc::AshmemSetProtRegion, EINVAL, [](int fd) { return ashmem_set_prot_region(fd, kReadWrite) == -1; }},
        {sim::svc::Mmap, ENOMEM,
         [](int fd) { return mmap(nullptr, 4096, kReadWrite, kShadowFlags, fd, 0) == MAP_FAILED; }},
        {sim::svc::IoctlAshmem, EINVAL, [](int fd) { return ioctl(fd, ASHMEM_CACHE_INV_RANGE, 0) == -1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        int fd = ashmem_create_region("fault", 4096);
        ASSERT_GE(fd, 0);
        // Taken after the region is made, so that the comparison below covers just the call that
        // fails. A failed creation must not leave a descriptor behind.
        long descriptors = sim::live(sim::Resource::Descriptor);
        sim::failCall(c.service);
        errno = 0;
        EXPECT_TRUE(c.fails(fd));
        EXPECT_EQ(errno, c.expectedErrno);
        EXPECT_EQ(sim::live(sim::Resource::Descriptor), descriptors);
        EXPECT_TRUE(sim::cpuMappings().empty());
        EXPECT_EQ(close(fd), 0);
    }
    // Of the four cases one is a cache request, and it is recorded although it failed by
    // injection.
    auto requests = sim::cacheRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].result, -1);
}

TEST_F(SystemTest, MapLockedThatTheSandboxRefusesIsRetriedWithoutTheLock) {
    // Capabilities are per thread and the limit is restored, so the rest of
    // the process keeps its privileges.
    struct Outcome {
        // The worker stores its findings here and the checks run after the join, when its limits
        // and capabilities have been restored.
        bool lockRefused = false;
        void* address = MAP_FAILED;
        std::vector<sim::CpuMappingRecord> mappings;
    } outcome;
    int fd = ashmem_create_region("locked", 65536);
    ASSERT_GE(fd, 0);
    std::thread worker([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct capabilities[2]{};
        bool haveCapabilities = syscall(SYS_capget, &header, capabilities) == 0;
        auto saved = capabilities[0].effective;
        if (haveCapabilities) {
            // A thread with this capability may lock memory whatever the limit says, so lowering
            // the limit alone would have no effect for a privileged process.
            capabilities[0].effective &= ~(1u << CAP_IPC_LOCK);
            syscall(SYS_capset, &header, capabilities);
        }
        rlimit limit{};
        getrlimit(RLIMIT_MEMLOCK, &limit);
        rlimit lowered = limit;
        // Only the soft limit is lowered. The hard one stays, so the old value can be set again
        // without any privilege.
        lowered.rlim_cur = 0;
        setrlimit(RLIMIT_MEMLOCK, &lowered);

        // Straight to the kernel: a sanitizer's mlock may pretend to succeed.
        static char probe[4096] __attribute__((aligned(4096)));
        // Finds out whether the lock is really refused now. If it is not, the test has nothing to
        // show and is skipped below.
        outcome.lockRefused = syscall(SYS_mlock, probe, sizeof probe) != 0;
        if (!outcome.lockRefused) syscall(SYS_munlock, probe, sizeof probe);
        outcome.address = mmap(nullptr, 65536, kReadWrite, kShadowFlags, fd, 0);
        outcome.mappings = sim::cpuMappings();

        setrlimit(RLIMIT_MEMLOCK, &limit);
        // Just the effective set was changed. The permitted set still has the capability, which is
        // what lets the thread take it back.
        if (haveCapabilities) {
            capabilities[0].effective = saved;
            syscall(SYS_capset, &header, capabilities);
        }
    });
    worker.join();
    // The skip leaves the test at once, so the mapping and the descriptor are given back before
    // it.
    if (!outcome.lockRefused) {
        if (outcome.address != MAP_FAILED) munmap(outcome.address, 65536);
        close(fd);
        GTEST_SKIP() << "cannot make this process lack the privilege to lock memory";
    }
    ASSERT_NE(outcome.address, MAP_FAILED) << "the mapping must survive a refused lock";
    ASSERT_EQ(outcome.mappings.size(), 1u);
    EXPECT_TRUE(outcome.mappings[0].lockDropped);
    // The record keeps the flags the caller asked for, MAP_LOCKED included; lockDropped alone
    // tells that the mapping was made without it.
    EXPECT_EQ(outcome.mappings[0].flags, kShadowFlags);
    EXPECT_EQ(munmap(outcome.address, 65536), 0);
    EXPECT_EQ(close(fd), 0);
}

// ION

TEST_F(SystemTest, IonDeviceDescriptorIsAccountedUntilClosed) {
    long descriptors = sim::live(sim::Resource::Descriptor);
    int plain = open(ION_DEVICE_PATH, O_RDONLY);
    // The second way to open the device. Both calls are simulated, each gives a descriptor of its
    // own, and the close-on-exec flag is honored.
    int at = openat(AT_FDCWD, ION_DEVICE_PATH, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(plain, 0);
    ASSERT_GE(at, 0);
    EXPECT_NE(plain, at);
    EXPECT_EQ(sim::ionDeviceOpens(), 2);
    EXPECT_EQ(sim::live(sim::Resource::Descriptor), descriptors + 2);
    EXPECT_EQ(fcntl(at, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(close(plain), 0);
    EXPECT_EQ(close(at), 0);
    EXPECT_FALSE(isOpen(plain));
    EXPECT_EQ(sim::live(sim::Resource::Descriptor), descriptors);
}

TEST_F(SystemTest, IonDeviceOpenFaultReachesTheCaller) {
    sim::failCall(sim::svc::OpenIon);
    errno = 0;
    EXPECT_EQ(open(ION_DEVICE_PATH, O_RDONLY), -1);
    EXPECT_EQ(errno, ENODEV);
    // The failed open is counted as well, so the counter tells attempts and not successes.
    EXPECT_EQ(sim::ionDeviceOpens(), 1);
    // The injected failure covers one call, and the next open works again.
    int fd = open(ION_DEVICE_PATH, O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(close(fd), 0);
}

TEST_F(SystemTest, IonRequestsCarryACopyOfTheirBlock) {
    PlatformBuffer buffer(kIonMemory, 8192);
    int ion = open(ION_DEVICE_PATH, O_RDONLY);
    ASSERT_GE(ion, 0);
    // The range starts at 0x100 and runs for 0x1f00 bytes, which ends at 0x2000 = 8192, exactly at
    // the end of the buffer and so still inside it.
    IonCacheBlock block{0, buffer.fd, buffer.base, 0x100, 0x1f00};
    EXPECT_EQ(ioctl(ion, ION_CACHE_FLUSH, &block), 0);
    block.offset = 0;
    block.length = 8192;
    EXPECT_EQ(ioctl(ion, ION_CACHE_INVALIDATE, &block), 0);
    block = IonCacheBlock{};  // the device kept its own copies
    EXPECT_EQ(close(ion), 0);

    // The records outlast the device's descriptor, which was closed above.
    auto requests = sim::cacheRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, sim::CacheTarget::Ion);
    EXPECT_EQ(requests[0].fd, ion);
    EXPECT_EQ(requests[0].request, 0xc0144909ul);
    EXPECT_EQ(requests[1].request, 0xc0144908ul);
    EXPECT_EQ(requests[0].ion.ionHandle, 0u);
    EXPECT_EQ(requests[0].ion.fd, buffer.fd);
    EXPECT_EQ(requests[0].ion.base, buffer.base);
    EXPECT_EQ(requests[0].ion.offset, 0x100u);
    EXPECT_EQ(requests[0].ion.length, 0x1f00u);
    EXPECT_EQ(requests[1].ion.length, 8192u);
    EXPECT_EQ(requests[0].result, 0);
}

TEST_F(SystemTest, IonRequestWithABadBlockIsAViolation) {
    PlatformBuffer ionBuffer(kIonMemory, 4096);
    PlatformBuffer deviceBuffer(kDeviceMemory, 4096);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    struct Case {
        const char* what;
        IonCacheBlock block;
        const char* violation;  // null: refused without one
        // The refusal without a violation keeps this default, so its round also checks that
        // nothing was reported under Rule::System.
        sim::Rule broken = sim::Rule::System;
    };
    // In the range case 4000 + 97 = 4097 reaches one byte past the buffer. The other blocks break
    // a rule the caller itself answers for, so they are violations on top of the EINVAL.
    const Case cases[] = {
        {"a descriptor that is no buffer",
         {0, pipeFds[0], ionBuffer.base, 0, 16},
         "is no ION buffer",
         sim::Rule::SystemIonRequestNotIon},
        {"a buffer that is not ION memory",
         {0, deviceBuffer.fd, deviceBuffer.base, 0, 16},
         "is no ION buffer",
         sim::Rule::SystemIonRequestNotIon},
        // ION checks the range itself: it may come from another process's description.
        {"a range beyond the buffer", {0, ionBuffer.fd, ionBuffer.base, 4000, 97}, nullptr},
        {"an ION handle", {5, ionBuffer.fd, ionBuffer.base, 0, 16}, "handle 5", sim::Rule::SystemIonRequestHandle},
        {"no CPU address",
         {0, ionBuffer.fd, nullptr, 0, 16},
         "without a CPU address",
         sim::Rule::SystemIonRequestNoAddress},
    };
    int ion = open(ION_DEVICE_PATH, O_RDONLY);
    ASSERT_GE(ion, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases are const, so the request gets a copy of the block it can point to.
        IonCacheBlock block = c.block;
        errno = 0;
        EXPECT_EQ(ioctl(ion, ION_CACHE_FLUSH, &block), -1);
        EXPECT_EQ(errno, EINVAL);
        auto found = takeViolations({c.broken});
        ASSERT_EQ(found.size(), c.violation != nullptr ? 1u : 0u);
        if (c.violation != nullptr) {
            EXPECT_NE(found[0].find(c.violation), std::string::npos) << found[0];
        }
    }
    // A null block fails with EFAULT, unlike the bad blocks above with EINVAL, and is a violation
    // under a rule of its own.
    EXPECT_EQ(ioctl(ion, ION_CACHE_FLUSH, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_TRUE(containsText(takeViolations({sim::Rule::SystemIonRequestNoBlock}), "without a block"));
    EXPECT_EQ(close(ion), 0);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST_F(SystemTest, IonRequestFaultReachesTheCaller) {
    PlatformBuffer buffer(kIonMemory, 4096);
    int ion = open(ION_DEVICE_PATH, O_RDONLY);
    ASSERT_GE(ion, 0);
    IonCacheBlock block{0, buffer.fd, buffer.base, 0, 4096};
    sim::failCall(sim::svc::IoctlIon);
    errno = 0;
    EXPECT_EQ(ioctl(ion, ION_CACHE_INVALIDATE, &block), -1);
    EXPECT_EQ(errno, EINVAL);
    // The same block succeeds at once afterwards, which shows that the failure came from the
    // injection and not from the request.
    EXPECT_EQ(ioctl(ion, ION_CACHE_INVALIDATE, &block), 0);
    EXPECT_EQ(close(ion), 0);
    auto requests = sim::cacheRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].result, -1);
    EXPECT_EQ(requests[1].result, 0);
}

// The buffer's own memory device

TEST_F(SystemTest, DeviceRequestsGoOnTheBuffersOwnDescriptor) {
    // Both kinds of memory are set, so this one descriptor answers the device requests and the
    // ashmem request between them. The target in each record tells which device took it.
    PlatformBuffer buffer(kDeviceMemory | kAshmemMemory, 8192);
    DeviceCacheBlock block{buffer.base, 0x40, 0x1000};
    EXPECT_EQ(ioctl(buffer.fd, DEVICE_CACHE_FLUSH, &block), 0);
    EXPECT_EQ(ioctl(buffer.fd, ASHMEM_CACHE_FLUSH_RANGE, 0), 0);
    EXPECT_EQ(ioctl(buffer.fd, DEVICE_CACHE_INVALIDATE, &block), 0);

    auto requests = sim::cacheRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, sim::CacheTarget::Device);
    EXPECT_EQ(requests[0].request, 0x4004700bul);
    EXPECT_EQ(requests[0].fd, buffer.fd);
    EXPECT_EQ(requests[0].device.base, buffer.base);
    EXPECT_EQ(requests[0].device.offset, 0x40u);
    EXPECT_EQ(requests[0].device.length, 0x1000u);
    EXPECT_EQ(requests[1].target, sim::CacheTarget::Ashmem);
    EXPECT_EQ(requests[2].request, 0x4004700dul);
}

TEST_F(SystemTest, DeviceRequestFailuresReachTheCaller) {
    PlatformBuffer buffer(kDeviceMemory, 4096);
    // One byte starting at 4096, the first offset that is no longer in the buffer.
    DeviceCacheBlock beyond{buffer.base, 4096, 1};
    EXPECT_EQ(ioctl(buffer.fd, DEVICE_CACHE_FLUSH, &beyond), -1) << "the driver refuses a range past the buffer";
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(takeViolations({sim::Rule::System}).empty()) << "the range may be another process's";

    DeviceCacheBlock block{buffer.base, 0, 4096};
    sim::failCall(sim::svc::IoctlDevice);
    errno = 0;
    EXPECT_EQ(ioctl(buffer.fd, DEVICE_CACHE_INVALIDATE, &block), -1);
    EXPECT_EQ(errno, EINVAL);
    // Device memory takes no ashmem requests.
    EXPECT_EQ(ioctl(buffer.fd, ASHMEM_CACHE_INV_RANGE, 0), -1);
    EXPECT_EQ(ioctl(buffer.fd, DEVICE_CACHE_INVALIDATE, &block), 0);
}

// Ownership of platform descriptors and mappings

TEST_F(SystemTest, ClosingAPlatformBuffersDescriptorIsAViolationAndLeavesItOpen) {
    PlatformBuffer buffer(kIonMemory, 4096);
    errno = 0;
    // The refusal looks to the caller like a descriptor that is not open, but the descriptor stays
    // usable, so the platform's buffer survives the mistake.
    EXPECT_EQ(close(buffer.fd), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(isOpen(buffer.fd));
    EXPECT_TRUE(
        containsText(takeViolations({sim::Rule::SystemCloseOfBufferDescriptor}), "belongs to a platform buffer"));
}

TEST_F(SystemTest, CallersMappingOfABufferIsCountedAndMustBeUnmappedWhole) {
    // Three pages, so that the middle one can be unmapped with mapped pages on both sides of it.
    PlatformBuffer buffer(kIonMemory, 3 * 4096);
    long mappings = sim::live(sim::Resource::CpuMapping);
    void* address = mmap(nullptr, buffer.size, kReadWrite, MAP_SHARED, buffer.fd, 0);
    ASSERT_NE(address, MAP_FAILED);
    EXPECT_EQ(sim::live(sim::Resource::CpuMapping), mappings + 1);
    // The caller's mapping sees the platform's memory.
    static_cast<char*>(buffer.base)[100] = 42;
    EXPECT_EQ(static_cast<char*>(address)[100], 42);

    errno = 0;
    EXPECT_EQ(munmap(static_cast<char*>(address) + 4096, 4096), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(containsText(takeViolations({sim::Rule::SystemMunmapPartOfPlatform}), "covers part of a mapping"));
    // Reading here would crash if the page were gone. It is 0 because a new memfd is zeroed and
    // the test has written just byte 100.
    EXPECT_EQ(static_cast<char*>(address)[4096 + 1], 0) << "still mapped";
    EXPECT_EQ(sim::live(sim::Resource::CpuMapping), mappings + 1);

    // An injected failure leaves the mapping in place and on record, so the caller can try once
    // more, and that call succeeds.
    sim::failCall(sim::svc::Munmap);
    EXPECT_EQ(munmap(address, buffer.size), -1);
    EXPECT_EQ(sim::cpuMappings().size(), 1u);
    EXPECT_EQ(munmap(address, buffer.size), 0);
    EXPECT_EQ(sim::live(sim::Resource::CpuMapping), mappings);
}

TEST_F(SystemTest, UnmappingThePlatformsOwnMappingIsAViolation) {
    PlatformBuffer buffer(kIonMemory, 4096);
    EXPECT_EQ(munmap(buffer.base, buffer.size), -1);
    EXPECT_TRUE(containsText(takeViolations({sim::Rule::SystemMunmapPlatformOwn}), "belongs to the platform"));
    static_cast<char*>(buffer.base)[0] = 1;  // still there
}

// The memory of a gralloc buffer and of a GPU allocation is mapped by the
// platform; the caller uses it and gives it back to the service that made
// it, never with munmap, not even once the memory is gone.
TEST_F(SystemTest, GrallocAndGpuAllocationMappingsAreThePlatformsToUnmap) {
    ANativeWindowBuffer* buffer = sim::allocateBuffer(sim::BufferSpec{});
    ASSERT_NE(buffer, nullptr);
    GslMemDesc allocation{};
    // Two pages, since the test also tries to unmap the second one by itself.
    ASSERT_EQ(gsl_memory_alloc_pure(8192, GSL_ALLOC_FLAGS_TEXTURE, &allocation), 0);
    struct Mapping {
        const char* what;
        void* address;
        size_t length;
    };
    // Addresses and lengths are copied out now, because the buffer's handle must not be read any
    // more after the release further down.
    const Mapping mappings[] = {
        {"a gralloc buffer's memory", buffer->handle->base, buffer->handle->size},
        {"a GPU allocation's memory", allocation.hostptr, allocation.size},
    };
    for (const Mapping& m : mappings) {
        errno = 0;
        EXPECT_EQ(munmap(m.address, m.length), -1) << m.what;
        EXPECT_EQ(errno, EINVAL) << m.what;
        EXPECT_TRUE(containsText(takeViolations({sim::Rule::SystemMunmapPlatformOwn}), "belongs to the platform"))
            << m.what;
        EXPECT_EQ(munmap(static_cast<char*>(m.address) + 4096, 4096), -1) << m.what << ", a part of it";
        EXPECT_EQ(takeViolations({sim::Rule::SystemMunmapPlatformOwn}).size(), 1u) << m.what;
        // The write crashes if the refused call did unmap the page. It is volatile so that the
        // compiler cannot leave it out.
        static_cast<volatile char*>(m.address)[4096] = 1;  // still mapped
    }

    sim::releaseBuffer(buffer);
    gsl_memory_free_pure(&allocation);
    // Once the memory has been given back, the same call breaks another rule: the range counts as
    // unmapped already and no longer as the platform's own.
    for (const Mapping& m : mappings) {
        EXPECT_EQ(munmap(m.address, m.length), -1) << m.what << ", freed";
        auto found = takeViolations({sim::Rule::MunmapTwice});
        ASSERT_EQ(found.size(), 1u) << m.what;
        EXPECT_TRUE(containsText(found, "the platform's mapping")) << found[0];
    }
}

TEST_F(SystemTest, ASecondMunmapIsRefusedUntilTheRangeIsMappedAgain) {
    constexpr size_t kLength = 3 * 4096;
    const long mappings = sim::live(sim::Resource::CpuMapping);
    // The descriptor stays open through the whole test, since the region is mapped again several
    // times below.
    int fd = ashmem_create_region("unmapped-twice", kLength);
    ASSERT_GE(fd, 0);
    void* address = mmap(nullptr, kLength, kReadWrite, MAP_SHARED, fd, 0);
    ASSERT_NE(address, MAP_FAILED);
    ASSERT_EQ(munmap(address, kLength), 0);
    char* bytes = static_cast<char*>(address);
    struct Case {
        const char* what;
        void* start;
        size_t length;
    };
    // Parts of the old range are refused like the whole, so the simulator has to remember ranges
    // and not just start addresses.
    const Case cases[] = {
        {"the same range", address, kLength},
        {"its middle page", bytes + 4096, 4096},
        {"its first two pages", bytes, 2 * 4096},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(munmap(c.start, c.length), -1) << c.what;
        EXPECT_EQ(errno, EINVAL) << c.what;
        auto found = takeViolations({sim::Rule::MunmapTwice});
        ASSERT_EQ(found.size(), 1u) << c.what;
        EXPECT_TRUE(containsText(found, "was unmapped already")) << found[0];
    }
    EXPECT_EQ(sim::live(sim::Resource::CpuMapping), mappings);

    // Mapped again, by the caller's own anonymous mapping or by a recorded
    // one of the region: unmapping it is a first unmap again. The range is
    // mapped again right after the unmap, before anything else of the
    // process can take it (when something did, the next try takes another).
    auto mapAgainAfterUnmap = [&](int flags, int againFd) -> void* {
        for (int attempt = 0; attempt < 8; ++attempt) {
            void* first = mmap(nullptr, kLength, kReadWrite, MAP_SHARED, fd, 0);
            if (first == MAP_FAILED || munmap(first, kLength) != 0) return MAP_FAILED;
            // MAP_FIXED_NOREPLACE fails when something else took the range, where MAP_FIXED would
            // overwrite it. A kernel that does not know the flag treats the address as a hint and
            // may map elsewhere, hence the comparison of the two addresses and the cleanup below.
            void* again = mmap(first, kLength, kReadWrite, flags | MAP_FIXED_NOREPLACE, againFd, 0);
            if (again == first) return again;
            if (again != MAP_FAILED) munmap(again, kLength);
        }
        return MAP_FAILED;
    };
    void* anonymous = mapAgainAfterUnmap(MAP_PRIVATE | MAP_ANONYMOUS, -1);
    ASSERT_NE(anonymous, MAP_FAILED) << std::strerror(errno);
    EXPECT_EQ(munmap(anonymous, kLength), 0);
    // This mapping is one the simulator records, while the anonymous one is the caller's own.
    // Either has to clear the memory of the earlier unmap.
    void* recorded = mapAgainAfterUnmap(MAP_SHARED, fd);
    ASSERT_NE(recorded, MAP_FAILED) << std::strerror(errno);
    EXPECT_EQ(munmap(recorded, kLength), 0);
    EXPECT_EQ(munmap(recorded, kLength), -1) << "and a second one is refused again";
    EXPECT_EQ(takeViolations({sim::Rule::MunmapTwice}).size(), 1u);
    EXPECT_EQ(close(fd), 0);
}

// ION and ashmem refuse what a plain file would map and fault on: the
// length may come from a buffer description another process wrote.
TEST_F(SystemTest, MappingBeyondADescriptorsMemoryIsRefused) {
    PlatformBuffer buffer(kIonMemory, 4096);
    errno = 0;
    // Two pages of a buffer that has one. The second attempt below has a fitting length but starts
    // at the end of the memory.
    EXPECT_EQ(mmap(nullptr, 8192, kReadWrite, MAP_SHARED, buffer.fd, 0), MAP_FAILED);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(mmap(nullptr, 4096, kReadWrite, MAP_SHARED, buffer.fd, 4096), MAP_FAILED);
    EXPECT_EQ(errno, EINVAL);
    // The bad length is refused without a violation, as with cache requests whose range is too
    // long.
    EXPECT_TRUE(takeViolations({sim::Rule::System}).empty());
    EXPECT_TRUE(sim::cpuMappings().empty());
    void* whole = mmap(nullptr, 4096, kReadWrite, MAP_SHARED, buffer.fd, 0);
    EXPECT_NE(whole, MAP_FAILED) << "the memory itself is mapped";
    if (whole != MAP_FAILED) {
        EXPECT_EQ(munmap(whole, 4096), 0);
    }
}

TEST_F(SystemTest, AccountingReportsALeakedDescriptorAndMapping) {
    auto before = sim::accountingSnapshot();
    auto region = makeShadowRegion(4096);
    // With a grace period of 0 the comparison is made at once. Nothing runs in the background here
    // that could still give something back.
    auto leaks = sim::leaksSince(before, std::chrono::milliseconds(0));
    EXPECT_TRUE(containsText(leaks, "descriptors: +1")) << testing::PrintToString(leaks);
    EXPECT_TRUE(containsText(leaks, "CPU mappings: +1")) << testing::PrintToString(leaks);
    freeShadowRegion(region);
    EXPECT_TRUE(sim::leaksSince(before, std::chrono::milliseconds(0)).empty());
}

// Everything else reaches the real system untouched

TEST_F(SystemTest, OtherPathsAndDescriptorsPassThrough) {
    std::string pattern = testing::TempDir() + "system_test_XXXXXX";
    std::vector<char> writable(pattern.begin(), pattern.end());
    writable.push_back('\0');
    char* path = writable.data();
    int made = mkstemp(path);
    ASSERT_GE(made, 0) << pattern;
    ASSERT_EQ(close(made), 0);
    // mkstemp() was needed just for a free name. The file is removed so that the open() below
    // creates it itself, and with that the mode argument counts.
    ASSERT_EQ(unlink(path), 0);

    long descriptors = sim::live(sim::Resource::Descriptor);
    int fd = open(path, O_CREAT | O_EXCL | O_RDWR, 0640);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    struct stat status {};
    ASSERT_EQ(fstat(fd, &status), 0);
    // The umask may take bits away from 0640 but cannot add any, so the check looks for extra bits
    // and not for the exact mode.
    EXPECT_EQ(status.st_mode & 0777 & ~0640u, 0u) << "the mode argument reached the kernel";
    ASSERT_EQ(write(fd, "pass", 4), 4);
    void* mapped = mmap(nullptr, 4, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    EXPECT_EQ(std::memcmp(mapped, "pass", 4), 0);
    EXPECT_EQ(munmap(mapped, 4), 0);
    char back[4] = {};
    ASSERT_EQ(pread(fd, back, 4, 0), 4);
    EXPECT_EQ(std::memcmp(back, "pass", 4), 0);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(unlink(path), 0);

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    ASSERT_EQ(write(pipeFds[1], "12345", 5), 5);
    int pending = 0;
    // The same request that an ashmem region refuses is answered by the kernel for a pipe.
    EXPECT_EQ(ioctl(pipeFds[0], FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 5);
    EXPECT_EQ(close(pipeFds[0]), 0);
    EXPECT_EQ(close(pipeFds[1]), 0);

    errno = 0;
    // The name begins like a device path but is not simulated, so the error is the kernel's own.
    EXPECT_EQ(open("/dev/ion-not-here", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);

    EXPECT_EQ(sim::live(sim::Resource::Descriptor), descriptors);
    EXPECT_TRUE(sim::cacheRequests().empty());
    EXPECT_TRUE(sim::cpuMappings().empty());
    // The counters cover calls on simulated things, so the several calls of close() and mmap()
    // above leave them at 0.
    EXPECT_EQ(sim::callCount(sim::svc::Close), 0u);
    EXPECT_EQ(sim::callCount(sim::svc::Mmap), 0u);
    EXPECT_EQ(sim::ionDeviceOpens(), 0);
}

TEST_F(SystemTest, RealLibrariesAndSymbolsPassThrough) {
    void* library = dlopen("libm.so.6", RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    auto cosine = reinterpret_cast<double (*)(double)>(dlsym(library, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(dlclose(library), 0);

    EXPECT_EQ(dlopen("/nonexistent/libnothing.so", RTLD_NOW), nullptr);
    const char* error = dlerror();
    ASSERT_NE(error, nullptr);
    // The text names the library, which shows that the real loader's message came through.
    EXPECT_NE(std::string(error).find("libnothing.so"), std::string::npos) << error;
    EXPECT_EQ(sim::stereoscopicOpens(), 0);
}

// dlsym(RTLD_NEXT) resolves from its caller's place in the search order.
// Were the interposer the caller, the search would start behind the
// platform library and miss its own getlogin.
TEST_F(SystemTest, RtldNextIsResolvedFromTheRealCaller) {
    void* next = dlsym(RTLD_NEXT, "getlogin");
    void* first = dlsym(RTLD_DEFAULT, "getlogin");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next, first);
    // The address alone does not tell whose function it is. An answer the test itself has set
    // proves that it is the platform's.
    sim::setLogin("probe");
    auto lookedUp = reinterpret_cast<char* (*)()>(next);
    ASSERT_NE(lookedUp(), nullptr);
    EXPECT_STREQ(lookedUp(), "probe");
}

// getlogin

TEST_F(SystemTest, GetloginAnswersWhatTheTestSet) {
    struct Case {
        std::optional<std::string> login;
    };
    const Case cases[] = {{std::nullopt}, {"system"}, {"u0_a42"}, {""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.login.value_or("(none)"));
        sim::setLogin(c.login);
        // A login that is not set gives null here and a nonzero result from getlogin_r() below.
        const char* login = getlogin();
        char buffer[64];
        int result = getlogin_r(buffer, sizeof buffer);
        if (!c.login) {
            EXPECT_EQ(login, nullptr);
            EXPECT_NE(result, 0);
        } else {
            ASSERT_NE(login, nullptr);
            EXPECT_EQ(login, *c.login);
            EXPECT_EQ(result, 0);
            EXPECT_EQ(buffer, *c.login);
        }
    }
    sim::setLogin("system");
    // "system" needs 7 bytes with its terminator, so 4 are too few and the call has to say so with
    // ERANGE.
    char small[4];
    EXPECT_EQ(getlogin_r(small, sizeof small), ERANGE);
    // A login is still set, so the null result can come from the injected failure alone.
    sim::failCall(sim::svc::Getlogin);
    EXPECT_EQ(getlogin(), nullptr);
}

// The stereoscopic library

TEST_F(SystemTest, StereoscopicLibraryFollowsItsMode) {
    struct Case {
        sim::Stereoscopic mode;
        // The modes differ in three steps: whether the library opens, whether it has the symbol,
        // and what the function returns. A library without the symbol still opens and still has to
        // be closed.
        bool opens;
        bool hasSymbol;
        int enabled;
    };
    const Case cases[] = {
        {sim::Stereoscopic::Absent, false, false, 0},
        {sim::Stereoscopic::WithoutSymbol, true, false, 0},
        {sim::Stereoscopic::Disabled, true, true, 0},
        {sim::Stereoscopic::Enabled, true, true, 1},
    };
    long opens = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        sim::setStereoscopicLibrary(c.mode);
        void* library = dlopen(STEREOSCOPIC_LIBRARY_PATH, 0);
        EXPECT_EQ(sim::stereoscopicOpens(), ++opens);
        if (!c.opens) {
            EXPECT_EQ(library, nullptr);
            const char* error = dlerror();
            ASSERT_NE(error, nullptr);
            EXPECT_NE(std::string(error).find(STEREOSCOPIC_LIBRARY_PATH), std::string::npos) << error;
            // Nothing was opened in this mode, so there is no handle to look up a symbol in or to
            // close.
            continue;
        }
        ASSERT_NE(library, nullptr);
        EXPECT_EQ(sim::stereoscopicHandlesOpen(), 1);
        auto s3dIsEnabled = reinterpret_cast<S3dIsEnabledFn>(dlsym(library, STEREOSCOPIC_ENABLED_SYMBOL));
        if (c.hasSymbol) {
            ASSERT_NE(s3dIsEnabled, nullptr);
            EXPECT_EQ(s3dIsEnabled(), c.enabled);
        } else {
            EXPECT_EQ(s3dIsEnabled, nullptr);
            const char* error = dlerror();
            ASSERT_NE(error, nullptr);
            EXPECT_NE(std::string(error).find(STEREOSCOPIC_ENABLED_SYMBOL), std::string::npos) << error;
        }
        EXPECT_EQ(dlclose(library), 0);
        EXPECT_EQ(sim::stereoscopicHandlesOpen(), 0);
    }
    // The function was called in two of the four modes, the ones where the symbol exists.
    EXPECT_EQ(sim::callCount(sim::svc::S3dIsEnabled), 2u);
}

TEST_F(SystemTest, StereoscopicHandleMisuseIsAViolation) {
    sim::setStereoscopicLibrary(sim::Stereoscopic::Enabled);
    void* library = dlopen(STEREOSCOPIC_LIBRARY_PATH, 0);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(dlclose(library), 0);
    // The handle is no longer open, so the second close fails and is reported instead of reaching
    // the real loader's bookkeeping.
    EXPECT_NE(dlclose(library), 0);
    EXPECT_TRUE(containsText(takeViolations({sim::Rule::SystemStereoscopicDlcloseUnopened}), "which is not open"));
    EXPECT_EQ(dlsym(library, STEREOSCOPIC_ENABLED_SYMBOL), nullptr);
    EXPECT_TRUE(containsText(takeViolations({sim::Rule::SystemStereoscopicDlsymClosed}), "after it was closed"));

    // A handle still open when the platform is reset is reported then.
    ASSERT_NE(dlopen(STEREOSCOPIC_LIBRARY_PATH, 0), nullptr);
    sim::resetPlatform();
    EXPECT_TRUE(containsText(takeViolations({sim::Rule::SystemStereoscopicLeftOpen}), "left open"));
    // The reset forgets the open handle after reporting it, so the next test starts from zero.
    EXPECT_EQ(sim::stereoscopicHandlesOpen(), 0);
}

TEST_F(SystemTest, StereoscopicOpenFaultReachesTheCaller) {
    sim::setStereoscopicLibrary(sim::Stereoscopic::Enabled);
    sim::failCall(sim::svc::DlopenStereoscopic);
    EXPECT_EQ(dlopen(STEREOSCOPIC_LIBRARY_PATH, 0), nullptr);
    EXPECT_NE(dlerror(), nullptr);
    EXPECT_EQ(dlerror(), nullptr) << "an error is reported once";
    EXPECT_EQ(sim::stereoscopicHandlesOpen(), 0);
    // As with the ION device, a failed open still counts as an attempt.
    EXPECT_EQ(sim::stereoscopicOpens(), 1);
}

// Thread requests

TEST_F(SystemTest, PriorityAndNameRequestsAreRecordedAndCarriedOut) {
    struct Outcome {
        int priorityResult = 0;
        int priorityErrno = 0;
        int niceAfter = 0;
        int niceBefore = 0;
        char name[16] = {};
        // Starts at -1, which is not the value the check expects, so a call that did not take
        // place cannot pass for a success.
        int nameResult = -1;
    } outcome;
    // On a thread of its own: the nice value and the name are the thread's.
    std::thread worker([&] {
        // setpriority() leaves errno alone when it succeeds, and -1 is a valid result of
        // getpriority(), so errno is cleared before the calls.
        errno = 0;
        outcome.niceBefore = getpriority(PRIO_PROCESS, 0);
        outcome.priorityResult = setpriority(PRIO_PROCESS, 0, -10);
        outcome.priorityErrno = errno;
        errno = 0;
        outcome.niceAfter = getpriority(PRIO_PROCESS, 0);
        outcome.nameResult = prctl(PR_SET_NAME, "GL updater");
        prctl(PR_GET_NAME, outcome.name);
        // The kernel keeps 15 characters and a terminator, and the record is cut to the same
        // length: "a name longer t".
        prctl(PR_SET_NAME, "a name longer than the kernel keeps");
    });
    worker.join();
    EXPECT_EQ(sim::niceRequests(), (std::vector<int>{-10}));
    // Raising the priority needs a privilege that the test may or may not have. Both outcomes are
    // accepted, as long as the nice value agrees with the result; the request is recorded either
    // way.
    if (outcome.priorityResult == 0) {
        EXPECT_EQ(outcome.niceAfter, -10);
    } else {
        EXPECT_TRUE(outcome.priorityErrno == EACCES || outcome.priorityErrno == EPERM) << outcome.priorityErrno;
        EXPECT_EQ(outcome.niceAfter, outcome.niceBefore);
    }
    EXPECT_EQ(outcome.nameResult, 0);
    EXPECT_STREQ(outcome.name, "GL updater");
    EXPECT_EQ(sim::threadNameRequests(), (std::vector<std::string>{"GL updater", "a name longer t"}));
}

TEST_F(SystemTest, PriorityAndNameFaultsReachTheCallerAndChangeNothing) {
    struct Outcome {
        int priorityResult = 0;
        int priorityErrno = 0;
        int niceBefore = 0;
        int niceAfter = 0;
        int nameResult = 0;
        int nameErrno = 0;
        char nameBefore[16] = {};
        char nameAfter[16] = {};
    } outcome;
    sim::failCall(sim::svc::Setpriority);
    std::thread worker([&] {
        outcome.niceBefore = getpriority(PRIO_PROCESS, 0);
        // A higher nice value needs no privilege, so a refusal can only be the injected one.
        outcome.priorityResult = setpriority(PRIO_PROCESS, 0, 5);
        outcome.priorityErrno = errno;
        outcome.niceAfter = getpriority(PRIO_PROCESS, 0);
        sim::clearFaults();
        sim::failCall(sim::svc::Prctl);
        outcome.nameResult = prctl(PR_SET_NAME, "never");
        outcome.nameErrno = errno;
    });
    worker.join();
    EXPECT_EQ(outcome.priorityResult, -1);
    EXPECT_EQ(outcome.priorityErrno, EACCES);
    EXPECT_EQ(outcome.niceAfter, outcome.niceBefore);
    EXPECT_EQ(outcome.nameResult, -1);
    EXPECT_EQ(outcome.nameErrno, EINVAL);
    // The request is on record although it failed and changed nothing.
    EXPECT_EQ(sim::niceRequests(), (std::vector<int>{5}));
}

TEST_F(SystemTest, PthreadCreateFaultFailsWithoutStartingAThread) {
    std::atomic<int> started{0};
    auto start = [](void* counter) -> void* {
        static_cast<std::atomic<int>*>(counter)->fetch_add(1);
        return nullptr;
    };
    sim::failCall(sim::svc::PthreadCreate);
    pthread_t thread{};
    // pthread_create() returns its error instead of setting errno. The count of started threads
    // below shows that this call ran nothing.
    EXPECT_EQ(pthread_create(&thread, nullptr, start, &started), EAGAIN);
    EXPECT_EQ(pthread_create(&thread, nullptr, start, &started), 0);
    EXPECT_EQ(pthread_join(thread, nullptr), 0);
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(sim::callCount(sim::svc::PthreadCreate), 2u);

    // The platform's own threads are neither counted nor failed.
    sim::failAlways(sim::svc::PthreadCreate);
    {
        sim::detail::PlatformThreadScope platform;
        ASSERT_EQ(pthread_create(&thread, nullptr, start, &started), 0);
    }
    // Joined before the handle is used again below; otherwise the thread could not be joined any
    // more and the count might be read too early.
    EXPECT_EQ(pthread_join(thread, nullptr), 0);
    EXPECT_EQ(pthread_create(&thread, nullptr, start, &started), EAGAIN);
    EXPECT_EQ(started.load(), 2);
    // Two calls from the first part and the refused one after the scope. The thread made inside
    // the scope is not in the count.
    EXPECT_EQ(sim::callCount(sim::svc::PthreadCreate), 3u);
}

// Reset and threads

TEST_F(SystemTest, ResetReturnsRecordsAndSettingsToTheirDefaults) {
    sim::setLogin("system");
    sim::setStereoscopicLibrary(sim::Stereoscopic::Enabled);
    // This region stays alive across the reset on purpose; the checks at the end use it.
    auto region = makeShadowRegion(4096);
    EXPECT_EQ(ioctl(region.fd, ASHMEM_CACHE_INV_RANGE, 0), 0);
    int ion = open(ION_DEVICE_PATH, O_RDONLY);
    EXPECT_EQ(close(ion), 0);
    // Asked for on a short-lived thread, so that the request gets recorded while the test's own
    // thread keeps its nice value.
    std::thread([] { setpriority(PRIO_PROCESS, 0, 0); }).join();

    sim::resetPlatform();
    EXPECT_EQ(getlogin(), nullptr);
    EXPECT_EQ(dlopen(STEREOSCOPIC_LIBRARY_PATH, 0), nullptr);
    EXPECT_TRUE(sim::cacheRequests().empty());
    EXPECT_TRUE(sim::ashmemRegions().empty());
    EXPECT_TRUE(sim::niceRequests().empty());
    EXPECT_EQ(sim::ionDeviceOpens(), 0);
    // Live descriptors and mappings are real: they stay known and counted.
    EXPECT_EQ(sim::cpuMappings().size(), 1u);
    // The list of regions is empty after the reset, but the descriptor is still known as ashmem
    // and the request works.
    EXPECT_EQ(ioctl(region.fd, ASHMEM_CACHE_FLUSH_RANGE, 0), 0);
    freeShadowRegion(region);
}

TEST_F(SystemTest, ConcurrentCallersKeepTheirDescriptorsApart) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&failures] {
            for (int round = 0; round < kRounds; ++round) {
                int fd = ashmem_create_region("concurrent", 4096);
                void* address = mmap(nullptr, 4096, kReadWrite, MAP_SHARED, fd, 0);
                int ion = open(ION_DEVICE_PATH, O_RDONLY);
                // The chain stops at the first step that fails, so a failed round counts once and
                // may leave its descriptors open. Since all 160 rounds have to succeed, that does
                // not matter to the checks below.
                bool ok = fd >= 0 && ion >= 0 && address != MAP_FAILED && ioctl(fd, ASHMEM_CACHE_FLUSH_RANGE, 0) == 0 &&
                          munmap(address, 4096) == 0 && close(ion) == 0 && close(fd) == 0;
                if (!ok) ++failures;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(failures.load(), 0);
    // One flush and one open of the device per round make 4 * 40 = 160 of each. A smaller number
    // would mean that records were lost between the threads.
    EXPECT_EQ(sim::cacheRequests().size(), static_cast<size_t>(kThreads * kRounds));
    EXPECT_EQ(sim::ionDeviceOpens(), kThreads * kRounds);
    auto regions = sim::ashmemRegions();
    EXPECT_EQ(regions.size(), static_cast<size_t>(kThreads * kRounds));
    for (const auto& region : regions) EXPECT_FALSE(region.open);
}

}  // namespace
