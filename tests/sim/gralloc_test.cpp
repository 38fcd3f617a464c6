// Simulated gralloc: layouts, buffer records and memory, references, the
// module loader and the wrap perform.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/ashmem.h"
#include "platform/genlock.h"
#include "platform/hal.h"
#include "support/platform_test.h"

namespace {

using BufferPtr = std::unique_ptr<ANativeWindowBuffer, decltype(&sim::releaseBuffer)>;

// Wraps the raw pointer from allocateBuffer so that releaseBuffer drops the creator's reference
// when a test ends, also after a failed ASSERT. A refused allocation gives an empty pointer, for
// which unique_ptr runs no deleter. Tests that count or drop references by hand call
// allocateBuffer directly, since a BufferPtr would release the buffer once more.
BufferPtr allocate(const sim::BufferSpec& wanted) {
    return BufferPtr(sim::allocateBuffer(wanted), &sim::releaseBuffer);
}

// Fills in only the fields that nearly every test varies. The others (usage, extraFlags,
// minStride, cpuMapped) keep the defaults of BufferSpec until a test sets them on the returned
// copy.
sim::BufferSpec bufferSpec(int format, int width, int height, sim::Memory memory = sim::Memory::Ion) {
    sim::BufferSpec s;
    s.format = format;
    s.width = width;
    s.height = height;
    s.memory = memory;
    return s;
}

// Matches a fragment of the report, so the rest of the wording can change without breaking a test.
// An empty list gives false, which also catches a report that was never made. Passing a list of
// one element, such as {found[0]}, checks which report came at which position.
bool hasViolationContaining(const std::vector<std::string>& found, const std::string& text) {
    for (const auto& line : found)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

class GrallocTest : public PlatformTest {};

// Pins stride and size for each format as literal numbers, so a change in an alignment rule shows
// up here first. Other tests in the suite rely on the same figures, such as the 64-pixel stride
// and 4096 bytes of a 50 x 20 RGB_565 buffer.
TEST_F(GrallocTest, LayoutOfEveryFormatTheLibraryMeets) {
    struct Case {
        int format;
        int width;
        int height;
        int stride;
        size_t bytes;
    };
    // The sizes are whole 4096-byte pages. RGB_565 at 176 x 144 takes 192 x 2 x 144 = 55296 bytes,
    // kept as 57344. YV12 has 176 x 144 = 25344 luma bytes and two chroma planes of 96 x 72, 39168
    // in all, kept as 40960. An unknown format or an empty dimension gives stride 0 and 0 bytes,
    // the sign that there is no layout.
    const Case cases[] = {
        {hal::PIXEL_FORMAT_RGBA_8888, 64, 64, 64, 16384},
        {hal::PIXEL_FORMAT_RGBA_8888, 100, 10, 128, 8192},  // 5120 bytes, rows padded to 32 pixels
        {hal::PIXEL_FORMAT_RGBX_8888, 1, 1, 32, 4096},
        {hal::PIXEL_FORMAT_BGRA_8888, 33, 33, 64, 12288},
        {hal::PIXEL_FORMAT_RGB_888, 33, 2, 64, 4096},
        {hal::PIXEL_FORMAT_RGB_565, 176, 144, 192, 57344},
        {hal::PIXEL_FORMAT_R_8, 40, 40, 64, 4096},
        {hal::PIXEL_FORMAT_RG_88, 40, 40, 64, 8192},
        // 176 x 144: chroma at ALIGN(25344, 2048) = 26624, then 72 rows of 176.
        {hal::PIXEL_FORMAT_NV12_ENCODEABLE, 176, 144, 176, 40960},
        {hal::PIXEL_FORMAT_NV12_ENCODEABLE, 33, 33, 48, 4096},
        {hal::PIXEL_FORMAT_YCrCb_420_SP, 176, 144, 192, 45056},
        {hal::PIXEL_FORMAT_YCbCr_420_SP, 176, 144, 192, 45056},
        {hal::PIXEL_FORMAT_YCbCr_422_SP, 176, 144, 176, 53248},
        {hal::PIXEL_FORMAT_YV12, 176, 144, 176, 40960},
        // The GPU's layouts: Y = 32768 and 2 x 96 x 96 chroma bytes; tiled 65536 in all.
        {hal::PIXEL_FORMAT_GPU_NV12, 176, 144, 192, 53248},
        {hal::PIXEL_FORMAT_GPU_NV12_TILED, 176, 144, 256, 65536},
        {7, 64, 64, 0, 0},  // unknown
        {hal::PIXEL_FORMAT_RGBA_8888, 0, 64, 0, 0},
    };
    for (const auto& c : cases) {
        sim::BufferLayout layout = sim::bufferLayout(c.format, c.width, c.height);
        EXPECT_EQ(layout.stride, c.stride) << std::hex << c.format << std::dec << " " << c.width << "x" << c.height;
        EXPECT_EQ(layout.bytes, c.bytes) << std::hex << c.format << std::dec << " " << c.width << "x" << c.height;
    }
}

// 176 x 144 laid out for 300 pixels: each format's alignment applies to the
// wider row, and the chroma pitches and plane offsets follow from it.
TEST_F(GrallocTest, AMinimumStrideWidensEveryRowAndWhatFollowsFromIt) {
    struct Case {
        int format;
        int stride;
        size_t bytes;
        std::vector<sim::BufferPlane> planes;
    };
    // The requested 300 pixels are rounded up by the format's own rule: 320 for the RGB formats,
    // 304 for YV12, 384 for the tiled layout. YCrCb_420_SP then has 320 x 144 = 46080 luma bytes,
    // which is where its chroma starts, and 320 x 72 more, 69120 in all, kept as 69632. A pitch is
    // in bytes while the stride is in pixels, so RGBA_8888 has a pitch of 320 x 4 = 1280.
    const Case cases[] = {
        {hal::PIXEL_FORMAT_RGBA_8888, 320, 184320, {{0, 1280, 144}}},
        {hal::PIXEL_FORMAT_RGB_565, 320, 94208, {{0, 640, 144}}},
        {hal::PIXEL_FORMAT_R_8, 320, 49152, {{0, 320, 144}}},
        {hal::PIXEL_FORMAT_YCrCb_420_SP, 320, 69632, {{0, 320, 144}, {46080, 320, 72}}},
        // Chroma at ALIGN(304 x 144, 2048).
        {hal::PIXEL_FORMAT_NV12_ENCODEABLE, 304, 69632, {{0, 304, 144}, {45056, 304, 72}}},
        // Chroma pitch ALIGN(304 / 2, 16) = 160.
        {hal::PIXEL_FORMAT_YV12, 304, 69632, {{0, 304, 144}, {43776, 160, 72}, {55296, 160, 72}}},
        // The GPU's layouts for a width of 300: 2 x ALIGN(150, 32) chroma bytes a row.
        {hal::PIXEL_FORMAT_GPU_NV12, 320, 86016, {{0, 320, 144}, {53248, 320, 96}}},
        {hal::PIXEL_FORMAT_GPU_NV12_TILED, 384, 106496, {{0, 384, 144}, {65536, 384, 96}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format));
        sim::BufferLayout layout = sim::bufferLayout(c.format, 176, 144, 300);
        EXPECT_EQ(layout.stride, c.stride);
        EXPECT_EQ(layout.bytes, c.bytes);
        // Must end the test on a mismatch, because the loop below indexes layout.planes by the
        // expected count.
        ASSERT_EQ(layout.planeCount, static_cast<int>(c.planes.size()));
        for (size_t i = 0; i < c.planes.size(); ++i) {
            EXPECT_EQ(layout.planes[i].offset, c.planes[i].offset) << "plane " << i;
            EXPECT_EQ(layout.planes[i].pitch, c.planes[i].pitch) << "plane " << i;
            EXPECT_EQ(layout.planes[i].rows, c.planes[i].rows) << "plane " << i;
        }
        // The same request goes through a real allocation, to show that allocateBuffer passes
        // minStride on to the layout and that the record, the handle and the platform's own byte
        // count agree on the result.
        sim::BufferSpec wanted = bufferSpec(c.format, 176, 144);
        wanted.minStride = 300;
        BufferPtr buffer = allocate(wanted);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->width, 176) << "the width stays";
        EXPECT_EQ(buffer->stride, c.stride);
        EXPECT_EQ(buffer->handle->size, c.bytes);
        EXPECT_EQ(sim::bufferBytes(buffer.get()), c.bytes);
    }
}

// Up to the format's own stride a minimum changes nothing, byte for byte.
TEST_F(GrallocTest, AMinimumStrideWithinTheFormatsOwnKeepsItsLayout) {
    // Holds the formats of the layout table above. A format added there belongs here too, or its
    // minimum stride goes unchecked.
    const int formats[] = {
        hal::PIXEL_FORMAT_RGBA_8888,    hal::PIXEL_FORMAT_RGBX_8888,       hal::PIXEL_FORMAT_BGRA_8888,
        hal::PIXEL_FORMAT_RGB_888,      hal::PIXEL_FORMAT_RGB_565,         hal::PIXEL_FORMAT_R_8,
        hal::PIXEL_FORMAT_RG_88,        hal::PIXEL_FORMAT_YCbCr_422_SP,    hal::PIXEL_FORMAT_YCrCb_420_SP,
        hal::PIXEL_FORMAT_YCbCr_420_SP, hal::PIXEL_FORMAT_NV12_ENCODEABLE, hal::PIXEL_FORMAT_YV12,
        hal::PIXEL_FORMAT_GPU_NV12,     hal::PIXEL_FORMAT_GPU_NV12_TILED};
    for (int format : formats) {
        SCOPED_TRACE(std::to_string(format));
        const sim::BufferLayout own = sim::bufferLayout(format, 33, 17);
        // A width of 33 is padded by each format listed, so there is a real gap between the width
        // and the format's own stride. Without that gap the minimums below would not differ in
        // kind.
        ASSERT_GT(own.stride, 33);
        ASSERT_GT(own.planeCount, 0);
        // Three minimums that must have no effect: one below the width, one equal to it and one
        // exactly at the padded stride. For RGBA_8888 that is 1, 33 and 64.
        for (int minStride : {1, 33, own.stride}) {
            const sim::BufferLayout same = sim::bufferLayout(format, 33, 17, minStride);
            EXPECT_EQ(same.stride, own.stride) << minStride;
            EXPECT_EQ(same.bytes, own.bytes) << minStride;
            ASSERT_EQ(same.planeCount, own.planeCount) << minStride;
            for (int i = 0; i < own.planeCount; ++i) {
                EXPECT_EQ(same.planes[i].offset, own.planes[i].offset) << minStride << " plane " << i;
                EXPECT_EQ(same.planes[i].pitch, own.planes[i].pitch) << minStride << " plane " << i;
                EXPECT_EQ(same.planes[i].rows, own.planes[i].rows) << minStride << " plane " << i;
            }
        }
        // The other side of the boundary: for RGBA_8888 a minimum of 65 no longer fits in 64 and
        // moves the stride to the next multiple of 32, which is 96.
        EXPECT_GT(sim::bufferLayout(format, 33, 17, own.stride + 1).stride, own.stride) << "one pixel more widens";
    }
    EXPECT_EQ(sim::bufferLayout(hal::PIXEL_FORMAT_RGBA_8888, 33, 17, -1).bytes, 0u) << "no negative minimum";
}

// Checks that the window buffer record, the handle behind it and the file behind the handle's
// descriptor tell the same story for each kind of memory.
TEST_F(GrallocTest, BufferRecordAndHandleDescribeItsMemory) {
    struct Case {
        sim::Memory memory;
        uint32_t flags;
    };
    // One flag per kind of memory, and none at all for Memory::None. Code that picks a cache
    // operation by these flags depends on this mapping.
    const Case cases[] = {{sim::Memory::Ion, GRALLOC_FLAG_ION},
                          {sim::Memory::Ashmem, GRALLOC_FLAG_ASHMEM},
                          {sim::Memory::Device, GRALLOC_FLAG_DEVICE_MEMORY},
                          {sim::Memory::Other, GRALLOC_FLAG_OTHER_MEMORY},
                          {sim::Memory::None, 0}};
    for (const auto& c : cases) {
        sim::BufferSpec s = bufferSpec(hal::PIXEL_FORMAT_RGB_565, 50, 20, c.memory);
        s.usage = hal::GRALLOC_USAGE_HW_RENDER;
        // An extra flag must be added to the one for the memory kind and not replace it, hence the
        // OR in the expected flags below. With Memory::None it is the only bit left.
        s.extraFlags = GRALLOC_FLAG_NO_CACHE_MAINTENANCE;
        BufferPtr buffer = allocate(s);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->common.magic, hal::ANDROID_NATIVE_BUFFER_MAGIC);
        EXPECT_NE(buffer->common.incRef, nullptr);
        EXPECT_NE(buffer->common.decRef, nullptr);
        EXPECT_EQ(buffer->width, 50);
        EXPECT_EQ(buffer->height, 20);
        EXPECT_EQ(buffer->stride, 64);
        EXPECT_EQ(buffer->format, hal::PIXEL_FORMAT_RGB_565);
        EXPECT_EQ(buffer->usage, hal::GRALLOC_USAGE_HW_RENDER);

        const GrallocBufferHandle* handle = buffer->handle;
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->flags, c.flags | GRALLOC_FLAG_NO_CACHE_MAINTENANCE);
        // 50 pixels are padded to 64, so 64 x 2 x 20 = 2560 bytes are needed and one page of 4096
        // is given. The handle reports the rounded size, and the fstat below shows that the file
        // really is that long.
        EXPECT_EQ(handle->size, 4096u);
        EXPECT_EQ(handle->offset, 0u);
        EXPECT_EQ(handle->gpuaddr, 0u);
        EXPECT_NE(handle->lockHandle, 0u);
        // With the default cpuMapped the handle's base is the very address that bufferMemory
        // returns, not a second mapping of the same pages.
        EXPECT_EQ(handle->base, sim::bufferMemory(buffer.get()));
        EXPECT_EQ(sim::bufferBytes(buffer.get()), 4096u);
        struct stat status {};
        ASSERT_EQ(fstat(handle->fd, &status), 0);
        EXPECT_EQ(status.st_size, 4096);
    }
}

