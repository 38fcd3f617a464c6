// Shadow windows and their buffers: creation and its refusals, the copybit
// choice by GPU id, the memory and handle of each buffer, the slot state
// machine, and the release of everything a failed step had taken.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ashmem.h"
#include "platform/gralloc.h"
#include "platform/gsl.h"
#include "platform/hal.h"
#include "sim/copybit.h"
#include "sim/gpu.h"
#include "sim/gralloc.h"
#include "sim/log.h"
#include "sim/service.h"
#include "sim/system.h"
#include "support/shadow_test.h"

namespace {

constexpr sim::LogLevel kFailure = sim::LogLevel::Warning;  // level of every failure line of shadow buffering
// The GPU id line is logged at Info, so counts of lines at this level leave it out.
constexpr sim::LogLevel kTrace = sim::LogLevel::Trace;

using ShadowWindowTest = ShadowTest;

// 0 and 5 are the nearest values on either side of the accepted range and -1 stands for the
// negatives. Both ends of the range, 1 and 4, must give a window.
TEST_F(ShadowWindowTest, CapacityOutsideOneToFourIsRefused) {
    for (int32_t capacity : {0, 5, -1}) {
        // Cleared in each pass, so that the count of one below belongs to this capacity alone.
        sim::clearLog();
        EXPECT_EQ(makeWindow(capacity, 1), nullptr) << capacity;
        EXPECT_EQ(logCount(kFailure, "Invalid param capacity: " + std::to_string(capacity), "ShadowWindowCreate"), 1);
    }
    for (int32_t capacity : {1, 4}) {
        ShadowWindow* window = makeWindow(capacity, 1);
        ASSERT_NE(window, nullptr) << capacity;
        EXPECT_EQ(window->capacity, capacity);
        // A new window holds only empty slots. A slot is filled by the first dequeue of its id, so
        // creating a window takes no buffer memory.
        for (int32_t slot = 0; slot < capacity; ++slot) EXPECT_EQ(window->shadow_buffers[slot], nullptr);
    }
}

TEST_F(ShadowWindowTest, OnlyRgbaRgbxAndRgb565AreAccepted) {
    // 0x102 is 258 and its low byte is 2, an accepted format, so a check that looked at the low
    // byte only would let it through.
    for (int32_t format : {0, 3, 5, 0x102}) {
        sim::clearLog();
        EXPECT_EQ(makeWindow(2, format), nullptr) << format;
        EXPECT_EQ(logCount(kFailure, "Invalid param buffer_format: " + std::to_string(format), "ShadowWindowCreate"),
                  1);
    }
    for (int32_t format : {1, 2, 4}) {
        ShadowWindow* window = makeWindow(2, format);
        ASSERT_NE(window, nullptr) << format;
        EXPECT_EQ(window->format, format);
        EXPECT_NE(window->os_lock, nullptr);
        EXPECT_NE(window->dequeue_buffer, nullptr);
        EXPECT_NE(window->queue_buffer, nullptr);
        EXPECT_NE(window->destroy, nullptr);
    }
}

// The cases 203 and 204 sit on either side of the threshold. Creation must read the GPU id, keep
// it in the window and decide from it whether copybit is opened at all.
TEST_F(ShadowWindowTest, CopybitIsOpenedOnlyAboveGpu203) {
    const struct {
        uint32_t gpuId;
        bool opened;
    } cases[] = {{203, false}, {204, true}, {225, true}, {100, false}};
    for (const auto& c : cases) {
        // Set before the window is made, because the window takes the id and makes the copybit
        // choice at creation.
        sim::gpu::setGpuId(c.gpuId);
        sim::clearCallLog();
        ShadowWindow* window = makeWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->gpu_id, static_cast<int32_t>(c.gpuId));
        EXPECT_EQ(window->copybit_device != nullptr, c.opened) << c.gpuId;
        EXPECT_EQ(sim::callCount(sim::svc::CopybitOpen), c.opened ? 1u : 0u) << c.gpuId;
        EXPECT_EQ(sim::live(sim::Resource::CopybitDevice), c.opened ? 1 : 0);
        window_->destroy(window_);
        // The test destroyed the window itself, so the fixture's pointer is cleared rather than
        // left pointing at freed memory.
        window_ = nullptr;
        EXPECT_EQ(sim::live(sim::Resource::CopybitDevice), 0) << "destroy closes the device";
    }
}

// Copybit is optional: when its module is missing or its device does not open, creation logs one
// line, leaves copybit_device null and still returns a window that can hand out buffers.
TEST_F(ShadowWindowTest, AWindowWithoutCopybitStillWorks) {
    const struct {
        sim::CopybitAvailability availability;
        const char* line;
    } cases[] = {
        {sim::CopybitAvailability::Absent, "ShadowWindowCreate failed to get module copybit, error: -2."},
        {sim::CopybitAvailability::OpenFails, "ShadowWindowCreate failed to open copybit, error: -19"},
    };
    for (const auto& c : cases) {
        sim::clearLog();
        sim::setCopybitAvailability(c.availability);
        ShadowWindow* window = makeWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->copybit_device, nullptr);
        EXPECT_EQ(logCount(kFailure, c.line, "ShadowWindowCreate"), 1);
        // Together with the count above, this shows that the copybit line is the only failure
        // logged. The dequeue comes after it, so the count covers creation alone.
        EXPECT_EQ(linesAt(kFailure), 1);
        EXPECT_NE(dequeue(0, 16, 16), nullptr);
    }
}

TEST_F(ShadowWindowTest, GetGpuIdReportsTheDeviceIdOrZero) {
    sim::gpu::setGpuId(204);
    EXPECT_EQ(GetGPUID(), 204);
    EXPECT_EQ(sim::callCount(sim::svc::GslDeviceOpen), 1u);
    EXPECT_EQ(linesAt(kFailure), 0);

    // The injected failure is used up by the next call to the service. The third GetGPUID below
    // therefore opens the device again and gets as far as the query.
    sim::failCall(sim::svc::GslDeviceOpen);
    EXPECT_EQ(GetGPUID(), 0);
    EXPECT_EQ(logCount(kFailure, "gpuhandle: 0, gpuID: 0", "GetGPUID"), 1);
    // The single query counted here is the one made by the first, successful call. A failed open
    // must return 0 without adding another.
    EXPECT_EQ(sim::callCount(sim::svc::GslDeviceGetinfo), 1u) << "no query without a device";

    sim::clearLog();
    sim::failCall(sim::svc::GslDeviceGetinfo);
    EXPECT_EQ(GetGPUID(), 0);
    ASSERT_EQ(linesAt(kFailure), 1);
    // The handle's value is not fixed, so the line is checked in parts: it starts with the handle,
    // ends up reporting id 0, and the handle it shows is not 0, which tells a failed query from a
    // failed open.
    const std::string line = sim::logLines().back().message;
    EXPECT_EQ(line.rfind("gpuhandle: ", 0), 0u) << line;
    EXPECT_NE(line.find(", gpuID: 0"), std::string::npos) << line;
    EXPECT_EQ(line.find("gpuhandle: 0,"), std::string::npos) << "the handle that was opened: " << line;
}

