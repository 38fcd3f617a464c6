// The simulated GPU and its memory service: its own address space, jobs that
// reach memory only through it, timestamps, events and device information.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/ashmem.h"
#include "platform/genlock.h"
#include "platform/gsl.h"
#include "sim/accounting.h"
#include "sim/frame_hash.h"
#include "sim/gpu.h"
#include "sim/gralloc.h"
#include "sim/service.h"
#include "support/platform_test.h"

namespace {

using namespace std::chrono_literals;

// The tests reckon in this page size: GPU addresses are aligned to it, and the guard gap between
// two mappings is at least one of it.
constexpr uint32_t kPage = 4096;

// An ashmem region of the test's own, mapped for the CPU, shared with the
// GPU through its descriptor.
class SharedMemory {
public:
    // Failure is not thrown but shows as ok() being false, so a test has to check ok() before it
    // uses cpu(). If only the CPU mapping fails, the descriptor is kept and the destructor closes
    // it.
    explicit SharedMemory(size_t bytes) : bytes_(bytes) {
        fd_ = ashmem_create_region("gpu-test", bytes);
        if (fd_ < 0) return;
        // MAP_SHARED makes the CPU's writes reach the region itself, which is what the GPU sees
        // through the descriptor. A private mapping would keep them to this process.
        void* cpu = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (cpu != MAP_FAILED) cpu_ = static_cast<uint8_t*>(cpu);
    }
    // Each resource is given back only if it was acquired, so an object whose construction stopped
    // halfway is destroyed without trouble.
    ~SharedMemory() {
        if (cpu_ != nullptr) munmap(cpu_, bytes_);
        if (fd_ >= 0) close(fd_);
    }
    // A copy would unmap the same range and close the same descriptor a second time.
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    bool ok() const { return cpu_ != nullptr; }
    int fd() const { return fd_; }
    uint8_t* cpu() const { return cpu_; }
    size_t bytes() const { return bytes_; }

    // The i / 251 term stops the pattern from repeating every 256 bytes. Bytes 0 and 4096 would
    // both be 0 without it; with it byte 4096 is 28672 + 16 = 28688, which is 16 in eight bits, so
    // a view that is off by a page shows up.
    static uint8_t indexByte(size_t i) { return static_cast<uint8_t>(i * 7 + i / 251); }
    void fillWithIndexBytes() {
        for (size_t i = 0; i < bytes_; ++i) cpu_[i] = indexByte(i);
    }

private:
    size_t bytes_;
    int fd_ = -1;
    uint8_t* cpu_ = nullptr;
};

using BufferPtr = std::unique_ptr<ANativeWindowBuffer, decltype(&sim::releaseBuffer)>;

// Ties a buffer to its release call. When the allocation fails the pointer is empty, and the
// deleter is not run.
BufferPtr allocate(const sim::BufferSpec& wanted) {
    return BufferPtr(sim::allocateBuffer(wanted), &sim::releaseBuffer);
}

bool anyContains(const std::vector<std::string>& texts, const std::string& part) {
    for (const auto& text : texts)
        if (text.find(part) != std::string::npos) return true;
    return false;
}

class GpuTest : public PlatformTest {
protected:
    // Maps [offset, offset + size) of the memory; 0 on failure.
    static uint32_t map(const SharedMemory& memory, uint32_t size, uint32_t offset = 0,
                        uint32_t kind = GSL_MEMORY_KIND_ASHMEM) {
        // The address 0 stands for failure, so callers check the result against 0. The host
        // pointer is moved by the same offset as the GPU's range, so both name the same bytes.
        uint32_t gpuaddr = 0;
        if (gsl_memory_map_fd_pure(memory.fd(), memory.cpu() + offset, size, offset, kind, &gpuaddr) != 0) return 0;
        return gpuaddr;
    }

    // Waits with a generous bound of ten seconds and returns false when it passes, so a job that
    // does not retire fails the test instead of hanging it.
    static bool settle(uint32_t timestamp) { return sim::gpu::waitForTimestamp(timestamp, 10s); }
};

// A page of the test's own memory, mapped into the GPU before the test: the
// preamble of the tests that run jobs on one page. The test unmaps it.
class MappedPageTest : public GpuTest {
protected:
    // Only the mapping is checked here, and the jobs are left to the tests. Each test must unmap
    // gpuaddr_ itself, as teardown only gives back the region.
    void SetUp() override {
        GpuTest::SetUp();
        page_.emplace(kPage);  // after the platform's reset, which forgets every region
        ASSERT_TRUE(page_->ok());
        gpuaddr_ = map(*page_, kPage);
        ASSERT_NE(gpuaddr_, 0u);
    }
    // Before the audit: the page's descriptor and CPU mapping are the test's.
    void TearDown() override {
        page_.reset();
        GpuTest::TearDown();
    }

    SharedMemory& memory() { return *page_; }

    // Optional so that the region can be created inside SetUp and dropped inside TearDown, instead
    // of living as long as the fixture object.
    std::optional<SharedMemory> page_;
    uint32_t gpuaddr_ = 0;
};

TEST_F(GpuTest, MappingsGetFreshAlignedAddressesThatAreNeverReused) {
    SharedMemory memory(8 * kPage);
    ASSERT_TRUE(memory.ok());
    std::vector<uint32_t> addresses;
    // The sizes round up to one, one and four pages: 100 bytes, exactly 4096, and 12289, which is
    // one byte more than three pages.
    std::vector<uint32_t> sizes = {100, kPage, 3 * kPage + 1};
    // The same bytes are mapped three times over, and each mapping still gets an address of its
    // own.
    for (uint32_t size : sizes) addresses.push_back(map(memory, size));
    for (size_t i = 0; i < addresses.size(); ++i) {
        ASSERT_NE(addresses[i], 0u);
        EXPECT_EQ(addresses[i] % kPage, 0u);
        if (i > 0) {
            // Ranges never touch: a guard page lies between them.
            uint32_t previousEnd = addresses[i - 1] + (sizes[i - 1] + kPage - 1) / kPage * kPage;
            // After the 100-byte mapping at address a, the used page ends at a + 4096, and the
            // guard page pushes the next mapping to a + 8192 or beyond.
            EXPECT_GE(addresses[i], previousEnd + kPage);
        }
    }
    EXPECT_EQ(sim::gpu::mappingCount(), 3);
    // The mapped range is the size that was asked for, not the page it occupies: 100 bytes are in,
    // byte 101 is out.
    EXPECT_TRUE(sim::gpu::isMapped(addresses[0], 100));
    EXPECT_FALSE(sim::gpu::isMapped(addresses[0], 101));
    EXPECT_FALSE(sim::gpu::isMapped(addresses[0] + kPage, 1)) << "the guard page";

    for (uint32_t address : addresses) EXPECT_EQ(gsl_memory_unmap_addr_pure(address), 0);
    uint32_t again = map(memory, 100);
    // Keeping released addresses out of use means that a job with a stale address faults instead
    // of touching newer memory.
    EXPECT_GT(again, addresses.back()) << "a released address is not handed out again";
    for (uint32_t address : addresses) EXPECT_FALSE(sim::gpu::isMapped(address, 1));
    EXPECT_EQ(gsl_memory_unmap_addr_pure(again), 0);
    EXPECT_EQ(sim::gpu::mappingCount(), 0);
}

TEST_F(GpuTest, MappingRecordKeepsTheMemoryIdentityAndArguments) {
    BufferPtr buffer = allocate(sim::BufferSpec{});  // ION memory of four pages
    ASSERT_NE(buffer, nullptr);
    const GrallocBufferHandle* handle = buffer->handle;
    // The test maps pages one and two and needs them to lie inside the buffer.
    ASSERT_GE(handle->size, 4 * kPage);
    auto* base = static_cast<uint8_t*>(handle->base);
    uint32_t gpuaddr = 0;
    // Host pointer and offset both move on by one page, so the record has two values that would
    // expose a mix-up with the start of the buffer.
    ASSERT_EQ(gsl_memory_map_fd_pure(handle->fd, base + kPage, 2 * kPage, kPage, GSL_MEMORY_KIND_ION, &gpuaddr), 0);
    auto records = sim::gpu::mappings();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].gpuaddr, gpuaddr);
    EXPECT_EQ(records[0].size, 2 * kPage);
    EXPECT_EQ(records[0].offset, kPage);
    EXPECT_EQ(records[0].kind, static_cast<uint32_t>(GSL_MEMORY_KIND_ION));
    EXPECT_EQ(records[0].hostptr, base + kPage);
    // Tells memory mapped through a descriptor from memory the GPU service allocated itself.
    EXPECT_FALSE(records[0].allocation);
    // The same memory through another open of it, not through another memory.
    int reopened = open(("/proc/self/fd/" + std::to_string(handle->fd)).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(reopened, 0);
    SharedMemory other(kPage);
    // The comparison goes by the memory behind a descriptor and not by the descriptor's number, so
    // another open of the same memory matches.
    EXPECT_TRUE(sim::gpu::mapsMemoryOf(gpuaddr, reopened));
    EXPECT_FALSE(sim::gpu::mapsMemoryOf(gpuaddr, other.fd()));
    close(reopened);
    EXPECT_EQ(gsl_memory_unmap_addr_pure(gpuaddr), 0);
}

TEST_F(GpuTest, MapRefusesWhatCannotBeMappedAndStoresNothing) {
    SharedMemory memory(2 * kPage);
    SharedMemory elsewhere(2 * kPage);
    ASSERT_TRUE(memory.ok() && elsewhere.ok());
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // Real memory that could be mapped, but not made through the platform's ashmem or ION, so it
    // has to be refused just like the pipe.
    int ownMemory = memfd_create("not-platform-memory", MFD_CLOEXEC);
    ASSERT_EQ(ftruncate(ownMemory, 2 * kPage), 0);
    int ionDevice = open("/dev/ion", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ionDevice, 0);
    // An address that was the region's until it was unmapped.
    void* unmapped = mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_SHARED, memory.fd(), 0);
    ASSERT_NE(unmapped, MAP_FAILED);
    ASSERT_EQ(munmap(unmapped, 2 * kPage), 0);
    // Last, so that no other descriptor takes its number meanwhile.
    int closedFd = ashmem_create_region("closed", kPage);
    ASSERT_GE(closedFd, 0);
    ASSERT_EQ(close(closedFd), 0);
    uint8_t* cpu = memory.cpu();
    using sim::Rule;
    struct Case {
        const char* what;
        int fd;
        void* hostptr;
        uint32_t size, offset, kind;
        // The rule the row is expected to break. A row without one expects -1 and no report.
        std::optional<Rule> broken;  // none: refused without a violation
        // Left empty in all rows but the last, where it makes an otherwise valid call fail.
        sim::Service fault = {};
    };
    // Each row spoils one thing in a request that would map. The limits are those of an 8192-byte
    // region: offset 4097 plus 4096 ends at 8193, a size of 8193 is one byte too many, and a host
    // pointer at 4104 leaves only 4088 bytes of the 4096 it needs.
    const Case cases[] = {
        {"descriptor -1", -1, cpu, kPage, 0, 1, Rule::GpuMapUnknownDescriptor},
        {"closed descriptor", closedFd, cpu, kPage, 0, 1, Rule::GpuMapUnknownDescriptor},
        {"a pipe", pipeEnds[0], cpu, kPage, 0, 1, Rule::GpuMapUnknownDescriptor},
        {"memory that is not the platform's", ownMemory, cpu, kPage, 0, 1, Rule::GpuMapUnknownDescriptor},
        {"the ION device", ionDevice, cpu, kPage, 0, 3, Rule::GpuMapUnknownDescriptor},
        {"kind 2", memory.fd(), cpu, kPage, 0, 2, Rule::GpuMapUnknownKind},
        {"kind 4", memory.fd(), cpu, kPage, 0, 4, Rule::GpuMapUnknownKind},
        {"ION kind for ashmem", memory.fd(), cpu, kPage, 0, GSL_MEMORY_KIND_ION, Rule::GpuMapWrongKind},
        {"device kind for ashmem", memory.fd(), cpu, kPage, 0, GSL_MEMORY_KIND_DEVICE, Rule::GpuMapWrongKind},
        {"size 0", memory.fd(), cpu, 0, 0, 1, std::nullopt},
        // A range past the memory is the kernel driver's to refuse: it may
        // come from a description another process wrote.
        {"offset past the end", memory.fd(), cpu, kPage, kPage + 1, 1, std::nullopt},
        {"size past the end", memory.fd(), cpu, 2 * kPage + 1, 0, 1, std::nullopt},
        {"no hostptr", memory.fd(), nullptr, kPage, 0, 1, Rule::GpuMapHostptrNotMapped},
        {"hostptr in another memory's mapping", memory.fd(), elsewhere.cpu(), kPage, 0, 1,
         Rule::GpuMapHostptrNotMapped},
        {"hostptr whose bytes run past the mapping", memory.fd(), cpu + kPage + 8, kPage, 0, 1,
         Rule::GpuMapHostptrNotMapped},
        {"hostptr in a mapping that is gone", memory.fd(), unmapped, kPage, 0, 1, Rule::GpuMapHostptrNotMapped},
        {"injected fault", memory.fd(), cpu, kPage, 0, 1, std::nullopt, sim::svc::GslMemoryMapFdPure},
    };
    for (const Case& c : cases) {
        if (c.fault.exists()) sim::failCall(c.fault);
        // A recognisable value goes in, so that a refused call that stored even a zero would be
        // noticed.
        uint32_t gpuaddr = 0xabababab;
        EXPECT_EQ(gsl_memory_map_fd_pure(c.fd, c.hostptr, c.size, c.offset, c.kind, &gpuaddr), -1) << c.what;
        EXPECT_EQ(gpuaddr, 0xababababu) << c.what;
        EXPECT_EQ(sim::gpu::mappingCount(), 0) << c.what;
        // Rows that expect no report ask for Rule::Gpu instead and must find nothing there.
        auto found = takeViolations({c.broken.value_or(Rule::Gpu)});
        EXPECT_EQ(found.size(), c.broken ? 1u : 0u) << c.what;
        if (c.broken && !found.empty()) {
            // The report has to name the call, so that whoever reads it knows which service was
            // misused.
            EXPECT_NE(found[0].find("gsl_memory_map_fd_pure"), std::string::npos) << found[0];
        }
    }
    // Checks the accounting as well as the GPU's own count, because a refused map must not be
    // charged to the process.
    EXPECT_EQ(sim::live(sim::Resource::GpuMapping), 0);
    // The same arguments, put right, are mapped.
    uint32_t gpuaddr = map(memory, 2 * kPage);
    EXPECT_NE(gpuaddr, 0u);
    EXPECT_EQ(gsl_memory_unmap_addr_pure(gpuaddr), 0);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    close(ownMemory);
    close(ionDevice);
}