// Clearing cpuMapped hides the memory from users of the handle only: base is null, yet
// bufferMemory still gives the test an address through which to inspect the contents.
TEST_F(GrallocTest, BufferWithoutCpuMappingStillHasPlatformMemory) {
    sim::BufferSpec s = bufferSpec(hal::PIXEL_FORMAT_YV12, 32, 32);
    s.cpuMapped = false;
    BufferPtr buffer = allocate(s);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->handle->base, nullptr);
    EXPECT_NE(sim::bufferMemory(buffer.get()), nullptr);
}

TEST_F(GrallocTest, MemoryIsTheSameThroughTheDescriptorAndThePlatformView) {
    BufferPtr buffer = allocate(bufferSpec(hal::PIXEL_FORMAT_RGBA_8888, 64, 16));
    ASSERT_NE(buffer, nullptr);
    uint8_t* platform = sim::bufferMemory(buffer.get());
    size_t bytes = sim::bufferBytes(buffer.get());
    // The multiplier is odd, so 256 successive bytes all differ and a mapping shifted by a few
    // bytes would fail the comparison. Filling with one constant would not show that.
    for (size_t i = 0; i < bytes; ++i) platform[i] = static_cast<uint8_t>(i * 7);

    // MAP_SHARED is needed: with a private mapping the write below would stay in this mapping's
    // own copy of the page and never reach the platform's view.
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, buffer->handle->fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* other = static_cast<uint8_t*>(mapped);
    EXPECT_EQ(std::memcmp(other, platform, bytes), 0);
    // Writes in the opposite direction, and at the last byte, so the sharing is shown both ways
    // and up to the end of the buffer.
    other[bytes - 1] = 0x5a;
    EXPECT_EQ(platform[bytes - 1], 0x5a);
    munmap(mapped, bytes);
}

