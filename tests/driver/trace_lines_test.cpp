// Which trace lines each call of the library logs, under which mask: a
// tour through every operation and path that traces, step by step. With
// the trace bit of the mask set, each step logs exactly the table's lines
// listed for it (their arguments formatted under the sanitizers); without
// it, no step logs a trace line, nor formats one.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/surface_host.h"
#include "platform/hal.h"
#include "services/exported_data.h"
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
constexpr sim::LogLevel kInfo = sim::LogLevel::Info;

bool operator==(const TraceLine& a, const TraceLine& b) {
    return std::string_view(a.function) == b.function && a.level == b.level && std::string_view(a.start) == b.start;
}

// The lines of the host's steps of a frame on a surface of its own buffers.
const TraceLine kGetBackBuffer{"GetBackBuffer", kTrace, "surface: "};
const TraceLine kGotBackBuffer{"GetBackBuffer", kTrace, "Return: TRUE"};
const TraceLine kGetRenderBuffer{"GetRenderBufferANDROID", kTrace, "surface: "};
const TraceLine kGotRenderBuffer{"GetRenderBufferANDROID", kTrace, "native_buffer="};
const TraceLine kSwap{"SwapBuffers", kTrace, "Enter surface:"};
const TraceLine kSwapped{"SwapBuffers", kTrace, "Return TRUE"};
const TraceLine kSwapRectangle{"SetSwapRectangleANDROID", kTrace, "surface: "};
const TraceLine kSwapRectangleSet{"SetSwapRectangleANDROID", kTrace, "Return: TRUE"};
const TraceLine kCreate{"CreateWindowSurface", kTrace, "Enter driver: "};
const TraceLine kCreated{"CreateWindowSurface", kTrace, "Return Success, new window surface: "};
const TraceLine kSurfaceSize{"GetSurfaceSize", kTrace, "WindowSurface: "};
const TraceLine kDestroy{"DestroySurface", kTrace, "Enter surface: "};
const TraceLine kDestroyed{"DestroySurface", kTrace, "Return TRUE"};
const TraceLine kFirstPost{"updater_thread", kTrace, "SWAP_RECT_EXT: Prev buffer is NULL"};
const TraceLine kNoCopybit{"updater_thread", kTrace, "SWAP_RECT_EXT: Copybit Device Reference unavailable"};
const TraceLine kShadowWindowCreate{"ShadowWindowCreate", kTrace, "(capacity: "};
const TraceLine kShadowBufferFree{"ShadowBufferFree", kTrace, "(shadow_buffer: "};

std::vector<TraceLine> FrameLines(const TraceLine& posted) {
    return {kGetBackBuffer, kGotBackBuffer, kGetRenderBuffer, kGotRenderBuffer, kSwap, kSwapped, posted};
}

// One call, or the few calls of one host step, and the lines of the
// table it brings out.
struct Step {
    const char* name;
    std::function<void()> run;
    std::vector<TraceLine> lines;
};

// A mask of the logging service and whether it turns tracing on.
struct Mask {
    unsigned word;
    bool traces;
};

