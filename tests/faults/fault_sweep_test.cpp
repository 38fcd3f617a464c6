// Every platform call of a scenario failed in turn. Each scenario runs once
// to count the calls it makes; then once for every one of those calls with
// that call failing, and once for every service it calls failing for good.
// Whatever fails, the library must not crash or hang (a watchdog bounds each
// run), must report the failure in the words of its contract, must leave no
// resource behind and must break no contract of the platform. A resource
// that stays because the platform refused its release (an unlock, unmap,
// free or close that failed) is the platform's doing: the audit counts it
// apart, and the sweep reports how many runs ended so.
//
// The sweep stops at the first run that breaks a rule and names the call
// that failed. EGLSUB_SWEEP_STRIDE=n runs every n-th single-call injection
// (all of them by default); the runs of services failing for good always run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "harness/platform_run.h"
#include "harness/surface_host.h"
#include "platform/hal.h"
#include "sim/gpu.h"
#include "sim/gralloc.h"
#include "sim/host.h"
#include "sim/platform.h"
#include "sim/properties.h"
#include "sim/service.h"
#include "support/driver_test.h"
#include "support/image_test.h"
#include "support/watchdog.h"
#include "surface/window_surface.h"

namespace {

using namespace std::chrono_literals;

// What a scenario's run reports besides the platform's audit: operations
// whose result and error word disagree with their contract.
class RunChecks {
public:
    explicit RunChecks(EglSubDriver& driver) : driver_(driver) {}

    // The error word an operation must leave: `onSuccess` when it returned
    // EGL_TRUE, `onFailure` when it returned EGL_FALSE.
    void word(const char* operation, EGLBoolean result, EGLint onSuccess, EGLint onFailure) {
        const EGLint want = result == EGL_TRUE ? onSuccess : onFailure;
        if (driver_.error != want) {
            char text[160];
            std::snprintf(text, sizeof text, "%s returned %s with error word 0x%x, expected 0x%x", operation,
                          result == EGL_TRUE ? "TRUE" : "FALSE", static_cast<unsigned>(driver_.error),
                          static_cast<unsigned>(want));
            findings_.emplace_back(text);
        }
    }
    // The same where a failure may report one of several codes.
    void word(const char* operation, EGLBoolean result, EGLint onSuccess, std::initializer_list<EGLint> onFailure) {
        if (result != EGL_TRUE && std::find(onFailure.begin(), onFailure.end(), driver_.error) != onFailure.end())
            return;
        word(operation, result, onSuccess, result == EGL_TRUE ? onSuccess : *onFailure.begin());
    }
    void finding(std::string text) { findings_.push_back(std::move(text)); }
    const std::vector<std::string>& findings() const { return findings_; }

private:
    EglSubDriver& driver_;
    std::vector<std::string> findings_;
};

// The host of a run: its window is made before the fault is armed (the
// window's own threads and buffers are the platform's, not the library's
// calls), its surface after.
class SweepHost : public harness::SurfaceHost {
public:
    using harness::SurfaceHost::SurfaceHost;