TEST_F(ShadowWindowTest, GpuIdLineIsATraceAtLevelThree) {
    sim::gpu::setGpuId(225);
    GetGPUID();
    // Without tracing, a successful query leaves no line at any level, not just none at trace
    // level.
    EXPECT_EQ(sim::logLines().size(), 0u);
    sim::setTracing(true);
    GetGPUID();
    ASSERT_EQ(sim::logLines().size(), 1u);
    const sim::LogLine line = sim::logLines().front();
    EXPECT_EQ(line.level, sim::LogLevel::Info);
    EXPECT_EQ(line.message.rfind("gpuhandle: ", 0), 0u);
    EXPECT_NE(line.message.find(", gpuID: 225"), std::string::npos) << line.message;
}

// Each case fails one step of creation, by service and by which call of that service it is. The
// later the step, the more there is to give back: when the second calloc fails, the window record
// from the first must be freed, and when the mutex fails, both allocations must be.
TEST_F(ShadowWindowTest, WindowCreationFailuresReleaseWhatWasTaken) {
    const struct {
        sim::Service service;
        unsigned nth;
        const char* line;
    } cases[] = {
        {sim::svc::OsCalloc, 1, "failed to allocate shadow window"},
        {sim::svc::OsCalloc, 2, "failed to allocate array for shadow buffers"},
        {sim::svc::OsMutexCreate, 1, "failed to create ShadowBuffer Mutex"},
    };
    for (const auto& c : cases) {
        sim::clearLog();
        sim::failCall(c.service, c.nth);
        EXPECT_EQ(makeWindow(), nullptr) << c.line;
        EXPECT_EQ(logCount(kFailure, c.line, "ShadowWindowCreate"), 1) << c.line;
        // The live counts cover everything still held, so a refusal that returned null but kept an
        // allocation, a mutex or the copybit device would show here.
        EXPECT_EQ(sim::live(sim::Resource::OsAllocation), 0) << c.line;
        EXPECT_EQ(sim::live(sim::Resource::OsMutex), 0) << c.line;
        EXPECT_EQ(sim::live(sim::Resource::CopybitDevice), 0) << c.line;
    }
}

// What a caller of a shadow buffer relies on, derived from the request:
// copybit reads whole rows and rows of 32 pixels, so each row holds the width
// padded to 32 pixels and the region holds the height padded to 32 rows.
constexpr int32_t kCopybitPadding = 32;

// Rounds up to the next multiple of 32 by integer division: 1 gives 32 / 32 * 32 = 32, 32 gives 63
// / 32 * 32 = 32, and 33 gives 64 / 32 * 32 = 64. Meant for small positive extents, since the
// addition would overflow near the top of the int32_t range.
int32_t PaddedForCopybit(int32_t extent) { return (extent + kCopybitPadding - 1) / kCopybitPadding * kCopybitPadding; }

// Everything but RGB 565 counts as 4 bytes, which is right only for the formats a window accepts.
int32_t BytesPerPixel(int32_t format) { return format == hal::PIXEL_FORMAT_RGB_565 ? 2 : 4; }

struct ExpectedLayout {
    int32_t bytesPerPixel;
    int32_t stride;  // bytes from row to row
    int32_t rows;    // rows the region holds
    int32_t size;    // bytes of the region
};

// Works out the layout independently of the buffer under test. For RGB 565 at 176 x 144 the width
// pads to 192 and the height to 160, so the stride is 2 * 192 = 384 bytes and the size 384 * 160 =
// 61440.
ExpectedLayout LayoutFor(int32_t format, int32_t width, int32_t height) {
    const int32_t bytesPerPixel = BytesPerPixel(format);
    const int32_t stride = bytesPerPixel * PaddedForCopybit(width);
    const int32_t rows = PaddedForCopybit(height);
    return ExpectedLayout{bytesPerPixel, stride, rows, stride * rows};
}

// A region the CPU and the GPU share: readable and writable, mapped shared;
// locked and populated, so the CPU conversion of every frame finds its pages.
constexpr int kRegionProt = PROT_READ | PROT_WRITE;
constexpr int kRegionMapFlags = MAP_SHARED | MAP_LOCKED | MAP_POPULATE;

// The picture as asked for, before any padding. The buffer record and the wrapped handle must keep
// these numbers, while the sizes in bytes come from the padded layout.
struct Request {
    int32_t format;
    int32_t width;
    int32_t height;
};

std::string Describe(const Request& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + " format " + std::to_string(r.format);
}

// The region the buffer lives in; its descriptor, or -1.
int ExpectOneRegionOfTheBuffer(const ShadowBuffer* buffer, const ExpectedLayout& layout) {
    // The list keeps closed regions as well, so a size of one means that a single region was made
    // since the platform was reset, not merely that one is open now.
    const auto regions = sim::ashmemRegions();
    EXPECT_EQ(regions.size(), 1u);
    // The function returns a value, so it cannot use ASSERT, which returns without one. The early
    // return keeps the indexing below off an empty list, and -1 then fails the descriptor checks
    // of the other helpers.
    if (regions.size() != 1) return -1;
    EXPECT_EQ(regions[0].name, "blt-shadow-buffer-" + std::to_string(buffer->id));
    EXPECT_EQ(regions[0].size, static_cast<size_t>(layout.size));
    EXPECT_EQ(regions[0].prot, kRegionProt);
    return regions[0].fd;
}

// Ties the mapping to the region by its descriptor and to the buffer by its address. A failed
// ASSERT here leaves only this helper; the calling test goes on with its next check.
void ExpectOneCpuMapping(const ShadowBuffer* buffer, const ExpectedLayout& layout, int fd) {
    const auto cpu = sim::cpuMappings();
    ASSERT_EQ(cpu.size(), 1u);
    EXPECT_EQ(cpu[0].fd, fd);
    EXPECT_EQ(cpu[0].address, buffer->hostptr);
    EXPECT_EQ(cpu[0].length, static_cast<size_t>(layout.size));
    EXPECT_EQ(cpu[0].prot, kRegionProt);
    EXPECT_EQ(cpu[0].flags, kRegionMapFlags) << "shared, locked and populated";
    EXPECT_EQ(cpu[0].offset, 0);
}