// Two buffers of equal size and format must still share nothing. Genlock finds its lock through
// the handle, so a shared lockHandle would make locking one buffer block the other.
TEST_F(GrallocTest, BuffersHaveTheirOwnMemoryAndLockHandle) {
    BufferPtr first = allocate(bufferSpec(hal::PIXEL_FORMAT_RGBA_8888, 16, 16));
    BufferPtr second = allocate(bufferSpec(hal::PIXEL_FORMAT_RGBA_8888, 16, 16));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->handle, second->handle);
    EXPECT_NE(first->handle->fd, second->handle->fd);
    EXPECT_NE(first->handle->lockHandle, second->handle->lockHandle);
    EXPECT_NE(sim::bufferMemory(first.get()), sim::bufferMemory(second.get()));
    EXPECT_EQ(sim::liveBufferCount(), 2);
}

// Follows one count from 1 to 3 and back to 0. The creator holds the first reference, two incRef
// calls make it 3, releaseBuffer leaves 2, and the two decRef calls leave 1 and then 0, at which
// point the buffer is freed.
TEST_F(GrallocTest, ReferencesKeepTheBufferAfterItsCreatorLetsGo) {
    ANativeWindowBuffer* buffer = sim::allocateBuffer(bufferSpec(hal::PIXEL_FORMAT_RGBA_8888, 16, 16));
    ASSERT_NE(buffer, nullptr);
    // The live count covers references taken through incRef and not the creator's own, so the test
    // compares against this starting value: it rises by 2 here although the buffer's total goes to
    // 3.
    long before = sim::live(sim::Resource::BufferReference);
    buffer->common.incRef(&buffer->common);
    buffer->common.incRef(&buffer->common);
    EXPECT_EQ(sim::live(sim::Resource::BufferReference), before + 2);
    EXPECT_EQ(sim::bufferReferences(buffer), 3);

    sim::releaseBuffer(buffer);
    EXPECT_TRUE(sim::isLiveBuffer(buffer));
    buffer->common.decRef(&buffer->common);
    EXPECT_TRUE(sim::isLiveBuffer(buffer));
    EXPECT_NE(sim::bufferMemory(buffer), nullptr);
    buffer->common.decRef(&buffer->common);
    // The pointer is stale from here on. It may still be passed to isLiveBuffer and bufferMemory,
    // which look the address up and answer false and null for a freed buffer.
    EXPECT_FALSE(sim::isLiveBuffer(buffer));
    EXPECT_EQ(sim::bufferMemory(buffer), nullptr);
    EXPECT_EQ(sim::live(sim::Resource::BufferReference), before);
    EXPECT_EQ(sim::liveBufferCount(), 0);
    // releaseBuffer is not counted as a decRef: the total is 2 calls although three references
    // were dropped.
    EXPECT_EQ(sim::callCount(sim::svc::WindowBufferIncRef), 2u);
    EXPECT_EQ(sim::callCount(sim::svc::WindowBufferDecRef), 2u);
}