class TraceLinesTest : public SurfaceTest, public testing::WithParamInterface<Mask> {
protected:
    // Every operation that traces, on each of its traced paths, in order:
    // later steps use what earlier ones made.
    std::vector<Step> tour() {
        return {
            {"the entry point",
             [] {
                 EglSubDriver again{};
                 ASSERT_TRUE(harness::startDriver(again, eglSubDriverMain));
                 EXPECT_EQ(eglSubDriverMain(&again), EGL_TRUE);
             },
             {{"eglSubDriverMain", kTrace, "Return success"}}},
            {"Initialize", [this] { driver_.Initialize(&driver_); }, {{"Initialize", kTrace, "Android SubDriver"}}},
            {"ConfigWindowMatch",
             [this] {
                 DriverConfig config = defaultConfig();
                 config.bufferSize = 32;
                 driver_.ConfigWindowMatch(&driver_, &config, spare_.window());
             },
             {{"ConfigWindowMatch", kTrace, "Format RGBA_8888."}}},
            {"ValidNativeWindow",
             [this] { driver_.ValidNativeWindow(&driver_, spare_.window()); },
             {{"ValidNativeWindow", kTrace, "Window: "}}},
            // A window surface: partial updates with and without a rectangle.
            {"CreateWindowSurface", [this] { ASSERT_NE(createSurface(), nullptr); }, {kCreate, kSurfaceSize, kCreated}},
            {"ValidSurface",
             [this] { driver_.ValidSurface(&driver_, surface_); },
             {{"ValidSurface", kTrace, "Surface: "}}},
            {"GetSurfaceSize",
             [this] {
                 EGLint width = 0;
                 driver_.GetSurfaceSize(&driver_, surface_, &width, nullptr, nullptr, nullptr);
             },
             {kSurfaceSize}},
            {"SurfaceAttrib",
             [this] { driver_.SurfaceAttrib(&driver_, surface_, 0x3093, 0); },
             {{"SurfaceAttrib", kTrace, "Enter driver: "}}},
            {"GetRenderBufferANDROID",
             [this] { driver_.GetRenderBufferANDROID(&driver_, surface_); },
             {kGetRenderBuffer, kGotRenderBuffer}},
            {"SetSwapInterval",
             [this] { driver_.SetSwapInterval(&driver_, surface_, 1); },
             {{"SetSwapInterval", kTrace, "surface: "}, {"SetSwapInterval", kTrace, "SetSwapInterval() TRUE"}}},
            {"the first frame", [this] { frame(1); }, FrameLines(kFirstPost)},
            {"an empty swap rectangle",
             [this] { ASSERT_EQ(driver_.SetSwapRectangleANDROID(&driver_, surface_, 0, 0, 0, 0, 1), EGL_TRUE); },
             {kSwapRectangle, kSwapRectangleSet}},
            {"a frame without a swap rectangle", [this] { frame(2); },
             FrameLines({"updater_thread", kTrace, "SWAP_RECT_EXT: Swap width, height not set"})},
            {"a swap rectangle",
             [this] { ASSERT_EQ(driver_.SetSwapRectangleANDROID(&driver_, surface_, 2, 2, 8, 8, 1), EGL_TRUE); },
             {kSwapRectangle, kSwapRectangleSet}},
            {"a frame with a swap rectangle", [this] { frame(3); },
             [] {
                 auto lines = FrameLines({"EglCopybitBlit", kTrace, "SWAP_RECT_EXT: Dirty region (t,l,b,r): "});
                 lines.push_back({"EglCopybitBlit", kTrace, "SWAP_RECT_EXT: Blitting region (t,l,b,r): "});
                 return lines;
             }()},
            {"a back buffer whose mapping fails",
             [this] {
                 sim::failCall(sim::svc::GslMemoryMapFdPure, 1);
                 BackBuffer target;
                 EXPECT_FALSE(getBackBuffer(target));
                 updater_flush(surface_->updater);  // the next wait to come is this frame's
             },
             {kGetBackBuffer, {"GetBackBuffer", kTrace, "Return: FALSE"}}},
            {"a frame whose wait breaks",
             [this] {
                 sim::failCall(sim::svc::WaitFunc, 1);
                 frame(4);
             },
             FrameLines({"updater_thread", kInfo, "wait timestamp break!"})},
            {"DestroySurface", [this] { destroySurface(); }, {kDestroy, kDestroyed}},
            // Without a copybit device for the updater.
            {"a surface without copybit",
             [this] {
                 sim::failCall(sim::svc::CopybitOpen, 1);
                 ASSERT_NE(createSurface(), nullptr);
             },
             {kCreate, kSurfaceSize, kCreated}},
            {"its first frame", [this] { frame(5); }, FrameLines(kNoCopybit)},
            {"its second frame", [this] { frame(6); }, FrameLines(kNoCopybit)},
            {"its DestroySurface", [this] { destroySurface(); }, {kDestroy, kDestroyed}},
            // A recordable surface: shadow buffers made, copied, given back, freed.
            {"a recordable surface",
             [this] { ASSERT_NE(createSurface(recordable(), recordableConfig()), nullptr); },
             {kCreate,
              {"CreateWindowSurface", kTrace, "ShadowBuffering surface: "},
              kShadowWindowCreate,
              {"GetGPUID", kInfo, "gpuhandle: "},
              {"ShadowWindowCreate", kTrace, "<Success shadow_window: "},
              kSurfaceSize,
              kCreated}},
            // The host asks for the render buffer and, since it is not what
            // GetBackBuffer mapped, renders into the shadow buffer.
            {"a recordable frame",
             [this] { frame(7); },
             {kGetBackBuffer,
              kGetRenderBuffer,
              kGotRenderBuffer,
              {"ShadowWindowDequeueBuffer", kTrace, "(window: "},
              kShadowBufferFree,  // no buffer of another size set aside
              {"ShadowBufferCreate", kTrace, "(shadow_window: "},
              {"ShadowBufferCreate", kTrace, "Allocate: w: "},
              {"ShadowBufferCreate", kTrace, "<Success shadow_buffer: "},
              kGotBackBuffer,
              kSwap,
              kSwapped,
              kFirstPost,
              {"ShadowBufferCopy", kTrace, "(shadow_buffer: "},
              {"ShadowWindowQueueBuffer", kTrace, "(window: "}}},
            {"the recordable DestroySurface",
             [this] { destroySurface(); },
             {kDestroy, {"ShadowWindowDestroy", kTrace, "(window: "}, kShadowBufferFree, kDestroyed}},
            {"a recordable surface without its shadow window",
             [this] {
                 sim::failCall(sim::svc::OsCalloc, 2);  // the shadow window's record
                 EXPECT_EQ(createSurface(recordable(), recordableConfig()), nullptr);
             },
             {kCreate,
              {"CreateWindowSurface", kTrace, "ShadowBuffering surface: "},
              kShadowWindowCreate,
              {"CreateWindowSurface", kTrace, "Creating ShadowWindow failed"}}},
            // Refusals that trace.
            {"GetTransformHint of another surface type",
             [this] {
                 WindowSurface other{};
                 other.magic = ANDROID_SURFACE_MAGICID;
                 other.surfaceType = 2;
                 EGLint transform = 0;
                 driver_.GetTransformHint(&driver_, &other, &transform, nullptr);
             },
             {{"GetTransformHint", kTrace, "GetTransformHint() Invalid surface type"}}},
            {"SwapBuffers of no surface",
             [this] { driver_.SwapBuffers(&driver_, nullptr, 0, nullptr, nullptr, 0, 0); },
             {kSwap, {"SwapBuffers", kTrace, "Return FALSE"}}},
            {"SetSwapRectangleANDROID of no surface",
             [this] { driver_.SetSwapRectangleANDROID(&driver_, nullptr, 0, 0, 1, 1, 1); },
             {kSwapRectangle, {"SetSwapRectangleANDROID", kTrace, "Return: FALSE"}}},
        };
    }