// The kind the memory of a gralloc buffer is mapped as follows its handle's
// flags, as they stand at the call.
TEST_F(GpuTest, MapTakesOnlyTheKindOfTheBuffersMemory) {
    struct Case {
        sim::Memory memory;
        // A set, because the answer may be empty: memory of kind None maps as nothing at all.
        std::set<uint32_t> kinds;  // the kinds that map
    };
    const Case cases[] = {
        {sim::Memory::Ion, {GSL_MEMORY_KIND_ION}},
        {sim::Memory::Ashmem, {GSL_MEMORY_KIND_ASHMEM}},
        {sim::Memory::Device, {GSL_MEMORY_KIND_DEVICE}},
        {sim::Memory::Other, {GSL_MEMORY_KIND_DEVICE}},
        {sim::Memory::None, {}},
    };
    for (const Case& c : cases) {
        sim::BufferSpec wanted;
        wanted.memory = c.memory;
        BufferPtr buffer = allocate(wanted);
        ASSERT_NE(buffer, nullptr);
        const GrallocBufferHandle* handle = buffer->handle;
        // All three kinds are tried on each buffer, so the table covers refusals as well as the
        // kinds that work.
        for (uint32_t kind : {GSL_MEMORY_KIND_DEVICE, GSL_MEMORY_KIND_ASHMEM, GSL_MEMORY_KIND_ION}) {
            const bool maps = c.kinds.contains(kind);
            uint32_t gpuaddr = 0;
            EXPECT_EQ(gsl_memory_map_fd_pure(handle->fd, handle->base, handle->size, 0, kind, &gpuaddr), maps ? 0 : -1)
                << "memory flags 0x" << std::hex << handle->flags << ", kind " << kind;
            // A wrong kind is reported exactly once and a right one not at all. Taking the reports
            // here also keeps them from being counted for the next kind.
            EXPECT_EQ(takeViolations({sim::Rule::GpuMapWrongKind}).size(), maps ? 0u : 1u);
            if (maps) {
                EXPECT_EQ(gsl_memory_unmap_addr_pure(gpuaddr), 0);
            }
        }
    }

    // A buffer whose handle says two kinds of memory maps as either; one
    // whose handle was rewritten maps as the handle says now.
    sim::BufferSpec both;
    both.memory = sim::Memory::Ashmem;
    // The extra flag makes the handle claim device memory on top of ashmem.
    both.extraFlags = GRALLOC_FLAG_DEVICE_MEMORY;
    BufferPtr buffer = allocate(both);
    ASSERT_NE(buffer, nullptr);
    GrallocBufferHandle* handle = buffer->handle;
    for (uint32_t kind : {GSL_MEMORY_KIND_ASHMEM, GSL_MEMORY_KIND_DEVICE}) {
        uint32_t gpuaddr = 0;
        ASSERT_EQ(gsl_memory_map_fd_pure(handle->fd, handle->base, handle->size, 0, kind, &gpuaddr), 0) << kind;
        EXPECT_EQ(gsl_memory_unmap_addr_pure(gpuaddr), 0);
    }
    // Rewrites only the flags. The descriptor and the memory behind it stay the same, so any
    // change in the result comes from the flags alone.
    handle->flags = GRALLOC_FLAG_ION;
    uint32_t gpuaddr = 0;
    EXPECT_EQ(gsl_memory_map_fd_pure(handle->fd, handle->base, handle->size, 0, GSL_MEMORY_KIND_ASHMEM, &gpuaddr), -1);
    EXPECT_EQ(takeViolations({sim::Rule::GpuMapWrongKind}).size(), 1u);
    // The kind refused a moment ago as unknown to the old flags is now the one that maps.
    ASSERT_EQ(gsl_memory_map_fd_pure(handle->fd, handle->base, handle->size, 0, GSL_MEMORY_KIND_ION, &gpuaddr), 0);
    EXPECT_EQ(gsl_memory_unmap_addr_pure(gpuaddr), 0);
}

// hostptr may lie in the platform's own mapping of a buffer or in one the
// caller made of the same memory, through any descriptor of it.
TEST_F(GpuTest, MapTakesHostptrInAnyLiveCpuMappingOfTheSameMemory) {
    BufferPtr buffer = allocate(sim::BufferSpec{});
    BufferPtr another = allocate(sim::BufferSpec{});
    ASSERT_NE(buffer, nullptr);
    ASSERT_NE(another, nullptr);
    const GrallocBufferHandle* handle = buffer->handle;
    // A second CPU mapping of the same memory, at an address the platform did not choose.
    void* callers = mmap(nullptr, handle->size, PROT_READ | PROT_WRITE, MAP_SHARED, handle->fd, 0);
    ASSERT_NE(callers, MAP_FAILED);
    struct Case {
        const char* what;
        void* hostptr;
        bool maps;
    };
    // The second row passes a host pointer one page into the buffer while the call asks for offset
    // 0, and it still maps. What counts is that the pointer lies in a live mapping of this memory,
    // not that it lines up with the offset.
    const Case cases[] = {
        {"the platform's mapping", handle->base, true},
        {"inside the platform's mapping", static_cast<uint8_t*>(handle->base) + kPage, true},
        {"the caller's mapping", callers, true},
        {"another buffer's mapping", another->handle->base, false},
    };
    for (const Case& c : cases) {
        uint32_t gpuaddr = 0;
        EXPECT_EQ(gsl_memory_map_fd_pure(handle->fd, c.hostptr, kPage, 0, GSL_MEMORY_KIND_ION, &gpuaddr),
                  c.maps ? 0 : -1)
            << c.what;
        EXPECT_EQ(takeViolations({sim::Rule::GpuMapHostptrNotMapped}).size(), c.maps ? 0u : 1u) << c.what;
        if (c.maps) {
            EXPECT_EQ(gsl_memory_unmap_addr_pure(gpuaddr), 0);
        }
    }
    // The address was accepted a moment ago. Once it is unmapped the same call must be refused, so
    // the check follows the mappings as they are now.
    ASSERT_EQ(munmap(callers, handle->size), 0);
    uint32_t gpuaddr = 0;
    EXPECT_EQ(gsl_memory_map_fd_pure(handle->fd, callers, kPage, 0, GSL_MEMORY_KIND_ION, &gpuaddr), -1)
        << "the caller's mapping is gone";
    EXPECT_EQ(takeViolations({sim::Rule::GpuMapHostptrNotMapped}).size(), 1u);
}

TEST_F(GpuTest, GpuViewAtAnOffsetSeesTheCpuBytesBothWays) {
    SharedMemory memory(4 * kPage);
    ASSERT_TRUE(memory.ok());
    // Filled before the GPU looks, so each byte says where it belongs.
    memory.fillWithIndexBytes();
    // The view starts at byte 4196 and ends at 12388, so it starts and ends inside a page of the
    // 16384-byte region.
    const uint32_t offset = kPage + 100;  // not page aligned
    const uint32_t size = 2 * kPage;
    uint32_t gpuaddr = map(memory, size, offset);
    ASSERT_NE(gpuaddr, 0u);

    auto seen = sim::gpu::readMemory(gpuaddr, size);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(std::memcmp(seen->data(), memory.cpu() + offset, size), 0);
    uint64_t checksum = 0;
    ASSERT_TRUE(settle(sim::gpu::submitChecksum(gpuaddr, size, &checksum)));
    // The job stores the checksum when it runs, so the value may only be read after the wait above
    // has succeeded.
    EXPECT_EQ(checksum, sim::frameHash(memory.cpu() + offset, size));

    // A fill through the GPU address lands at the offset in the CPU's view.
    const uint32_t stride = 64;
    // The rectangle is left, top, right, bottom, with right and bottom left out: columns 2 to 4 of
    // rows 1 and 2, six pixels in all.
    ASSERT_TRUE(settle(sim::gpu::submitFill(gpuaddr, stride, 4, CopybitRect{2, 1, 5, 3}, 9)));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x) {
            // Pixel (2,1) is at 4196 + 64 + 8 = 4268 in the CPU's view, which proves that the
            // job's address and the mapping's offset were added together.
            size_t at = offset + y * stride + x * 4;
            bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            uint32_t pixel;
            std::memcpy(&pixel, memory.cpu() + at, 4);
            if (inside) {
                EXPECT_EQ(pixel, sim::gpu::pixelPattern(9, x, y)) << x << "," << y;
            } else {
                // Outside the rectangle the bytes must still be the index pattern, so a fill that
                // spills over is caught.
                for (size_t i = 0; i < 4; ++i)
                    EXPECT_EQ(memory.cpu()[at + i], SharedMemory::indexByte(at + i)) << x << "," << y;
            }
        }
    EXPECT_EQ(gsl_memory_unmap_addr_pure(gpuaddr), 0);
}

TEST_F(MappedPageTest, FillWritesThePatternLittleEndianInItsPixelSize) {
    for (uint32_t bytesPerPixel : {1u, 2u, 3u, 4u}) {
        // Starting each pixel size from the same filler makes bytes written outside the rectangle
        // visible, and removes what the previous size wrote.
        std::memset(memory().cpu(), 0xee, kPage);
        ASSERT_TRUE(settle(sim::gpu::submitFill(gpuaddr_, 32, bytesPerPixel, CopybitRect{1, 0, 3, 2}, 4)));
        for (int y = 0; y < 2; ++y)
            for (int x = 1; x < 3; ++x) {
                // The pixel's lowest byte comes first in memory, and smaller pixels keep only the
                // low bytes: at two bytes per pixel, bits 0 to 15 of the pattern.
                uint32_t expected = sim::gpu::pixelPattern(4, x, y);
                for (uint32_t i = 0; i < bytesPerPixel; ++i)
                    EXPECT_EQ(memory().cpu()[y * 32 + x * bytesPerPixel + i], static_cast<uint8_t>(expected >> (8 * i)))
                        << bytesPerPixel << " bytes, pixel " << x << "," << y;
            }
        // Column 3 of row 0 is the first pixel the rectangle leaves out, because its right edge is
        // 3.
        EXPECT_EQ(memory().cpu()[3 * bytesPerPixel], 0xee) << "right of the rectangle";
        // Row 2 begins at byte 64, as the rows are 32 bytes apart whatever the pixel size.
        EXPECT_EQ(memory().cpu()[2 * 32], 0xee) << "below the rectangle";
    }
    // Without these two checks the comparison above would also pass for a pattern that ignored the
    // position or the seed.
    EXPECT_NE(sim::gpu::pixelPattern(4, 1, 0), sim::gpu::pixelPattern(4, 2, 0));
    EXPECT_NE(sim::gpu::pixelPattern(4, 1, 0), sim::gpu::pixelPattern(5, 1, 0));
    EXPECT_EQ(gsl_memory_unmap_addr_pure(gpuaddr_), 0);
}