// The CPU's view starts clean: one invalidation of the region, nothing else.
void ExpectOneInvalidation(int fd) {
    const auto requests = sim::cacheRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].fd, fd);
    EXPECT_EQ(requests[0].request, cache_request::ASHMEM_CACHE_INV_RANGE);
    EXPECT_EQ(requests[0].argument, 0u);
}

// The handle describes the same memory, as ashmem, for cache maintenance
// and copybit.
void ExpectHandleDescribesTheRegion(const ShadowBuffer* buffer, const Request& request, const ExpectedLayout& layout,
                                    int fd) {
    const GrallocBufferHandle* handle = buffer->handle;
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->fd, fd);
    // The wrap marks its handle as ION memory, but this memory is ashmem. That one bit must be
    // cleared and the ashmem bit set, with the remaining flags left as the wrap made them.
    EXPECT_EQ(handle->flags, (sim::kWrappedHandleFlags & ~uint32_t{GRALLOC_FLAG_ION}) | GRALLOC_FLAG_ASHMEM);
    EXPECT_EQ(handle->size, static_cast<uint32_t>(layout.size));
    EXPECT_EQ(handle->offset, 0u);
    EXPECT_EQ(handle->base, buffer->hostptr);
    // Checked apart from the comparison below, which would also hold if both addresses were 0.
    EXPECT_NE(handle->gpuaddr, 0u);
    EXPECT_EQ(handle->gpuaddr, buffer->gpuaddr);

    // Made by wrapping the region, with the picture's own size and format.
    const auto wraps = sim::wrapRecords();
    ASSERT_EQ(wraps.size(), 1u);
    EXPECT_EQ(wraps[0].fd, fd);
    EXPECT_EQ(wraps[0].size, static_cast<uint32_t>(layout.size));
    EXPECT_EQ(wraps[0].offset, 0u);
    EXPECT_EQ(wraps[0].base, buffer->hostptr);
    // Width and height are the unpadded ones, although the size handed over with them is that of
    // the padded region.
    EXPECT_EQ(wraps[0].width, request.width);
    EXPECT_EQ(wraps[0].height, request.height);
    EXPECT_EQ(wraps[0].format, request.format);
    EXPECT_EQ(wraps[0].usage, static_cast<int>(hal::GRALLOC_USAGE_WRAPPED_MEMORY));
    EXPECT_EQ(wraps[0].handle, handle);
}

void ExpectGpuMapsTheRegion(const ShadowBuffer* buffer, const ExpectedLayout& layout, int fd) {
    // Counts the matches instead of stopping at the first, so that a missing mapping and a second
    // one at the same address both fail.
    int found = 0;
    for (const sim::gpu::MappingRecord& m : sim::gpu::mappings()) {
        if (m.gpuaddr != buffer->gpuaddr) continue;
        ++found;
        EXPECT_FALSE(m.allocation) << "a mapping of the region, not GPU memory of its own";
        EXPECT_EQ(m.size, static_cast<uint32_t>(layout.size));
        EXPECT_EQ(m.hostptr, buffer->hostptr);
        EXPECT_EQ(m.offset, 0u);
        EXPECT_EQ(m.kind, uint32_t{GSL_MEMORY_KIND_ASHMEM});
    }
    EXPECT_EQ(found, 1);
    // Equal addresses and sizes in the records would not prove that the memory is the same. This
    // asks whether the GPU address is backed by the region's own descriptor.
    EXPECT_TRUE(sim::gpu::mapsMemoryOf(buffer->gpuaddr, fd));
}

// What the CPU writes at either end of the region the GPU reads there;
// what the GPU draws into the last padded pixel, through the stride, the
// CPU finds at that row and column.
void ExpectCpuAndGpuSeeTheSameBytes(ShadowBuffer* buffer, const ExpectedLayout& layout) {
    // An ASSERT, not an EXPECT: the writes below use the expected size, and a smaller region would
    // be overrun.
    ASSERT_EQ(buffer->size, layout.size) << "the probes below would fall outside the region";
    constexpr int kProbe = 16;
    auto* bytes = static_cast<uint8_t*>(buffer->hostptr);
    // The head gets 1 to 16 and the tail 0xf0 to 0xff, so neither end can be taken for the other.
    // The smallest region in use, 4096 bytes, keeps the two probes well apart.
    for (int i = 0; i < kProbe; ++i) {
        bytes[i] = static_cast<uint8_t>(i + 1);
        bytes[layout.size - kProbe + i] = static_cast<uint8_t>(0xf0 + i);
    }
    const auto head = sim::gpu::readMemory(buffer->gpuaddr, kProbe);
    const auto tail = sim::gpu::readMemory(buffer->gpuaddr + static_cast<uint32_t>(layout.size - kProbe), kProbe);
    ASSERT_TRUE(head.has_value() && tail.has_value());
    // Compared before the fill is submitted, because the fill draws over the last bytes of the
    // tail probe.
    EXPECT_EQ(std::memcmp(head->data(), bytes, kProbe), 0);
    EXPECT_EQ(std::memcmp(tail->data(), bytes + layout.size - kProbe, kProbe), 0);

    // The last column comes from the stride, not from the requested width. For a 1 x 1 RGBA
    // picture it is 128 / 4 - 1 = 31, and with last row 31 the pixel starts at byte 31 * 128 + 31
    // * 4 = 4092, the final four bytes of the region.
    const int32_t lastColumn = layout.stride / layout.bytesPerPixel - 1;
    const int32_t lastRow = layout.rows - 1;
    constexpr uint32_t kSeed = 77;
    // The right and bottom edges of the rectangle are exclusive, so this draws one pixel.
    const uint32_t timestamp = sim::gpu::submitFill(
        buffer->gpuaddr, static_cast<uint32_t>(layout.stride), static_cast<uint32_t>(layout.bytesPerPixel),
        CopybitRect{lastColumn, lastRow, lastColumn + 1, lastRow + 1}, kSeed);
    // The fill runs on its own time; reading the pixel before its timestamp has passed could find
    // the old bytes. The limit turns a fill that never ends into a failure instead of a hang.
    ASSERT_TRUE(sim::gpu::waitForTimestamp(timestamp, std::chrono::seconds(5)));
    EXPECT_EQ(sim::gpu::faultCount(), 0) << "the padded picture lies inside the GPU mapping";
    const uint8_t* pixel = bytes + lastRow * layout.stride + lastColumn * layout.bytesPerPixel;
    // The pattern is compared from its lowest byte up. For a 2-byte format only the low 16 bits
    // are used.
    const uint32_t drawn = sim::gpu::pixelPattern(kSeed, lastColumn, lastRow);
    for (int32_t i = 0; i < layout.bytesPerPixel; ++i)
        EXPECT_EQ(pixel[i], static_cast<uint8_t>(drawn >> (8 * i))) << "byte " << i << " of the last pixel";
}