    // GetBackBuffer, render, SwapBuffers; then the updater posts the frame.
    void frame(uint32_t seed) {
        ASSERT_EQ(swap(renderWhole(seed)), EGL_TRUE);
        updater_flush(surface_->updater);
    }
    static sim::WindowOptions recordable() {
        sim::WindowOptions options;
        options.format = hal::PIXEL_FORMAT_NV12_ENCODEABLE;
        options.consumer = sim::Consumer::Encoder;
        return options;
    }
    static DriverConfig recordableConfig() {
        DriverConfig config = defaultConfig();
        config.recordable = 1;
        return config;
    }

    static bool logged(const TraceLine& line) {
        for (const sim::LogLine& captured : sim::logLines())
            if (captured.function == line.function && captured.level == line.level &&
                captured.message.rfind(line.start, 0) == 0)
                return true;
        return false;
    }

    sim::NativeWindow spare_;
};

std::string MaskName(const testing::TestParamInfo<Mask>& mask) {
    char name[24];
    std::snprintf(name, sizeof name, "Mask0x%x", mask.param.word);
    return name;
}

INSTANTIATE_TEST_SUITE_P(Masks, TraceLinesTest,
                         testing::Values(Mask{sim::kTraceMask, true}, Mask{0xffu, true}, Mask{0u, false},
                                         Mask{~sim::kTraceMask, false}),
                         MaskName);

// The table: every line some step brings out.
std::vector<TraceLine> TableOf(const std::vector<Step>& steps) {
    std::vector<TraceLine> table;
    for (const Step& step : steps) {
        for (const TraceLine& line : step.lines) {
            if (std::find(table.begin(), table.end(), line) == table.end()) table.push_back(line);
        }
    }
    return table;
}

TEST_P(TraceLinesTest, EachStepLogsItsOwnTraceLinesOnlyWhenTheMaskHasTheTraceBit) {
    sim::setDebugMask(GetParam().word);
    const std::vector<Step> steps = tour();
    const std::vector<TraceLine> table = TableOf(steps);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        sim::clearLog();
        step.run();
        if (HasFatalFailure()) return;
        for (const TraceLine& line : table) {
            const bool listed = std::find(step.lines.begin(), step.lines.end(), line) != step.lines.end();
            EXPECT_EQ(logged(line), GetParam().traces && listed)
                << line.function << ": \"" << line.start << "\"" << (listed ? " is" : " is not") << " the step's";
        }
        if (!GetParam().traces) {
            EXPECT_EQ(sim::countLog(kTrace), 0);
        }
    }
}

}  // namespace