TEST_F(MappedPageTest, SolidFillWritesOneValueLittleEndianInItsPixelSize) {
    // The value 0x11223344 lands as 44 in one byte, as 44 33 in two and as 44 33 22 11 in four.
    for (uint32_t bytesPerPixel : {1u, 2u, 4u}) {
        std::memset(memory().cpu(), 0xee, kPage);
        ASSERT_TRUE(
            settle(sim::gpu::submitSolidFill(gpuaddr_, 32, bytesPerPixel, CopybitRect{1, 1, 3, 3}, 0x11223344u)));
        for (int y = 1; y < 3; ++y)
            for (int x = 1; x < 3; ++x)
                for (uint32_t i = 0; i < bytesPerPixel; ++i)
                    EXPECT_EQ(memory().cpu()[y * 32 + x * bytesPerPixel + i],
                              static_cast<uint8_t>(0x11223344u >> (8 * i)))
                        << bytesPerPixel << " bytes, pixel " << x << "," << y;
        // The rectangle covers columns and rows 1 and 2, which leaves an untouched neighbour on
        // each of its four sides. These checks look at one byte of each.
        EXPECT_EQ(memory().cpu()[32 + 0], 0xee) << "left of the rectangle";
        EXPECT_EQ(memory().cpu()[32 + 3 * bytesPerPixel], 0xee) << "right of the rectangle";
        EXPECT_EQ(memory().cpu()[bytesPerPixel], 0xee) << "above the rectangle";
        EXPECT_EQ(memory().cpu()[3 * 32 + bytesPerPixel], 0xee) << "below the rectangle";
    }
    EXPECT_EQ(gsl_memory_unmap_addr_pure(gpuaddr_), 0);
}

TEST_F(MappedPageTest, PixelFillWritesTheCallersValuesRowAfterRow) {
    std::memset(memory().cpu(), 0xee, kPage);
    // Six values for a rectangle three pixels wide and two rows high. All of their bytes differ,
    // so swapped pixels or swapped bytes cannot go unnoticed.
    const std::vector<uint32_t> values = {0x01020304u, 0x05060708u, 0x090a0b0cu, 0x0d0e0f10u, 0x11121314u, 0x15161718u};
    ASSERT_TRUE(settle(sim::gpu::submitPixelFill(gpuaddr_, 64, 4, CopybitRect{1, 2, 4, 4}, values)));
    for (int y = 2; y < 4; ++y)
        for (int x = 1; x < 4; ++x) {
            uint32_t got = 0;
            std::memcpy(&got, memory().cpu() + y * 64 + x * 4, 4);
            // Values are used up row by row: pixel (1,2) takes index 0, and pixel (3,3) takes (3 -
            // 2) * 3 + (3 - 1) = 5, the last one.
            EXPECT_EQ(got, values[static_cast<size_t>((y - 2) * 3 + (x - 1))]) << "pixel " << x << "," << y;
        }
    EXPECT_EQ(memory().cpu()[2 * 64], 0xee) << "left of the rectangle";
    EXPECT_EQ(memory().cpu()[2 * 64 + 16], 0xee) << "right of the rectangle";

    // The count must match the area exactly. The report is already there right after this call,
    // before any wait for the GPU.
    sim::gpu::submitPixelFill(gpuaddr_, 64, 4, CopybitRect{0, 0, 2, 2}, {1, 2, 3});
    auto texts = takeViolations({sim::Rule::GpuPixelFillCount});
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("3 pixel values for a rectangle of 4 pixels"), std::string::npos) << texts[0];
    // Lets the GPU finish what was submitted before its target is unmapped.
    sim::gpu::drain();
    EXPECT_EQ(gsl_memory_unmap_addr_pure(gpuaddr_), 0);
}

TEST_F(MappedPageTest, JobRecordsTellWhenEachJobRanOnTheGpuThread) {
    const auto duration = 20ms;
    sim::gpu::setJobDuration(duration);
    uint32_t first = sim::gpu::submitFill(gpuaddr_, 64, 4, CopybitRect{0, 0, 4, 4}, 1);
    uint32_t second = sim::gpu::submitSolidFill(gpuaddr_, 64, 4, CopybitRect{0, 0, 4, 4}, 2);
    // Waiting for the second job is enough for both, because timestamps retire in order.
    ASSERT_TRUE(settle(second));
    auto records = sim::gpu::jobRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].timestamp, first);
    EXPECT_EQ(records[1].timestamp, second);
    for (const auto& record : records) {
        EXPECT_LE(record.submitted, record.started);
        // Measured from the start of the job and not from its submission, so time spent in the
        // queue does not count towards its duration.
        EXPECT_GE(record.retired - record.started, duration) << "job " << record.timestamp;
        EXPECT_FALSE(record.discarded);
    }
    EXPECT_GE(records[1].started, records[0].started + duration) << "the second starts when the first's time is up";
    EXPECT_NE(sim::gpu::gpuThreadId(), 0);
    // Jobs run on a thread of the simulated GPU. Whatever a job writes is therefore shared with
    // the test's thread and may be read only after a wait.
    EXPECT_NE(sim::gpu::gpuThreadId(), static_cast<int>(gettid()));
    EXPECT_EQ(gsl_memory_unmap_addr_pure(gpuaddr_), 0);
    // The page is unmapped before the reset, so only the records are at stake here.
    sim::resetPlatform();
    EXPECT_TRUE(sim::gpu::jobRecords().empty()) << "a reset starts the records over";
}

// One GPU runs one job at a time: in a queue that never runs dry, each job
// starts once the one before it retired, never at that job's nominal end
// (its memory work and its retirement come after that), and lasts its
// duration from there. A fault, a refusal and work lost in a broken wait
// keep the order too.
TEST_F(GpuTest, JobRecordsOfABusyQueueNeverOverlap) {
    // Sixteen pages match one whole fill: 16 rows of 4096 bytes, each row 1024 pixels of four
    // bytes. The large jobs make work that outlasts the nominal duration show in the records.
    constexpr uint32_t kBytes = 16 * kPage;
    SharedMemory memory(kBytes);
    ASSERT_TRUE(memory.ok());
    uint32_t gpuaddr = map(memory, kBytes);
    ASSERT_NE(gpuaddr, 0u);
    const auto duration = 200us;
    sim::gpu::setJobDuration(duration);
    sim::gpu::holdJobs(true);  // the whole queue is waiting before the first job starts
    uint64_t checksum = 0;
    // The job kind goes by i % 4, so 24 jobs make six of each kind, six faulting ones among them.
    constexpr int kJobs = 24;
    for (int i = 0; i < kJobs; ++i) {
        const CopybitRect whole{0, 0, static_cast<int32_t>(kPage / 4), 16};
        switch (i % 4) {
            case 0: sim::gpu::submitFill(gpuaddr, kPage, 4, whole, static_cast<uint32_t>(i)); break;
            case 1: sim::gpu::submitSolidFill(gpuaddr, kPage, 4, whole, static_cast<uint32_t>(i)); break;
            case 2: sim::gpu::submitChecksum(gpuaddr, kBytes, &checksum); break;
            case 3: sim::gpu::submitFill(0x0badf000, kPage, 4, whole, 0); break;  // faults
        }
    }
    sim::gpu::holdJobs(false);
    sim::gpu::drain();
    // One report for each faulting job, 24 / 4 = 6. Taking them here also keeps them out of the
    // end of the test.
    EXPECT_EQ(takeViolations({sim::Rule::GpuJobUnmapped}).size(), static_cast<size_t>(kJobs / 4));

    // Then work lost in a broken wait: it retires at once, still one by one.
    sim::gpu::setJobDuration(50ms);
    uint32_t last = 0;
    for (int i = 0; i < 4; ++i) last = sim::gpu::submitFill(gpuaddr, kPage, 4, CopybitRect{0, 0, 4, 4}, 1);
    // The injected fault makes the wait below return 0, its sign of a broken wait, and drops the
    // jobs still queued.
    sim::failCall(sim::svc::WaitFunc);
    EXPECT_EQ(sim::gpu::waitFunc(nullptr, sim::gpu::kTimestampId, last), 0);

    const auto records = sim::gpu::jobRecords();
    ASSERT_EQ(records.size(), static_cast<size_t>(kJobs + 4));
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& record = records[i];
        // Timestamps have no gaps: a faulting job and a discarded one use up their number like any
        // other.
        EXPECT_EQ(record.timestamp, records[0].timestamp + i);
        EXPECT_LE(record.submitted, record.started);
        EXPECT_LE(record.started, record.retired);
        // Discarded jobs retire without running their time, so only the others owe the minimum
        // duration.
        if (!record.discarded) {
            EXPECT_GE(record.retired - record.started, duration);
        }
        // The first record has no predecessor to be compared with.
        if (i == 0) continue;
        EXPECT_GE(record.started, records[i - 1].retired) << "a job starts only once the one before it retired";
    }
    // The last of four 50 ms jobs cannot have had its turn when the wait broke, so it must be
    // marked as lost.
    EXPECT_TRUE(records.back().discarded);
    EXPECT_EQ(gsl_memory_unmap_addr_pure(gpuaddr), 0);
}

TEST_F(GpuTest, UnmappingWhatIsNotAMappingIsAViolation) {
    SharedMemory memory(2 * kPage);
    ASSERT_TRUE(memory.ok());
    // Two pages long, so that one of the rows can aim at an address inside the mapping that is not
    // its start.
    uint32_t live = map(memory, 2 * kPage);
    uint32_t stale = map(memory, kPage);
    ASSERT_NE(live, 0u);
    ASSERT_EQ(gsl_memory_unmap_addr_pure(stale), 0);
    GslMemDesc allocation{};
    // Allocated memory is also visible to the GPU but has a release call of its own, and unmapping
    // it must be refused.
    ASSERT_EQ(gsl_memory_alloc_pure(kPage, GSL_ALLOC_FLAGS_TEXTURE, &allocation), 0);
    struct Case {
        const char* what;
        uint32_t gpuaddr;
    };
    const Case cases[] = {
        {"address 0", 0},
        {"never mapped", 0x0badf000},
        {"already unmapped", stale},
        {"inside a mapping", live + kPage},
        {"an allocation", allocation.gpuaddr},
    };
    for (const Case& c : cases) {
        // Only the exact start address of a live mapping is accepted, since each row is refused
        // with one report.
        EXPECT_EQ(gsl_memory_unmap_addr_pure(c.gpuaddr), -1) << c.what;
        auto found = takeViolations({sim::Rule::GpuUnmapNotAMapping});
        EXPECT_EQ(found.size(), 1u) << c.what;
        EXPECT_TRUE(anyContains(found, "gsl_memory_unmap_addr_pure")) << c.what;
    }
    EXPECT_TRUE(sim::gpu::isMapped(live, 2 * kPage)) << "a wrong unmap releases nothing";
    EXPECT_TRUE(sim::gpu::isMapped(allocation.gpuaddr, kPage));
    EXPECT_EQ(gsl_memory_unmap_addr_pure(live), 0);
    // The allocation survived the wrong unmap, so its own release still works.
    gsl_memory_free_pure(&allocation);
}

