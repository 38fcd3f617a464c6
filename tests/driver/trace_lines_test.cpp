// Every trace line of the library, formatted: one tour through every
// operation and path that traces, once with tracing on (each line must
// appear, its arguments formatted under the sanitizers) and once with it
// off (none may appear, nor be formatted).
#include <string>
#include <vector>

#include "base/exported_data.h"
#include "harness/surface_host.h"
#include "platform/hal.h"
#include "sim/gpu.h"
#include "sim/host.h"
#include "sim/service.h"
#include "support/surface_test.h"
#include "surface/window_surface.h"
#include "updater/updater_state.h"

namespace {

// A line the tour must bring out: the function that logs it, its level and
// the start of its text (up to the first argument).
struct TraceLine {
    const char* function;
    sim::LogLevel level;
    const char* start;
};

constexpr sim::LogLevel kTrace = sim::LogLevel::Trace;

const TraceLine kTraceLines[] = {
    {"eglSubDriverMain", kTrace, "Return success"},
    {"Initialize", kTrace, "Android SubDriver"},
    {"ConfigWindowMatch", kTrace, "Format RGBA_8888."},
    {"CreateWindowSurface", kTrace, "Enter driver: "},
    {"CreateWindowSurface", kTrace, "ShadowBuffering surface: "},
    {"CreateWindowSurface", kTrace, "Creating ShadowWindow failed"},
    {"CreateWindowSurface", kTrace, "Return Success, new window surface: "},
    {"DestroySurface", kTrace, "Enter surface: "},
    {"DestroySurface", kTrace, "Return TRUE"},
    {"ValidSurface", kTrace, "Surface: "},
    {"ValidNativeWindow", kTrace, "Window: "},
    {"GetSurfaceSize", kTrace, "WindowSurface: "},
    {"GetTransformHint", kTrace, "GetTransformHint() Invalid surface type"},
    {"SurfaceAttrib", kTrace, "Enter driver: "},
    {"GetBackBuffer", kTrace, "surface: "},
    {"GetBackBuffer", kTrace, "Return: TRUE"},
    {"GetBackBuffer", kTrace, "Return: FALSE"},
    {"GetRenderBufferANDROID", kTrace, "surface: "},
    {"GetRenderBufferANDROID", kTrace, "native_buffer="},
    {"SwapBuffers", kTrace, "Enter surface:"},
    {"SwapBuffers", kTrace, "Return TRUE"},
    {"SwapBuffers", kTrace, "Return FALSE"},
    {"SetSwapInterval", kTrace, "surface: "},
    {"SetSwapInterval", kTrace, "SetSwapInterval() TRUE"},
    {"SetSwapRectangleANDROID", kTrace, "surface: "},
    {"SetSwapRectangleANDROID", kTrace, "Return: TRUE"},
    {"SetSwapRectangleANDROID", kTrace, "Return: FALSE"},
    {"EglCopybitBlit", kTrace, "SWAP_RECT_EXT: Dirty region (t,l,b,r): "},
    {"EglCopybitBlit", kTrace, "SWAP_RECT_EXT: Blitting region (t,l,b,r): "},
    {"updater_thread", kTrace, "SWAP_RECT_EXT: Copybit Device Reference unavailable"},
    {"updater_thread", kTrace, "SWAP_RECT_EXT: Prev buffer is NULL"},
    {"updater_thread", kTrace, "SWAP_RECT_EXT: Swap width, height not set"},
    {"updater_thread", sim::LogLevel::Info, "wait timestamp break!"},
    {"ShadowWindowCreate", kTrace, "(capacity: "},
    {"ShadowWindowCreate", kTrace, "<Success shadow_window: "},
    {"ShadowWindowDestroy", kTrace, "(window: "},
    {"ShadowWindowDequeueBuffer", kTrace, "(window: "},
    {"ShadowWindowQueueBuffer", kTrace, "(window: "},
    {"ShadowBufferCreate", kTrace, "(shadow_window: "},
    {"ShadowBufferCreate", kTrace, "Allocate: w: "},
    {"ShadowBufferCreate", kTrace, "<Success shadow_buffer: "},
    {"ShadowBufferFree", kTrace, "(shadow_buffer: "},
    {"ShadowBufferCopy", kTrace, "(shadow_buffer: "},
    {"GetGPUID", sim::LogLevel::Info, "gpuhandle: "},
};

class TraceLinesTest : public SurfaceTest {
protected:
    // Every operation that traces, on each of its traced paths.
    void tour() {
        EglSubDriver again{};
        ASSERT_TRUE(harness::startDriver(again, eglSubDriverMain));
        EXPECT_EQ(eglSubDriverMain(&again), EGL_TRUE);
        driver_.Initialize(&driver_);

        sim::NativeWindow spare;
        DriverConfig config = defaultConfig();
        config.bufferSize = 32;
        driver_.ConfigWindowMatch(&driver_, &config, spare.window());
        driver_.ValidNativeWindow(&driver_, spare.window());

        // A window surface: partial updates with and without a rectangle.
        ASSERT_NE(createSurface(), nullptr);
        driver_.ValidSurface(&driver_, surface_);
        EGLint width = 0;
        driver_.GetSurfaceSize(&driver_, surface_, &width, nullptr, nullptr, nullptr);
        driver_.SurfaceAttrib(&driver_, surface_, 0x3093, 0);
        driver_.GetRenderBufferANDROID(&driver_, surface_);
        driver_.SetSwapInterval(&driver_, surface_, 1);
        ASSERT_EQ(swap(renderWhole(1)), EGL_TRUE);
        ASSERT_EQ(driver_.SetSwapRectangleANDROID(&driver_, surface_, 0, 0, 0, 0, 1), EGL_TRUE);
        ASSERT_EQ(swap(renderWhole(2)), EGL_TRUE);
        ASSERT_EQ(driver_.SetSwapRectangleANDROID(&driver_, surface_, 2, 2, 8, 8, 1), EGL_TRUE);
        ASSERT_EQ(swap(renderWhole(3)), EGL_TRUE);
        // A back buffer whose mapping fails; a wait that breaks.
        sim::failCall(sim::svc::GslMemoryMapFdPure, 1);
        BackBuffer target;
        EXPECT_FALSE(getBackBuffer(target));
        updater_flush(surface_->updater);  // the next wait to come is this frame's
        sim::failCall(sim::svc::WaitFunc, 1);
        ASSERT_EQ(swap(renderWhole(4)), EGL_TRUE);
        updater_flush(surface_->updater);
        destroySurface();

        // Without a copybit device for the updater.
        sim::failCall(sim::svc::CopybitOpen, 1);
        ASSERT_NE(createSurface(), nullptr);
        ASSERT_EQ(swap(renderWhole(5)), EGL_TRUE);
        ASSERT_EQ(swap(renderWhole(6)), EGL_TRUE);
        destroySurface();

        // A recordable surface: shadow buffers made, copied, given back, freed.
        sim::WindowOptions recordable;
        recordable.format = hal::PIXEL_FORMAT_NV12_ENCODEABLE;
        recordable.consumer = sim::Consumer::Encoder;
        config = defaultConfig();
        config.recordable = 1;
        ASSERT_NE(createSurface(recordable, config), nullptr);
        ASSERT_EQ(swap(renderWhole(7)), EGL_TRUE);
        destroySurface();
        sim::failCall(sim::svc::OsCalloc, 2);  // the shadow window's record
        EXPECT_EQ(createSurface(recordable, config), nullptr);

        // Refusals that trace.
        WindowSurface other{};
        other.magic = ANDROID_SURFACE_MAGICID;
        other.surfaceType = 2;
        EGLint transform = 0;
        driver_.GetTransformHint(&driver_, &other, &transform, nullptr);
        driver_.SwapBuffers(&driver_, nullptr, 0, nullptr, nullptr, 0, 0);
        driver_.SetSwapRectangleANDROID(&driver_, nullptr, 0, 0, 1, 1, 1);
    }

    static bool logged(const TraceLine& line) {
        for (const sim::LogLine& captured : sim::logLines())
            if (captured.function == line.function && captured.level == line.level &&
                captured.message.rfind(line.start, 0) == 0)
                return true;
        return false;
    }
};

TEST_F(TraceLinesTest, WithTracingOnEveryTraceLineIsLogged) {
    sim::setTracing(true);
    tour();
    for (const TraceLine& line : kTraceLines)
        EXPECT_TRUE(logged(line)) << line.function << ": \"" << line.start << "\" was not logged";
}

TEST_F(TraceLinesTest, WithTracingOffNoneIsLogged) {
    sim::setTracing(false);
    tour();
    EXPECT_EQ(sim::countLog(kTrace), 0);
    for (const TraceLine& line : kTraceLines)
        EXPECT_FALSE(logged(line)) << line.function << ": \"" << line.start << "\" was logged";
}

}  // namespace