// Makes one buffer per request and follows the same memory through each of its views: the record,
// the ashmem region, the CPU mapping, the wrapped handle and the GPU mapping. The region's
// descriptor is the thread that links the helpers.
TEST_F(ShadowWindowTest, BufferMemoryIsOneRegionSeenByCpuAndGpu) {
    const Request requests[] = {
        {hal::PIXEL_FORMAT_RGBA_8888, 1, 1},       // one pixel still takes a 32 x 32 block
        {hal::PIXEL_FORMAT_RGBA_8888, 32, 32},     // already padded
        {hal::PIXEL_FORMAT_RGBA_8888, 33, 33},     // one past: a whole block more each way
        {hal::PIXEL_FORMAT_RGB_565, 176, 144},     // 2-byte pixels; 144 rows pad to 160
        {hal::PIXEL_FORMAT_RGBA_8888, 1280, 720},  // rows already padded, 720 rows pad to 736
        {hal::PIXEL_FORMAT_RGBX_8888, 32, 32},    {hal::PIXEL_FORMAT_RGB_565, 100, 20},
    };
    for (const Request& request : requests) {
        SCOPED_TRACE(Describe(request));
        // The records of regions, mappings and wraps would otherwise add up over the passes, and
        // the helpers expect exactly one of each.
        sim::resetPlatform();
        ASSERT_NE(makeWindow(2, request.format), nullptr);
        ShadowBuffer* buffer = dequeue(0, request.width, request.height);
        ASSERT_NE(buffer, nullptr);
        const ExpectedLayout layout = LayoutFor(request.format, request.width, request.height);

        // The record as the renderer, the conversion and the updater read it.
        EXPECT_EQ(buffer->in_use, 1) << "handed out";
        EXPECT_EQ(buffer->id, 0);
        EXPECT_EQ(buffer->window, window_);
        EXPECT_EQ(window_->shadow_buffers[0], buffer);
        EXPECT_EQ(buffer->format, request.format);
        EXPECT_EQ(buffer->width, request.width) << "as requested, not padded";
        EXPECT_EQ(buffer->height, request.height) << "as requested, not padded";
        EXPECT_EQ(buffer->bytes_per_pixel, layout.bytesPerPixel);
        EXPECT_EQ(buffer->stride, layout.stride);
        EXPECT_EQ(buffer->size, layout.size);
        EXPECT_NE(buffer->copy, nullptr);

        const int fd = ExpectOneRegionOfTheBuffer(buffer, layout);
        ExpectOneCpuMapping(buffer, layout, fd);
        ExpectOneInvalidation(fd);
        ExpectHandleDescribesTheRegion(buffer, request, layout, fd);
        ExpectGpuMapsTheRegion(buffer, layout, fd);
        ExpectCpuAndGpuSeeTheSameBytes(buffer, layout);

        // Copied out first, since destroy frees the buffer and the record can no longer be read
        // afterwards.
        const uint32_t gpuaddr = buffer->gpuaddr;
        window_->destroy(window_);
        window_ = nullptr;
        EXPECT_TRUE(sim::cpuMappings().empty());
        EXPECT_FALSE(sim::ashmemRegions().at(0).open);
        EXPECT_FALSE(sim::gpu::isMapped(gpuaddr, 1));
        EXPECT_EQ(sim::gpu::mappingCount(), 0);
    }
}

// Uses ids 1 and 3 in a window of four, so that the name must follow the id and not the order in
// which buffers are made. The skipped slots stay empty.
TEST_F(ShadowWindowTest, RegionIsNamedWithTheBufferId) {
    ASSERT_NE(makeWindow(4, 1), nullptr);
    ASSERT_NE(dequeue(1, 8, 8), nullptr);
    ASSERT_NE(dequeue(3, 8, 8), nullptr);
    const auto regions = sim::ashmemRegions();
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].name, "blt-shadow-buffer-1");
    EXPECT_EQ(regions[1].name, "blt-shadow-buffer-3");
    EXPECT_EQ(window_->shadow_buffers[0], nullptr);
    EXPECT_EQ(window_->shadow_buffers[2], nullptr);
}

// A refused argument is found before any work begins: the output is not written, no region is made
// and no slot changes. This differs from a dequeue that fails later, which sets the output to
// null.
TEST_F(ShadowWindowTest, DequeueRefusalsLeaveTheOutputAlone) {
    ASSERT_NE(makeWindow(2, 1), nullptr);
    // A marker that is never dereferenced. It is not null, so a refusal that wrote null to the
    // output would be noticed.
    ShadowBuffer* const untouched = reinterpret_cast<ShadowBuffer*>(0x5a5a5a50);
    const struct {
        bool nullWindow;
        int32_t id;
        int32_t width;
        int32_t height;
        bool nullOutput;
        // The expected "(nil)" is how glibc prints a null pointer with %p.
        std::string line;
    } cases[] = {
        {true, 0, 8, 8, false, "Invalid param window: (nil)"},
        {false, -1, 8, 8, false, "Invalid param buffer_id: -1"},
        {false, 2, 8, 8, false, "Invalid param buffer_id: 2"},
        {false, 0, 0, 8, false, "Invalid param width: 0; height: 8."},
        {false, 0, 8, -3, false, "Invalid param width: 8; height: -3."},
        {false, 0, 8, 8, true, "Invalid param shadow buffer: (nil)"},
        // The first refusal in order is the one reported.
        {false, 9, 0, 0, true, "Invalid param buffer_id: 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        sim::clearLog();
        ShadowBuffer* out = untouched;
        const int32_t result = window_->dequeue_buffer(c.nullWindow ? nullptr : window_, c.id, c.width, c.height,
                                                       c.nullOutput ? nullptr : &out);
        // The result is 0 for refusals and for later failures alike, so a caller cannot recognise
        // a failed dequeue by it.
        EXPECT_EQ(result, 0);
        EXPECT_EQ(out, untouched);
        EXPECT_EQ(logCount(kFailure, c.line, "ShadowWindowDequeueBuffer"), 1);
        EXPECT_EQ(linesAt(kFailure), 1);
        EXPECT_TRUE(sim::ashmemRegions().empty());
        EXPECT_EQ(window_->shadow_buffers[0], nullptr);
        EXPECT_EQ(window_->shadow_buffers[1], nullptr);
    }
}

// Queue only marks the buffer free. The memory, the mappings and the slot are kept, which lets the
// next dequeue of the same size skip the whole creation.
TEST_F(ShadowWindowTest, QueueThenDequeueOfTheSameSizeGivesTheSameBuffer) {
    ASSERT_NE(makeWindow(), nullptr);
    ShadowBuffer* first = dequeue(1, 64, 48);
    ASSERT_NE(first, nullptr);
    queue(first);
    EXPECT_EQ(first->in_use, 0);
    EXPECT_EQ(window_->shadow_buffers[1], first) << "a queued buffer stays in its slot";
    ShadowBuffer* again = dequeue(1, 64, 48);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->in_use, 1);
    EXPECT_EQ(sim::ashmemRegions().size(), 1u) << "nothing was made again";
    EXPECT_EQ(linesAt(kFailure), 0);
}