// Whatever the host submits, a job that would touch a byte outside the
// mapping it targets is reported and touches nothing, and its timestamp
// retires so that waits end. Two mappings of one memory lie side by side
// (a guard page apart), so that a wrong offset lands in live memory.
TEST_F(GpuTest, AHostileJobIsReportedTouchesNothingAndRetires) {
    SharedMemory memory(2 * kPage);
    ASSERT_TRUE(memory.ok());
    // A known byte all over the memory behind both mappings, so that a single stray write can be
    // found.
    std::memset(memory.cpu(), 0x5a, memory.bytes());
    uint32_t stale = map(memory, kPage);
    ASSERT_EQ(gsl_memory_unmap_addr_pure(stale), 0);
    // The first page of the memory becomes the lower mapping and the second page the higher one. A
    // job that slips from one into the other would hit bytes the test can see.
    const uint32_t low = map(memory, kPage);
    const uint32_t high = map(memory, kPage, kPage);
    ASSERT_NE(low, 0u);
    ASSERT_EQ(high, low + 2 * kPage) << "the cases count on the next mapping after one guard page";
    constexpr int32_t kMin = INT32_MIN;
    constexpr int32_t kMax = INT32_MAX;
    // A marker that a refused checksum job must leave alone.
    uint64_t checksum = 77;
    // The check a job breaks, and what its report says.
    struct Reason {
        sim::Rule rule;
        const char* text;
    };
    struct Case {
        const char* what;
        // A std::function, because most rows capture the addresses that were mapped above.
        std::function<uint32_t()> submit;
        Reason reason;
        // Some jobs are turned down at submission and do not count as GPU faults, yet they still
        // get a timestamp that retires.
        long faults;  // 0: refused when submitted
    };
    // Two ways to miss: the job touches bytes outside any single live mapping, or it stays inside
    // one that is not the mapping its surface address belongs to.
    const Reason kOutside{sim::Rule::GpuJobUnmapped, "not inside one live GPU mapping"};
    const Reason kOtherMapping{sim::Rule::GpuJobOutsideSurface, "outside the mapping that holds its surface's address"};
    const Case cases[] = {
        {"never mapped",
         [] {
             return sim::gpu::submitFill(0x0badf000, 16, 4, CopybitRect{0, 0, 2, 2}, 1);
         },
         kOutside, 1},
        {"unmapped, stale",
         [&] {
             return sim::gpu::submitFill(stale, 16, 4, CopybitRect{0, 0, 2, 2}, 1);
         },
         kOutside, 1},
        // Clipping nothing: the rows that would fit are not written either.
        {"rectangle past the end",
         [&] {
             // Sixteen rows of 256 bytes fill the page exactly, so row 16 starts at byte 4096, the
             // first one outside.
             return sim::gpu::submitSolidFill(low, 256, 4, CopybitRect{0, 0, 4, 17}, 1);
         },
         kOutside, 1},
        {"the last pixel past the end",
         [&] {
             // In row 15 the right edge at column 65 gives 3840 + 260 = 4100, four bytes past the
             // page.
             return sim::gpu::submitSolidFill(low, 256, 4, CopybitRect{1, 15, 65, 16}, 1);
         },
         kOutside, 1},
        {"rectangle before the start",
         [&] {
             // Column -1 puts the first pixel four bytes below the mapping's start.
             return sim::gpu::submitFill(low, 256, 4, CopybitRect{-1, 0, 4, 2}, 1);
         },
         kOutside, 1},
        {"rows straddling two mappings",
         [&] {
             // With a stride of one page, row 0 is in the lower mapping, row 1 in the guard page
             // and row 2 in the higher mapping.
             return sim::gpu::submitFill(low, kPage, 4, CopybitRect{0, 0, 4, 3}, 1);
         },
         kOutside, 1},
        {"rows of a surface landing wholly in the next mapping",
         [&] {
             // Row 2 alone lies at low + 8192, which is exactly the higher mapping. All its bytes
             // are live, and still the job is refused, because its surface belongs to the lower
             // mapping.
             return sim::gpu::submitFill(low, kPage, 4, CopybitRect{0, 2, 4, 3}, 1);
         },
         kOtherMapping, 1},
        {"rows reaching back into the mapping before",
         [&] {
             // The same in the other direction: row -2 of the higher surface is the first row of
             // the lower mapping.
             return sim::gpu::submitSolidFill(high, kPage, 4, CopybitRect{0, -2, 4, -1}, 1);
         },
         kOtherMapping, 1},
        {"a surface address below the mapping, its rows inside",
         [&] {
             // The written row starts exactly at the mapping's first byte, but the surface itself
             // starts 64 bytes earlier, where nothing is mapped.
             return sim::gpu::submitPixelFill(low - 64, 64, 4, CopybitRect{0, 1, 2, 2}, {1, 2});
         },
         kOtherMapping, 1},
        {"huge stride",
         [&] {
             // Row 1 starts 4294967295 bytes above the surface. In 32-bit arithmetic that would
             // wrap to one byte below it.
             return sim::gpu::submitFill(low, 0xffffffffu, 4, CopybitRect{0, 0, 1, 2}, 1);
         },
         kOutside, 1},
        {"huge stride above the start",
         [&] {
             // Row -1 lies almost 4 GiB below the surface. In 32-bit arithmetic it would wrap to
             // high + 1, inside the mapping, so the offset has to be worked out in wider numbers.
             return sim::gpu::submitSolidFill(high, 0xffffffffu, 1, CopybitRect{0, -1, 1, 1}, 1);
         },
         kOutside, 1},
        {"overflowing rectangle",
         [&] {
             // Row -2^31 times the stride, plus column -2^31 times four, falls below -2^63. Signed
             // 64-bit arithmetic is too narrow for this offset, so the size has to be noticed
             // before it can overflow.
             return sim::gpu::submitFill(low, 0xffffffffu, 4, CopybitRect{kMin, kMin, kMax, kMax}, 1);
         },
         {sim::Rule::GpuJobBeyondAddressSpace, "beyond the 32-bit address space"},
         1},
        {"a rectangle wider than 32 bits",
         [&] {
             // The width is 2^32 - 1 pixels, which a signed 32-bit subtraction of the edges could
             // not hold.
             return sim::gpu::submitSolidFill(low, kPage, 1, CopybitRect{kMin, 0, kMax, 1}, 1);
         },
         kOutside, 1},
        {"pixel values for a rectangle of 2^64 - 2^33 + 1 pixels",
         [&] {
             // Both sides are 2^32 - 1 long, and their product just fits in an unsigned 64-bit
             // number. The report must show that full count.
             return sim::gpu::submitPixelFill(low, 64, 4, CopybitRect{kMin, kMin, kMax, kMax}, {1, 2, 3});
         },
         {sim::Rule::GpuPixelFillCount, "3 pixel values for a rectangle of 18446744065119617025 pixels"},
         0},
        {"too few pixel values",
         [&] {
             return sim::gpu::submitPixelFill(low, 64, 4, CopybitRect{0, 0, 2, 2}, {1, 2, 3});
         },
         {sim::Rule::GpuPixelFillCount, "3 pixel values for a rectangle of 4 pixels"},
         0},
        {"empty rectangle at a stale address",
         [&] {
             // A rectangle without pixels touches nothing, but its surface address is still
             // checked.
             return sim::gpu::submitFill(stale, 16, 4, CopybitRect{3, 3, 3, 3}, 1);
         },
         kOutside, 1},
        {"checksum across the end", [&] { return sim::gpu::submitChecksum(low + kPage - 8, 16, &checksum); }, kOutside,
         1},
        {"checksum across two mappings", [&] { return sim::gpu::submitChecksum(low, 3 * kPage, &checksum); }, kOutside,
         1},
        {"checksum before the start", [&] { return sim::gpu::submitChecksum(high - 8, 16, &checksum); }, kOutside, 1},
        {"checksum at a stale address", [&] { return sim::gpu::submitChecksum(stale, 16, &checksum); }, kOutside, 1},
    };
    // The faults expected so far. The GPU's counter runs on over the rows, so the expectation is
    // carried along with it.
    long faults = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t timestamp = c.submit();
        // The wait has to end for the bad job too, or a host waiting for its frame would hang.
        ASSERT_TRUE(settle(timestamp));
        EXPECT_GE(sim::gpu::retiredTimestamp(), timestamp);
        const auto records = sim::gpu::jobRecords();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().timestamp, timestamp);
        // The expected total is advanced inside the check, which evaluates its arguments once.
        // Rows refused at submission add 0.
        EXPECT_EQ(sim::gpu::faultCount(), faults += c.faults);
        auto found = takeViolations({c.reason.rule});
        EXPECT_EQ(found.size(), 1u);
        EXPECT_TRUE(anyContains(found, c.reason.text)) << (found.empty() ? "" : found[0]);
        // Looks at both pages, so a write into the neighbouring mapping is caught as well as one
        // into the target.
        for (size_t i = 0; i < memory.bytes(); ++i) ASSERT_EQ(memory.cpu()[i], 0x5a) << "byte " << i;
        EXPECT_EQ(checksum, 77u);
        EXPECT_FALSE(sim::gpu::memoryBusy(memory.fd())) << "retired, it writes nothing any more";
    }
    // The same mappings take a sound job, up to the last byte of the first.
    ASSERT_TRUE(settle(sim::gpu::submitSolidFill(low, 256, 4, CopybitRect{63, 15, 64, 16}, 0x01020304u)));
    // Pixel 63 of row 15 starts at 3840 + 252 = 4092 and takes the last four bytes of the page,
    // lowest byte first: 04 at 4092 and 01 at 4095. The byte after them belongs to the other page
    // and keeps its filler.
    EXPECT_EQ(memory.cpu()[kPage - 4], 0x04);
    EXPECT_EQ(memory.cpu()[kPage - 1], 0x01);
    EXPECT_EQ(memory.cpu()[kPage], 0x5a);
    // A job that ends exactly on the last byte is no fault, so the count has not moved.
    EXPECT_EQ(sim::gpu::faultCount(), faults);
    EXPECT_EQ(gsl_memory_unmap_addr_pure(low), 0);
    EXPECT_EQ(gsl_memory_unmap_addr_pure(high), 0);
}

TEST_F(MappedPageTest, MemoryIsResolvedWhenTheJobRunsNotWhenItIsSubmitted) {
    std::memset(memory().cpu(), 0, kPage);
    // Holding the GPU guarantees that the job is still queued when its target is unmapped.
    sim::gpu::holdJobs(true);
    uint32_t fill = sim::gpu::submitFill(gpuaddr_, 64, 4, CopybitRect{0, 0, 4, 4}, 3);
    // Released while the job waits its turn: the job finds nothing there.
    ASSERT_EQ(gsl_memory_unmap_addr_pure(gpuaddr_), 0);
    sim::gpu::holdJobs(false);
    ASSERT_TRUE(settle(fill));
    // The job ends as one reported fault. An address resolved at submission would have let it
    // write into memory that had been given back.
    EXPECT_EQ(sim::gpu::faultCount(), 1);
    EXPECT_EQ(takeViolations({sim::Rule::GpuJobUnmapped}).size(), 1u);
    for (size_t i = 0; i < kPage; ++i) ASSERT_EQ(memory().cpu()[i], 0) << "byte " << i;
}

TEST_F(MappedPageTest, JobsRetireInOrderAfterTheirDuration) {
    const auto duration = 60ms;
    sim::gpu::setJobDuration(duration);
    auto start = std::chrono::steady_clock::now();
    uint32_t fill = sim::gpu::submitFill(gpuaddr_, 64, 4, CopybitRect{0, 0, 16, 16}, 11);
    uint64_t checksum = 0;
    uint32_t sum = sim::gpu::submitChecksum(gpuaddr_, 64 * 16, &checksum);
    uint32_t last = sim::gpu::submitFill(gpuaddr_, 64, 4, CopybitRect{0, 0, 16, 16}, 12);
    // Timestamps start from 1 after the platform's reset, so the exact numbers can be expected.
    EXPECT_EQ(fill, 1u);
    EXPECT_EQ(sum, 2u);
    EXPECT_EQ(last, 3u);
    EXPECT_EQ(sim::gpu::submittedTimestamp(), 3u);
    // The retired count is read before the clock. If the clock then still shows less than the
    // duration, the count was certainly taken early enough to be 0, and on a slow run the check is
    // skipped.
    uint32_t retiredEarly = sim::gpu::retiredTimestamp();
    if (std::chrono::steady_clock::now() - start < duration) {
        EXPECT_EQ(retiredEarly, 0u) << "nothing retires before its duration";
    }

    ASSERT_TRUE(settle(fill));
    EXPECT_GE(std::chrono::steady_clock::now() - start, duration);
    ASSERT_TRUE(settle(last));
    // Three jobs of 60 ms each need at least 180 ms one after another.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3 * duration) << "jobs run one after another";
    EXPECT_EQ(sim::gpu::retiredTimestamp(), 3u);
    // The checksum ran between the fills: it saw the first one, not the second.
    std::vector<uint8_t> expected(64 * 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Sixteen pixels of four bytes fill the 64-byte stride, so the fill covers all 1024
            // bytes the checksum reads and the expected image has no gaps.
            uint32_t pixel = sim::gpu::pixelPattern(11, x, y);
            std::memcpy(&expected[y * 64 + x * 4], &pixel, 4);
        }
    EXPECT_EQ(checksum, sim::frameHash(expected));
    // The wait has to run into its bound, since only three jobs were submitted.
    EXPECT_FALSE(sim::gpu::waitForTimestamp(4, 20ms)) << "a timestamp never submitted does not retire";
    EXPECT_EQ(gsl_memory_unmap_addr_pure(gpuaddr_), 0);
}

