// Several surfaces on several host threads at once, thousands of frames
// each, with random swap intervals, rectangles and transform hints, slow and
// dropping consumers, and surfaces destroyed while a frame is still queued;
// beside them, images locked, sampled by the GPU and released on the
// sample's timestamp, on threads of their own.
// Nothing may be lost: every frame a surface queued is posted exactly once
// (a dropping consumer records what it drops), in order, finished by the GPU;
// and the platform's audit finds nothing. Under ThreadSanitizer it is the
// race and deadlock check of the whole hand-over.
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness/surface_host.h"
#include "sim/genlock.h"
#include "sim/gpu.h"
#include "sim/gralloc.h"
#include "sim/host.h"
#include "support/image_test.h"
#include "support/platform_test.h"
#include "support/watchdog.h"
#include "surface/window_surface.h"

namespace {

using namespace std::chrono_literals;

constexpr int kSurfaces = 4;
constexpr int kImageThreads = 2;
constexpr unsigned kImagesPerThread = 300;
constexpr unsigned kFramesPerSurface = 2000;
// A surface is destroyed right after a swap, with that frame still queued,
// and made anew on a new window, this often.
constexpr unsigned kFramesPerWindow = 250;

class StressTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        sim::setCallLogging(false);
        sim::setDefaultThreadState(sim::ThreadStateMode::HintEnabled);
        sim::gpu::setJobDuration(std::chrono::microseconds(20));
    }

    void finding(const std::string& text) {
        std::lock_guard lock(mutex_);
        findings_.push_back(text);
    }

    // Checks what one window received against what its surface queued.
    void checkWindow(int surface, unsigned window, sim::NativeWindow& native, unsigned queued) {
        const std::string where = "surface " + std::to_string(surface) + " window " + std::to_string(window) + ": ";
        if (!native.view().waitForFrames(queued, 10s)) finding(where + "not every queued frame reached the consumer");
        const std::vector<sim::PostedFrame> frames = native.view().frames();
        if (frames.size() != queued)
            finding(where + std::to_string(queued) + " frames queued, " + std::to_string(frames.size()) + " posted");
        for (size_t i = 0; i < frames.size(); ++i) {
            if (frames[i].sequence != i) finding(where + "frame " + std::to_string(i) + " out of order");
            if (!frames[i].gpuFinished)
                finding(where + "frame " + std::to_string(i) + " posted before the GPU finished");
        }
    }

    // One host thread: its own driver record, one surface at a time.
    void drive(int index) {
        EglSubDriver driver{};
        if (!harness::startDriver(driver, eglSubDriverMain)) {
            finding("the entry point failed");
            return;
        }
        sim::setThreadState(sim::ThreadStateMode::HintEnabled);
        std::mt19937 random(20261224u + static_cast<unsigned>(index));
        harness::SurfaceHost host(driver);
        sim::WindowOptions options;
        options.width = 24 + 8 * index;
        options.height = 16 + 4 * index;
        options.maxSwapInterval = 2;
        options.recordPixels = false;
        const sim::Consumer consumers[] = {sim::Consumer::Compositor, sim::Consumer::Encoder, sim::Consumer::Dropping,
                                           sim::Consumer::Compositor};
        options.consumer = consumers[index % 4];
        if (index == 3) options.consumerDelay = 300us;  // a slow consumer
        options.dequeueNewestFree = index % 2 == 1;
        const int hints[] = {0, 4, 3, 7, 0};
        unsigned window = 0;
        unsigned queued = 0;
        for (unsigned frame = 0; frame < kFramesPerSurface; ++frame) {
            if (frame % kFramesPerWindow == 0) {
                if (host.surface() != nullptr) {
                    // The frame just swapped is most likely still queued.
                    if (host.destroySurface() != EGL_TRUE) finding("DestroySurface failed");
                    checkWindow(index, window++, host.window(), queued);
                }
                queued = 0;
                if (host.createSurface(options) == nullptr) {
                    finding("CreateWindowSurface failed");
                    return;
                }
            }
            WindowSurface* surface = host.surface();
            if (random() % 40 == 0) driver.SetSwapInterval(&driver, surface, static_cast<EGLint>(random() % 3));
            if (random() % 60 == 0) host.window().view().setTransformHint(hints[random() % 5]);
            const int width = options.width;
            const int height = options.height;
            const EGLint left = static_cast<EGLint>(random() % static_cast<unsigned>(width));
            const EGLint top = static_cast<EGLint>(random() % static_cast<unsigned>(height));
            driver.SetSwapRectangleANDROID(&driver, surface, left, top, static_cast<EGLint>(random() % 16),
                                           static_cast<EGLint>(random() % 16), static_cast<EGLint>(random() % 2));
            harness::RenderTarget target;
            if (!host.getBackBuffer(target)) {
                finding("GetBackBuffer failed at frame " + std::to_string(frame));
                return;
            }
            const uint32_t timestamp = host.renderWhole(target, frame + 1);
            if (host.swap(timestamp) != EGL_TRUE) finding("SwapBuffers failed at frame " + std::to_string(frame));
            ++queued;
        }
        if (host.destroySurface() != EGL_TRUE) finding("DestroySurface failed");
        checkWindow(index, window, host.window(), queued);
    }

    // One image thread: images of every accepted format in turn, each locked,
    // bound, sampled and released on the sample's timestamp, then destroyed.
    void sample(int index) {
        EglSubDriver driver{};
        if (!harness::startDriver(driver, eglSubDriverMain)) {
            finding("the entry point failed");
            return;
        }
        std::deque<sim::gpu::SampledImage> samples;  // the GPU writes them until it retires the job
        for (unsigned round = 0; round < kImagesPerThread; ++round) {
            const int32_t format = kImageFormats[(round + static_cast<unsigned>(index)) % std::size(kImageFormats)];
            ANativeWindowBuffer* buffer = sim::allocateBuffer(ImageBufferSpec(format, 24 + index, 16));
            if (buffer == nullptr) {
                finding("the platform made no image buffer");
                return;
            }
            NativeImage* image = nullptr;
            if (driver.CreateImage(&driver, 0, EGL_NATIVE_BUFFER_ANDROID, buffer, 0, &image) != EGL_TRUE) {
                finding("CreateImage failed for format " + std::to_string(format));
                sim::releaseBuffer(buffer);
                return;
            }
            ImageAttributes attributes{};
            if (driver.GetImageAttributes(&driver, image, &attributes) != EGL_TRUE ||
                driver.LockImage(&driver, image) != EGL_TRUE || driver.BindTextureExternal(&driver, image) != EGL_TRUE)
                finding("an image step failed for format " + std::to_string(format));
            const uint32_t timestamp = sim::gpu::submitSample(attributes, &samples.emplace_back());
            if (driver.UnlockImageOnTimestamp(&driver, image, sim::gpu::kTimestampId, timestamp) != EGL_TRUE)
                finding("UnlockImageOnTimestamp failed");
            if (!sim::gpu::waitForTimestamp(timestamp, 10s)) finding("a sample never retired");
            if (driver.DestroyImage(&driver, image) != EGL_TRUE) finding("DestroyImage failed");
            sim::releaseBuffer(buffer);
        }
    }

    std::mutex mutex_;
    std::vector<std::string> findings_;
};

TEST_F(StressTest, SurfacesOnSeveralThreadsLoseNoFrameAndLeakNothing) {
    Watchdog watchdog;
    watchdog.arm("the stress run", 240s);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int index = 0; index < kSurfaces; ++index) threads.emplace_back([this, index] { drive(index); });
    for (int index = 0; index < kImageThreads; ++index) threads.emplace_back([this, index] { sample(index); });
    for (std::thread& thread : threads) thread.join();
    sim::gpu::drain();
    watchdog.disarm();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const std::string& text : findings_) ADD_FAILURE() << text;
    EXPECT_EQ(sim::genlockTimeouts(), 0);
    std::printf(
        "stress: %d surfaces on %d host threads, %u frames each (%u in all), a new window every %u frames; "
        "%d image threads, %u images each; %.1f s\n",
        kSurfaces, kSurfaces, kFramesPerSurface, kSurfaces * kFramesPerSurface, kFramesPerWindow, kImageThreads,
        kImagesPerThread, seconds);
}

}  // namespace
