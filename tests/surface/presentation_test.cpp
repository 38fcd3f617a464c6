// Swaps, the swap interval with its debugging overrides, and the swap
// rectangle.
#include "sim/copybit.h"
#include "sim/gpu.h"
#include "sim/log.h"
#include "sim/properties.h"
#include "sim/service.h"
#include "sim/system.h"
#include "support/frame_gate.h"
#include "support/surface_test.h"
#include "surface/window_surface.h"

namespace {

// Drives whole frames through a surface and checks what reaches the window, in which order and at
// which swap interval. A test renders into the back buffer, passes the resulting timestamp to the
// swap, and the swap queues the frame and dequeues the next buffer. The updater thread posts
// frames on its own time, so tests wait for the frame count before they read the window's frames.
// An interval travels in two steps: the driver first stores the desired value, and a later swap
// sends it to the window. Properties, the login name and injected faults alter these steps and
// have to be in place before the call they are meant for.
class PresentationTest : public SurfaceTest {};

TEST_F(PresentationTest, ASwapHandsTheFrameOverAndDequeuesTheNext) {
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    const uint32_t timestamp = renderWhole(7);
    // Kept before the swap, which replaces surface->backBuffer with the next buffer.
    ANativeWindowBuffer* frame = surface->backBuffer;
    ASSERT_EQ(swap(timestamp), EGL_TRUE);
    EXPECT_EQ(surface->lastPostedBuffer, frame);
    EXPECT_EQ(surface->backBufferLocked, 0);
    ASSERT_NE(surface->backBuffer, nullptr);
    EXPECT_NE(surface->backBuffer, frame);
    ASSERT_TRUE(window().view().waitForFrames(1, std::chrono::seconds(5)));
    auto frames = window().view().frames();
    EXPECT_EQ(frames[0].buffer, frame);
    // The frame may reach the window only once the GPU has finished it, although the swap itself
    // was called with just a timestamp.
    EXPECT_TRUE(frames[0].gpuFinished);
}

TEST_F(PresentationTest, SwapOnNoSurfaceOrAnotherType) {
    EXPECT_EQ(swap(0), EGL_FALSE);
    // Without a surface the swap fails but leaves the driver's error word alone, so callers can't
    // tell the cause from that word.
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    surface->surfaceType = 2;
    EXPECT_EQ(swap(0), EGL_FALSE);
    // The type is put back so that the surface is an ordinary window surface again when it is torn
    // down.
    surface->surfaceType = 1;
}

TEST_F(PresentationTest, ChangedIntervalIsAppliedAfterTheQueueDrained) {
    sim::WindowOptions options;
    options.minSwapInterval = 0;
    options.maxSwapInterval = 2;
    WindowSurface* surface = createSurface(options);
    ASSERT_NE(surface, nullptr);
    // An interval of 0 needs a window whose minimum is 0, as set above; otherwise the request
    // would be clamped and nothing would change.
    ASSERT_EQ(driver_.SetSwapInterval(&driver_, surface, 0), EGL_TRUE);
    EXPECT_EQ(surface->desiredSwapInterval, 0);
    EXPECT_EQ(window().view().swapInterval(), 1) << "nothing is sent before the swap";
    // Cleared so that the log holds the calls of this one swap, whose order is checked below.
    sim::clearCallLog();
    ASSERT_EQ(swap(renderWhole(1)), EGL_TRUE);
    EXPECT_EQ(window().view().swapInterval(), 0);
    EXPECT_EQ(surface->swapInterval, 0);
    EXPECT_EQ(sim::callCount(sim::svc::WindowSetSwapInterval), 1u);
    // The frame was posted before the interval changed.
    std::vector<sim::Service> order;
    for (const auto& call : sim::callLog())
        if (call.service == sim::svc::WindowQueueBuffer || call.service == sim::svc::WindowSetSwapInterval)
            order.push_back(call.service);
    EXPECT_EQ(order, (std::vector<sim::Service>{sim::svc::WindowQueueBuffer, sim::svc::WindowSetSwapInterval}));
    // The applied and the desired interval are equal by now, so a second swap sends nothing and
    // the count stays at 1.
    ASSERT_EQ(swap(renderWhole(2)), EGL_TRUE);
    EXPECT_EQ(sim::callCount(sim::svc::WindowSetSwapInterval), 1u);
}

// At interval 0 the window keeps one buffer more for its consumer. The count
// the swap sets again after the change is what lets the next back buffer be
// dequeued while the frame before is still in the updater's hands; the count
// of before (here: the fallback of a failed query) is refused as a device
// refuses it.
TEST_F(PresentationTest, TheBufferCountSetAgainAfterAnIntervalChangeKeepsAFrameInFlight) {
    // At interval 0 the window has to keep two buffers undequeued. During the third swap the
    // updater still holds one buffer and the driver asks for another, so two would be out. Of 4
    // buffers that leaves two and the dequeue succeeds; of 3 it leaves one and the window answers
    // busy.
    const struct {
        const char* name;
        bool queryFails;
        int count;
        EGLBoolean thirdSwap;
    } cases[] = {{"count asked again", false, 4, EGL_TRUE}, {"query failed", true, 3, EGL_FALSE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowSurface* surface = createSurface();  // minimum undequeued 1: 3 buffers
        ASSERT_NE(surface, nullptr);
        ASSERT_EQ(window().view().bufferCount(), 3);
        ASSERT_EQ(driver_.SetSwapInterval(&driver_, surface, 0), EGL_TRUE);
        // Set after the creation, which makes the same query. The fault therefore hits the query
        // of the swap that changes the interval, and the count falls back to 1 + 2 = 3.
        if (c.queryFails) sim::failCall(sim::svc::WindowQueryMinUndequeuedBuffers);
        ASSERT_EQ(swap(renderWhole(1)), EGL_TRUE);
        EXPECT_EQ(surface->swapInterval, 0);
        EXPECT_EQ(window().view().bufferCount(), c.count);
        ASSERT_EQ(swap(renderWhole(2)), EGL_TRUE);
        // Both earlier frames must have left the updater, so that the third is the only one in
        // flight when the next buffer is asked for.
        ASSERT_TRUE(window().view().waitForFrames(2, std::chrono::seconds(5)));

        // The third frame stays with the updater while the next back buffer
        // is dequeued.
        FrameGate held{FrameGate::Then::WaitForGpu};
        EXPECT_EQ(swap(renderWhole(3), FrameGate::wait, &held), c.thirdSwap);
        EXPECT_EQ(window().view().busyDequeues(), c.thirdSwap == EGL_TRUE ? 0u : 1u);
        EXPECT_EQ(
            logCount(sim::LogLevel::Error, "dequeue native buffer fail: Device or resource busy", "DequeueBuffer"),
            c.thirdSwap == EGL_TRUE ? 0 : 1);
        // The updater waits at the gate, so it is opened before the surface is destroyed.
        held.open();
        destroySurface();
        // The error lines are counted per pass; a line left from one pass would be added to the
        // count of the next.
        sim::clearLog();
    }
}

TEST_F(PresentationTest, RequestedIntervalIsClampedToTheWindow) {
    // The request is cut to the window's range: with 0 to 1, a request of 5 becomes 1 and -3
    // becomes 0; with 1 to 4, a request of 0 becomes 1. A request of 3 within 0 to 4 is kept.
    const struct {
        int minimum, maximum, requested, stored;
    } cases[] = {{0, 1, 5, 1}, {0, 1, -3, 0}, {1, 4, 0, 1}, {0, 4, 3, 3}};
    for (const auto& c : cases) {
        sim::WindowOptions options;
        options.minSwapInterval = c.minimum;
        options.maxSwapInterval = c.maximum;
        WindowSurface* surface = createSurface(options);
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(driver_.SetSwapInterval(&driver_, surface, c.requested), EGL_TRUE);
        EXPECT_EQ(surface->desiredSwapInterval, c.stored) << c.requested;
        destroySurface();
    }
    // Without a surface there is no range to clamp to, so the call fails and logs the value as it
    // was requested.
    EXPECT_EQ(driver_.SetSwapInterval(&driver_, nullptr, 2), EGL_FALSE);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "interval: 2 not set", "SetSwapInterval"), 1);
}