    WindowSurface* createArmed(EglSubDriver& driver, const sim::WindowOptions& options, DriverConfig config,
                               const std::function<void()>& arm) {
        destroy();
        swaps_ = 0;
        window_ = std::make_unique<sim::NativeWindow>(options);
        arm();
        WindowSurface* surface = nullptr;
        if (driver.CreateWindowSurface(&driver, &config, window_->window(), 0, &surface) != EGL_TRUE) return nullptr;
        surface_ = surface;
        return surface;
    }
};

// One run of a scenario, with the service that fails in it (if any). The
// scenario arms the fault once the platform's own objects stand; the calls
// counted are those from then on.
struct ScenarioRun {
    EglSubDriver& driver;
    SweepHost& host;
    RunChecks& checks;
    sim::Service failing;
    std::function<void()> arm;
    int32_t format;  // of an image scenario's buffer
};

// The host's steps of one frame, with the words of each checked. A frame
// whose back buffer cannot be had is still swapped, as a host that goes on
// does.
void Frame(ScenarioRun& run, uint32_t seed, EGLint left, EGLint top, EGLint width, EGLint height, EGLint preserve) {
    EglSubDriver& driver = run.driver;
    WindowSurface* surface = run.host.surface();
    const EGLBoolean rect = driver.SetSwapRectangleANDROID(&driver, surface, left, top, width, height, preserve);
    run.checks.word("SetSwapRectangleANDROID", rect, EGL_SUCCESS, EGL_BAD_SURFACE);
    harness::RenderTarget target;
    uint32_t timestamp = 0;
    const bool got = run.host.getBackBuffer(target);
    run.checks.word("GetBackBuffer", got ? EGL_TRUE : EGL_FALSE, EGL_SUCCESS, EGL_SUCCESS);
    if (got) timestamp = run.host.renderWhole(target, seed);
    const EGLBoolean swapped = run.host.swap(timestamp);
    run.checks.word("SwapBuffers", swapped, EGL_SUCCESS, EGL_SUCCESS);
}

// A surface made; false when the creation failed, as it must: EGL_BAD_ALLOC.
bool Create(ScenarioRun& run, sim::WindowOptions options, DriverConfig config) {
    // A fault that keeps a window's buffers (a refused post) makes the next
    // dequeue wait for good: let that wait end soon.
    if (run.failing == sim::svc::WindowQueueBuffer) options.hangBound = 300ms;
    const bool made = run.host.createArmed(run.driver, options, config, run.arm) != nullptr;
    run.checks.word("CreateWindowSurface", made ? EGL_TRUE : EGL_FALSE, EGL_SUCCESS, EGL_BAD_ALLOC);
    return made;
}

void Destroy(ScenarioRun& run) {
    const EGLBoolean destroyed = run.host.destroySurface();
    run.checks.word("DestroySurface", destroyed, EGL_SUCCESS, EGL_SUCCESS);
    if (destroyed != EGL_TRUE) run.checks.finding("DestroySurface returned FALSE");
}

// A window surface from creation through frames with changing swap
// rectangles, intervals and transform hints to destruction.
void WindowSurfaceLife(ScenarioRun& run) {
    sim::setThreadState(sim::ThreadStateMode::HintEnabled);
    sim::setDefaultThreadState(sim::ThreadStateMode::HintEnabled);
    sim::WindowOptions options;
    options.width = 32;
    options.height = 16;
    options.maxSwapInterval = 2;
    if (!Create(run, options, harness::SurfaceHost::defaultConfig())) return;
    EglSubDriver& driver = run.driver;
    const struct {
        int hint;
        EGLint interval;
        EGLint left, top, width, height, preserve;
    } frames[] = {
        {0, 1, 0, 0, 0, 0, 0}, {0, 1, 2, 2, 8, 8, 1}, {4, 0, 0, 0, 32, 16, 1},
        {4, 0, 4, 1, 0, 8, 1}, {3, 2, 1, 1, 4, 4, 1}, {7, 1, 30, 14, 8, 8, 1},
    };
    uint32_t seed = 1;
    for (const auto& frame : frames) {
        run.host.window().view().setTransformHint(frame.hint);
        const EGLBoolean interval = driver.SetSwapInterval(&driver, run.host.surface(), frame.interval);
        run.checks.word("SetSwapInterval", interval, EGL_SUCCESS, EGL_SUCCESS);
        EGLint width = 0, height = 0, transform = 0;
        const EGLBoolean size = driver.GetSurfaceSize(&driver, run.host.surface(), &width, &height, nullptr, nullptr);
        run.checks.word("GetSurfaceSize", size, EGL_SUCCESS, EGL_SUCCESS);
        driver.GetTransformHint(&driver, run.host.surface(), &transform, nullptr);
        Frame(run, seed++, frame.left, frame.top, frame.width, frame.height, frame.preserve);
    }
    Destroy(run);
}

// A recordable surface: shadow buffers converted into the encoder's frames.
void RecordableSurfaceLife(ScenarioRun& run) {
    sim::setThreadState(sim::ThreadStateMode::HintEnabled);
    sim::setDefaultThreadState(sim::ThreadStateMode::HintEnabled);
    sim::WindowOptions options;
    options.width = 48;
    options.height = 32;
    options.format = hal::PIXEL_FORMAT_NV12_ENCODEABLE;
    options.consumer = sim::Consumer::Encoder;
    DriverConfig config = harness::SurfaceHost::defaultConfig();
    config.recordable = 1;
    if (!Create(run, options, config)) return;
    for (uint32_t seed = 1; seed <= 4; ++seed) Frame(run, seed, 0, 0, 0, 0, 0);
    Destroy(run);
}

void RecordableOnTheCopybitPath(ScenarioRun& run) {
    sim::gpu::setGpuId(225);
    RecordableSurfaceLife(run);
}

void RecordableOnTheCpuPath(ScenarioRun& run) {
    sim::gpu::setGpuId(203);
    RecordableSurfaceLife(run);
}

// Every row of the config table completed, and windows of every format
// matched against configs.
void ConfigFixupAndMatching(ScenarioRun& run) {
    EglSubDriver& driver = run.driver;
    sim::setProperty("debug.egl.recordable.rgba8888", "1");
    const DriverConfig configs[] = {
        sim::makeConfig(5, 6, 5, 0, 0x30C1, 16), sim::makeConfig(8, 8, 8, 0, 0x312F, 24),
        sim::makeConfig(8, 8, 8, 8, 0x30C3, 32), sim::makeConfig(8, 8, 8, 8, 0x31C3, 32),
        sim::makeConfig(8, 8, 8, 8, 0x30C1, 32),
    };
    std::vector<std::unique_ptr<sim::NativeWindow>> windows;
    for (int format : {1, 2, 4, 0x102}) {
        sim::WindowOptions options;
        options.format = format;
        windows.push_back(std::make_unique<sim::NativeWindow>(options));
    }
    run.arm();
    for (DriverConfig config : configs) {
        const EGLint before = driver.error;
        driver.FixupConfig(&driver, 0, &config);
        if (driver.error != before) run.checks.finding("FixupConfig wrote the error word");
        for (const auto& window : windows) {
            const EGLBoolean matched = driver.ConfigWindowMatch(&driver, &config, window->window());
            run.checks.word("ConfigWindowMatch", matched, EGL_SUCCESS, EGL_SUCCESS);
        }
    }
    sim::clearFaults();
}

// An image of the scenario's format through its whole life: created,
// described, locked, bound, sampled by the GPU, unlocked on the sample's
// timestamp, flushed and invalidated, destroyed; as a host does, going on
// past failures as far as the host could. The buffer is the platform's,
// made before the fault is armed and freed after it is cleared.
void ImageLife(ScenarioRun& run) {
    EglSubDriver& driver = run.driver;
    ANativeWindowBuffer* buffer = sim::allocateBuffer(ImageBufferSpec(run.format, 33, 18));
    if (buffer == nullptr) {
        run.checks.finding("the platform made no buffer");
        return;
    }
    FillBuffer(buffer, 5);
    run.arm();
    NativeImage* image = nullptr;
    const EGLBoolean created = driver.CreateImage(&driver, 0, EGL_NATIVE_BUFFER_ANDROID, buffer, 0, &image);
    // An allocation that fails reports EGL_BAD_ALLOC, a mapping EGL_BAD_PARAMETER.
    run.checks.word("CreateImage", created, EGL_SUCCESS, {EGL_BAD_ALLOC, EGL_BAD_PARAMETER});
    if (created == EGL_TRUE) {
        ImageAttributes attributes{};
        const EGLBoolean described = driver.GetImageAttributes(&driver, image, &attributes);
        run.checks.word("GetImageAttributes", described, EGL_SUCCESS, {EGL_BAD_ALLOC, EGL_SUCCESS});
        const EGLBoolean locked = driver.LockImage(&driver, image);
        run.checks.word("LockImage", locked, EGL_SUCCESS, EGL_SUCCESS);
        run.checks.word("BindTextureExternal", driver.BindTextureExternal(&driver, image), EGL_SUCCESS, EGL_SUCCESS);
        if (locked == EGL_TRUE) {
            uint32_t timestamp = sim::gpu::retiredTimestamp();
            sim::gpu::SampledImage sampled;
            // The GPU reads only what it was told of, and a mapped buffer only under the lock.
            if (described == EGL_TRUE) timestamp = sim::gpu::submitSample(attributes, &sampled);
            // Finished first: a refused event gives the lock back at once.
            if (!sim::gpu::waitForTimestamp(timestamp, 5s)) run.checks.finding("the GPU never sampled the image");
            run.checks.word("UnlockImageOnTimestamp",
                            driver.UnlockImageOnTimestamp(&driver, image, sim::gpu::kTimestampId, timestamp),
                            EGL_SUCCESS, EGL_SUCCESS);
        }
        driver.ImageCacheFlush(&driver, image);
        driver.ImageCacheInvalidate(&driver, image);
        const EGLBoolean destroyed = driver.DestroyImage(&driver, image);
        run.checks.word("DestroyImage", destroyed, EGL_SUCCESS, EGL_SUCCESS);
        if (destroyed != EGL_TRUE) run.checks.finding("DestroyImage returned FALSE");
    }
    sim::clearFaults();
    sim::gpu::drain();
    sim::releaseBuffer(buffer);
}

// What the library's contract makes of a fault, not a fault of its own,
// by the service that fails.
struct Tolerance {
    sim::Service service;
    std::vector<sim::Rule> rules;
};

const std::vector<Tolerance> kTolerances = {
    // The updater does not examine queueBuffer's result: a window that
    // refuses a frame keeps its buffer, and a later dequeue waits for good.
    {sim::svc::WindowQueueBuffer, {sim::Rule::DequeueHang}},
};

struct Scenario {
    std::string name;
    void (*run)(ScenarioRun&);
    int32_t format = 0;
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// The scenarios of the sweep: a surface's, a recordable surface's on each
// conversion path, the configs', and an image's of every accepted format.
std::vector<Scenario> Scenarios() {
    std::vector<Scenario> scenarios = {
        {"WindowSurface", WindowSurfaceLife},
        {"RecordableCopybitPath", RecordableOnTheCopybitPath},
        {"RecordableCpuPath", RecordableOnTheCpuPath},
        {"ConfigFixupAndMatching", ConfigFixupAndMatching},
    };
    for (int32_t format : kImageFormats) {
        char name[32];
        std::snprintf(name, sizeof name, "Image0x%X", static_cast<unsigned>(format));
        scenarios.push_back({name, ImageLife, format});
    }
    return scenarios;
}

// A call of a service that the scenario made: its nth of that service; 0
// for every call of the service.
struct Injection {
    sim::Service service;
    unsigned nth;
};

std::string Describe(const Scenario& scenario, const Injection& injection) {
    if (injection.service == sim::Service()) return scenario.name + ", no fault";
    if (injection.nth == 0) return scenario.name + ", " + injection.service.name() + " failing always";
    return scenario.name + ", " + injection.service.name() + " call " + std::to_string(injection.nth) + " failing";
}

unsigned SweepStride() {
    const char* value = std::getenv("EGLSUB_SWEEP_STRIDE");
    const int stride = value != nullptr ? std::atoi(value) : 1;
    return stride > 1 ? static_cast<unsigned>(stride) : 1u;
}

constexpr auto kRunBound = 60s;

class FaultSweepTest : public DriverTest, public ::testing::WithParamInterface<Scenario> {
protected:
    // One run from a platform reset to its audit; the findings that break a
    // rule. Whether a release was refused goes into `refused`.
    std::vector<std::string> runOnce(const Injection& injection, bool& refused) {
        const sim::AccountingSnapshot before = harness::resetPlatform();
        sim::setCallLogging(injection.service == sim::Service());  // the counting run records every call
        for (const Tolerance& tolerance : kTolerances)
            if (tolerance.service == injection.service)
                for (sim::Rule rule : tolerance.rules) sim::tolerate(rule);
        watchdog_.arm(Describe(GetParam(), injection), kRunBound);
        RunChecks checks(driver_);
        {
            SweepHost host(driver_);
            bool armed = false;
            auto arm = [&] {
                armed = true;
                sim::clearCallLog();
                if (injection.service == sim::Service()) return;
                if (injection.nth == 0)
                    sim::failAlways(injection.service);
                else
                    sim::failCall(injection.service, injection.nth);
            };
            ScenarioRun run{driver_, host, checks, injection.service, arm, GetParam().format};
            GetParam().run(run);
            // The scenario's end, destroying the surface included, runs
            // under the fault; the window goes after it.
            host.destroySurface();
            sim::clearFaults();
            if (!armed) checks.finding("the scenario never armed its fault");
            // A run whose fault never fired proves nothing of that call.
            if (injection.service != sim::Service() && sim::injectedFailures(injection.service) == 0)
                checks.finding("the fault was armed but never fired: the run made fewer calls of the service");
        }
        watchdog_.disarm();
        std::vector<std::string> findings = harness::auditPlatform(before);
        for (const std::string& finding : checks.findings()) findings.push_back(finding);
        refused = !sim::refusedSince(before).empty();
        return findings;
    }