// When the size is unchanged, a buffer still in use is handed out again with a warning. Only a
// change of size turns that state into a failed dequeue.
TEST_F(ShadowWindowTest, SecondDequeueWithoutQueueHandsOutTheSameBufferAgain) {
    ASSERT_NE(makeWindow(), nullptr);
    ShadowBuffer* first = dequeue(0, 64, 48);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(dequeue(0, 64, 48), first);
    EXPECT_EQ(logCount(kFailure, "shadow buffer already in use.", "ShadowWindowDequeueBuffer"), 1);
    EXPECT_EQ(linesAt(kFailure), 1);
    EXPECT_EQ(first->in_use, 1);
}

// Either dimension alone makes a new size.
TEST_F(ShadowWindowTest, ANewSizeRemakesAFreeBuffer) {
    // The first buffer is 64 x 48, so the cases change both dimensions, the height alone and the
    // width alone. 100 x 20 pads to 128 x 32 and 64 x 48 to 64 x 64, both 4096 pixels, so a check
    // that compared sizes in bytes would wrongly keep the old buffer.
    const struct { int32_t width, height; } sizes[] = {{100, 20}, {64, 20}, {100, 48}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        ASSERT_NE(makeWindow(), nullptr);
        sim::clearLog();
        // Closed regions stay in the list from pass to pass, so this pass finds its own two by
        // their position after those already there.
        const size_t regionsBefore = sim::ashmemRegions().size();
        ShadowBuffer* old = dequeue(0, 64, 48);
        ASSERT_NE(old, nullptr);
        // Read now, because the dequeue with the new size frees the old record. The pointers
        // themselves are not compared later, as the allocator may use the same address again.
        const uint32_t oldGpuaddr = old->gpuaddr;
        // The buffer has to be given back first; while it is in use, a dequeue with another size
        // fails.
        queue(old);
        ShadowBuffer* resized = dequeue(0, size.width, size.height);
        ASSERT_NE(resized, nullptr);
        EXPECT_EQ(resized->width, size.width);
        EXPECT_EQ(resized->height, size.height);
        const ExpectedLayout layout = LayoutFor(window_->format, size.width, size.height);
        EXPECT_EQ(resized->stride, layout.stride);
        EXPECT_EQ(resized->size, layout.size);
        EXPECT_EQ(sim::ashmemRegions().back().size, static_cast<size_t>(layout.size));
        EXPECT_EQ(resized->in_use, 1);
        EXPECT_EQ(window_->shadow_buffers[0], resized);
        EXPECT_FALSE(sim::gpu::isMapped(oldGpuaddr, 1)) << "the old buffer was freed";
        // One GPU mapping and one CPU mapping remain, so the old buffer gave up both and the new
        // one took one of each.
        EXPECT_EQ(sim::gpu::mappingCount(), 1);
        EXPECT_EQ(sim::cpuMappings().size(), 1u);
        const auto regions = sim::ashmemRegions();
        ASSERT_EQ(regions.size(), regionsBefore + 2);
        EXPECT_FALSE(regions[regionsBefore].open);
        EXPECT_TRUE(regions[regionsBefore + 1].open);
        EXPECT_EQ(linesAt(kFailure), 0);
    }
}