// The buffer keeps the creator's reference apart from those taken by incRef. A surplus decRef is
// therefore caught at the faulty call itself, and not later when the creator releases a buffer
// that is already gone.
TEST_F(GrallocTest, ADecRefBeyondTheTakenOnesIsReportedAtTheCallAndTakesNothing) {
    ANativeWindowBuffer* buffer = sim::allocateBuffer(bufferSpec(hal::PIXEL_FORMAT_RGBA_8888, 16, 16));
    ASSERT_NE(buffer, nullptr);
    long before = sim::live(sim::Resource::BufferReference);
    buffer->common.incRef(&buffer->common);
    buffer->common.decRef(&buffer->common);
    EXPECT_TRUE(sim::violations().empty());
    buffer->common.decRef(&buffer->common);  // one more than taken: would take the buffer's own
    auto found = takeViolations({sim::Rule::BufferOwnReference});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(hasViolationContaining(found, "decRef")) << found[0];
    EXPECT_TRUE(sim::isLiveBuffer(buffer));
    // The count stays at 1 because the surplus call is reported and otherwise ignored. If it had
    // been carried out, the releaseBuffer below would act on a freed buffer.
    EXPECT_EQ(sim::bufferReferences(buffer), 1);
    EXPECT_EQ(sim::live(sim::Resource::BufferReference), before);

    sim::releaseBuffer(buffer);  // the creator's own still frees it
    EXPECT_FALSE(sim::isLiveBuffer(buffer));
    // Three kinds of call on a freed buffer. The reports are expected in the order of the calls,
    // which is why the checks below address them by index.
    sim::releaseBuffer(buffer);
    buffer->common.decRef(&buffer->common);
    buffer->common.incRef(&buffer->common);
    found = takeViolations({sim::Rule::GrallocBufferFreed});
    ASSERT_EQ(found.size(), 3u);
    EXPECT_TRUE(hasViolationContaining({found[0]}, "releaseBuffer")) << found[0];
    EXPECT_TRUE(hasViolationContaining({found[1]}, "already freed")) << found[1];
    EXPECT_TRUE(hasViolationContaining({found[2]}, "incRef")) << found[2];
}

// The count is 2 after the incRef and 1 after the first release. The second release must not use
// up the remaining reference, since that belongs to whoever called incRef. The buffer is still
// alive at that moment, so the rule broken is GrallocReleasedTwice and not GrallocBufferFreed.
TEST_F(GrallocTest, ASecondReleaseByTheCreatorTakesNoOtherReference) {
    ANativeWindowBuffer* buffer = sim::allocateBuffer(bufferSpec(hal::PIXEL_FORMAT_RGBA_8888, 16, 16));
    ASSERT_NE(buffer, nullptr);
    buffer->common.incRef(&buffer->common);
    sim::releaseBuffer(buffer);
    sim::releaseBuffer(buffer);
    EXPECT_TRUE(hasViolationContaining(takeViolations({sim::Rule::GrallocReleasedTwice}), "released twice"));
    EXPECT_TRUE(sim::isLiveBuffer(buffer));
    EXPECT_EQ(sim::bufferReferences(buffer), 1);
    buffer->common.decRef(&buffer->common);
    EXPECT_FALSE(sim::isLiveBuffer(buffer));
}