TEST_F(GpuTest, MemoryIsBusyWhileAWriteIsPendingThroughAnyDescriptor) {
    SharedMemory target(kPage);
    SharedMemory bystander(kPage);
    ASSERT_TRUE(target.ok() && bystander.ok());
    uint32_t gpuaddr = map(target, kPage);
    uint32_t other = map(bystander, kPage);
    ASSERT_NE(gpuaddr, 0u);
    // A second descriptor for the same memory, to show that being busy belongs to the memory and
    // not to one descriptor.
    int reopened = open(("/proc/self/fd/" + std::to_string(target.fd())).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(reopened, 0);
    // The value 0 stands for memory that no job has written, which works because timestamps start
    // from 1.
    EXPECT_EQ(sim::gpu::lastWriteTimestamp(target.fd()), 0u);

    // With the GPU held, both jobs are certain to be pending during the checks that follow.
    sim::gpu::holdJobs(true);
    uint32_t fill = sim::gpu::submitFill(gpuaddr, 64, 4, CopybitRect{0, 0, 2, 2}, 1);
    uint64_t checksum = 0;
    uint32_t read = sim::gpu::submitChecksum(other, 64, &checksum);
    EXPECT_TRUE(sim::gpu::memoryBusy(target.fd()));
    EXPECT_TRUE(sim::gpu::memoryBusy(reopened));
    EXPECT_FALSE(sim::gpu::memoryBusy(bystander.fd())) << "a read is not a write";
    EXPECT_EQ(sim::gpu::lastWriteTimestamp(reopened), fill);
    EXPECT_EQ(sim::gpu::lastWriteTimestamp(bystander.fd()), 0u);

    sim::gpu::holdJobs(false);
    ASSERT_TRUE(settle(fill));
    EXPECT_FALSE(sim::gpu::memoryBusy(target.fd()));
    // The last write stays on record after it retired. Only the busy state ends with it.
    EXPECT_EQ(sim::gpu::lastWriteTimestamp(target.fd()), fill);
    ASSERT_TRUE(settle(read));
    // An invalid descriptor counts as not busy.
    EXPECT_FALSE(sim::gpu::memoryBusy(-1));
    close(reopened);
    EXPECT_EQ(gsl_memory_unmap_addr_pure(gpuaddr), 0);
    EXPECT_EQ(gsl_memory_unmap_addr_pure(other), 0);
}

TEST_F(GpuTest, AllocationIsGpuMemoryWithACpuMapping) {
    GslMemDesc desc{};
    // Markers in the words the service does not own, to show that it fills in the descriptor
    // without wiping the rest.
    desc.reserved[0] = 0x11;
    desc.reserved[1] = 0x22;
    ASSERT_EQ(gsl_memory_alloc_pure(10000, GSL_ALLOC_FLAGS_TEXTURE, &desc), 0);
    ASSERT_NE(desc.hostptr, nullptr);
    EXPECT_NE(desc.gpuaddr, 0u);
    EXPECT_EQ(desc.gpuaddr % kPage, 0u);
    // The descriptor keeps the 10000 bytes asked for, although that is no whole number of pages.
    EXPECT_EQ(desc.size, 10000u);
    EXPECT_EQ(desc.reserved[0], 0x11u) << "the service leaves the other words alone";
    EXPECT_EQ(desc.reserved[1], 0x22u);
    EXPECT_EQ(sim::gpu::allocationCount(), 1);
    EXPECT_EQ(sim::gpu::mappingCount(), 0);

    // The CPU's writes are the GPU's bytes, and the GPU's writes the CPU's.
    auto* cpu = static_cast<uint8_t*>(desc.hostptr);
    std::memset(cpu, 0x33, desc.size);
    uint64_t checksum = 0;
    // Both directions are tested: the CPU's bytes through a checksum here, the GPU's through a
    // fill below.
    ASSERT_TRUE(settle(sim::gpu::submitChecksum(desc.gpuaddr, desc.size, &checksum)));
    EXPECT_EQ(checksum, sim::frameHash(cpu, desc.size));
    // One byte per pixel and a stride of 100 make row 99 the bytes 9900 to 9999, so the fill ends
    // on the very last byte of the allocation.
    ASSERT_TRUE(settle(sim::gpu::submitFill(desc.gpuaddr, 100, 1, CopybitRect{0, 99, 100, 100}, 2)));
    EXPECT_EQ(cpu[9999], static_cast<uint8_t>(sim::gpu::pixelPattern(2, 99, 99)));

    auto records = sim::gpu::mappings();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].allocation);
    EXPECT_EQ(records[0].flags, GSL_ALLOC_FLAGS_TEXTURE);
    EXPECT_EQ(records[0].hostptr, desc.hostptr);

    // The copy keeps the address, for the checks after the release and for the second free.
    GslMemDesc copy = desc;
    gsl_memory_free_pure(&desc);
    EXPECT_EQ(sim::gpu::allocationCount(), 0);
    EXPECT_FALSE(sim::gpu::isMapped(copy.gpuaddr, 1)) << "freed memory is gone for the GPU";
    gsl_memory_free_pure(&copy);
    auto found = takeViolations({sim::Rule::GpuFreeNotAnAllocation});
    ASSERT_EQ(found.size(), 1u) << "a second free is a violation";
    EXPECT_TRUE(anyContains(found, "gsl_memory_free_pure"));
}

TEST_F(GpuTest, FreeingWhatIsNotAnAllocationIsAViolation) {
    SharedMemory memory(kPage);
    ASSERT_TRUE(memory.ok());
    uint32_t mapping = map(memory, kPage);
    GslMemDesc allocation{};
    ASSERT_EQ(gsl_memory_alloc_pure(2 * kPage, GSL_ALLOC_FLAGS_TEXTURE, &allocation), 0);
    struct Case {
        const char* what;
        // The third field is the size, and the first two must name the same place for the CPU and
        // the GPU.
        GslMemDesc desc;
    };
    const Case cases[] = {
        {"a mapping", GslMemDesc{memory.cpu(), mapping, kPage, {0, 0}}},
        {"inside an allocation",
         GslMemDesc{static_cast<uint8_t*>(allocation.hostptr) + kPage, allocation.gpuaddr + kPage, kPage, {0, 0}}},
        {"never allocated", GslMemDesc{nullptr, 0x0badf000, kPage, {0, 0}}},
    };
    for (const Case& c : cases) {
        // The free call takes a pointer it may write through, and the table is const, so each row
        // works on a copy.
        GslMemDesc desc = c.desc;
        gsl_memory_free_pure(&desc);
        EXPECT_EQ(takeViolations({sim::Rule::GpuFreeNotAnAllocation}).size(), 1u) << c.what;
    }
    // Null is a mistake of its own kind with its own rule, so it stands outside the table.
    gsl_memory_free_pure(nullptr);
    EXPECT_EQ(takeViolations({sim::Rule::GpuFreeNull}).size(), 1u) << "null";
    // None of the wrong frees released the memory it pointed at, so both can still be given back
    // properly below.
    EXPECT_TRUE(sim::gpu::isMapped(mapping, kPage));
    EXPECT_TRUE(sim::gpu::isMapped(allocation.gpuaddr, 2 * kPage));
    EXPECT_EQ(gsl_memory_unmap_addr_pure(mapping), 0);
    gsl_memory_free_pure(&allocation);
}

TEST_F(GpuTest, WriteLandsAtTheOffsetAndRefusesWhatDoesNotFit) {
    GslMemDesc desc{};
    ASSERT_EQ(gsl_memory_alloc_pure(3 * kPage, GSL_ALLOC_FLAGS_TEXTURE, &desc), 0);
    auto* cpu = static_cast<uint8_t*>(desc.hostptr);
    std::memset(cpu, 0, desc.size);
    const uint8_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8};

    // The write is checked from both sides, through the CPU pointer and through the GPU's address.
    EXPECT_EQ(gsl_memory_write(&desc, row, 8, 100), 0);
    EXPECT_EQ(std::memcmp(cpu + 100, row, 8), 0);
    auto seen = sim::gpu::readMemory(desc.gpuaddr + 100, 8);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(std::memcmp(seen->data(), row, 8), 0);
    EXPECT_EQ(gsl_memory_write(&desc, row, 8, desc.size - 8), 0) << "the last bytes fit";

    // A descriptor of a plane: part of the allocation, bounded by its own size.
    GslMemDesc plane{cpu + kPage, desc.gpuaddr + kPage, kPage, {0, 0}};
    // Offsets count from the plane's start and not from the allocation's, so these bytes land at
    // 4096 + 16.
    EXPECT_EQ(gsl_memory_write(&plane, row, 8, 16), 0);
    EXPECT_EQ(std::memcmp(cpu + kPage + 16, row, 8), 0);

    struct Case {
        const char* what;
        GslMemDesc desc;
        uint32_t bytes, offset;
        sim::Rule broken;
    };
    constexpr sim::Rule kPast = sim::Rule::GpuWriteOutOfRange;
    // The first row ends one byte past the end. Offset 0xfffffffc plus 8 wraps to 4 in 32 bits and
    // would look fine. The plane row ends at 4100, inside the allocation but past the plane's own
    // 4096. The oversized descriptor allows offset 4096, but that is already the end of the
    // allocation.
    const Case cases[] = {
        {"past the allocation's end", desc, 8, desc.size - 7, kPast},
        {"offset past the end", desc, 1, desc.size, kPast},
        {"offset that wraps", desc, 8, 0xfffffffcu, kPast},
        {"past the plane's end", plane, 8, kPage - 4, kPast},
        {"descriptor larger than the allocation",
         GslMemDesc{cpu + 2 * kPage, desc.gpuaddr + 2 * kPage, 2 * kPage, {0, 0}}, 8, kPage, kPast},
        {"hostptr that does not match", GslMemDesc{cpu, desc.gpuaddr + 8, 64, {0, 0}}, 8, 0,
         sim::Rule::GpuWriteHostptrMismatch},
        {"nothing mapped there", GslMemDesc{cpu, 0x0badf000, 64, {0, 0}}, 8, 0, sim::Rule::GpuWriteNotMapped},
    };
    // Taken after the good writes, so the comparison below shows only what the refused ones did.
    std::vector<uint8_t> before(cpu, cpu + desc.size);
    for (const Case& c : cases) {
        GslMemDesc target = c.desc;
        EXPECT_EQ(gsl_memory_write(&target, row, c.bytes, c.offset), -1) << c.what;
        EXPECT_EQ(takeViolations({c.broken}).size(), 1u) << c.what;
    }
    EXPECT_EQ(std::memcmp(before.data(), cpu, desc.size), 0) << "a refused write writes nothing";

    GslMemDesc stale = desc;
    gsl_memory_free_pure(&desc);
    // The stale descriptor still holds a pointer and an address that look right. The write has to
    // be refused because nothing is mapped there any more.
    EXPECT_EQ(gsl_memory_write(&stale, row, 8, 0), -1);
    EXPECT_EQ(takeViolations({sim::Rule::GpuWriteNotMapped}).size(), 1u) << "a write after free";
}

