// Size, pixel layout, pre-rotation and attribute queries.
#include "platform/hal.h"
#include "sim/host.h"
#include "sim/log.h"
#include "sim/service.h"
#include "support/surface_test.h"
#include "surface/window_surface.h"

namespace {

// Checks what the driver's query entry points report about a window surface: size and bytes per
// row, channel offsets, transform hint and surface attributes. Each test shapes a simulated window
// through its options, has the fixture create a surface on it, calls through the driver_ table and
// compares the outputs. Outputs mostly start at -1, so a refused call can be seen to have left
// them alone. Refusals are provoked by null surfaces, by overwriting surfaceType or by making a
// simulated service fail, and are then checked through the return value, the log and
// driver_.error. Tests that loop over cases destroy each surface before creating the next.
class SurfaceQueriesTest : public SurfaceTest {};

TEST_F(SurfaceQueriesTest, SizeOfTheBackBufferWithBitsAndStride) {
    const struct {
        int format;
        int width;
        EGLint bits;
        EGLint strideBytes;  // for the buffer's own stride, see below
    } cases[] = {
        {1, 720, 32, 720 * 4},
        {2, 100, 32, 128 * 4},
        {4, 100, 16, 128 * 2},
        {0x102, 100, 32, 512},  // the RGBA shadow layout: 100 rounded up to 128 pixels
    };
    for (const auto& c : cases) {
        sim::WindowOptions options;
        options.format = c.format;
        options.width = c.width;
        options.height = 48;
        WindowSurface* surface = createSurface(options);
        ASSERT_NE(surface, nullptr);
        EGLint width = 0, height = 0, bits = 0, stride = 0;
        EXPECT_EQ(driver_.GetSurfaceSize(&driver_, surface, &width, &height, &bits, &stride), EGL_TRUE);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, 48);
        EXPECT_EQ(bits, c.bits);
        // Only this layout is compared with the table's own number: 128 pixels of 4 bytes make
        // 512.
        if (c.format == 0x102) {
            EXPECT_EQ(stride, c.strideBytes);
        } else {
            // The buffer's stride counts pixels, so bits times stride over 8 gives bytes: 32 * 128
            // / 8 = 512, or 16 * 128 / 8 = 256 for the 16-bit format.
            EXPECT_EQ(stride, c.bits * surface->backBuffer->stride / 8) << c.format;
        }
        EGLint onlyStride = 0;
        // Each output may be null. The stride must come out the same when the bits it depends on
        // are not asked for.
        EXPECT_EQ(driver_.GetSurfaceSize(&driver_, surface, nullptr, nullptr, nullptr, &onlyStride), EGL_TRUE);
        EXPECT_EQ(onlyStride, stride);
        destroySurface();
    }
}

// Asking for the bits of this format fails, but only after width and height have been written, so
// a caller can get EGL_FALSE with part of its outputs filled. The driver's error stays at
// EGL_SUCCESS.
TEST_F(SurfaceQueriesTest, FormatWithoutBitsPerPixel) {
    sim::WindowOptions options;
    options.format = 3;  // RGB_888
    WindowSurface* surface = createSurface(options);
    ASSERT_NE(surface, nullptr);
    EGLint width = 0, height = 0, bits = -1, stride = -1;
    EXPECT_EQ(driver_.GetSurfaceSize(&driver_, surface, &width, &height, &bits, nullptr), EGL_FALSE);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 64);
    EXPECT_EQ(bits, -1);
    // The same surface succeeds once the bits are not requested, and its stride is then reported
    // as 0.
    EXPECT_EQ(driver_.GetSurfaceSize(&driver_, surface, nullptr, nullptr, nullptr, &stride), EGL_TRUE);
    EXPECT_EQ(stride, 0);
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
}

// A null surface and type 0 count as success with nothing written, so EGL_TRUE alone does not
// prove that width is valid. Type 2 is refused with a logged error.
TEST_F(SurfaceQueriesTest, SizeOfNoSurfaceAndOfOtherTypes) {
    EGLint width = -1;
    EXPECT_EQ(driver_.GetSurfaceSize(&driver_, nullptr, &width, nullptr, nullptr, nullptr), EGL_TRUE);
    EXPECT_EQ(width, -1);
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    surface->surfaceType = 0;
    EXPECT_EQ(driver_.GetSurfaceSize(&driver_, surface, &width, nullptr, nullptr, nullptr), EGL_TRUE);
    EXPECT_EQ(width, -1);
    surface->surfaceType = 2;
    EXPECT_EQ(driver_.GetSurfaceSize(&driver_, surface, &width, nullptr, nullptr, nullptr), EGL_FALSE);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "Invalid surface type", "GetSurfaceSize"), 1);
    // Type 1 goes back in before the test ends, so that the altered value does not outlast the
    // checks.
    surface->surfaceType = 1;
}