// A pointer kept past its buffer's free: apart from every new buffer while
// reuse is off, the next buffer itself while it is on.
TEST_F(GrallocTest, FreedRecordsComeBackAtTheirAddressOnlyWhileReuseIsOn) {
    struct Case {
        const char* what;
        std::vector<bool> settings;  // applied in order
        bool reused;
    };
    // The order matters. Nothing in the loop resets the switch, so the default can be seen only by
    // the first case, before another one has called setFreedBufferReuse.
    const Case cases[] = {
        {"by default", {}, false},
        {"reuse on", {true}, true},
        {"reuse on, then off", {true, false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool on : c.settings) sim::setFreedBufferReuse(on);
        ANativeWindowBuffer* first = sim::allocateBuffer(bufferSpec(hal::PIXEL_FORMAT_RGBA_8888, 16, 16));
        ANativeWindowBuffer* second = sim::allocateBuffer(bufferSpec(hal::PIXEL_FORMAT_RGBA_8888, 16, 16));
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        // Read before the release, because afterwards the record may already describe another
        // buffer.
        const uint32_t staleLock = second->handle->lockHandle;
        sim::releaseBuffer(first);
        sim::releaseBuffer(second);
        // Until a new buffer takes it, a freed record is still known as freed.
        second->common.incRef(&second->common);
        EXPECT_TRUE(hasViolationContaining(takeViolations({sim::Rule::GrallocBufferFreed}), "already freed"));

        // This request differs from the freed buffers in format and size, so reuse is shown to
        // depend on the order of freeing and not on a matching layout.
        BufferPtr next = allocate(bufferSpec(hal::PIXEL_FORMAT_RGB_565, 8, 4));
        BufferPtr after = allocate(bufferSpec(hal::PIXEL_FORMAT_RGBA_8888, 16, 16));
        ASSERT_NE(next, nullptr);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(next.get() == second, c.reused);  // freed last, taken first
        EXPECT_EQ(after.get() == first, c.reused);
        // The stale pointer counts as live again once its address holds a new buffer. Liveness is
        // a question of the address, so it can't tell a kept pointer from a current one while
        // reuse is on.
        EXPECT_EQ(sim::isLiveBuffer(second), c.reused);
        // A reused record is a new buffer through and through.
        EXPECT_EQ(next->format, hal::PIXEL_FORMAT_RGB_565);
        EXPECT_EQ(next->width, 8);
        EXPECT_EQ(sim::bufferReferences(next.get()), 1);
        // Even at the same address the lock is a new one. The lock and unlock below show that
        // genlock accepts the new handle and that no state of the old lock is left in the way.
        EXPECT_NE(next->handle->lockHandle, staleLock);
        EXPECT_EQ(genlock_lock_buffer(next->handle, GENLOCK_WRITE_LOCK, 0), 0);
        EXPECT_EQ(genlock_unlock_buffer(next->handle), 0);

        // A late decRef through the kept pointer: reported as a call on a
        // freed buffer, or it lands on the buffer now at that address.
        second->common.decRef(&second->common);
        // With reuse on, the address belongs to next, whose only reference is its creator's, so
        // the call breaks BufferOwnReference. With reuse off, it is a plain call on a freed
        // buffer. The take of the earlier report above leaves exactly one to find here in both
        // cases.
        auto found = takeViolations({c.reused ? sim::Rule::BufferOwnReference : sim::Rule::GrallocBufferFreed});
        ASSERT_EQ(found.size(), 1u);
        EXPECT_TRUE(hasViolationContaining(found, c.reused ? "would take the buffer's own" : "already freed"))
            << found[0];
    }
}

// The switch must not leak from one test into the next. The sequence is the one that reuses the
// address while the switch is on: allocate, free, allocate again.
TEST_F(GrallocTest, TheResetTurnsTheReuseOfFreedRecordsOff) {
    sim::setFreedBufferReuse(true);
    sim::resetPlatform();
    ANativeWindowBuffer* first = sim::allocateBuffer(bufferSpec(hal::PIXEL_FORMAT_RGBA_8888, 16, 16));
    ASSERT_NE(first, nullptr);
    sim::releaseBuffer(first);
    BufferPtr next = allocate(bufferSpec(hal::PIXEL_FORMAT_RGBA_8888, 16, 16));
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next.get(), first);
}

TEST_F(GrallocTest, ReferenceCallsOnAForeignRecordAreReported) {
    ANativeWindowBuffer foreign{};
    BufferPtr buffer = allocate(bufferSpec(hal::PIXEL_FORMAT_RGBA_8888, 16, 16));
    ASSERT_NE(buffer, nullptr);
    // The function comes from a real buffer, but the record handed to it is one that gralloc never
    // made. The call must be judged by its argument, so the real buffer keeps its reference.
    buffer->common.decRef(&foreign.common);
    auto found = takeViolations({sim::Rule::GrallocNotABuffer});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(hasViolationContaining(found, "not a gralloc buffer")) << found[0];
    EXPECT_TRUE(sim::isLiveBuffer(buffer.get()));
}

