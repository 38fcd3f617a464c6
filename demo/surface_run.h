// One surface driven frame by frame as the host EGL library drives it, by
// the shared host (harness/surface_host.h): the config completed and matched
// through the slots, the surface created on a simulated window, and per
// frame GetBackBuffer, the GPU's rendering of the scene into the rows the
// host made out, the swap rectangle, SwapBuffers; then the surface
// destroyed. The checker thread and what is kept are the demo's own. What
// each step took and what the platform recorded are kept for the checks,
// the trace and the summary.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "demo/frame_check.h"
#include "demo/options.h"
#include "demo/render.h"
#include "demo/scene.h"
#include "platform/host.h"
#include "sim/service.h"
#include "sim/window.h"

namespace demo {

using Clock = std::chrono::steady_clock;

struct HostFrame {
    int transform = 0;  // the back buffer's pre-rotation, as GetTransformHint told (0 or 4)
    Rect damage;        // redrawn this frame, in scene coordinates
    Clock::time_point getBackBufferStart, getBackBufferEnd;
    Clock::time_point renderStart, renderEnd;
    Clock::time_point swapStart, swapEnd;
    RenderedFrame gpu;
};

// Each frame the consumer recorded, with its bytes, on a thread of the run's
// own as it arrives (so that checking it costs the host nothing); `rendered`
// is null for a frame the host never rendered.
using FrameHandler = std::function<void(sim::PostedFrame posted, const RenderedFrameInfo* rendered)>;

struct SurfaceRunResult {
    std::string name;  // "window" or "record"
    int format = 0;    // of the window's buffers
    int width = 0, height = 0;
    bool created = false;
    bool shadowed = false;                 // rendered through the library's shadow buffers, converted on posting
    std::vector<HostFrame> frames;         // the frames the host rendered
    std::vector<sim::PostedFrame> posted;  // without their bytes
    std::vector<sim::CallRecord> calls;    // every platform call of the run
    int hostThread = 0;
    int updaterThread = 0;
    // The partial-update copy: blits of the updater thread between buffers
    // of one format (a conversion changes it), and whether the property
    // limited it to what each buffer missed.
    bool damageLimitedPreserve = false;
    size_t preserveBlits = 0;
    size_t preserveBytes = 0;
    std::vector<std::string> failures;  // what the library reported failing
};

struct SurfaceRunSetup {
    std::string name;
    sim::WindowOptions window;
    DriverConfig config{};
    bool recordable = false;  // a recordable config
    // The library renders a recordable surface through its shadow buffers
    // (RGBA rows of the width rounded up to 32 pixels), unless
    // "debug.egl.recordable.rgba8888" has it render into the window's buffers.
    bool shadowed = false;
    bool swapRectangle = true;
    InsetPicture inset;
    FrameHandler onFrame;
    std::function<void()> onRenderingDone;  // the host's last frame is swapped
};

// Runs options.frames frames; stops early when a step of the library fails.
// Returns once every frame swapped reached the consumer (or could not) and
// was handed to setup.onFrame.
SurfaceRunResult runSurface(EglSubDriver& driver, const Scene& scene, const Options& options,
                            const SurfaceRunSetup& setup, const std::function<void(int)>& progress);

}  // namespace demo