TEST_F(GpuTest, InjectedFailuresReachTheCaller) {
    SharedMemory memory(kPage);
    ASSERT_TRUE(memory.ok());
    uint32_t mapping = map(memory, kPage);
    GslMemDesc allocation{};
    ASSERT_EQ(gsl_memory_alloc_pure(kPage, GSL_ALLOC_FLAGS_TEXTURE, &allocation), 0);
    const uint8_t byte = 9;
    // Set to 0 so that the row for the write can tell whether the byte 9 arrived in spite of the
    // failure.
    static_cast<uint8_t*>(allocation.hostptr)[0] = 0;
    uint8_t info[GSL_DEVICE_INFO_SIZE] = {};
    uint32_t device = gsl_device_open(1, 0);
    ASSERT_NE(device, 0u);
    struct Case {
        sim::Service service;
        // All calls are brought to long, so that one table can hold services with different return
        // types.
        std::function<long()> call;
        // What failure looks like differs by service: -1 for most, 0 for opening a device and for
        // the wait, and a code of its own for the allocation.
        long failure;
    };
    const Case cases[] = {
        {sim::svc::GslMemoryMapFdPure,
         [&] {
             uint32_t gpuaddr = 0;
             return static_cast<long>(gsl_memory_map_fd_pure(memory.fd(), memory.cpu(), kPage, 0, 1, &gpuaddr));
         },
         -1},
        {sim::svc::GslMemoryUnmapAddrPure, [&] { return static_cast<long>(gsl_memory_unmap_addr_pure(mapping)); }, -1},
        {sim::svc::GslMemoryAllocPure,
         [&] {
             GslMemDesc untouched{};
             long result = gsl_memory_alloc_pure(kPage, GSL_ALLOC_FLAGS_TEXTURE, &untouched);
             // If the failed allocation had touched the descriptor, this returns 0 instead of the
             // failure code, and the row fails.
             return untouched.gpuaddr == 0 && untouched.hostptr == nullptr ? result : 0;
         },
         GSL_ALLOC_FAILURE},
        {sim::svc::GslMemoryWrite,
         [&] {
             long result = gsl_memory_write(&allocation, &byte, 1, 0);
             // The same trick: a failed write that still changed the byte is turned into a wrong
             // result.
             return static_cast<uint8_t*>(allocation.hostptr)[0] == 0 ? result : 0;
         },
         -1},
        {sim::svc::GslAddTimestampEvent,
         [] { return static_cast<long>(gsl_add_timestamp_event(sim::gpu::kTimestampId, 1, 1)); }, -1},
        {sim::svc::GslDeviceOpen, [] { return static_cast<long>(gsl_device_open(1, 0)); }, 0},
        {sim::svc::GslDeviceGetinfo, [&] { return static_cast<long>(gsl_device_getinfo(device, info)); }, -1},
        {sim::svc::WaitFunc, [] { return static_cast<long>(sim::gpu::waitFunc(nullptr, 0, 0)); }, 0},
    };
    for (const Case& c : cases) {
        // Armed once for each row and used up by the call on the next line.
        sim::failCall(c.service);
        EXPECT_EQ(c.call(), c.failure) << c.service;
        // At least one rather than exactly one, because preparing the test already called some of
        // these services.
        EXPECT_GE(sim::callCount(c.service), 1u) << c.service;
    }
    // An injected fault is the platform's failure and not the caller's mistake, so no rule may be
    // reported as broken.
    EXPECT_TRUE(takeViolations({sim::Rule::Gpu}).empty());
    EXPECT_EQ(sim::live(sim::Resource::TimestampEvent), 0);
    EXPECT_TRUE(sim::gpu::isMapped(mapping, kPage)) << "a failed unmap releases nothing";
    EXPECT_EQ(sim::gpu::mappingCount(), 1);
    EXPECT_EQ(sim::gpu::allocationCount(), 1);
    EXPECT_EQ(gsl_memory_unmap_addr_pure(mapping), 0);
    gsl_memory_free_pure(&allocation);
}

TEST_F(GpuTest, AccountingReportsALeakedMappingAndAllocation) {
    SharedMemory memory(kPage);
    ASSERT_TRUE(memory.ok());
    // Taken after the region was created, so the test's own memory does not count as a leak.
    auto before = sim::accountingSnapshot();
    uint32_t mapping = map(memory, kPage);
    GslMemDesc allocation{};
    ASSERT_EQ(gsl_memory_alloc_pure(kPage, GSL_ALLOC_FLAGS_TEXTURE, &allocation), 0);
    auto leaks = sim::leaksSince(before, 0ms);
    // Exactly two entries: neither resource may be missed, and no other kind may show up beside
    // them.
    ASSERT_EQ(leaks.size(), 2u);
    EXPECT_TRUE(anyContains(leaks, "GPU mappings: +1"));
    EXPECT_TRUE(anyContains(leaks, "GPU allocations: +1"));
    EXPECT_EQ(sim::live(sim::Resource::CpuMapping), before.live[static_cast<size_t>(sim::Resource::CpuMapping)])
        << "the GPU's own views are not CPU mappings of the caller";
    EXPECT_EQ(gsl_memory_unmap_addr_pure(mapping), 0);
    gsl_memory_free_pure(&allocation);
    EXPECT_TRUE(sim::leaksSince(before, 0ms).empty());
}

TEST_F(MappedPageTest, WaitFuncReturnsOnceTheTimestampRetired) {
    sim::gpu::setJobDuration(50ms);
    uint32_t first = sim::gpu::submitFill(gpuaddr_, 64, 4, CopybitRect{0, 0, 1, 1}, 1);
    uint32_t second = sim::gpu::submitFill(gpuaddr_, 64, 4, CopybitRect{0, 0, 1, 1}, 2);
    // The wait returns 1 for success. The first job is covered too, because it retires before the
    // second.
    EXPECT_EQ(sim::gpu::waitFunc(nullptr, 7, second), 1);
    EXPECT_GE(sim::gpu::retiredTimestamp(), second);
    auto calls = sim::callsOf(sim::svc::WaitFunc);
    ASSERT_EQ(calls.size(), 1u);
    // The recorded call shows the middle argument and the timestamp as they were passed, so other
    // tests can rely on the log.
    EXPECT_NE(calls[0].arguments.find(", 7, " + std::to_string(second)), std::string::npos) << calls[0].arguments;
    EXPECT_EQ(sim::gpu::waitFunc(nullptr, 7, first), 1) << "an old timestamp has retired already";
    // Timestamp 0 lies before the first job, so there is nothing to wait for.
    EXPECT_EQ(sim::gpu::waitFunc(nullptr, 0, 0), 1);

    EXPECT_EQ(gsl_memory_unmap_addr_pure(gpuaddr_), 0);
}

// Each waiter is woken by the retire of its own timestamp, whichever thread
// waits and in whatever order: a wake-up missed shows as a wait that runs to
// its bound, one too early as a timestamp not yet retired. A waiter that gave
// up leaves nothing behind that a later retire would touch.
TEST_F(GpuTest, WaitersOfDifferentTimestampsEachReturnOnceTheirOwnRetired) {
    GslMemDesc desc{};
    ASSERT_EQ(gsl_memory_alloc_pure(kPage, GSL_ALLOC_FLAGS_TEXTURE, &desc), 0);
    sim::gpu::setJobDuration(20ms);
    constexpr int kJobs = 4;
    // One result for each job, since the jobs write them on the GPU's thread while the test goes
    // on.
    uint64_t checksums[kJobs] = {};
    uint32_t timestamps[kJobs] = {};
    for (int i = 0; i < kJobs; ++i) timestamps[i] = sim::gpu::submitChecksum(desc.gpuaddr, kPage, &checksums[i]);
    // Four jobs of 20 ms cannot be done within 1 ms, so this waiter gives up while the GPU is
    // still at work. It is the one that must leave nothing behind.
    EXPECT_FALSE(sim::gpu::waitForTimestamp(timestamps[kJobs - 1], 1ms)) << "gave up before the last job ran";

    struct Woken {
        bool settled = false;
        uint32_t retiredThen = 0;
        std::chrono::steady_clock::duration waited{};
    };
    // Each waiter writes only its own element, and the elements are read after the joins, so no
    // lock is needed.
    Woken woken[kJobs];
    std::vector<std::thread> waiters;
    // The latest timestamp's waiter first: it waits longest.
    for (int i = kJobs - 1; i >= 0; --i)
        waiters.emplace_back([&, i] {
            const auto start = std::chrono::steady_clock::now();
            woken[i].settled = sim::gpu::waitForTimestamp(timestamps[i], 10s);
            // Read right after the wake-up: a waiter that was let go too early would still see a
            // count below its own timestamp.
            woken[i].retiredThen = sim::gpu::retiredTimestamp();
            woken[i].waited = std::chrono::steady_clock::now() - start;
        });
    for (std::thread& waiter : waiters) waiter.join();
    for (int i = 0; i < kJobs; ++i) {
        SCOPED_TRACE("timestamp " + std::to_string(timestamps[i]));
        EXPECT_TRUE(woken[i].settled);
        EXPECT_GE(woken[i].retiredThen, timestamps[i]);
        // All four jobs take about 80 ms together, so five seconds separate a proper wake-up from
        // a wait that ran to its ten-second bound.
        EXPECT_LT(woken[i].waited, 5s) << "woken by its own retire, not by the bound";
    }
    // A bound of 0 still succeeds for a timestamp that has retired, so the state is checked before
    // time runs out.
    EXPECT_TRUE(sim::gpu::waitForTimestamp(timestamps[0], 0ms)) << "settled already";
    gsl_memory_free_pure(&desc);
}

TEST_F(MappedPageTest, ABrokenWaitLosesThePendingWorkAsAGpuResetDoes) {
    std::memset(memory().cpu(), 0, kPage);
    // Long enough that no job can finish by itself before the broken wait returns.
    const auto duration = 2s;
    sim::gpu::setJobDuration(duration);
    uint32_t first = sim::gpu::submitFill(gpuaddr_, 64, 4, CopybitRect{0, 0, 1, 1}, 1);
    uint32_t second = sim::gpu::submitFill(gpuaddr_, 64, 4, CopybitRect{1, 0, 2, 1}, 2);
    sim::failCall(sim::svc::WaitFunc);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sim::gpu::waitFunc(nullptr, 7, first), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, duration) << "the lost work is not waited for";
    // Both jobs retire, not just the one waited for, so nobody can be left waiting for work that
    // is lost.
    EXPECT_GE(sim::gpu::retiredTimestamp(), second) << "its timestamps retired";
    // Released right after the broken wait, as the updater does: nothing of
    // the lost work touches it.
    EXPECT_EQ(gsl_memory_unmap_addr_pure(gpuaddr_), 0);
    // The discarded jobs did not look up their target, or the unmapping above would have made them
    // fault.
    EXPECT_EQ(sim::gpu::faultCount(), 0);
    for (size_t i = 0; i < kPage; ++i) ASSERT_EQ(memory().cpu()[i], 0) << "byte " << i;

    // Work submitted afterwards runs as ever.
    uint32_t again = map(memory(), kPage);
    // Ends the two-second duration, which would otherwise apply to the next job as well.
    sim::gpu::setJobDuration(0ms);
    ASSERT_TRUE(settle(sim::gpu::submitFill(again, 64, 4, CopybitRect{0, 0, 1, 1}, 3)));
    uint32_t pixel;
    std::memcpy(&pixel, memory().cpu(), 4);
    EXPECT_EQ(pixel, sim::gpu::pixelPattern(3, 0, 0));
    EXPECT_EQ(gsl_memory_unmap_addr_pure(again), 0);
}

TEST_F(GpuTest, DeviceReportsTheGpuIdAtByteSixteen) {
    uint32_t device = gsl_device_open(1, 0);
    ASSERT_NE(device, 0u);
    // Only the pair (1, 0) opens a device. Other arguments give 0, the value that also stands for
    // failure.
    EXPECT_EQ(gsl_device_open(2, 0), 0u);
    EXPECT_EQ(gsl_device_open(1, 1), 0u);
    // Four bytes more than the service may fill, to catch a write past the end of the block.
    uint8_t block[GSL_DEVICE_INFO_SIZE + 4];
    std::memset(block, 0xcc, sizeof block);
    ASSERT_EQ(gsl_device_getinfo(device, block), 0);
    uint32_t id;
    // Copied out because the block is a plain byte array with no promise of alignment for a 32-bit
    // read.
    std::memcpy(&id, block + GSL_DEVICE_INFO_GPU_ID_OFFSET, 4);
    EXPECT_EQ(id, 225u);
    for (size_t i = GSL_DEVICE_INFO_SIZE; i < sizeof block; ++i) EXPECT_EQ(block[i], 0xcc) << "byte " << i;

    // Setting another id shows that the value is looked up at each call and not fixed when the
    // device is opened.
    sim::gpu::setGpuId(0x1234);
    ASSERT_EQ(gsl_device_getinfo(device, block), 0);
    std::memcpy(&id, block + GSL_DEVICE_INFO_GPU_ID_OFFSET, 4);
    EXPECT_EQ(id, 0x1234u);

    EXPECT_EQ(gsl_device_getinfo(device + 1, block), -1);
    EXPECT_EQ(gsl_device_getinfo(device, nullptr), -1);
    // One report each for the unknown device and for the missing block.
    EXPECT_EQ(takeViolations({sim::Rule::GpuDeviceInfoArgument}).size(), 2u);
}