// Two ways to get null. An unknown format breaks a rule and is reported with the format in
// hexadecimal; an injected fault only makes the call fail. The fault is used up by one call, so
// the next allocation succeeds, and the live count of 1 shows that the failures left nothing
// behind.
TEST_F(GrallocTest, UnknownFormatOrInjectedFaultAllocatesNothing) {
    EXPECT_EQ(sim::allocateBuffer(bufferSpec(7, 16, 16)), nullptr);
    auto found = takeViolations({sim::Rule::GrallocNoLayout});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(hasViolationContaining(found, "format 0x7"));

    sim::failCall(sim::svc::GrallocAlloc);
    EXPECT_EQ(sim::allocateBuffer(bufferSpec(hal::PIXEL_FORMAT_RGBA_8888, 16, 16)), nullptr);
    BufferPtr next = allocate(bufferSpec(hal::PIXEL_FORMAT_RGBA_8888, 16, 16));
    EXPECT_NE(next, nullptr);
    EXPECT_EQ(sim::liveBufferCount(), 1);
}

TEST_F(GrallocTest, CacheRequestsOnABufferReachTheDevicesOfItsMemory) {
    struct Case {
        const char* what;
        sim::Memory memory;
        uint32_t extraFlags;
        unsigned long request;
        int result;
    };
    // A request is accepted according to the handle's flags and not the memory kind alone: device
    // memory that also carries GRALLOC_FLAG_ASHMEM takes ashmem requests. A request to the wrong
    // device returns -1 but is not a violation, as the check after the loop confirms.
    const Case cases[] = {
        {"ashmem flush", sim::Memory::Ashmem, 0, cache_request::ASHMEM_CACHE_FLUSH_RANGE, 0},
        {"ashmem invalidate", sim::Memory::Ashmem, 0, cache_request::ASHMEM_CACHE_INV_RANGE, 0},
        {"device flush", sim::Memory::Device, 0, cache_request::DEVICE_CACHE_FLUSH, 0},
        {"device invalidate", sim::Memory::Device, 0, cache_request::DEVICE_CACHE_INVALIDATE, 0},
        {"ashmem request on device memory that is ashmem too", sim::Memory::Device, GRALLOC_FLAG_ASHMEM,
         cache_request::ASHMEM_CACHE_FLUSH_RANGE, 0},
        {"ashmem request on ION memory", sim::Memory::Ion, 0, cache_request::ASHMEM_CACHE_FLUSH_RANGE, -1},
        {"device request on ashmem memory", sim::Memory::Ashmem, 0, cache_request::DEVICE_CACHE_FLUSH, -1},
    };
    for (const auto& c : cases) {
        sim::BufferSpec s = bufferSpec(hal::PIXEL_FORMAT_RGBA_8888, 16, 16, c.memory);
        s.extraFlags = c.extraFlags;
        BufferPtr buffer = allocate(s);
        ASSERT_NE(buffer, nullptr) << c.what;
        const GrallocBufferHandle* handle = buffer->handle;
        // The device requests take their range from this block, filled from the handle. The ashmem
        // requests are sent without an argument, so the pointer passed to ioctl depends on the
        // request.
        cache_request::DeviceCacheBlock block{handle->base, handle->offset, handle->size};
        bool device =
            c.request == cache_request::DEVICE_CACHE_FLUSH || c.request == cache_request::DEVICE_CACHE_INVALIDATE;
        // Empties the log so that requests[0] belongs to this case and not to an earlier one.
        sim::clearCacheRequests();
        EXPECT_EQ(ioctl(handle->fd, c.request, device ? static_cast<void*>(&block) : nullptr), c.result) << c.what;
        auto requests = sim::cacheRequests();
        ASSERT_EQ(requests.size(), 1u) << c.what;  // the platform's device saw it, not the kernel
        EXPECT_EQ(requests[0].fd, handle->fd) << c.what;
        EXPECT_EQ(requests[0].request, c.request) << c.what;
    }
    EXPECT_TRUE(sim::violations().empty());
}

TEST_F(GrallocTest, IonRequestsKnowTheBuffersOfIonMemory) {
    BufferPtr ion = allocate(bufferSpec(hal::PIXEL_FORMAT_RGBA_8888, 16, 16, sim::Memory::Ion));
    ASSERT_NE(ion, nullptr);
    int device = open(cache_request::ION_DEVICE_PATH, O_RDONLY);
    ASSERT_GE(device, 0);
    const GrallocBufferHandle* handle = ion->handle;
    // Describes the buffer by the values in its handle, as a user of ION memory would. A result of
    // 0 with no violation means the descriptor, address and range were recognised as those of a
    // live buffer.
    cache_request::IonCacheBlock block{0, handle->fd, handle->base, handle->offset, handle->size};
    EXPECT_EQ(ioctl(device, cache_request::ION_CACHE_FLUSH, &block), 0);
    EXPECT_EQ(close(device), 0);
    EXPECT_TRUE(sim::violations().empty());
}

// The descriptor belongs to the buffer and not to whoever reads the handle. Closing it must be
// reported even though the buffer is still alive and is released in the usual way at the end of
// the test.
TEST_F(GrallocTest, ClosingTheDescriptorOfABufferIsReported) {
    BufferPtr buffer = allocate(bufferSpec(hal::PIXEL_FORMAT_RGBA_8888, 16, 16));
    ASSERT_NE(buffer, nullptr);
    close(buffer->handle->fd);
    EXPECT_FALSE(takeViolations({sim::Rule::SystemCloseOfBufferDescriptor}).empty());
}

class ModuleLoaderTest : public PlatformTest {};