TEST_F(PresentationTest, IntervalOverrideInAnOrdinaryProcess) {
    sim::setProperty("debug.egl.swapinterval", "0");
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(driver_.SetSwapInterval(&driver_, surface, 1), EGL_TRUE);
    EXPECT_EQ(surface->desiredSwapInterval, 0);
    // Written past the driver on purpose: the swap has to read the property itself and put the
    // override back, not rely on SetSwapInterval having done so.
    surface->desiredSwapInterval = 1;
    ASSERT_EQ(swap(renderWhole(1)), EGL_TRUE);
    EXPECT_EQ(surface->desiredSwapInterval, 0);
    EXPECT_EQ(window().view().swapInterval(), 0);
    EXPECT_EQ(sim::callCount(sim::svc::GfxOsSleep), 0u);
}

TEST_F(PresentationTest, IntervalOverrideInASystemProcessOnlyDelays) {
    // A login counts as a system process by its first four characters, so "syst" and "systemd"
    // match as "system" does. In the last case the window's minimum is 1, so the override of 0
    // lies outside its range and no delay takes the override's place.
    const struct {
        const char* login;
        int minimum;
        unsigned sleeps;
    } cases[] = {{"system", 0, 1}, {"systemd", 0, 1}, {"syst", 0, 1}, {"system", 1, 0}};
    sim::setProperty("debug.egl.swapinterval", "0");
    sim::setProperty("debug.egl.swapintervaldelay", "16");
    for (const auto& c : cases) {
        sim::setLogin(std::string(c.login));
        sim::WindowOptions options;
        options.minSwapInterval = c.minimum;
        options.maxSwapInterval = 1;
        WindowSurface* surface = createSurface(options);
        ASSERT_NE(surface, nullptr);
        // Each pass counts the sleeps of its own single swap.
        sim::clearCallLog();
        ASSERT_EQ(swap(renderWhole(1)), EGL_TRUE);
        EXPECT_EQ(sim::callCount(sim::svc::GfxOsSleep), c.sleeps) << c.login << " min " << c.minimum;
        if (c.sleeps) {
            // The property's value reaches the sleep call unchanged.
            EXPECT_EQ(sim::callsOf(sim::svc::GfxOsSleep)[0].arguments, "16");
        }
        EXPECT_EQ(surface->desiredSwapInterval, 1) << "the application's interval stays";
        destroySurface();
    }
}

// In a system process the override changes no interval, also not the one
// the application asks for; and a delay of 0 (or none) sleeps not at all.
TEST_F(PresentationTest, IntervalOverrideInASystemProcessLeavesTheRequestAndSleepsOnlyForADelay) {
    sim::setProperty("debug.egl.swapinterval", "0");
    sim::setLogin(std::string("system"));
    for (const char* delay : {"0", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(delay != nullptr ? delay : "unset");
        // The property outlives a pass, so the second one has to clear the "0" that the first one
        // set in order to test the unset case.
        if (delay != nullptr)
            sim::setProperty("debug.egl.swapintervaldelay", delay);
        else
            sim::clearProperty("debug.egl.swapintervaldelay");
        sim::WindowOptions options;
        // The request of 2 must lie within the window's range; otherwise clamping would change it
        // and hide what the override does.
        options.maxSwapInterval = 2;
        WindowSurface* surface = createSurface(options);
        ASSERT_NE(surface, nullptr);
        ASSERT_EQ(driver_.SetSwapInterval(&driver_, surface, 2), EGL_TRUE);
        EXPECT_EQ(surface->desiredSwapInterval, 2) << "the override replaced the application's interval";
        sim::clearCallLog();
        ASSERT_EQ(swap(renderWhole(1)), EGL_TRUE);
        EXPECT_EQ(sim::callCount(sim::svc::GfxOsSleep), 0u);
        // The application's interval also reaches the applied state, so the override holds back
        // neither the storing nor the sending.
        EXPECT_EQ(surface->swapInterval, 2);
        destroySurface();
    }
}

TEST_F(PresentationTest, ALoginThatIsNotSystemGetsTheOverride) {
    sim::setProperty("debug.egl.swapinterval", "0");
    sim::setLogin(std::string("sys"));  // shorter than four characters
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    // No interval was requested here. The change from the initial 1 to 0 comes from the swap
    // alone.
    ASSERT_EQ(swap(renderWhole(1)), EGL_TRUE);
    EXPECT_EQ(surface->desiredSwapInterval, 0);
}

TEST_F(PresentationTest, AWindowThatRefusesTheIntervalIsAskedAgainEverySwap) {
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(driver_.SetSwapInterval(&driver_, surface, 0), EGL_TRUE);
    // The applied interval is updated only when the window accepts it. It therefore stays at 1,
    // differs from the desired 0 at each swap, and each of the three swaps tries again and logs
    // one line. The swaps succeed all the same.
    sim::failAlways(sim::svc::WindowSetSwapInterval);
    for (uint32_t frame = 0; frame < 3; ++frame) ASSERT_EQ(swap(renderWhole(frame)), EGL_TRUE);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "setSwapInterval failed actual=1, desired=0", "SwapBuffers"), 3);
    EXPECT_EQ(surface->swapInterval, 1);
    ASSERT_TRUE(window().view().waitForFrames(3, std::chrono::seconds(5)));
}

TEST_F(PresentationTest, SwapRectangleIsStoredAndKeptForLaterFrames) {
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    // In a 64x64 buffer this rectangle covers columns 4 to 19 and rows 8 to 31. What remains
    // splits into four bands: above, below, left and right. The first frame has no earlier one to
    // copy from, so three frames need 2 * 4 = 8 copies.
    EXPECT_EQ(driver_.SetSwapRectangleANDROID(&driver_, surface, 4, 8, 16, 24, 1), EGL_TRUE);
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
    EXPECT_EQ(surface->swapRectLeft, 4);
    EXPECT_EQ(surface->swapRectTop, 8);
    EXPECT_EQ(surface->swapRectWidth, 16);
    EXPECT_EQ(surface->swapRectHeight, 24);
    for (uint32_t frame = 0; frame < 3; ++frame) ASSERT_EQ(swap(renderWhole(frame)), EGL_TRUE);
    ASSERT_TRUE(window().view().waitForFrames(3, std::chrono::seconds(5)));
    destroySurface();
    // Frames after the first carry the rest over: four bands each.
    EXPECT_EQ(sim::blitLog().size(), 8u);
}

TEST_F(PresentationTest, SwapRectangleRefusals) {
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    // A valid rectangle is stored first, so that a refused call which wrote a field would show.
    ASSERT_EQ(driver_.SetSwapRectangleANDROID(&driver_, surface, 1, 2, 3, 4, 1), EGL_TRUE);
    const struct {
        EGLint left, top, width, height;
    } negatives[] = {{-1, 0, 1, 1}, {0, -1, 1, 1}, {0, 0, -1, 1}, {0, 0, 1, -1}};
    for (const auto& n : negatives) {
        EXPECT_EQ(driver_.SetSwapRectangleANDROID(&driver_, surface, n.left, n.top, n.width, n.height, 1), EGL_FALSE);
        EXPECT_EQ(driver_.error, EGL_BAD_PARAMETER);
    }
    EXPECT_EQ(surface->swapRectWidth, 3) << "a refused rectangle changes nothing";
    EXPECT_TRUE(sim::logLines().empty());
    // With the last argument 0 the position is stored, but the width and height become 0 instead
    // of the 7 and 8 passed in.
    EXPECT_EQ(driver_.SetSwapRectangleANDROID(&driver_, surface, 5, 6, 7, 8, 0), EGL_TRUE);
    EXPECT_EQ(surface->swapRectLeft, 5);
    EXPECT_EQ(surface->swapRectTop, 6);
    EXPECT_EQ(surface->swapRectWidth, 0);
    EXPECT_EQ(surface->swapRectHeight, 0);
    EXPECT_EQ(driver_.SetSwapRectangleANDROID(&driver_, nullptr, 0, 0, 1, 1, 1), EGL_FALSE);
    EXPECT_EQ(driver_.error, EGL_BAD_SURFACE);
}

TEST_F(PresentationTest, SwapWithoutABackBufferQueuesANullFrameAndDequeuesAgain) {
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    // The creation has already dequeued its buffer, so the failing call is the one the swap makes
    // for the next frame. By then the frame itself is queued: the swap returns EGL_FALSE, yet its
    // frame still reaches the window, as the frame count at the end shows.
    sim::failCall(sim::svc::WindowDequeueBuffer, 1);
    EXPECT_EQ(swap(renderWhole(1)), EGL_FALSE);
    ASSERT_EQ(surface->backBuffer, nullptr);
    // This swap has no buffer to hand over, but it dequeues again. That is how a surface recovers
    // from a failed dequeue.
    EXPECT_EQ(swap(0), EGL_TRUE);
    EXPECT_NE(surface->backBuffer, nullptr);
    // The line comes from the updater's thread, so the surface is destroyed first to let the
    // updater deal with what was queued before the log is read.
    destroySurface();
    EXPECT_EQ(logCount(sim::LogLevel::Error, "native buffer is NULL", "updater_thread"), 1);
    EXPECT_TRUE(window().view().waitForFrames(1, std::chrono::seconds(5)));
    // The null frame is logged and dropped; the one frame counted is that of the first swap.
    EXPECT_EQ(window().view().frameCount(), 1u);
}

TEST_F(PresentationTest, SwapWithoutRenderingQueuesTheBufferUnlocked) {
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    // GetBackBuffer takes the write lock, and it was never called here. The updater's change from
    // write to read lock therefore fails and is logged, but the frame is posted nevertheless.
    ASSERT_EQ(swap(0), EGL_TRUE);
    ASSERT_TRUE(window().view().waitForFrames(1, std::chrono::seconds(5)));
    destroySurface();
    EXPECT_GE(logCount(sim::LogLevel::Error, "genlock_write_to_read GENLOCK_READ_LOCK failed", "updater_thread"), 1);
}

}  // namespace

namespace {

class BrokenWaitTest : public SurfaceTest {};

// A wait the host breaks off ends the updater thread; the surface must go on
// swapping, dequeuing and being destroyed without waiting for it.
TEST_F(BrokenWaitTest, SwapsDequeuesAndDestroyDoNotWaitForAnEndedUpdater) {
    sim::WindowOptions options;
    options.maxSwapInterval = 2;
    options.dequeueNewestFree = true;  // dropped frames' buffers come straight back
    WindowSurface* surface = createSurface(options);
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(swap(renderWhole(1)), EGL_TRUE);
    // The first frame has to be through before the fault is set; otherwise the fault could hit
    // that frame's wait.
    ASSERT_TRUE(window().view().waitForFrames(1, std::chrono::seconds(5)));
    sim::failCall(sim::svc::WaitFunc, 1);  // the second frame's wait
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t frame = 2; frame <= 6; ++frame) {
        // A changed interval makes the swap wait until the queue is drained before it sends the
        // new value. Frame 4 takes that path when the updater can no longer drain anything.
        if (frame == 4) {
            ASSERT_EQ(driver_.SetSwapInterval(&driver_, surface, 2), EGL_TRUE);
        }
        EXPECT_EQ(swap(renderWhole(frame)), EGL_TRUE) << frame;
    }
    destroySurface();
    // The bound covers five swaps and the destruction; a wait for the ended thread in one of them
    // would exceed it or hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(window().view().frameCount(), 1u) << "only the frame before the break was posted";
    // A minimum, not an exact count: how many of the five frames are refused at the queue depends
    // on when the thread ends relative to the swaps.
    EXPECT_GE(logCount(sim::LogLevel::Error, "updater thread has ended; frame dropped", "updater_queue_buffer"), 3);
    // The buffers of dropped frames must go back to the window too, not only those that were
    // posted.
    EXPECT_EQ(window().view().dequeuedCount(), 0);
    // The ended updater gave back every lock it held; none is released twice.
    EXPECT_EQ(logCount(sim::LogLevel::Error, "genlock_unlock_buffer already unlocked"), 0);
    EXPECT_EQ(logCount(sim::LogLevel::Warning, "genlock_unlock_buffer already unlocked"), 0);
}

}  // namespace