// A buffer still handed out may be in a frame that has not been converted
// yet: a new size must neither free it nor hand it out.
TEST_F(ShadowWindowTest, ANewSizeForABufferStillHandedOutFailsUntilItIsGivenBack) {
    ASSERT_NE(makeWindow(), nullptr);
    ShadowBuffer* busy = dequeue(0, 64, 48);
    ASSERT_NE(busy, nullptr);
    ShadowBuffer* out = nullptr;
    // Differs from the case of the same size: two lines are logged, the in-use warning and the
    // failed dequeue, and the caller gets null.
    EXPECT_EQ(window_->dequeue_buffer(window_, 0, 32, 32, &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(window_->shadow_buffers[0], busy);
    EXPECT_EQ(busy->in_use, 1);
    // The whole size is checked, because the frame that still holds this buffer may have any part
    // of it read.
    EXPECT_TRUE(sim::gpu::isMapped(busy->gpuaddr, static_cast<uint32_t>(busy->size)));
    EXPECT_EQ(logCount(kFailure, "shadow buffer already in use.", "ShadowWindowDequeueBuffer"), 1);
    EXPECT_EQ(logCount(kFailure, "<failed to deque a buffer>", "ShadowWindowDequeueBuffer"), 1);

    // Giving the buffer back is all that was missing. The same request now frees the old buffer
    // and makes the new one, which leaves one mapping.
    queue(busy);
    ShadowBuffer* resized = dequeue(0, 32, 32);
    ASSERT_NE(resized, nullptr);
    EXPECT_EQ(resized->width, 32);
    EXPECT_EQ(sim::gpu::mappingCount(), 1);
}

// Slot 0 stays empty here, so destroy has to pass over a null slot as well as free a filled one.
TEST_F(ShadowWindowTest, DestroyFreesFilledSlotsAndAcceptsNull) {
    ASSERT_NE(makeWindow(2, 1), nullptr);
    ASSERT_NE(dequeue(1, 16, 16), nullptr);  // handed out: destroy frees it all the same
    EXPECT_EQ(sim::gpu::mappingCount(), 1);
    window_->destroy(window_);
    window_ = nullptr;
    EXPECT_EQ(sim::gpu::mappingCount(), 0);
    EXPECT_TRUE(sim::cpuMappings().empty());
    EXPECT_FALSE(sim::ashmemRegions().at(0).open);
    EXPECT_EQ(sim::live(sim::Resource::OsAllocation), 0);
    EXPECT_EQ(sim::live(sim::Resource::OsMutex), 0);

    ASSERT_NE(makeWindow(), nullptr);
    // The function is reached through a window, so a new one is made just to get the pointer.
    // Calling it with null leaves that window alone, and window_ keeps it.
    auto destroy = window_->destroy;
    destroy(nullptr);
}

// 0 is a descriptor like any other: a region the system numbered 0 is
// closed with its buffer.
TEST_F(ShadowWindowTest, ARegionOnDescriptorZeroIsClosedWithItsBuffer) {
    ASSERT_NE(makeWindow(2, 1), nullptr);
    const int input = dup(STDIN_FILENO);
    ASSERT_GE(input, 0);
    // The destructor puts standard input back even when an ASSERT leaves the test early; later
    // tests in the process would otherwise run without it.
    struct Restore {
        int input;
        ~Restore() {
            dup2(input, STDIN_FILENO);
            close(input);
        }
    } restore{input};
    // The system gives out the lowest free descriptor, so the next one opened, the buffer's
    // region, becomes 0. The ASSERT on the handle below confirms it.
    ASSERT_EQ(close(STDIN_FILENO), 0);
    ShadowBuffer* buffer = dequeue(0, 16, 16);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->handle->fd, 0);
    window_->destroy(window_);
    window_ = nullptr;
    EXPECT_FALSE(sim::ashmemRegions().at(0).open);
    // Asks the system itself, besides the simulator's record: F_GETFD fails with -1 only when the
    // descriptor is not open. This must run before the restore at the end of the scope.
    EXPECT_EQ(fcntl(STDIN_FILENO, F_GETFD), -1);
}

// One step of buffer creation to fail, with the line it must log. The descriptor is not known when
// the table is built, hence the placeholder.
struct BufferFault {
    sim::Service service;
    // The failure line; "%d" stands for the region's descriptor.
    std::string line;
};

// Replaces the first placeholder only, and a line without one comes back unchanged, so lines that
// name no descriptor can go through here too.
std::string WithDescriptor(std::string line, int fd) {
    const auto at = line.find("%d");
    if (at != std::string::npos) line.replace(at, 2, std::to_string(fd));
    return line;
}

TEST_F(ShadowWindowTest, AFailedBufferStepReleasesWhatWasTakenAndTheNextDequeueTriesAgain) {
    // One pixel takes a 32 x 32 block of 4-byte pixels, so the expected mmap line names a size of
    // 128 * 32 = 4096. The prot=3 in the lines is PROT_READ | PROT_WRITE, 1 | 2.
    const ExpectedLayout onePixel = LayoutFor(hal::PIXEL_FORMAT_RGBA_8888, 1, 1);
    const BufferFault faults[] = {
        {sim::svc::AshmemCreateRegion, std::string("couldn't create ashmem (") + std::strerror(ENOMEM) + ")"},
        {sim::svc::AshmemSetProtRegion,
         std::string("ashmem_set_prot_region(fd=%d, prot=3) failed (") + std::strerror(EINVAL) + ")"},
        {sim::svc::Mmap, "alloc mmap(fd=%d, size=" + std::to_string(onePixel.size) + ", prot=3) failed (" +
                             std::strerror(ENOMEM) + ")"},
        {sim::svc::IoctlAshmem, "ASHMEM_CACHE_INV_RANGE failed fd = %d"},
        {sim::svc::HwGetModule, "gralloc module is NULL: -2"},
        {sim::svc::GrallocPerform, "new_buffer->handle is null \n"},
        {sim::svc::GslMemoryMapFdPure, "fail gsl_memory_map."},
        {sim::svc::OsCalloc, "failed to allocate shadow buffer"},
    };
    for (const BufferFault& fault : faults) {
        SCOPED_TRACE(fault.service);
        sim::resetPlatform();
        sim::gpu::setGpuId(203);  // no copybit, so the next module load is gralloc's
        ASSERT_NE(makeWindow(), nullptr);
        sim::clearLog();
        // Set after the window exists. Armed earlier, the calloc fault would hit the window's own
        // allocation instead of the buffer's.
        sim::failCall(fault.service);
        // Starts as a marker that is not null, so the null expected below must have been written
        // by the failed dequeue.
        ShadowBuffer* out = reinterpret_cast<ShadowBuffer*>(0x5a5a5a50);
        EXPECT_EQ(window_->dequeue_buffer(window_, 0, 1, 1, &out), 0);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(window_->shadow_buffers[0], nullptr);

        const auto regions = sim::ashmemRegions();
        // When the fault came before any region was made there is no descriptor to name. The -1 is
        // then just a filler for a line without a placeholder.
        const int fd = regions.empty() ? -1 : regions[0].fd;
        EXPECT_EQ(logCount(kFailure, WithDescriptor(fault.line, fd), "ShadowBufferCreate"), 1);
        EXPECT_EQ(logCount(kFailure, "<failed to deque a buffer>", "ShadowWindowDequeueBuffer"), 1);
        // Exactly two lines: the step that failed, logged by the creation, and the dequeue's own
        // line. Cleaning up must add no further failures.
        EXPECT_EQ(linesAt(kFailure), 2);
        for (const sim::AshmemRegion& region : regions) EXPECT_FALSE(region.open) << "descriptor closed";
        EXPECT_TRUE(sim::cpuMappings().empty());
        EXPECT_EQ(sim::gpu::mappingCount(), 0);
        // A second close of the same number could close a descriptor that someone else has opened
        // in between, so the count matters and not only the closed state.
        EXPECT_EQ(sim::callCount(sim::svc::Close), regions.empty() ? 0u : 1u) << "closed once";

        // The fault was used up by the first attempt, and the failed one left the slot empty, so
        // the same request now creates the buffer from the start.
        ShadowBuffer* retried = dequeue(0, 1, 1);
        ASSERT_NE(retried, nullptr);
        EXPECT_EQ(window_->shadow_buffers[0], retried);
        window_->destroy(window_);
        window_ = nullptr;
        // Run in each pass, so that a leak is reported under the step that caused it and before
        // the next reset of the platform.
        for (const std::string& finding : audit()) ADD_FAILURE() << finding;
    }
}

// ShadowBufferCreate is the step beneath the window's dequeue. It checks window, size and format
// itself, but leaves the id, the slot and the in_use mark to its caller.
TEST_F(ShadowWindowTest, BufferCreateRefusesItsArgumentsAndEntersNoSlot) {
    ASSERT_NE(makeWindow(), nullptr);
    // 32768 x 16384 is the exact edge: 2^29 pixels of 4 bytes are 2^31 bytes, one more than a
    // signed 32-bit word can hold. With width 0x7fffffff, adding the padding alone would already
    // overflow.
    const struct {
        bool nullWindow;
        int32_t format;
        int32_t width;
        int32_t height;
        const char* line;
    } refusals[] = {
        {true, 1, 8, 8, "Invalid param window: (nil)."},
        {false, 1, 0, 8, "Invalid param width: 0; height: 8"},
        {false, 1, 8, -1, "Invalid param width: 8; height: -1"},
        {false, 3, 8, 8, "Invalid param format: 3"},
        {false, 0x102, 8, 8, "Invalid param format: 258"},
        // Sizes whose bytes overflow the record's 32-bit words.
        {false, 1, 0x7fffffff, 1, "Invalid param width: 2147483647; height: 1"},
        {false, 1, 32768, 16384, "Invalid param width: 32768; height: 16384"},
    };
    for (const auto& r : refusals) {
        sim::clearLog();
        EXPECT_EQ(ShadowBufferCreate(r.nullWindow ? nullptr : window_, 0, r.format, r.width, r.height), nullptr);
        EXPECT_EQ(logCount(kFailure, r.line, "ShadowBufferCreate"), 1) << r.line;
    }
    EXPECT_TRUE(sim::ashmemRegions().empty());

    // The id is not checked and the buffer goes into no slot.
    // Nor is the format the window's: the buffer takes the one asked for.
    ShadowBuffer* made = ShadowBufferCreate(window_, 7, hal::PIXEL_FORMAT_RGB_565, 10, 3);
    ASSERT_NE(made, nullptr);
    // A buffer is made free. It is the dequeue that marks it as in use.
    EXPECT_EQ(made->in_use, 0);
    EXPECT_EQ(made->id, 7);
    const ExpectedLayout layout = LayoutFor(hal::PIXEL_FORMAT_RGB_565, 10, 3);
    EXPECT_EQ(made->format, hal::PIXEL_FORMAT_RGB_565);
    EXPECT_EQ(made->bytes_per_pixel, layout.bytesPerPixel);
    EXPECT_EQ(made->stride, layout.stride);
    EXPECT_EQ(made->size, layout.size);
    EXPECT_EQ(sim::ashmemRegions().at(0).name, "blt-shadow-buffer-7");
    EXPECT_EQ(window_->shadow_buffers[0], nullptr);
    EXPECT_EQ(window_->shadow_buffers[1], nullptr);
    window_->shadow_buffers[0] = made;  // so that the window's destroy frees it
}

// The lines a step logs at `level` under `function`, in order.
std::vector<std::string> LinesOf(sim::LogLevel level, const std::string& function) {
    std::vector<std::string> lines;
    for (const sim::LogLine& line : sim::logLines())
        if (line.level == level && line.function == function) lines.push_back(line.message);
    return lines;
}

// The attribute lets the compiler check the arguments against the format string, as it does for
// printf. Text beyond 511 characters would be cut off, so expected lines must stay shorter.
__attribute__((format(printf, 1, 2))) std::string Formatted(const char* format, ...) {
    char line[512];
    va_list values;
    va_start(values, format);
    std::vsnprintf(line, sizeof line, format, values);
    va_end(values);
    return line;
}

// Each accepted format, with tracing off and on: what each step logs,
// with the values of what it made as the platform recorded them (the
// region's size, the CPU mapping, the GPU mapping), and the stride and rows
// the format's pixels take.
TEST_F(ShadowWindowTest, TraceLinesFollowTheMaskAndCarryWhatWasMade) {
    for (int32_t format : {hal::PIXEL_FORMAT_RGBA_8888, hal::PIXEL_FORMAT_RGBX_8888, hal::PIXEL_FORMAT_RGB_565}) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        sim::resetPlatform();
        sim::setTracing(false);
        ASSERT_NE(makeWindow(2, format), nullptr);
        ShadowBuffer* buffer = dequeue(0, 8, 8);
        ASSERT_NE(buffer, nullptr);
        queue(buffer);
        EXPECT_EQ(linesAt(kTrace), 0) << "a window and a buffer made, handed out and given back";

        // Tracing is switched on only once buffer 0 exists and is free, so the next dequeue shows
        // what plain reuse logs: its own entry line and nothing from the creation.
        sim::setTracing(true);
        sim::clearLog();
        EXPECT_EQ(dequeue(0, 8, 8), buffer);
        EXPECT_EQ(LinesOf(kTrace, "ShadowWindowDequeueBuffer"),
                  std::vector<std::string>{Formatted("(window: %p, buffer_id : %d  width %d height %d)",
                                                     static_cast<void*>(window_), 0, 8, 8)});
        EXPECT_TRUE(LinesOf(kTrace, "ShadowBufferCreate").empty()) << "the free buffer was handed out again";
        sim::clearLog();
        queue(buffer);
        EXPECT_EQ(LinesOf(kTrace, "ShadowWindowQueueBuffer"),
                  std::vector<std::string>{
                      Formatted("(window: %p, buffer: %p)", static_cast<void*>(window_), static_cast<void*>(buffer))});

        sim::clearLog();
        ShadowBuffer* other = dequeue(1, 2, 3);
        ASSERT_NE(other, nullptr);
        const ExpectedLayout layout = LayoutFor(format, 2, 3);
        const auto regions = sim::ashmemRegions();
        ASSERT_EQ(regions.size(), 2u);
        const sim::AshmemRegion& region = regions.back();
        // The host and GPU addresses are looked up in the platform's records, first by descriptor
        // and then by host address. Taking them from the buffer would compare the trace with the
        // very record it was printed from.
        void* hostptr = nullptr;
        for (const auto& mapping : sim::cpuMappings())
            if (mapping.fd == region.fd) hostptr = mapping.address;
        ASSERT_NE(hostptr, nullptr);
        uint32_t gpuaddr = 0;
        for (const sim::gpu::MappingRecord& mapping : sim::gpu::mappings())
            if (mapping.hostptr == hostptr) gpuaddr = mapping.gpuaddr;
        ASSERT_NE(gpuaddr, 0u);
        ASSERT_EQ(region.size, static_cast<size_t>(layout.size));
        const int size = static_cast<int>(region.size);

        EXPECT_EQ(LinesOf(kTrace, "ShadowWindowDequeueBuffer"),
                  std::vector<std::string>{Formatted("(window: %p, buffer_id : %d  width %d height %d)",
                                                     static_cast<void*>(window_), 1, 2, 3)});
        // The creation logs its arguments, then the padded layout, then the finished record. For 2
        // x 3 in a 4-byte format the stride is 128, the rows 32 and the size 4096. in_use is still
        // 0 in the last line, because the dequeue marks the buffer only after the creation has
        // returned.
        const std::vector<std::string> made = {
            Formatted("(shadow_window: %p, id: %d, format: %d, width: %d, height: %d)", static_cast<void*>(window_), 1,
                      format, 2, 3),
            Formatted("Allocate: w: %d, h:%d, s:%d, hs:%d size: %d", 2, 3, layout.stride, layout.rows, size),
            Formatted("<Success shadow_buffer: %p>\t id :%d\n\t in_use: %d\n\t window: %p\n\t format: %d\n\t "
                      "width: %d\n\t height: %d\n\t stride: %d\n\t size: %d\n\t hostptr :%p\n\t gpuaddr :%d\n",
                      static_cast<void*>(other), 1, 0, static_cast<void*>(window_), format, 2, 3, layout.stride, size,
                      hostptr, static_cast<int>(gpuaddr)),
        };
        EXPECT_EQ(LinesOf(kTrace, "ShadowBufferCreate"), made) << "in this order, and nothing else";
        EXPECT_EQ(other->hostptr, hostptr);
        EXPECT_EQ(other->gpuaddr, gpuaddr);
        EXPECT_EQ(linesAt(kFailure), 0);

        sim::setTracing(false);
        sim::clearLog();
        queue(other);
        // Covers the remaining paths with tracing off: freeing a buffer for a new size, making its
        // successor and destroying the window must not log a trace line either.
        ASSERT_NE(dequeue(1, 4, 4), nullptr) << "a new size: freed and made again";
        EXPECT_EQ(linesAt(kTrace), 0);
        window_->destroy(window_);
        window_ = nullptr;
        EXPECT_EQ(linesAt(kTrace), 0);
    }
}