TEST_F(ModuleLoaderTest, LoadsTheModulesThatArePresent) {
    struct Case {
        const char* id;
        bool grallocAvailable;
        sim::CopybitAvailability copybit;
        int result;
    };
    // The two modules are switched independently, so copybit still loads while gralloc is missing.
    // OpenFails differs from Absent: the module is found and returns 0, and the failure comes only
    // when its device is opened. An id the platform doesn't have gives -ENOENT whatever the
    // switches say.
    const Case cases[] = {
        {"gralloc", true, sim::CopybitAvailability::Present, 0},
        {"copybit", true, sim::CopybitAvailability::Present, 0},
        {"copybit", true, sim::CopybitAvailability::OpenFails, 0},  // loads; its open fails
        {"copybit", true, sim::CopybitAvailability::Absent, -ENOENT},
        {"gralloc", false, sim::CopybitAvailability::Present, -ENOENT},
        {"copybit", false, sim::CopybitAvailability::Present, 0},
        {"sensors", true, sim::CopybitAvailability::Present, -ENOENT},
    };
    for (const auto& c : cases) {
        sim::setGrallocAvailable(c.grallocAvailable);
        sim::setCopybitAvailability(c.copybit);
        // Starts as a pointer that is neither null nor a module. A failing load must store null
        // over it, which a null start value could not show.
        const hw_module_t* module = reinterpret_cast<const hw_module_t*>(&c);  // must be overwritten
        EXPECT_EQ(hw_get_module(c.id, &module), c.result) << c.id;
        if (c.result != 0) {
            EXPECT_EQ(module, nullptr) << c.id;
            continue;
        }
        ASSERT_NE(module, nullptr);
        EXPECT_STREQ(module->id, c.id);
        EXPECT_EQ(module->tag, 0x48574d54u);  // 'HWMT'
        ASSERT_NE(module->methods, nullptr);
        EXPECT_NE(module->methods->open, nullptr);
    }
    // Failed loads count as calls too, so the total equals the number of cases.
    EXPECT_EQ(sim::callCount(sim::svc::HwGetModule), std::size(cases));
}

// The injected fault hits one call: the first load gives -ENOENT and the second works without a
// reset. The switches behave differently and stay as set until resetPlatform, after which both
// modules load again.
TEST_F(ModuleLoaderTest, InjectedFaultLoadsNothingAndResetRestoresTheModules) {
    sim::failCall(sim::svc::HwGetModule);
    const hw_module_t* module = nullptr;
    EXPECT_EQ(hw_get_module("gralloc", &module), -ENOENT);
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(hw_get_module("gralloc", &module), 0);
    EXPECT_NE(module, nullptr);

    sim::setGrallocAvailable(false);
    sim::setCopybitAvailability(sim::CopybitAvailability::Absent);
    sim::resetPlatform();
    EXPECT_EQ(hw_get_module("gralloc", &module), 0);
    EXPECT_EQ(hw_get_module("copybit", &module), 0);
}

// A null argument is a mistake of the caller and gives -EINVAL plus a report, unlike a missing
// module, which gives -ENOENT.
TEST_F(ModuleLoaderTest, NullArgumentsAreReported) {
    EXPECT_EQ(hw_get_module("gralloc", nullptr), -EINVAL);
    const hw_module_t* module = nullptr;
    EXPECT_EQ(hw_get_module(nullptr, &module), -EINVAL);
    EXPECT_EQ(takeViolations({sim::Rule::GrallocModuleNullArgument}).size(), 2u);
}

// Memory that the test owns, as the library owns a shadow buffer's region.
class OwnedMemory {
public:
    // A failure can be seen from outside only as base() returning null: base_ stays null if the
    // file can't be made or sized, and holds MAP_FAILED if mapping it fails. Tests must check
    // base() before they use the memory.
    explicit OwnedMemory(size_t bytes) : bytes_(bytes) {
        fd_ = memfd_create("owned-memory", MFD_CLOEXEC);
        if (fd_ >= 0 && ftruncate(fd_, static_cast<off_t>(bytes)) == 0)
            base_ = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    }
    ~OwnedMemory() {
        if (base_ != MAP_FAILED && base_ != nullptr) munmap(base_, bytes_);
        if (fd_ >= 0) close(fd_);
    }
    // The destructor unmaps and closes, so a copy would do both a second time, perhaps on a
    // descriptor number that is in use again.
    OwnedMemory(const OwnedMemory&) = delete;
    OwnedMemory& operator=(const OwnedMemory&) = delete;

    int fd() const { return fd_; }
    void* base() const { return base_ == MAP_FAILED ? nullptr : base_; }
    size_t bytes() const { return bytes_; }

private:
    int fd_ = -1;
    void* base_ = nullptr;
    size_t bytes_ = 0;
};

class WrapPerformTest : public PlatformTest {
protected:
    // Loads the module through the loader on each call, so resets and injected faults apply here
    // too. The cast relies on the module header being the first part of GrallocModule. EXPECT is
    // used because ASSERT can't appear in a function that returns a value.
    const GrallocModule* gralloc() {
        const hw_module_t* module = nullptr;
        EXPECT_EQ(hw_get_module("gralloc", &module), 0);
        return reinterpret_cast<const GrallocModule*>(module);
    }

    int wrap(const OwnedMemory& memory, uint32_t size, GrallocBufferHandle** out, int width = 16, int height = 16,
             int format = hal::PIXEL_FORMAT_RGBA_8888) {
        const GrallocModule* module = gralloc();
        // perform takes a variable argument list, so the compiler converts nothing to the expected
        // types: order and width must match what the operation reads. That is why the offset is
        // written 0u and the usage is cast to int.
        return module->perform(module, GRALLOC_PERFORM_WRAP_MEMORY, memory.fd(), size, 0u, memory.base(), width, height,
                               format, out, static_cast<int>(hal::GRALLOC_USAGE_WRAPPED_MEMORY));
    }
};