TEST_F(GpuTest, AHeldGpuStartsNoJobUntilItIsLetGo) {
    GslMemDesc desc{};
    ASSERT_EQ(gsl_memory_alloc_pure(kPage, GSL_ALLOC_FLAGS_TEXTURE, &desc), 0);
    sim::gpu::holdJobs(true);
    uint64_t checksum = 0;
    const uint32_t job = sim::gpu::submitChecksum(desc.gpuaddr, kPage, &checksum);
    // The wait must fail although the job would take next to no time, so only the hold can be what
    // stops it.
    EXPECT_FALSE(sim::gpu::waitForTimestamp(job, 30ms)) << "held";
    EXPECT_EQ(sim::gpu::retiredTimestamp(), 0u);
    sim::gpu::holdJobs(false);
    ASSERT_TRUE(settle(job));
    // The GPU's own view of the memory gives the reference for the checksum, so the test need not
    // know what a new allocation contains.
    const std::optional<std::vector<uint8_t>> memory = sim::gpu::readMemory(desc.gpuaddr, kPage);
    ASSERT_TRUE(memory.has_value());
    EXPECT_EQ(checksum, sim::frameHash(memory->data(), memory->size())) << "it ran once let go";

    // A reset lets a held GPU go, so its drain ends; the next test's GPU is not held.
    sim::gpu::holdJobs(true);
    // Queued while the GPU is held. A reset that waited for this job without letting the GPU go
    // would not return.
    sim::gpu::submitChecksum(desc.gpuaddr, kPage, &checksum);
    sim::resetPlatform();
    EXPECT_EQ(sim::gpu::submittedTimestamp(), 0u) << "drained, then counting starts over";
    // Runs without another call to holdJobs, which shows that the hold was lifted. The allocation
    // from before the reset still serves as its target.
    EXPECT_TRUE(settle(sim::gpu::submitChecksum(desc.gpuaddr, kPage, &checksum)));
    gsl_memory_free_pure(&desc);
}

TEST_F(GpuTest, ResetRestoresTheDefaults) {
    // A job on an address nobody mapped brings the fault counter to 1, so that the reset has
    // something to put back.
    ASSERT_TRUE(settle(sim::gpu::submitFill(0x0badf000, 4, 4, CopybitRect{0, 0, 1, 1}, 0)));
    ASSERT_EQ(sim::gpu::faultCount(), 1);
    // The report has been provoked on purpose and is taken out, so that it does not count against
    // the test.
    takeViolations({sim::Rule::GpuJobUnmapped});
    sim::gpu::setGpuId(7);
    // Five seconds, so that the short job after the reset would clearly give away a duration that
    // survived.
    sim::gpu::setJobDuration(5s);
    ASSERT_EQ(gsl_add_timestamp_event(sim::gpu::kTimestampId, 1000, 4242), 0) << "an event that never falls due";
    EXPECT_EQ(sim::live(sim::Resource::TimestampEvent), 1);

    sim::resetPlatform();
    // The event waited for timestamp 1000. If it stayed, a later job with that number would
    // release a lock nobody meant it to.
    EXPECT_EQ(sim::live(sim::Resource::TimestampEvent), 0) << "pending events are dropped";
    EXPECT_EQ(sim::gpu::faultCount(), 0);
    EXPECT_EQ(sim::gpu::submittedTimestamp(), 0u);
    EXPECT_EQ(sim::gpu::retiredTimestamp(), 0u);
    uint8_t block[GSL_DEVICE_INFO_SIZE];
    ASSERT_EQ(gsl_device_getinfo(gsl_device_open(1, 0), block), 0);
    uint32_t id;
    std::memcpy(&id, block + GSL_DEVICE_INFO_GPU_ID_OFFSET, 4);
    EXPECT_EQ(id, 225u);

    GslMemDesc desc{};
    ASSERT_EQ(gsl_memory_alloc_pure(kPage, GSL_ALLOC_FLAGS_TEXTURE, &desc), 0);
    uint64_t checksum = 0;
    auto start = std::chrono::steady_clock::now();
    uint32_t job = sim::gpu::submitChecksum(desc.gpuaddr, kPage, &checksum);
    EXPECT_EQ(job, 1u) << "timestamps count from 1 again";
    ASSERT_TRUE(settle(job));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "no job duration after a reset";
    gsl_memory_free_pure(&desc);
}

// Timestamp events against genlock read locks of a real buffer.
class TimestampEventTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        buffer_ = sim::allocateBuffer(sim::BufferSpec{});
        ASSERT_NE(buffer_, nullptr);
        // The jobs of these tests run on memory without locks. Run on the buffer itself, they
        // would be reported whenever its lock had already gone back.
        ASSERT_EQ(gsl_memory_alloc_pure(kPage, GSL_ALLOC_FLAGS_TEXTURE, &scratch_), 0);
    }
    void TearDown() override {
        // Jobs look up their memory when they run, so all of them must be done before it is
        // released.
        sim::gpu::drain();
        // The two checks cover a SetUp that stopped halfway and left one of the resources unmade.
        if (scratch_.gpuaddr != 0) gsl_memory_free_pure(&scratch_);
        if (buffer_ != nullptr) sim::releaseBuffer(buffer_);
        GpuTest::TearDown();
    }

    // What the job computes does not matter here. It is wanted for its timestamp, and so all jobs
    // may share one result.
    uint32_t submitJob() { return sim::gpu::submitChecksum(scratch_.gpuaddr, 64, &checksum_); }
    GrallocBufferHandle* handle() const { return buffer_->handle; }
    int readers() const { return sim::genlockState(handle()).processReaders; }

    ANativeWindowBuffer* buffer_ = nullptr;
    GslMemDesc scratch_{};
    uint64_t checksum_ = 0;
};

// What each event saw as it fired, just before its lock went back.
struct Firing {
    uint32_t timestamp = 0;
    uint32_t lockHandle = 0;
    uint32_t retired = 0;  // the GPU's retired count then
    int readers = 0;       // the process's read locks on the buffer then
    long events = 0;       // events still pending then
    // Lets a test compare a whole list of firings at once, including their number and order.
    bool operator==(const Firing&) const = default;
};

TEST_F(TimestampEventTest, ReleasesTheReadLockWhenItsTimestampRetires) {
    // Taken twice because each of the two events gives back one read lock.
    ASSERT_EQ(genlock_lock_buffer(handle(), GENLOCK_READ_LOCK, 1000), 0);
    ASSERT_EQ(genlock_lock_buffer(handle(), GENLOCK_READ_LOCK, 1000), 0);
    long locksBefore = sim::live(sim::Resource::GenlockLock);
    // Both timestamps must still be pending while the events are registered, or the events would
    // fire during registration.
    sim::gpu::holdJobs(true);
    uint32_t first = submitJob();
    uint32_t second = submitJob();
    // Registered out of order: each fires with its own timestamp.
    ASSERT_EQ(gsl_add_timestamp_event(sim::gpu::kTimestampId, second, handle()->lockHandle), 0);
    ASSERT_EQ(gsl_add_timestamp_event(sim::gpu::kTimestampId, first, handle()->lockHandle), 0);
    EXPECT_EQ(readers(), 2) << "nothing is released before the GPU gets there";
    EXPECT_EQ(sim::live(sim::Resource::TimestampEvent), 2);

    // Written on the GPU's thread; read once the last timestamp settled.
    std::vector<Firing> firings;
    // Set before the GPU is let go, so that neither firing is missed.
    sim::gpu::setEventObserver([&](uint32_t timestamp, uint32_t lockHandle) {
        firings.push_back(
            {timestamp, lockHandle, sim::gpu::retiredTimestamp(), readers(), sim::live(sim::Resource::TimestampEvent)});
    });
    sim::gpu::holdJobs(false);
    // Waiting for the last timestamp also waits for the events that hang on it, which is why the
    // list can be read without a lock.
    ASSERT_TRUE(settle(second));
    // The observer refers to local variables by reference and must not outlive this test.
    sim::gpu::setEventObserver(nullptr);
    // A holder woken by a release sees the timestamp retired already.
    const uint32_t lock = handle()->lockHandle;
    // The first event sees two read locks and one other event pending; the second sees one lock
    // and none. So an event leaves the pending count before it fires, and its lock goes back only
    // afterwards.
    EXPECT_EQ(firings, (std::vector<Firing>{{first, lock, first, 2, 1}, {second, lock, second, 1, 0}}));
    EXPECT_EQ(readers(), 0) << "waited for until the locks are back";
    EXPECT_EQ(sim::live(sim::Resource::TimestampEvent), 0);
    EXPECT_EQ(sim::live(sim::Resource::GenlockLock), locksBefore - 2);
}

TEST_F(TimestampEventTest, ATimestampThatRetiredAlreadyReleasesAtOnce) {
    ASSERT_EQ(genlock_lock_buffer(handle(), GENLOCK_READ_LOCK, 1000), 0);
    uint32_t done = submitJob();
    // Makes sure the timestamp has retired before the event is registered, which is the case under
    // test.
    ASSERT_TRUE(settle(done));
    std::vector<Firing> firings;
    sim::gpu::setEventObserver([&](uint32_t timestamp, uint32_t lockHandle) {
        firings.push_back(
            {timestamp, lockHandle, sim::gpu::retiredTimestamp(), readers(), sim::live(sim::Resource::TimestampEvent)});
    });
    // The event fires inside this call, on the caller's thread, as there is no later retire that
    // could trigger it.
    ASSERT_EQ(gsl_add_timestamp_event(sim::gpu::kTimestampId, done, handle()->lockHandle), 0);
    sim::gpu::setEventObserver(nullptr);
    EXPECT_EQ(firings, (std::vector<Firing>{{done, handle()->lockHandle, done, 1, 0}})) << "fired on this thread";
    EXPECT_EQ(readers(), 0) << "released before the call returned";
    EXPECT_EQ(sim::live(sim::Resource::TimestampEvent), 0);
}

TEST_F(TimestampEventTest, AFailedRegistrationLeavesTheLockHeld) {
    ASSERT_EQ(genlock_lock_buffer(handle(), GENLOCK_READ_LOCK, 1000), 0);
    uint32_t done = submitJob();
    ASSERT_TRUE(settle(done));
    // Without the fault the event would fire at once, since its timestamp has retired. A lock that
    // is still held therefore shows that the failure came before any release.
    sim::failCall(sim::svc::GslAddTimestampEvent);
    EXPECT_EQ(gsl_add_timestamp_event(sim::gpu::kTimestampId, done, handle()->lockHandle), -1);
    EXPECT_EQ(readers(), 1);
    EXPECT_EQ(sim::live(sim::Resource::TimestampEvent), 0);
    // After a failed registration the caller still owns the lock and has to unlock it.
    EXPECT_EQ(genlock_unlock_buffer(handle()), 0);
}

TEST_F(TimestampEventTest, AnEventWithNoReadLockToReleaseIsAViolation) {
    uint32_t done = submitJob();
    ASSERT_TRUE(settle(done));
    // No read lock is held here. Registration succeeds all the same, and the mistake appears only
    // as a report when the event fires.
    ASSERT_EQ(gsl_add_timestamp_event(sim::gpu::kTimestampId, done, handle()->lockHandle), 0);
    ASSERT_EQ(gsl_add_timestamp_event(sim::gpu::kTimestampId, done, 0x7fff0000u), 0) << "a lock handle nobody made";
    auto found = takeViolations({sim::Rule::GpuEventNoReadLock});
    EXPECT_EQ(found.size(), 2u);
    EXPECT_TRUE(anyContains(found, "no read lock to release"));

    // The same when the event fires on the GPU's thread.
    uint32_t later = submitJob();
    // The event names the timestamp after the job just submitted. It stays pending until the next
    // job, submitted below, gets that number.
    ASSERT_EQ(gsl_add_timestamp_event(sim::gpu::kTimestampId, later + 1, handle()->lockHandle), 0);
    ASSERT_TRUE(settle(submitJob()));
    EXPECT_EQ(takeViolations({sim::Rule::GpuEventNoReadLock}).size(), 1u);
    EXPECT_EQ(sim::live(sim::Resource::TimestampEvent), 0);
}

TEST_F(TimestampEventTest, AnEventOnAnotherTimestampIdIsRefusedAndTheLockStays) {
    ASSERT_EQ(genlock_lock_buffer(handle(), GENLOCK_READ_LOCK, 1000), 0);
    // Keeps the job running while the wrong ids are tried, so that the refusals concern a
    // timestamp that is still to come.
    sim::gpu::setJobDuration(50ms);
    uint32_t pending = submitJob();
    // No id, the timestamp in the id's place, a neighbour of the GPU's id.
    for (uint32_t id : {0u, pending, sim::gpu::kTimestampId + 1}) {
        EXPECT_EQ(gsl_add_timestamp_event(id, pending, handle()->lockHandle), -1) << id;
        auto found = takeViolations({sim::Rule::TimestampIdMismatch});
        EXPECT_EQ(found.size(), 1u) << id;
        EXPECT_TRUE(anyContains(found, "the GPU retires timestamps of id")) << id;
        EXPECT_EQ(sim::live(sim::Resource::TimestampEvent), 0) << id;
    }
    ASSERT_TRUE(settle(pending));
    EXPECT_EQ(readers(), 1) << "no refused event released the lock";
    // The same timestamp and lock with the right id go through, which shows that only the id was
    // at fault before. As the job is done, the lock goes back at once.
    EXPECT_EQ(gsl_add_timestamp_event(sim::gpu::kTimestampId, pending, handle()->lockHandle), 0);
    EXPECT_EQ(readers(), 0);
}