// The renderer dequeues while the updater gives buffers back: the slot and
// in_use go through the window's mutex on both sides (checked under TSan).
class FakeUpdater {
public:
    // Stands in for the updater: post() queues a buffer, the thread takes it off and gives it back
    // through queue_buffer, and drain() waits for the rest. The window is only borrowed and must
    // outlive this object.
    explicit FakeUpdater(ShadowWindow* window) : window_(window), thread_([this] { run(); }) {}
    ~FakeUpdater() {
        {
            // done_ is set under the mutex, so the change cannot fall between the thread's check
            // of its condition and its going to sleep, where the notification would be lost.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // The thread holds `this`, so a copy would leave it working on the original object.
    FakeUpdater(const FakeUpdater&) = delete;
    FakeUpdater& operator=(const FakeUpdater&) = delete;

    // Hands the frame over and waits until no more than `inFlight` remain.
    bool post(ShadowBuffer* buffer, size_t inFlight) {
        std::unique_lock lock(mutex_);
        posted_.push_back(buffer);
        // Both sides wait on the same condition variable, each for its own condition, so all of
        // them are woken and check again.
        changed_.notify_all();
        // Only frames still in the queue count towards `inFlight`, not the one being given back.
        // False means that five seconds passed, which the test reports instead of hanging.
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return posted_.size() <= inFlight; });
    }