TEST_F(WrapPerformTest, MakesAHandleForTheCallersMemory) {
    OwnedMemory memory(8192);
    ASSERT_NE(memory.base(), nullptr);
    GrallocBufferHandle* handle = nullptr;
    ASSERT_EQ(wrap(memory, 8192, &handle, 20, 30), 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->fd, memory.fd());
    // The size is the caller's own and not derived from the layout: 20 x 30 in RGBA_8888 needs
    // only 32 x 4 x 30 = 3840 bytes, one page, yet the handle reports all 8192.
    EXPECT_EQ(handle->size, 8192u);
    EXPECT_EQ(handle->offset, 0u);
    EXPECT_EQ(handle->base, memory.base());
    EXPECT_EQ(handle->flags, sim::kWrappedHandleFlags);
    EXPECT_EQ(handle->gpuaddr, 0u);
    EXPECT_NE(handle->lockHandle, 0u);
    EXPECT_EQ(sim::wrappedHandleCount(), 1);

    // The platform also records the arguments of each wrap, so tests of other code can check what
    // it asked for. Width, height and format are checked here because the handle checks above
    // don't cover them.
    auto records = sim::wrapRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].fd, memory.fd());
    EXPECT_EQ(records[0].size, 8192u);
    EXPECT_EQ(records[0].base, memory.base());
    EXPECT_EQ(records[0].width, 20);
    EXPECT_EQ(records[0].height, 30);
    EXPECT_EQ(records[0].format, hal::PIXEL_FORMAT_RGBA_8888);
    EXPECT_EQ(records[0].usage, hal::GRALLOC_USAGE_WRAPPED_MEMORY);
    EXPECT_EQ(records[0].handle, handle);

    // Its user may rewrite the words, and genlock still knows the handle.
    handle->flags = GRALLOC_FLAG_ASHMEM;
    EXPECT_EQ(genlock_lock_buffer(handle, GENLOCK_WRITE_LOCK, 10), 0);
    EXPECT_EQ(genlock_unlock_buffer(handle), 0);

    // The reset forgets the wrapped handles, so the pointer must not be used after this line. The
    // memory itself is still owned by the test and goes away with the OwnedMemory.
    sim::resetPlatform();
    EXPECT_EQ(sim::wrappedHandleCount(), 0);
}

TEST_F(WrapPerformTest, RefusesWhatCannotBeWrapped) {
    OwnedMemory memory(4096);
    ASSERT_NE(memory.base(), nullptr);
    // A recognisable address that is only compared and never followed. It shows that a refused
    // wrap leaves the caller's variable untouched, unlike hw_get_module, which stores null when it
    // finds no module.
    GrallocBufferHandle* sentinel = reinterpret_cast<GrallocBufferHandle*>(&memory);
    struct Case {
        const char* what;
        uint32_t size;
        int format;
        bool storeNowhere;
        sim::Rule broken;
        const char* reported;
    };
    // Each case departs from a valid call in one respect, so the rule it breaks is unambiguous.
    // The memory is 4096 bytes long, which makes 8192 reach past the descriptor, while 4096 is
    // enough for 16 x 16 pixels at 4 bytes each.
    const Case cases[] = {
        {"more bytes than the descriptor has", 8192, hal::PIXEL_FORMAT_RGBA_8888, false,
         sim::Rule::GrallocWrapPastDescriptor, "reach past"},
        {"no bytes", 0, hal::PIXEL_FORMAT_RGBA_8888, false, sim::Rule::GrallocWrapEmpty, "empty memory"},
        {"unknown format", 4096, 7, false, sim::Rule::GrallocWrapNoLayout, "format 0x7"},
        {"no place for the handle", 4096, hal::PIXEL_FORMAT_RGBA_8888, true, sim::Rule::GrallocWrapNullOut,
         "null place"},
    };
    for (const auto& c : cases) {
        GrallocBufferHandle* handle = sentinel;
        EXPECT_EQ(wrap(memory, c.size, c.storeNowhere ? nullptr : &handle, 16, 16, c.format), -EINVAL) << c.what;
        EXPECT_EQ(handle, sentinel) << c.what;
        auto found = takeViolations({c.broken});
        EXPECT_TRUE(hasViolationContaining(found, c.reported)) << c.what;
    }
    const GrallocModule* module = gralloc();
    // An operation code that perform doesn't know is refused on the code alone, so no further
    // arguments are passed. The cast is needed because the value doesn't fit a positive int.
    EXPECT_EQ(module->perform(module, static_cast<int>(0x80000002u)), -EINVAL);
    EXPECT_TRUE(hasViolationContaining(takeViolations({sim::Rule::GrallocPerformUnknown}), "operation 0x80000002"));
    EXPECT_EQ(sim::wrappedHandleCount(), 0);
}

// The fault is spent on the first wrap, which stores nothing, and the same request then succeeds.
// Both count as calls, hence 2.
TEST_F(WrapPerformTest, InjectedFaultStoresNoHandle) {
    OwnedMemory memory(4096);
    ASSERT_NE(memory.base(), nullptr);
    sim::failCall(sim::svc::GrallocPerform);
    GrallocBufferHandle* handle = nullptr;
    EXPECT_EQ(wrap(memory, 4096, &handle), -EINVAL);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(wrap(memory, 4096, &handle), 0);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(sim::callCount(sim::svc::GrallocPerform), 2u);
}

}  // namespace
