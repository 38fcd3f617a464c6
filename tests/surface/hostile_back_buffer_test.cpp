// A back buffer whose description another process forged: GetBackBuffer
// refuses it before it maps it into the GPU (a window surface) or hands out
// a shadow buffer for it (a recordable surface), gives back the write lock
// it took and reports the values; the surface's size query stays defined.
#include <string>

#include "platform/gralloc.h"
#include "platform/hal.h"
#include "sim/genlock.h"
#include "sim/gpu.h"
#include "sim/gralloc.h"
#include "sim/log.h"
#include "sim/service.h"
#include "support/surface_test.h"
#include "surface/window_surface.h"

namespace {

// Forges the description of a surface's back buffer in place, then checks how the driver answers
// from it. Each case takes the buffer that the surface already holds, overwrites part of its
// description, makes one call and reads the outcome from the error log, the call log and the
// surface's own fields. The logs are shared by the whole simulation, so they have to be cleared
// between set-up and the call under test. The true description goes back before the surface is
// used normally again.
class HostileBackBufferTest : public SurfaceTest {
protected:
    // The surface's next back buffer, dequeued ahead by the size query.
    ANativeWindowBuffer* dequeued(WindowSurface* surface) {
        EGLint width = 0;
        EXPECT_EQ(driver_.GetSurfaceSize(&driver_, surface, &width, nullptr, nullptr, nullptr), EGL_TRUE);
        return surface->backBuffer;
    }
};

TEST_F(HostileBackBufferTest, ABackBufferWhoseRowsLeaveItsMemoryIsNeitherMappedNorShadowed) {
    // The range check comes before the size check. A stride of 2^20 is the largest allowed, so it
    // passes the first and fails the second: 1048576 * 64 rows * 4 bytes = 268435456. Format 0x102
    // takes 3/2 bytes per pixel, so 64 * 8192 * 3/2 = 786432. Width 65536 is itself in range and
    // is refused because the stride of 64 is smaller.
    const struct {
        const char* name;
        bool recordable;
        sim::ForgedDescription forgery;
        const char* line;
    } cases[] = {
        {"height 8192 on a 64-row buffer",
         false,
         {.height = 8192},
         "Refused buffer description: 64x8192, stride 64, format 0x1: the layout needs 2097152 bytes, the handle "
         "holds 16384 at offset 0"},
        {"stride 2^20",
         false,
         {.stride = 1 << 20},
         "Refused buffer description: 64x64, stride 1048576, format 0x1: the layout needs 268435456 bytes, the "
         "handle holds 16384 at offset 0"},
        {"stride -64",
         false,
         {.stride = -64},
         "Refused buffer description: 64x64, stride -64, format 0x1 (each of 1 to 1048576, stride at least the "
         "width)"},
        {"handle one byte short",
         false,
         {.size = 16383u},
         "Refused buffer description: 64x64, stride 64, format 0x1: the layout needs 16384 bytes, the handle holds "
         "16383 at offset 0"},
        {"recordable, height 8192",
         true,
         {.height = 8192},
         "Refused buffer description: 64x8192, stride 64, format 0x102: the layout needs 786432 bytes, the handle "
         "holds 8192 at offset 0"},
        {"recordable, width 65536",
         true,
         {.width = 65536},
         "Refused buffer description: 65536x64, stride 64, format 0x102 (each of 1 to 1048576, stride at least the "
         "width)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::WindowOptions options;
        DriverConfig config = defaultConfig();
        if (c.recordable) {
            // The GPU id is not set back within the loop, so the recordable cases stand last; an
            // ordinary case added after them would run with this id.
            sim::gpu::setGpuId(203);
            options.format = hal::PIXEL_FORMAT_NV12_ENCODEABLE;
            options.consumer = sim::Consumer::Encoder;
            config.recordable = 1;
        }
        WindowSurface* surface = createSurface(options, config);
        ASSERT_NE(surface, nullptr);
        ANativeWindowBuffer* buffer = dequeued(surface);
        ASSERT_NE(buffer, nullptr);
        // Every field is saved, in the order of ForgedDescription's members, because a forgery
        // overwrites the buffer's description in place. Fields that a case leaves out keep their
        // true values, which is why the expected lines still show width 64 or stride 64.
        const sim::ForgedDescription own{buffer->width,  buffer->height,       buffer->stride,
                                         buffer->format, buffer->handle->size, buffer->handle->offset};
        sim::forgeDescription(buffer, c.forgery);
        // Creating the surface makes driver calls of its own. With both logs cleared here, the
        // counts below cover just the refused GetBackBuffer.
        sim::clearLog();
        sim::clearCallLog();

        BackBuffer target;
        EXPECT_FALSE(getBackBuffer(target));
        EXPECT_EQ(logCount(sim::LogLevel::Error, c.line, "GetBackBuffer"), 1) << c.line;
        EXPECT_EQ(sim::callCount(sim::svc::GslMemoryMapFdPure), 0u);
        EXPECT_EQ(sim::callCount(sim::svc::AshmemCreateRegion), 0u);
        EXPECT_EQ(surface->shadowBuffer, nullptr);
        // An address of 0 shows that the buffer is still unmapped, in agreement with the map
        // call's count of 0.
        EXPECT_EQ(buffer->handle->gpuaddr, 0u);
        EXPECT_FALSE(sim::genlockState(buffer->handle).writeLocked) << "the write lock is given back";
        EXPECT_EQ(surface->backBufferLocked, 0);

        // With the true description back, the same buffer of the same surface must be accepted.
        // This shows that the refusal left neither a lock nor a mark behind that would block a
        // later frame.
        sim::forgeDescription(buffer, own);
        EXPECT_TRUE(getBackBuffer(target)) << "the buffer as made is taken";
        destroySurface();
    }
}

// The size query's stride bytes are worked out in 64 bits: a stride whose
// bytes leave the host's word is refused rather than wrapped (it wrapped to
// 0 through a signed overflow).
TEST_F(HostileBackBufferTest, TheSurfaceSizeQueryRefusesAStrideWhoseBytesLeaveItsWord) {
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    ANativeWindowBuffer* buffer = dequeued(surface);
    ASSERT_NE(buffer, nullptr);
    // The true stride serves twice: as the first, accepted case and to restore the buffer at the
    // end.
    const int stride = buffer->stride;
    EGLint strideBytes = -1;
    // At 4 bytes per pixel, 0x1fffffff gives 0x7ffffffc, which still fits a signed 32-bit word.
    // One more gives 0x80000000, which does not, and 0x40000000 gives 2^32, whose low 32 bits are
    // 0. The query checks only that the bytes fit, so it accepts strides far above GetBackBuffer's
    // limit of 1048576.
    const struct {
        int stride;
        EGLBoolean result;
        EGLint bytes;
    } cases[] = {
        {stride, EGL_TRUE, 4 * stride}, {0x1fffffff, EGL_TRUE, 0x7ffffffc},
        {0x20000000, EGL_FALSE, -1},    {0x40000000, EGL_FALSE, -1},
        {-64, EGL_FALSE, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stride);
        sim::clearLog();
        sim::forgeDescription(buffer, {.stride = c.stride});
        // Set anew in each pass, so that -1 after a refusal proves that the query stored nothing.
        strideBytes = -1;
        EXPECT_EQ(driver_.GetSurfaceSize(&driver_, surface, nullptr, nullptr, nullptr, &strideBytes), c.result);
        EXPECT_EQ(strideBytes, c.bytes);
        if (c.result == EGL_FALSE) {
            // The expected number is widened before it is multiplied, as in the driver: a stride
            // of 0x20000000 must be reported as 2147483648 and -64 as -256.
            const std::string line = "stride of " + std::to_string(int64_t{c.stride} * 4) +
                                     " bytes out of range: width 64, stride " + std::to_string(c.stride);
            EXPECT_EQ(logCount(sim::LogLevel::Error, line, "GetSurfaceSize"), 1) << line;
        }
    }
    sim::forgeDescription(buffer, {.stride = stride});
}

}  // namespace