TEST_F(SurfaceQueriesTest, SizeDequeuesWhenThereIsNoBackBuffer) {
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(swap(renderWhole(1)), EGL_TRUE);
    // Take the dequeued buffer away to see GetSurfaceSize dequeue one.
    ANativeWindowBuffer* buffer = surface->backBuffer;
    // The buffer is returned to the window and its reference dropped while the pointer is still at
    // hand; clearing backBuffer afterwards is what makes the next size query dequeue.
    window().window()->cancelBuffer(window().window(), buffer);
    buffer->common.decRef(&buffer->common);
    surface->backBuffer = nullptr;
    // Fails one dequeue only: the first query below meets the failure, and the second dequeues
    // normally.
    sim::failCall(sim::svc::WindowDequeueBuffer, 1);
    EGLint width = 0;
    EXPECT_EQ(driver_.GetSurfaceSize(&driver_, surface, &width, nullptr, nullptr, nullptr), EGL_FALSE);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "dequeue native buffer fail: Device or resource busy", "DequeueBuffer"),
              1);
    // A failed dequeue must leave the surface usable, so simply repeating the query succeeds.
    EXPECT_EQ(driver_.GetSurfaceSize(&driver_, surface, &width, nullptr, nullptr, nullptr), EGL_TRUE);
    EXPECT_EQ(width, 64);
}

// Offsets are bit positions within a pixel. In the row for format 4, blue starts at bit 0, green
// at 5 and red at 11. An alpha of 0 there coincides with blue's offset, so the offset alone does
// not tell whether alpha exists.
TEST_F(SurfaceQueriesTest, PixelOffsetsByWindowFormat) {
    const struct {
        int format;
        EGLint red, green, blue, alpha;
    } cases[] = {{1, 0, 8, 16, 24}, {2, 0, 8, 16, 0}, {4, 11, 5, 0, 0}, {0x102, 0, 8, 16, 24}};
    for (const auto& c : cases) {
        sim::WindowOptions options;
        options.format = c.format;
        WindowSurface* surface = createSurface(options);
        ASSERT_NE(surface, nullptr);
        EGLint red = -1, green = -1, blue = -1, alpha = -1;
        EXPECT_EQ(driver_.GetPixelOffsets(&driver_, surface, &red, &green, &blue, &alpha), EGL_TRUE);
        EXPECT_EQ(red, c.red);
        EXPECT_EQ(green, c.green);
        EXPECT_EQ(blue, c.blue);
        EXPECT_EQ(alpha, c.alpha);
        EXPECT_EQ(driver_.GetPixelOffsets(&driver_, surface, nullptr, &green, nullptr, nullptr), EGL_TRUE);
        destroySurface();
    }
}

// Three refusals, each with its own log line: no surface, a format without known offsets, and a
// window that cannot tell its format. None of them writes red or sets the driver's error.
TEST_F(SurfaceQueriesTest, PixelOffsetsRefusals) {
    EGLint red = -1;
    EXPECT_EQ(driver_.GetPixelOffsets(&driver_, nullptr, &red, nullptr, nullptr, nullptr), EGL_FALSE);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "Invalid surface: (nil)", "GetPixelOffsets"), 1);
    sim::WindowOptions options;
    options.format = 5;
    WindowSurface* surface = createSurface(options);
    // A surface can be created with this format; it is the offsets query that turns it down.
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(driver_.GetPixelOffsets(&driver_, surface, &red, nullptr, nullptr, nullptr), EGL_FALSE);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "Unsupported format: 5", "GetPixelOffsets"), 1);
    // The window is asked for its format during the query itself, so a failure injected after
    // creation still reaches it.
    sim::failCall(sim::svc::WindowQueryFormat, 1);
    EXPECT_EQ(driver_.GetPixelOffsets(&driver_, surface, &red, nullptr, nullptr, nullptr), EGL_FALSE);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "Failed to get window format", "GetPixelOffsets"), 1);
    EXPECT_EQ(red, -1);
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
}

// The window's hint, as the host's pre-rotation sees it: the dimensions the
// window's buffers get and what GetTransformHint reports.
struct PreRotationCase {
    sim::ThreadStateMode mode;
    int hint;
    int buffersWidth, buffersHeight;  // 0, 0: none set
    // What GetTransformHint must write; rotated is 1 in the cases where the buffers swap width and
    // height.
    EGLint transform, rotated;
};

