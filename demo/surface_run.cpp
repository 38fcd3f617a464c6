#include "demo/surface_run.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "harness/surface_host.h"
#include "sim/copybit.h"
#include "sim/gpu.h"
#include "sim/host.h"
#include "sim/properties.h"

namespace demo {
namespace {

// Reads the error as it stands now, so call it right after the slot that failed. An error of 12291
// reads "0x3003".
std::string errorWord(const EglSubDriver& driver) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(driver.error));
    return text;
}

// What the scene must redraw: the whole frame when the buffer's content is
// unknown (first frames, a new pre-rotation), else where the box was in the
// frames the buffer missed and where it is now.
Rect damageOf(const Scene& scene, int frame, int buffersBack, bool transformChanged) {
    // With buffersBack 2, frames 0 and 1 are redrawn whole and frame 2 unites the boxes of frames
    // 2, 1 and 0. This test also keeps frame - back from going below zero.
    if (frame < buffersBack || transformChanged) return scene.bounds();
    Rect damage = scene.box(frame);
    for (int back = 1; back <= buffersBack; ++back) damage = damage.unite(scene.box(frame - back));
    return damage;
}

}  // namespace

SurfaceRunResult runSurface(EglSubDriver& driver, const Scene& scene, const Options& options,
                            const SurfaceRunSetup& setup, const std::function<void(int)>& progress) {
    SurfaceRunResult result;
    result.name = setup.name;
    result.format = setup.window.format;
    result.width = setup.window.width;
    result.height = setup.window.height;
    result.hostThread = static_cast<int>(gettid());
    result.shadowed = setup.shadowed;
    // The library reads it when it makes the surface, as here.
    const std::optional<std::string> damage = sim::property("debug.egl.swaprect.damage");
    result.damageLimitedPreserve = damage.has_value() && std::atoi(damage->c_str()) != 0;
    sim::clearCallLog();
    auto failed = [&](const std::string& what) { result.failures.push_back(setup.name + ": " + what); };

    DriverConfig config = setup.config;
    if (driver.FixupConfig(&driver, 0, &config) != EGL_TRUE) {
        failed("FixupConfig found no format for the config");
        return result;
    }
    sim::WindowOptions windowOptions = setup.window;
    windowOptions.handOffPixels = true;
    harness::SurfaceHost host(driver);
    sim::NativeWindow& window = host.createWindow(windowOptions);
    // What the host rendered, for the frames' checks on the stream's thread.
    std::mutex renderedMutex;
    std::vector<RenderedFrameInfo> rendered;
    std::atomic<bool> streaming{true};
    auto hand = [&](std::vector<sim::PostedFrame> frames) {
        for (sim::PostedFrame& posted : frames) {
            std::optional<RenderedFrameInfo> info;
            {
                std::lock_guard lock(renderedMutex);
                if (posted.sequence < rendered.size()) info = rendered[posted.sequence];
            }
            if (setup.onFrame) setup.onFrame(std::move(posted), info ? &*info : nullptr);
        }
    };
    // The host's own thread: a thread fault is meant for the library.
    std::thread stream = sim::startHostThread([&] {
        while (streaming.load()) hand(window.view().takeNewFrames(std::chrono::milliseconds(20)));
    });
    auto endStream = [&] {
        if (!stream.joinable()) return;
        streaming = false;
        stream.join();
        hand(window.view().takeNewFrames(std::chrono::milliseconds(0)));
    };
    // Ends before the host destroys the window.
    struct StreamEnd {
        std::function<void()> end;
        ~StreamEnd() { end(); }
    } streamEnd{endStream};
    if (driver.ConfigWindowMatch(&driver, &config, window.window()) != EGL_TRUE) {
        failed("ConfigWindowMatch refused the window");
        return result;
    }
    // The library dequeues each back buffer at the end of the swap before
    // it (the first at creation) and records the hint in force then: the
    // hint turns (a quarter, 4) before the dequeue of frame rotateAt's buffer.
    const bool rotates = !setup.recordable && options.rotateAt >= 0;
    if (rotates && options.rotateAt == 0) window.view().setTransformHint(4);
    if (host.createSurfaceOnWindow(config) == nullptr) {
        failed("CreateWindowSurface failed, error " + errorWord(driver));
        return result;
    }
    result.created = true;

    // A shadowed surface renders into shadow buffers of the library's
    // layout (rows of the width rounded up to 32 pixels); the host picks one
    // of two by the buffer id, so each was last drawn two frames before.
    const int buffersBack = setup.shadowed ? 2 : 1;
    int lastTransform = -1;
    size_t nextInterval = 0;
    for (int frame = 0; frame < options.frames; ++frame) {
        while (nextInterval < options.intervals.size() && options.intervals[nextInterval].frame <= frame) {
            if (host.setSwapInterval(options.intervals[nextInterval].interval) != EGL_TRUE)
                failed("SetSwapInterval failed at frame " + std::to_string(frame));
            ++nextInterval;
        }

        HostFrame hostFrame;
        hostFrame.getBackBufferStart = Clock::now();
        harness::RenderTarget backBuffer;
        const bool gotBuffer = host.getBackBuffer(backBuffer, frame % 2);
        hostFrame.getBackBufferEnd = Clock::now();
        if (!gotBuffer) {
            failed("GetBackBuffer failed at frame " + std::to_string(frame) + ", error " + errorWord(driver));
            break;
        }
        hostFrame.transform = host.transformHint();
        harness::TargetLayout layout;
        if (!host.layoutOf(backBuffer, layout)) {
            failed("GetRenderBufferANDROID gave no buffer at frame " + std::to_string(frame));
            break;
        }
        const RenderTarget target{backBuffer.gpuaddr, layout.strideBytes, layout.format, layout.width, layout.height};
        // Without a swap rectangle nothing is carried over into a window
        // buffer: the host redraws all of it.
        const bool carriedOver = setup.shadowed || setup.swapRectangle;
        hostFrame.damage = !carriedOver ? scene.bounds()
                                        : damageOf(scene, frame, buffersBack,
                                                   lastTransform >= 0 && hostFrame.transform != lastTransform);
        lastTransform = hostFrame.transform;
        if (setup.swapRectangle) {
            const Rect r = Orientation(buffersTransformOf(hostFrame.transform), scene.width(), scene.height())
                               .toBuffer(hostFrame.damage);
            if (host.setSwapRectangle(r.l, r.t, r.width(), r.height()) != EGL_TRUE)
                failed("SetSwapRectangleANDROID failed at frame " + std::to_string(frame) + ", error " +
                       errorWord(driver));
        }
        {
            std::lock_guard lock(renderedMutex);
            rendered.resize(static_cast<size_t>(frame) + 1);
            rendered.back().transform = hostFrame.transform;
        }
        hostFrame.renderStart = Clock::now();
        hostFrame.gpu =
            renderFrame(scene, frame, hostFrame.damage, hostFrame.transform, target, options.gpuTime, setup.inset);
        if (options.renderTime.count() > 0) std::this_thread::sleep_for(options.renderTime);
        hostFrame.renderEnd = Clock::now();

        if (rotates && frame + 1 == options.rotateAt) window.view().setTransformHint(4);
        hostFrame.swapStart = Clock::now();
        const EGLBoolean swapped =
            host.swap(hostFrame.gpu.lastTimestamp, sim::gpu::waitFunc, nullptr, sim::gpu::kTimestampId);
        hostFrame.swapEnd = Clock::now();
        result.frames.push_back(hostFrame);
        if (progress) progress(frame);
        if (swapped != EGL_TRUE) {
            failed("SwapBuffers failed at frame " + std::to_string(frame) + ", error " + errorWord(driver));
            break;
        }
    }
    if (setup.onRenderingDone) setup.onRenderingDone();
    // The last frame is still posted; the updater ends.
    if (host.destroySurface() != EGL_TRUE) failed("DestroySurface failed");
    sim::gpu::drain();
    window.view().waitForFrames(result.frames.size(), std::chrono::seconds(5));
    endStream();
    result.posted = window.view().frames();
    result.calls = sim::callLog();
    for (const auto& call : result.calls)
        if (call.service == sim::svc::WaitFunc && call.thread != result.hostThread) {
            result.updaterThread = call.thread;
            break;
        }
    for (const sim::BlitRecord& blit : sim::blitLog())
        if (blit.thread == result.updaterThread && blit.dst.format == blit.src.format) {
            ++result.preserveBlits;
            result.preserveBytes += blit.bytesWritten;
        }
    return result;
}

}  // namespace demo