// The GPU's access to a buffer that genlock manages, against the locks the
// process holds while the job touches it.
class BufferAccessTest : public GpuTest {
protected:
    enum class Access {
        Write,
        Read
    };
    // The order matters: nameOf() uses the value as an index into its list of names.
    enum class Held {
        Nothing,
        ProcessRead,
        ConsumerRead,
        Write
    };

    void SetUp() override {
        GpuTest::SetUp();
        buffer_ = mapped(sim::BufferSpec{}, gpuaddr_);
    }
    void TearDown() override {
        // A job still queued would find its target gone after the unmapping and be reported as a
        // fault.
        sim::gpu::drain();
        if (gpuaddr_ != 0) {
            EXPECT_EQ(gsl_memory_unmap_addr_pure(gpuaddr_), 0);
        }
        buffer_.reset();
        GpuTest::TearDown();
    }

    // A buffer of `wanted` mapped into the GPU whole.
    static BufferPtr mapped(const sim::BufferSpec& wanted, uint32_t& gpuaddr) {
        BufferPtr buffer = allocate(wanted);
        if (buffer == nullptr) return buffer;
        const GrallocBufferHandle* h = buffer->handle;
        // The address 0 marks the failure. The buffer is returned even so, and the tests check the
        // address before they use it.
        if (gsl_memory_map_fd_pure(h->fd, h->base, h->size, 0, GSL_MEMORY_KIND_ION, &gpuaddr) != 0) gpuaddr = 0;
        return buffer;
    }

    // A write of 8x8 pixels or a read of 1 KiB at gpuaddr; its timestamp.
    uint32_t submit(Access access, uint32_t gpuaddr) {
        // Both fit into one page, so the same jobs also serve for small regions: the fill ends at
        // 7 * 256 + 32 = 1824 bytes and the read at 1024.
        return access == Access::Write ? sim::gpu::submitFill(gpuaddr, 256, 4, CopybitRect{0, 0, 8, 8}, 5)
                                       : sim::gpu::submitChecksum(gpuaddr, 1024, &checksum_);
    }
    static std::string nameOf(Access access, Held held) {
        const char* const heldNames[] = {"nothing", "a process read lock", "a consumer read lock", "the write lock"};
        return std::string(access == Access::Write ? "write" : "read") + " holding " +
               heldNames[static_cast<int>(held)];
    }
    static sim::Rule ruleOf(Access access) {
        // Writing and reading break different rules, because a write needs the write lock while a
        // read is content with either lock of the process.
        return access == Access::Write ? sim::Rule::GpuWriteWithoutWriteLock : sim::Rule::GpuReadWithoutLock;
    }

    bool take(Held held) {
        switch (held) {
            case Held::Nothing: return true;
            case Held::ProcessRead: return genlock_lock_buffer(handle(), GENLOCK_READ_LOCK, 1000) == 0;
            case Held::ConsumerRead: return sim::consumerLock(handle(), 1000);
            case Held::Write: return genlock_lock_buffer(handle(), GENLOCK_WRITE_LOCK, 1000) == 0;
        }
        return false;
    }
    void give(Held held) {
        // Mirrors take(): the consumer's lock has a release of its own, and holding nothing needs
        // none.
        if (held == Held::ConsumerRead) sim::consumerUnlock(handle());
        if (held == Held::ProcessRead || held == Held::Write) {
            EXPECT_EQ(genlock_unlock_buffer(handle()), 0);
        }
    }

    GrallocBufferHandle* handle() const { return buffer_->handle; }

    // The deleter has to be named even for an empty pointer, since a plain function pointer has no
    // usable default.
    BufferPtr buffer_{nullptr, &sim::releaseBuffer};
    uint32_t gpuaddr_ = 0;
    uint64_t checksum_ = 0;
};

TEST_F(BufferAccessTest, AJobNeedsTheWriteLockToWriteAndALockOfTheProcessToRead) {
    ASSERT_NE(gpuaddr_, 0u);
    struct Case {
        Access access;
        Held held;
        bool allowed;
    };
    // A consumer's read lock does not cover even a read, because the job runs for this process and
    // the lock belongs to someone else. The write lock covers reads as well.
    const Case cases[] = {
        {Access::Write, Held::Nothing, false},      {Access::Write, Held::ProcessRead, false},
        {Access::Write, Held::ConsumerRead, false}, {Access::Write, Held::Write, true},
        {Access::Read, Held::Nothing, false},       {Access::Read, Held::ConsumerRead, false},
        {Access::Read, Held::ProcessRead, true},    {Access::Read, Held::Write, true},
    };
    for (const Case& c : cases) {
        const std::string what = nameOf(c.access, c.held);
        ASSERT_TRUE(take(c.held)) << what;
        ASSERT_TRUE(settle(submit(c.access, gpuaddr_))) << what;
        // Asking only for the rule that fits the access makes a report under the other one stand
        // out at the end of the test.
        auto found = takeViolations({ruleOf(c.access)});
        EXPECT_EQ(found.size(), c.allowed ? 0u : 1u) << what;
        // The rows share one buffer, so each must start again without a lock.
        give(c.held);
    }
    // A missing lock is reported but does not stop the job, unlike an address that is not mapped.
    EXPECT_EQ(sim::gpu::faultCount(), 0) << "the jobs ran all the same";
}

TEST_F(BufferAccessTest, TheLockIsTheOneHeldWhenTheJobRunsNotWhenItWasSubmitted) {
    ASSERT_NE(gpuaddr_, 0u);
    sim::gpu::holdJobs(true);
    // Taken after the submission, before the job runs: the write is covered.
    uint32_t covered = submit(Access::Write, gpuaddr_);
    // The hold keeps the job back until the lock is there. Had the lock been checked at
    // submission, this write would have been reported.
    ASSERT_TRUE(take(Held::Write));
    sim::gpu::holdJobs(false);
    ASSERT_TRUE(settle(covered));
    EXPECT_TRUE(takeViolations({sim::Rule::GpuWriteWithoutWriteLock}).empty());
    // Turned into a read lock before the job runs, as an updater that
    // converts before the GPU is done would.
    sim::gpu::holdJobs(true);
    uint32_t early = submit(Access::Write, gpuaddr_);
    // The write lock from the first half is still held here. It covered the job when it was
    // submitted but not when it runs.
    ASSERT_EQ(genlock_write_to_read(handle(), 1000), 0);
    sim::gpu::holdJobs(false);
    ASSERT_TRUE(settle(early));
    auto found = takeViolations({sim::Rule::GpuWriteWithoutWriteLock});
    ASSERT_EQ(found.size(), 1u);
    // The text tells a process that converted too early from one that took no lock at all.
    EXPECT_TRUE(anyContains(found, "holds only a read lock")) << found[0];
    give(Held::ProcessRead);
}

TEST_F(BufferAccessTest, AReadLockHandedToATimestampEventCoversTheJobsUpToIt) {
    ASSERT_NE(gpuaddr_, 0u);
    sim::gpu::setJobDuration(50ms);
    ASSERT_TRUE(take(Held::ProcessRead));
    uint32_t read = submit(Access::Read, gpuaddr_);
    // The event hangs on the read's own timestamp, so the lock goes back only after the read has
    // used it.
    ASSERT_EQ(gsl_add_timestamp_event(sim::gpu::kTimestampId, read, handle()->lockHandle), 0);
    ASSERT_TRUE(settle(read));
    EXPECT_TRUE(takeViolations({sim::Rule::GpuReadWithoutLock}).empty());
    EXPECT_EQ(sim::genlockState(handle()).processReaders, 0) << "released once the read retired";

    // Handed to an event of an earlier job: gone before the read runs.
    GslMemDesc scratch{};
    // A target without locks, so the earlier job cannot itself cause the report that is counted
    // below.
    ASSERT_EQ(gsl_memory_alloc_pure(kPage, GSL_ALLOC_FLAGS_TEXTURE, &scratch), 0);
    ASSERT_TRUE(take(Held::ProcessRead));
    uint64_t checksum = 0;
    uint32_t before = sim::gpu::submitChecksum(scratch.gpuaddr, 64, &checksum);
    uint32_t late = submit(Access::Read, gpuaddr_);
    // The event waits for the job before the read. When that job retires the lock goes back, and
    // the read that follows runs uncovered.
    ASSERT_EQ(gsl_add_timestamp_event(sim::gpu::kTimestampId, before, handle()->lockHandle), 0);
    ASSERT_TRUE(settle(late));
    EXPECT_EQ(takeViolations({sim::Rule::GpuReadWithoutLock}).size(), 1u);
    gsl_memory_free_pure(&scratch);
}

TEST_F(BufferAccessTest, MemoryThatNoLockManagesIsAccessedFreely) {
    sim::BufferSpec unmanaged;
    // This flag takes the buffer out of genlock's care, so there is no lock state a job could be
    // checked against.
    unmanaged.extraFlags = GRALLOC_FLAG_NO_TIMESTAMP_RELEASE;
    uint32_t unmanagedAddress = 0;
    BufferPtr buffer = mapped(unmanaged, unmanagedAddress);
    ASSERT_NE(unmanagedAddress, 0u);
    SharedMemory shadow(kPage);  // as a shadow buffer's region
    ASSERT_TRUE(shadow.ok());
    uint32_t shadowAddress = map(shadow, kPage);
    ASSERT_NE(shadowAddress, 0u);
    GslMemDesc allocation{};
    ASSERT_EQ(gsl_memory_alloc_pure(kPage, GSL_ALLOC_FLAGS_TEXTURE, &allocation), 0);
    // Writes and reads each of the three kinds of memory without taking any lock.
    for (uint32_t gpuaddr : {unmanagedAddress, shadowAddress, allocation.gpuaddr})
        for (Access access : {Access::Write, Access::Read}) ASSERT_TRUE(settle(submit(access, gpuaddr)));
    // A fill of no pixels touches nothing of a managed buffer either.
    ASSERT_TRUE(settle(sim::gpu::submitFill(gpuaddr_, 256, 4, CopybitRect{2, 2, 2, 9}, 1)));
    // Both rules are asked for together, since the jobs above were writes as well as reads.
    EXPECT_TRUE(takeViolations({sim::Rule::GpuWriteWithoutWriteLock, sim::Rule::GpuReadWithoutLock}).empty());
    EXPECT_EQ(sim::gpu::faultCount(), 0);
    EXPECT_EQ(gsl_memory_unmap_addr_pure(unmanagedAddress), 0);
    EXPECT_EQ(gsl_memory_unmap_addr_pure(shadowAddress), 0);
    gsl_memory_free_pure(&allocation);
}

TEST_F(GpuTest, ConcurrentCallersKeepTheAddressSpaceConsistent) {
    SharedMemory memory(4 * kPage);
    ASSERT_TRUE(memory.ok());
    constexpr int kThreads = 4;
    constexpr int kRounds = 100;
    // Counted in an atomic and checked after the joins, so the worker threads make no assertions
    // of their own.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Each thread maps a different page of the region, so their fills do not write
                // over each other.
                uint32_t gpuaddr = map(memory, kPage, static_cast<uint32_t>(t) * kPage);
                GslMemDesc desc{};
                // The second call is skipped when the first failed, so one failure is counted for
                // the round.
                if (gpuaddr == 0 || gsl_memory_alloc_pure(256, GSL_ALLOC_FLAGS_TEXTURE, &desc) != 0) {
                    ++failures;
                    continue;
                }
                uint32_t fill =
                    sim::gpu::submitFill(gpuaddr, 64, 4, CopybitRect{0, 0, 16, 4}, static_cast<uint32_t>(i));
                uint8_t row[16] = {};
                // 240 + 16 = 256, so the write ends exactly at the end of the allocation.
                if (gsl_memory_write(&desc, row, sizeof row, 240) != 0) ++failures;
                // The job looks up its address when it runs, so the unmapping below has to wait
                // until it has retired.
                if (!sim::gpu::waitForTimestamp(fill, 10s)) ++failures;
                if (gsl_memory_unmap_addr_pure(gpuaddr) != 0) ++failures;
                gsl_memory_free_pure(&desc);
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Four threads with 100 jobs each must have used exactly 400 timestamps, with none lost or
    // handed out twice.
    EXPECT_EQ(sim::gpu::submittedTimestamp(), static_cast<uint32_t>(kThreads * kRounds));
    EXPECT_EQ(sim::gpu::faultCount(), 0);
    EXPECT_EQ(sim::gpu::mappingCount(), 0);
    EXPECT_EQ(sim::gpu::allocationCount(), 0);
}

}  // namespace