    // Waits until every frame was given back.
    bool drain() {
        std::unique_lock lock(mutex_);
        // An empty queue is not enough, since the last buffer leaves it before it is given back;
        // busy_ covers that gap.
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return posted_.empty() && !busy_; });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return done_ || !posted_.empty(); });
            // The thread leaves only when the queue is empty, so frames posted before the
            // destructor ran are still given back.
            if (posted_.empty()) return;
            // Taken off the queue before it is given back, as the updater
            // does: the renderer may already dequeue again meanwhile.
            ShadowBuffer* buffer = posted_.front();
            posted_.pop_front();
            // Set under the same lock as the pop, so drain() can never see an empty queue while a
            // buffer is still on its way back.
            busy_ = true;
            changed_.notify_all();
            // The lock is released for the call, so the renderer can post and dequeue meanwhile,
            // and this mutex is never held while queue_buffer works with the window's own.
            lock.unlock();
            window_->queue_buffer(window_, buffer);
            lock.lock();
            busy_ = false;
            changed_.notify_all();
        }
    }

    ShadowWindow* window_;
    // Guards posted_, busy_ and done_. The state of the window and its buffers is under the
    // window's mutex instead.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<ShadowBuffer*> posted_;
    bool busy_ = false;  // giving a buffer back
    bool done_ = false;
    // Declared last, because members are initialised in this order and the thread starts using the
    // mutex, the queue and the flags at once.
    std::thread thread_;
};

TEST_F(ShadowWindowTest, BuffersGivenBackOnAnotherThreadAreReused) {
    ASSERT_NE(makeWindow(), nullptr);
    ShadowBuffer* made[2] = {nullptr, nullptr};
    {
        FakeUpdater updater(window_);
        for (int frame = 0; frame < 2000; ++frame) {
            // Frames alternate between two ids, and with one frame queued at most, the buffer
            // wanted next may still be on its way back. The dequeue then warns but returns the
            // same buffer, as the size never changes, so this test does not count failure lines.
            const int id = frame % 2;
            ShadowBuffer* buffer = dequeue(id, 64, 32);
            ASSERT_NE(buffer, nullptr);
            if (made[id] == nullptr) made[id] = buffer;
            EXPECT_EQ(buffer, made[id]) << "frame " << frame;
            // One frame queued at most; the one taken before it may still be
            // on its way back, as with the updater.
            ASSERT_TRUE(updater.post(buffer, 1));
        }
        // Waits for the last buffers to be given back. Leaving the scope then joins the thread, so
        // in_use can be read below without the window's mutex.
        ASSERT_TRUE(updater.drain());
    }
    EXPECT_EQ(made[0]->in_use, 0);
    EXPECT_EQ(made[1]->in_use, 0);
    EXPECT_EQ(sim::ashmemRegions().size(), 2u) << "one buffer per id, reused";
}

}  // namespace
