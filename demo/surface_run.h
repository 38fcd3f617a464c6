// One surface driven frame by frame as the host EGL library drives it: the
// config completed and matched through the slots, the surface created on a
// simulated window, and per frame GetBackBuffer, the GPU's rendering of the
// scene, the swap rectangle, SwapBuffers; then the surface destroyed. What
// each step took and what the platform recorded are kept for the checks,
// the trace and the summary.
#pragma once

#include <chrono>
#include <string>
#include <vector>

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

struct SurfaceRunResult {
    std::string name;  // "window" or "record"
    int format = 0;    // of the window's buffers
    int width = 0, height = 0;
    bool created = false;
    std::vector<HostFrame> frames;  // the frames the host rendered
    std::vector<sim::PostedFrame> posted;
    std::vector<sim::CallRecord> calls;  // every platform call of the run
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
    bool recordable = false;  // renders through the library's shadow buffers
    bool swapRectangle = true;
    InsetPicture inset;
};

// Runs options.frames frames; stops early when a step of the library fails.
SurfaceRunResult runSurface(EglSubDriver& driver, const Scene& scene, const Options& options,
                            const SurfaceRunSetup& setup, const std::function<void(int)>& progress);

}  // namespace demo
