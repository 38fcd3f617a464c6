// The frame rate of a window surface with a simulated GPU time G and a host
// render time H per frame, against the ideal 1 / max(G, H) that presenting at
// most one frame ahead allows; with the peers that show what the simulator
// allows without the library: the same pipeline of platform calls on two
// threads, and a GPU job of G and a host sleep of H, each alone.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>

#include "bench/one_slot_queue.h"
#include "bench/platform_peer.h"
#include "bench/results.h"
#include "bench/run.h"
#include "platform/gsl.h"
#include "sim/gpu.h"

namespace bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWarmupFrames = 10;
constexpr int kFrames = 120;
constexpr int kPeerRepeats = 60;

// The host's render time: asleep, then the last stretch spun, so that a
// late wake-up does not lengthen it (rendering is work, not a timeout).
void Render(std::chrono::milliseconds hostTime) {
    const Clock::time_point end = Clock::now() + hostTime;
    std::this_thread::sleep_until(end - 150us);
    while (Clock::now() < end) std::this_thread::yield();
}

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// One frame as the host draws it: the back buffer, H of rendering (the host
// renders), the GPU job of the frame submitted, the swap.
bool Frame(harness::SurfaceHost& host, std::chrono::milliseconds hostTime) {
    RenderTarget target;
    if (!host.getBackBuffer(target)) return false;
    Render(hostTime);
    return host.swap(host.renderWhole(target, 1));
}

// Arguments: G and H in milliseconds.
void BM_Pipelining(benchmark::State& state) {
    const int gpuMs = static_cast<int>(state.range(0));
    const int hostMs = static_cast<int>(state.range(1));
    const std::string name = "pipelining G=" + std::to_string(gpuMs) + " H=" + std::to_string(hostMs);
    SurfaceRun surface(BenchWindow());
    if (!surface.ready()) return Fail(state, name, "no window surface");
    harness::SurfaceHost& host = surface.host();
    sim::gpu::setJobDuration(std::chrono::milliseconds(gpuMs));
    double elapsed = 0;
    for (auto _ : state) {
        for (int i = 0; i < kWarmupFrames; ++i)
            if (!Frame(host, std::chrono::milliseconds(hostMs))) return Fail(state, name, "a warm-up frame failed");
        // From one swap's return to another's: in the steady state the host
        // swaps at the rate the window receives frames, one frame behind.
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kFrames; ++i)
            if (!Frame(host, std::chrono::milliseconds(hostMs))) return Fail(state, name, "a frame failed");
        elapsed = Seconds(Clock::now() - start);
        state.SetIterationTime(elapsed);
    }
    PipelineRun run{gpuMs, hostMs, kFrames, kFrames / elapsed};
    const double ideal = 1000.0 / std::max(gpuMs, hostMs);
    state.counters["fps"] = run.fps;
    state.counters["ideal_fps"] = ideal;
    state.counters["ratio"] = run.fps / ideal;
    RecordPipelineRun(run);
    Audit(state, name, surface.finish());
}

