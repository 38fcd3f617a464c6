// Creation and destruction of window surfaces: the window's set-up, the
// stereoscopic probe, the shadow decision, failures that leave no trace.
#include <cstdio>

#include "harness/platform_run.h"
#include "platform/hal.h"
#include "shadow/shadow_window.h"
#include "sim/genlock.h"
#include "sim/gralloc.h"
#include "sim/log.h"
#include "sim/properties.h"
#include "sim/service.h"
#include "sim/system.h"
#include "support/surface_test.h"
#include "surface/stereoscopic_probe.h"
#include "surface/window_surface.h"

namespace {

// The probe's words are process-wide; the platform's reset puts them back,
// so every test starts before the probe, as a new process does.
class SurfaceLifecycleTest : public SurfaceTest {};

// Creation alone leaves the surface ready for its first frame: a buffer is dequeued, but its write
// lock is left for GetBackBuffer to take. The configuration is not recordable, so there is no
// shadow window.
TEST_F(SurfaceLifecycleTest, CreationSetsUpTheWindowAndDequeuesAnUnlockedBackBuffer) {
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
    EXPECT_EQ(driver_.GetSurfaceKind(&driver_, surface), 2);
    EXPECT_EQ(driver_.ValidSurface(&driver_, surface), EGL_TRUE);
    EXPECT_EQ(window().view().usage(), 0x203);
    EXPECT_EQ(window().view().bufferCount(), 3);  // one undequeued buffer plus two
    EXPECT_EQ(window().view().references(), 1);
    ASSERT_NE(surface->backBuffer, nullptr);
    EXPECT_EQ(surface->backBufferLocked, 0);
    EXPECT_FALSE(sim::genlockState(surface->backBuffer->handle).writeLocked);
    EXPECT_EQ(surface->swapInterval, 1);
    EXPECT_EQ(surface->desiredSwapInterval, 1);
    EXPECT_EQ(surface->shadowWindow, nullptr);
}

TEST_F(SurfaceLifecycleTest, BufferCountFollowsTheMinimumUndequeuedBuffers) {
    // The count is the window's minimum plus two: 1 gives 3 and 2 gives 4. When the query fails,
    // the minimum is taken as 1, so the last case gets 3 although its window would have answered
    // 2.
    const struct {
        int minUndequeued;
        bool queryFails;
        int count;
    } cases[] = {{1, false, 3}, {2, false, 4}, {2, true, 3}};
    for (const auto& c : cases) {
        sim::WindowOptions options;
        options.minUndequeuedBuffers = c.minUndequeued;
        if (c.queryFails) sim::failAlways(sim::svc::WindowQueryMinUndequeuedBuffers);
        ASSERT_NE(createSurface(options), nullptr);
        EXPECT_EQ(window().view().bufferCount(), c.count) << c.minUndequeued << (c.queryFails ? " failing" : "");
        destroySurface();
        // The fault lasts until it is cleared and would otherwise reach into the cases that
        // follow.
        sim::clearFaults();
    }
}

TEST_F(SurfaceLifecycleTest, DestroyingGivesBackTheWindowReferenceAndTheBackBuffer) {
    ASSERT_NE(createSurface(), nullptr);
    // The one buffer out is the back buffer that the creation dequeued.
    EXPECT_EQ(window().view().dequeuedCount(), 1);
    destroySurface();
    EXPECT_EQ(window().view().references(), 0);
    EXPECT_EQ(window().view().dequeuedCount(), 0);
}

TEST_F(SurfaceLifecycleTest, DestroyingAFrameInProgressUnlocksAndCancelsItsBuffer) {
    for (bool hasCancel : {true, false}) {
        sim::WindowOptions options;
        options.hasCancelBuffer = hasCancel;
        WindowSurface* surface = createSurface(options);
        ASSERT_NE(surface, nullptr);
        BackBuffer target;
        // This takes the write lock and leaves the frame unfinished: it is neither rendered nor
        // swapped before the surface goes.
        ASSERT_TRUE(getBackBuffer(target));
        // Kept because the surface record is gone after the destruction, while the buffer belongs
        // to the window and can still be examined.
        const ANativeWindowBuffer* buffer = surface->backBuffer;
        ASSERT_TRUE(sim::genlockState(buffer->handle).writeLocked);
        destroySurface();
        EXPECT_FALSE(sim::genlockState(buffer->handle).writeLocked);
        EXPECT_EQ(window().view().dequeuedCount(), 0);
        // Without cancelBuffer the unposted buffer goes back through queueBuffer.
        if (!hasCancel) {
            EXPECT_TRUE(window().view().waitForFrames(1, std::chrono::seconds(5)));
        }
        // A cancelled buffer never counts as a frame. One given back through queueBuffer does,
        // although nothing was rendered into it.
        EXPECT_EQ(window().view().frameCount(), hasCancel ? 0u : 1u);
    }
}

TEST_F(SurfaceLifecycleTest, ProbeWithoutTheStereoscopicLibraryRunsOnce) {
    sim::setStereoscopicLibrary(sim::Stereoscopic::Absent);
    ASSERT_NE(createSurface(), nullptr);
    EXPECT_EQ(g_s3dIsChecked, 1);
    EXPECT_EQ(g_s3dIsRunning, 0);
    EXPECT_EQ(window().view().stereoscopicMode(), 0);
    // The second surface finds the probe already done and uses its stored verdict, so the library
    // is opened once for two creations.
    ASSERT_NE(createSurface(), nullptr);
    EXPECT_EQ(sim::stereoscopicOpens(), 1);
}

// Runs in one process, as the fault sweep makes them: each starts with the
// probe still to run, so each asks the library that its run sets up.
TEST_F(SurfaceLifecycleTest, EveryRunAfterAResetProbesAsANewProcessDoes) {
    for (sim::Stereoscopic library : {sim::Stereoscopic::Enabled, sim::Stereoscopic::Absent}) {
        harness::resetPlatform();
        EXPECT_EQ(g_s3dIsChecked, 0);
        // Set after the reset and before the creation, which is what runs the probe.
        sim::setStereoscopicLibrary(library);
        ASSERT_NE(createSurface(), nullptr);
        const int running = library == sim::Stereoscopic::Enabled ? 1 : 0;
        // The counter starts again with each reset as well, so 1 is right in both passes.
        EXPECT_EQ(sim::stereoscopicOpens(), 1) << "the run's probe opened the library";
        EXPECT_EQ(g_s3dIsRunning, running);
        EXPECT_EQ(window().view().stereoscopicMode(), running ? 0x10000 : 0);
        destroy();
    }
}

TEST_F(SurfaceLifecycleTest, ProbeDecidesTheStereoscopicWindowOperation) {
    const struct {
        sim::Stereoscopic library;
        int running;
    } cases[] = {
        {sim::Stereoscopic::WithoutSymbol, 0}, {sim::Stereoscopic::Disabled, 0}, {sim::Stereoscopic::Enabled, 1}};
    for (const auto& c : cases) {
        // The probe's words are cleared by hand because no reset runs between the cases. Otherwise
        // the second and third would keep the verdict of the first and never ask their library.
        g_s3dIsChecked = 0;
        g_s3dIsRunning = 0;
        sim::setStereoscopicLibrary(c.library);
        ASSERT_NE(createSurface(), nullptr);
        EXPECT_EQ(g_s3dIsChecked, 1);
        EXPECT_EQ(g_s3dIsRunning, c.running);
        // The window is told about the mode only when the library is present, has the symbol and
        // reports the feature as enabled.
        EXPECT_EQ(window().view().stereoscopicMode(), c.running ? 0x10000 : 0);
        destroySurface();
    }
}

TEST_F(SurfaceLifecycleTest, ShadowWindowOnlyForRecordableConfigsWhileThePropertyIsOff) {
    // An unset property counts as off, like "0". For a configuration that is not recordable the
    // property makes no difference.
    const struct {
        int recordable;
        const char* property;
        bool shadow;
    } cases[] = {{1, nullptr, true}, {1, "0", true}, {1, "1", false}, {0, nullptr, false}, {0, "1", false}};
    for (const auto& c : cases) {
        if (c.property)
            sim::setProperty("debug.egl.recordable.rgba8888", c.property);
        else
            sim::clearProperty("debug.egl.recordable.rgba8888");
        DriverConfig config = defaultConfig();
        config.recordable = c.recordable;
        WindowSurface* surface = createSurface({}, config);
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->shadowWindow != nullptr, c.shadow) << c.recordable << " " << (c.property ? c.property : "-");
        if (surface->shadowWindow != nullptr) {
            // The shadow window has two buffers in format 1, which is the format an ordinary
            // window's buffers have, not that of the recordable window it stands before.
            EXPECT_EQ(surface->shadowWindow->capacity, 2);
            EXPECT_EQ(surface->shadowWindow->format, 1);
        }
        destroySurface();
    }
}

// Each failing step of a creation: its line, its error word, and nothing
// left behind (the fixture's audit proves the last).
struct CreationFailure {
    sim::Service service;
    // Which call of the service fails, counted from the moment the fault is set.
    unsigned nth;
    const char* line;  // level 2; null: the line is a trace line
    // Asks for a recordable configuration. Its shadow window is made before the later steps and
    // adds calls of its own to the count.
    bool recordable;
};

class SurfaceCreationFailureTest : public SurfaceLifecycleTest,
                                   public ::testing::WithParamInterface<CreationFailure> {};

TEST_P(SurfaceCreationFailureTest, FailsWithBadAllocAndLeavesNoTrace) {
    const CreationFailure& failure = GetParam();
    sim::NativeWindow nativeWindow;
    DriverConfig config = defaultConfig();
    config.recordable = failure.recordable ? 1 : 0;
    // Set immediately before the creation, with the window already made, so that the count covers
    // the creation's own calls.
    sim::failCall(failure.service, failure.nth);
    // A marker that is never dereferenced. Unlike null, it tells an output left alone from one
    // that was overwritten with null.
    WindowSurface* surface = reinterpret_cast<WindowSurface*>(0x1);
    EXPECT_EQ(driver_.CreateWindowSurface(&driver_, &config, nativeWindow.window(), 0, &surface), EGL_FALSE);
    EXPECT_EQ(surface, reinterpret_cast<WindowSurface*>(0x1)) << "nothing may be stored on failure";
    EXPECT_EQ(driver_.error, EGL_BAD_ALLOC);
    if (failure.line) {
        EXPECT_EQ(logCount(sim::LogLevel::Error, failure.line, "CreateWindowSurface"), 1);
    }
    EXPECT_EQ(nativeWindow.view().references(), 0);
}

// The numbers follow the order of calls within a creation. A new call of the same service placed
// before a listed step shifts the count, and the fault would then hit another step; the expected
// line shows this where there is one.
INSTANTIATE_TEST_SUITE_P(
    EachStep, SurfaceCreationFailureTest,
    ::testing::Values(CreationFailure{sim::svc::OsCalloc, 1, "Failed to allocate native window surface.", false},
                      CreationFailure{sim::svc::OsMalloc, 1, "No updater state.", false},
                      CreationFailure{sim::svc::PthreadCreate, 1, "No updater state.", false},
                      // The first module asked for is the updater's copybit; the second is gralloc.
                      CreationFailure{sim::svc::HwGetModule, 2, "hw_get_module failed", false},
                      CreationFailure{sim::svc::OsMutexCreate, 1, nullptr, true},
                      // A recordable surface's later steps fail with its shadow window made,
                      // which must go too (the shadow window takes no os_malloc).
                      CreationFailure{sim::svc::OsMalloc, 1, "No updater state.", true},
                      CreationFailure{sim::svc::PthreadCreate, 1, "No updater state.", true},
                      // The shadow window's copybit, the updater's, then gralloc.
                      CreationFailure{sim::svc::HwGetModule, 3, "hw_get_module failed", true}));

TEST_F(SurfaceLifecycleTest, ShadowWindowThatCannotBeMadeFailsTheCreation) {
    // The failure is reported at trace level only, so its line appears just with tracing switched
    // on.
    sim::setTracing(true);
    DriverConfig config = defaultConfig();
    config.recordable = 1;
    sim::NativeWindow nativeWindow;
    WindowSurface* surface = nullptr;
    // The surface record is the first os_calloc; every later one fails.
    sim::failCall(sim::svc::OsCalloc, 2, 100);
    EXPECT_EQ(driver_.CreateWindowSurface(&driver_, &config, nativeWindow.window(), 0, &surface), EGL_FALSE);
    EXPECT_EQ(driver_.error, EGL_BAD_ALLOC);
    EXPECT_EQ(logCount(sim::LogLevel::Trace, "Creating ShadowWindow failed", "CreateWindowSurface"), 1);
    EXPECT_EQ(nativeWindow.view().references(), 0);
}

TEST_F(SurfaceLifecycleTest, AFailedFirstDequeueDoesNotFailTheCreation) {
    sim::NativeWindow nativeWindow;
    DriverConfig config = defaultConfig();
    // Unlike the failures above, this one is not fatal: the surface exists without a back buffer,
    // and a later swap can dequeue one.
    sim::failCall(sim::svc::WindowDequeueBuffer, 1);
    WindowSurface* surface = nullptr;
    ASSERT_EQ(driver_.CreateWindowSurface(&driver_, &config, nativeWindow.window(), 0, &surface), EGL_TRUE);
    EXPECT_EQ(surface->backBuffer, nullptr);
    // With no buffer to return, the call gives null and sets EGL_BAD_SURFACE, although the surface
    // itself is valid.
    EXPECT_EQ(driver_.GetRenderBufferANDROID(&driver_, surface), nullptr);
    EXPECT_EQ(driver_.error, EGL_BAD_SURFACE);
    // The surface was created directly on the driver and not through createSurface, so the test
    // has to destroy it itself, while its window still exists.
    EXPECT_EQ(driver_.DestroySurface(&driver_, surface), EGL_TRUE);
}

TEST_F(SurfaceLifecycleTest, NotAWindowIsRefusedWithoutTouchingIt) {
    // The object consists of a wrong magic word and nothing more. The driver has to decide by that
    // word alone, since any further field it read would lie outside the object.
    struct {
        int32_t magic = 0x12345678;
    } notAWindow;
    DriverConfig config = defaultConfig();
    WindowSurface* surface = nullptr;
    EXPECT_EQ(driver_.CreateWindowSurface(&driver_, &config, nullptr, 0, &surface), EGL_FALSE);
    EXPECT_EQ(
        driver_.CreateWindowSurface(&driver_, &config, reinterpret_cast<ANativeWindow*>(&notAWindow), 0, &surface),
        EGL_FALSE);
    EXPECT_EQ(surface, nullptr);
    EXPECT_EQ(driver_.ValidNativeWindow(&driver_, nullptr), EGL_FALSE);
    EXPECT_EQ(driver_.ValidNativeWindow(&driver_, reinterpret_cast<ANativeWindow*>(&notAWindow)), EGL_FALSE);
}

TEST_F(SurfaceLifecycleTest, ARealWindowIsValidAndTheVerdictIsTraced) {
    sim::NativeWindow nativeWindow;
    sim::setTracing(true);
    // An arbitrary marker: the check must leave the error word as it is, for a valid window and
    // for a null one.
    driver_.error = 0x1234;
    EXPECT_EQ(driver_.ValidNativeWindow(&driver_, nativeWindow.window()), EGL_TRUE);
    EXPECT_EQ(driver_.ValidNativeWindow(&driver_, nullptr), EGL_FALSE);
    EXPECT_EQ(driver_.error, 0x1234);
    char expected[64];
    // The address differs from run to run, so the expected text is formatted here with %p. For a
    // null pointer glibc prints "(nil)", which the second line relies on.
    std::snprintf(expected, sizeof expected, "Window: %p, Valid: TRUE", static_cast<void*>(nativeWindow.window()));
    EXPECT_EQ(logCount(sim::LogLevel::Trace, expected, "ValidNativeWindow"), 1);
    EXPECT_EQ(logCount(sim::LogLevel::Trace, "Window: (nil), Valid: FALSE", "ValidNativeWindow"), 1);
    EXPECT_EQ(nativeWindow.view().references(), 0);
}

TEST_F(SurfaceLifecycleTest, DestroyingSomethingThatIsNotASurfaceFreesNothing) {
    // The same text at another address. A surface is recognised by the pointer to its magic and
    // not by the characters, so this record is not one, even with a matching type.
    static char copyOfMagic[] = "ANS";
    struct {
        const char* magic = copyOfMagic;
        int32_t type = 1;
    } foreign;
    // The call reports success for a foreign record and for null alike, so its result does not
    // tell whether a surface was destroyed. The record lies on the stack and must never reach a
    // free.
    EXPECT_EQ(driver_.DestroySurface(&driver_, reinterpret_cast<WindowSurface*>(&foreign)), EGL_TRUE);
    EXPECT_EQ(driver_.DestroySurface(&driver_, nullptr), EGL_TRUE);
    EXPECT_EQ(foreign.magic, copyOfMagic);
}

TEST_F(SurfaceLifecycleTest, ValidSurfaceTracesItsVerdict) {
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    // Tracing starts after the creation and the log is cleared, so that the two checks below
    // account for the lines counted.
    sim::setTracing(true);
    sim::clearLog();
    driver_.error = 0x1234;
    EXPECT_EQ(driver_.ValidSurface(&driver_, surface), EGL_TRUE);
    EXPECT_EQ(driver_.ValidSurface(&driver_, nullptr), EGL_FALSE);
    EXPECT_EQ(driver_.error, 0x1234);
    int traced = 0;
    for (const auto& line : sim::logLines())
        if (line.function == "ValidSurface" && line.level == sim::LogLevel::Trace) ++traced;
    // One line for each verdict, the valid and the refused one.
    EXPECT_EQ(traced, 2);
}

}  // namespace