    Watchdog watchdog_;
};

TEST_P(FaultSweepTest, EveryCallFailingLeavesNoTrace) {
    const Scenario& scenario = GetParam();
    bool refused = false;
    const std::vector<std::string> clean = runOnce(Injection{}, refused);
    ASSERT_TRUE(clean.empty()) << Describe(scenario, Injection{}) << ": " << testing::PrintToString(clean);
    const std::vector<sim::CallRecord> log = sim::callLog();
    sim::setCallLogging(true);

    std::vector<Injection> injections;
    std::map<sim::Service, unsigned> made;
    for (const sim::CallRecord& call : log) {
        if (call.service == sim::svc::WindowDequeueRefused) continue;  // a refusal recorded, not a call
        injections.push_back(Injection{call.service, ++made[call.service]});
    }
    ASSERT_FALSE(injections.empty()) << scenario.name << " makes no platform call: the sweep would prove nothing";

    const unsigned stride = SweepStride();
    std::vector<Injection> runs;
    for (size_t i = 0; i < injections.size(); i += stride) runs.push_back(injections[i]);
    for (const auto& [service, calls] : made) runs.push_back(Injection{service, 0});

    unsigned refusedRuns = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const Injection& injection : runs) {
        const std::vector<std::string> findings = runOnce(injection, refused);
        ASSERT_TRUE(findings.empty()) << Describe(scenario, injection) << ": " << testing::PrintToString(findings);
        if (refused) ++refusedRuns;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "fault sweep: scenario %s: %zu platform calls of %zu services, %zu runs (every %u. call failing, "
        "then each service failing always), %u ended holding what the platform refused to release, %.1f s\n",
        scenario.name.c_str(), injections.size(), made.size(), runs.size(), stride, refusedRuns, seconds);
    RecordProperty("platform_calls", static_cast<int>(injections.size()));
    RecordProperty("runs", static_cast<int>(runs.size()));
}

INSTANTIATE_TEST_SUITE_P(EachScenario, FaultSweepTest, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& scenario) { return scenario.param.name; });

}  // namespace