// Peer: the library's pipeline without the library. The host's steps of each
// frame on this thread, the post on a thread of its own at the updater's
// priority, one frame queued between them, the same platform calls.
void BM_PipeliningPlatformOnly(benchmark::State& state) {
    const int gpuMs = static_cast<int>(state.range(0));
    const int hostMs = static_cast<int>(state.range(1));
    const std::string name = "pipelining, platform only, G=" + std::to_string(gpuMs) + " H=" + std::to_string(hostMs);
    const std::chrono::milliseconds hostTime(hostMs);
    const sim::AccountingSnapshot before = ResetPlatformForRun();
    double elapsed = 0;
    {
        sim::NativeWindow window(BenchWindow());
        PlatformPeer peer(window);
        if (!peer.ready()) return Fail(state, name, "no first buffer");
        OneSlotQueue<PeerFrame> posting;
        std::thread poster([&] {
            setpriority(PRIO_PROCESS, 0, -10);  // as the library's updater thread
            while (std::optional<PeerFrame> frame = posting.take()) {
                peer.post(*frame);
                posting.done();
            }
        });
        sim::gpu::setJobDuration(std::chrono::milliseconds(gpuMs));
        auto frame = [&] {
            RenderTarget target;
            if (!peer.lockAndMap(target)) return false;
            Render(hostTime);
            posting.put(peer.takeFrame(peer.render(target)));
            return peer.propertyAndDequeue(&posting);
        };
        bool ok = true;
        for (auto _ : state) {
            for (int i = 0; ok && i < kWarmupFrames; ++i) ok = frame();
            const Clock::time_point start = Clock::now();
            for (int i = 0; ok && i < kFrames; ++i) ok = frame();
            elapsed = Seconds(Clock::now() - start);
            state.SetIterationTime(elapsed);
        }
        posting.close();
        poster.join();
        if (!ok) return Fail(state, name, "a frame failed");
    }
    PipelineRun run{gpuMs, hostMs, kFrames, kFrames / elapsed};
    state.counters["fps"] = run.fps;
    state.counters["ratio"] = run.fps * std::max(gpuMs, hostMs) / 1000.0;
    RecordPeerPipelineRun(run);
    Audit(state, name, harness::auditPlatform(before));
}

// Peer: GPU jobs of G filling a buffer of the window's size, back to back.
void BM_SimulatedGpuAlone(benchmark::State& state) {
    const int gpuMs = static_cast<int>(state.range(0));
    const std::string name = "GPU alone G=" + std::to_string(gpuMs);
    const sim::AccountingSnapshot before = ResetPlatformForRun();
    const sim::WindowOptions window;
    const uint32_t stride = static_cast<uint32_t>(window.width) * 4;
    GslMemDesc memory{};
    if (gsl_memory_alloc_pure(stride * static_cast<uint32_t>(window.height), 0, &memory) == GSL_ALLOC_FAILURE)
        return Fail(state, name, "no GPU memory");
    sim::gpu::setJobDuration(std::chrono::milliseconds(gpuMs));
    double elapsed = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        uint32_t last = 0;
        for (int i = 0; i < kPeerRepeats; ++i)
            last = sim::gpu::submitFill(memory.gpuaddr, stride, 4, CopybitRect{0, 0, window.width, window.height}, 1);
        if (!sim::gpu::waitForTimestamp(last, 10s)) return Fail(state, name, "the GPU did not finish");
        elapsed = Seconds(Clock::now() - start);
        state.SetIterationTime(elapsed);
    }
    gsl_memory_free_pure(&memory);
    const double perJobMs = 1000.0 * elapsed / kPeerRepeats;
    state.counters["job_ms"] = perJobMs;
    RecordGpuAlone(gpuMs, perJobMs);
    Audit(state, name, harness::auditPlatform(before));
}

// Peer: the host's sleep of H, as the frames above sleep it.
void BM_HostSleepAlone(benchmark::State& state) {
    const int hostMs = static_cast<int>(state.range(0));
    double elapsed = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kPeerRepeats; ++i) Render(std::chrono::milliseconds(hostMs));
        elapsed = Seconds(Clock::now() - start);
        state.SetIterationTime(elapsed);
    }
    const double perSleepMs = 1000.0 * elapsed / kPeerRepeats;
    state.counters["sleep_ms"] = perSleepMs;
    RecordHostSleep(hostMs, perSleepMs);
}

const std::vector<int64_t> kMilliseconds{2, 4, 8, 16};

BENCHMARK(BM_SimulatedGpuAlone)
    ->ArgName("G")
    ->ArgsProduct({kMilliseconds})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostSleepAlone)
    ->ArgName("H")
    ->ArgsProduct({kMilliseconds})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipelining)
    ->ArgNames({"G", "H"})
    ->ArgsProduct({kMilliseconds, kMilliseconds})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipeliningPlatformOnly)
    ->ArgNames({"G", "H"})
    ->ArgsProduct({kMilliseconds, kMilliseconds})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench
