// The library's own CPU cost per frame of a window surface: GetBackBuffer and
// SwapBuffers on the host's thread plus the work of the surface's updater
// thread, with no GPU time (G = 0) and no render time (H = 0). Measured as
// CPU time of the threads, not wall time, and set against a peer that makes
// the same platform calls without the library.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "bench/platform_peer.h"
#include "bench/results.h"
#include "bench/run.h"
#include "bench/thread_accounting.h"
#include "sim/service.h"

namespace bench {
namespace {

using namespace std::chrono_literals;

constexpr int kWarmupFrames = 200;
constexpr int kProfileFrames = 100;
constexpr int kFrames = 5000;

// The platform calls `frames` runs of `frame` make, per frame; `settle` waits
// for work the frames left to other threads.
CallProfile ProfileCalls(int frames, const std::function<bool()>& frame, const std::function<void()>& settle) {
    settle();  // nothing of earlier frames is counted
    sim::clearCallLog();
    sim::setCallLogging(true);
    for (int i = 0; i < frames; ++i) frame();
    settle();
    sim::setCallLogging(false);
    CallProfile profile;
    for (const auto& call : sim::callLog()) profile[call.service] += 1.0 / frames;
    return profile;
}

void SetCounters(benchmark::State& state, const FrameCost& cost) {
    state.counters["host_ns"] = cost.hostNs();
    state.counters["updater_ns"] = cost.updaterNs;
    state.counters["frame_ns"] = cost.frameNs();
}

// The Time and CPU columns are those of the whole loop on the host's thread,
// render submission included; the counters are the frame's cost.
void BM_FrameCpuCost_Library(benchmark::State& state) {
    const std::string name = "frame CPU cost, library";
    SurfaceRun run(BenchWindow());
    if (!run.ready()) return Fail(state, name, "no window surface");
    harness::SurfaceHost& host = run.host();
    size_t swapped = 0;
    auto frame = [&] {
        RenderTarget target;
        const bool got = host.getBackBuffer(target);
        const bool swappedOk = got && host.swap(host.renderWhole(target, 1));
        swapped += swappedOk ? 1 : 0;
        return swappedOk;
    };
    // Every frame swapped has been taken by the consumer; the updater is
    // then past its post and finishes the frame's release within microseconds.
    auto settle = [&] {
        host.window().view().waitForFrames(swapped, 10s);
        std::this_thread::sleep_for(2ms);
    };
    for (int i = 0; i < kWarmupFrames; ++i)
        if (!frame()) return Fail(state, name, "a warm-up frame failed");
    FrameCost cost;
    cost.calls = ProfileCalls(kProfileFrames, frame, settle);
    const std::optional<pid_t> updater = FindThreadByName("GL updater");
    if (!updater) return Fail(state, name, "no thread named \"GL updater\"");

    const int64_t clockPair = ClockPairOverheadNs();
    int64_t getBackBufferNs = 0;
    int64_t swapNs = 0;
    settle();
    const ContextSwitches hostStart = ThreadContextSwitches(ThisThreadId());
    const ContextSwitches updaterSwitchesStart = ThreadContextSwitches(*updater);
    const int64_t updaterStart = ThreadCpuNs(*updater);
    for (auto _ : state) {
        RenderTarget target;
        const int64_t t0 = ThisThreadCpuNs();
        const bool got = host.getBackBuffer(target);
        const int64_t t1 = ThisThreadCpuNs();
        const uint32_t timestamp = got ? host.renderWhole(target, 1) : 0;
        const int64_t t2 = ThisThreadCpuNs();
        const bool ok = got && host.swap(timestamp);
        const int64_t t3 = ThisThreadCpuNs();
        getBackBufferNs += t1 - t0 - clockPair;
        swapNs += t3 - t2 - clockPair;
        swapped += ok ? 1 : 0;
        if (!ok) return Fail(state, name, "a measured frame failed");
    }
    const ContextSwitches hostEnd = ThreadContextSwitches(ThisThreadId());
    settle();
    const int64_t updaterNs = ThreadCpuNs(*updater) - updaterStart;
    const ContextSwitches updaterSwitchesEnd = ThreadContextSwitches(*updater);
    if (updaterStart < 0 || updaterNs < 0) return Fail(state, name, "the updater's CPU clock could not be read");

    cost.frames = static_cast<long>(state.iterations());
    const auto perFrame = [&](auto total) { return static_cast<double>(total) / static_cast<double>(cost.frames); };
    cost.getBackBufferNs = perFrame(getBackBufferNs);
    cost.swapNs = perFrame(swapNs);
    cost.updaterNs = perFrame(updaterNs);
    cost.clockPairNs = static_cast<double>(clockPair);
    cost.hostBlocks = perFrame(hostEnd.voluntary - hostStart.voluntary);
    // The settle above blocks once more, in the updater's wait for work.
    cost.updaterBlocks = perFrame(updaterSwitchesEnd.voluntary - updaterSwitchesStart.voluntary);
    SetCounters(state, cost);
    RecordLibraryFrameCost(cost);
    Audit(state, name, run.finish());
}

// The peer: the same platform calls of a frame on one thread, no library.
void BM_FrameCpuCost_PlatformOnly(benchmark::State& state) {
    const std::string name = "frame CPU cost, platform only";
    const sim::AccountingSnapshot before = ResetPlatformForRun();
    FrameCost cost;
    {
        sim::NativeWindow window(BenchWindow());
        PlatformPeer peer(window);
        if (!peer.ready()) return Fail(state, name, "no first buffer");
        auto frame = [&] {
            RenderTarget target;
            if (!peer.lockAndMap(target)) return false;
            const uint32_t timestamp = peer.render(target);
            const PeerFrame posted = peer.takeFrame(timestamp);
            peer.waitForGpu(timestamp);
            peer.post(posted);
            peer.waitForConsumer();
            return peer.propertyAndDequeue();
        };
        for (int i = 0; i < kWarmupFrames; ++i)
            if (!frame()) return Fail(state, name, "a warm-up frame failed");
        cost.calls = ProfileCalls(kProfileFrames, frame, [] {});

        const int64_t clockPair = ClockPairOverheadNs();
        int64_t lockNs = 0;
        int64_t dequeueNs = 0;
        int64_t postNs = 0;
        for (auto _ : state) {
            RenderTarget target;
            const int64_t t0 = ThisThreadCpuNs();
            const bool locked = peer.lockAndMap(target);
            const int64_t t1 = ThisThreadCpuNs();
            if (!locked) return Fail(state, name, "lock or map failed");
            const uint32_t timestamp = peer.render(target);
            const PeerFrame posted = peer.takeFrame(timestamp);
            peer.waitForGpu(timestamp);
            const int64_t t2 = ThisThreadCpuNs();
            peer.post(posted);
            const int64_t t3 = ThisThreadCpuNs();
            peer.waitForConsumer();
            const int64_t t4 = ThisThreadCpuNs();
            const bool dequeued = peer.propertyAndDequeue();
            const int64_t t5 = ThisThreadCpuNs();
            if (!dequeued) return Fail(state, name, "dequeue failed");
            lockNs += t1 - t0 - clockPair;
            dequeueNs += t5 - t4 - clockPair;
            postNs += (t3 - t2) - clockPair;
        }
        cost.frames = static_cast<long>(state.iterations());
        const auto perFrame = [&](int64_t total) {
            return static_cast<double>(total) / static_cast<double>(cost.frames);
        };
        cost.getBackBufferNs = perFrame(lockNs);
        cost.swapNs = perFrame(dequeueNs);
        cost.updaterNs = perFrame(postNs);
        cost.clockPairNs = static_cast<double>(clockPair);
    }
    SetCounters(state, cost);
    RecordPeerFrameCost(cost);
    Audit(state, name, harness::auditPlatform(before));
}

BENCHMARK(BM_FrameCpuCost_Library)->Iterations(kFrames)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameCpuCost_PlatformOnly)->Iterations(kFrames)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bench