// For a 64x32 window, hint 4 gives 32x64 buffers and is reported as 4. Hint 7 also contains the
// value 4 (4 + 3) and gives the same result, while hint 3 does not and leaves 64x32. In the other
// thread modes even hint 7 changes nothing.
TEST_F(SurfaceQueriesTest, PreRotationFollowsTheHintWhileTheHostAsksForIt) {
    const PreRotationCase cases[] = {
        {sim::ThreadStateMode::HintEnabled, 0, 64, 32, 0, 0}, {sim::ThreadStateMode::HintEnabled, 4, 32, 64, 4, 1},
        {sim::ThreadStateMode::HintEnabled, 7, 32, 64, 4, 1}, {sim::ThreadStateMode::HintEnabled, 3, 64, 32, 0, 0},
        {sim::ThreadStateMode::HintEnabled, 1, 0, 0, 0, 0},   {sim::ThreadStateMode::HintDisabled, 7, 64, 32, 0, 0},
        {sim::ThreadStateMode::None, 7, 64, 32, 0, 0},        {sim::ThreadStateMode::NoContext, 7, 64, 32, 0, 0},
    };
    for (const PreRotationCase& c : cases) {
        // Must precede createSurface, since the buffer dimensions are already settled when it
        // returns.
        sim::setThreadState(c.mode);
        sim::WindowOptions options;
        options.width = 64;
        options.height = 32;
        options.transformHint = c.hint;
        WindowSurface* surface = createSurface(options);
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(window().view().buffersWidth(), c.buffersWidth) << c.hint;
        EXPECT_EQ(window().view().buffersHeight(), c.buffersHeight) << c.hint;
        EGLint transform = -1, rotated = -1;
        EXPECT_EQ(driver_.GetTransformHint(&driver_, surface, &transform, &rotated), EGL_TRUE);
        EXPECT_EQ(transform, c.transform) << c.hint;
        EXPECT_EQ(rotated, c.rotated) << c.hint;
        // Where dimensions were set, the dequeued buffer must really have them: 32 wide for hint
        // 4, not just a request recorded by the window.
        if (c.buffersWidth != 0) {
            EXPECT_EQ(surface->backBuffer->width, c.buffersWidth) << c.hint;
        }
        destroySurface();
    }
}

// The window offers hint 4 and the host asks for pre-rotation, yet a failing hint query must
// neither stop the creation nor leave a rotation recorded.
TEST_F(SurfaceQueriesTest, FailedHintQueryRecordsNoRotation) {
    sim::setThreadState(sim::ThreadStateMode::HintEnabled);
    sim::WindowOptions options;
    options.transformHint = 4;
    sim::failAlways(sim::svc::WindowQueryTransformHint);
    WindowSurface* surface = createSurface(options);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->transformHint, 0);
}

TEST_F(SurfaceQueriesTest, TransformHintRefusals) {
    EGLint transform = -1;
    EXPECT_EQ(driver_.GetTransformHint(&driver_, nullptr, &transform, nullptr), EGL_FALSE);
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    surface->surfaceType = 3;
    // This refusal is logged at trace level, unlike the error GetSurfaceSize logs for a wrong
    // type, so tracing goes on first.
    sim::setTracing(true);
    EXPECT_EQ(driver_.GetTransformHint(&driver_, surface, &transform, nullptr), EGL_FALSE);
    EXPECT_EQ(logCount(sim::LogLevel::Trace, "GetTransformHint() Invalid surface type"), 1);
    // With the type valid again, only the two null outputs can explain the next refusal.
    surface->surfaceType = 1;
    EXPECT_EQ(driver_.GetTransformHint(&driver_, surface, nullptr, nullptr), EGL_FALSE);
    EXPECT_EQ(transform, -1);
}

// The attribute call on a surface succeeds and leaves the error alone. Without a surface it fails
// and, unlike the other queries here, records EGL_BAD_SURFACE.
TEST_F(SurfaceQueriesTest, SurfaceAttribActsOnNothing) {
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(driver_.SurfaceAttrib(&driver_, surface, 0x3093, 1), EGL_TRUE);
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
    EXPECT_EQ(driver_.SurfaceAttrib(&driver_, nullptr, 0x3093, 1), EGL_FALSE);
    EXPECT_EQ(driver_.error, EGL_BAD_SURFACE);
}

}  // namespace
