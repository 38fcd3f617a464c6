// The window path's cost as surfaces grow: 1 to 16 window surfaces, each on
// a host thread of its own with its own driver record, window and updater,
// frames of a GPU time G and a host render time H (as the pipelining
// benchmark has them). Measured: the total frame rate of all surfaces, and the
// CPU time per frame of the host threads' GetBackBuffer and SwapBuffers plus
// the updater threads, set against a peer that makes the same platform calls
// on as many threads without the library.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/one_slot_queue.h"
#include "bench/platform_peer.h"
#include "bench/results.h"
#include "bench/run.h"
#include "bench/surfaces_results.h"
#include "bench/thread_accounting.h"
#include "sim/gpu.h"
#include "sim/host.h"

namespace bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWarmupFrames = 20;
constexpr int kFrames = 200;  // timed, per surface, and at least kAllFrames in all
constexpr int kAllFrames = 1000;

int FramesPerSurface(int surfaces) { return std::max(kFrames, (kAllFrames + surfaces - 1) / surfaces); }

// As the pipelining benchmark renders: asleep, the last stretch spun.
void Render(std::chrono::milliseconds hostTime) {
    const Clock::time_point end = Clock::now() + hostTime;
    std::this_thread::sleep_until(end - 150us);
    while (Clock::now() < end) std::this_thread::yield();
}

// What one host thread measured of its timed frames.
struct ThreadFigures {
    int64_t cpuNs = 0;  // its own measured steps (and its poster's, in the peer)
    long blocks = 0;    // times it blocked (and its poster, in the peer)
    Clock::time_point start{};
    Clock::time_point end{};
    std::string failure;
};

// The figures of all threads: frames, wall time from the first start to the
// last end, CPU per frame.
SurfacesRun Combine(int surfaces, int gpuMs, int hostMs, int framesPerSurface,
                    const std::vector<ThreadFigures>& threads, int64_t extraCpuNs, long extraBlocks,
                    int64_t processCpuNs) {
    SurfacesRun run{surfaces, gpuMs, hostMs};
    run.frames = static_cast<long>(surfaces) * framesPerSurface;
    Clock::time_point start = threads.front().start;
    Clock::time_point end = threads.front().end;
    int64_t cpu = extraCpuNs;
    long blocks = extraBlocks;
    for (const ThreadFigures& figures : threads) {
        start = std::min(start, figures.start);
        end = std::max(end, figures.end);
        cpu += figures.cpuNs;
        blocks += figures.blocks;
    }
    const double frames = static_cast<double>(run.frames);
    run.fps = frames / std::chrono::duration<double>(end - start).count();
    run.frameCpuNs = static_cast<double>(cpu) / frames;
    run.processCpuNs = static_cast<double>(processCpuNs) / frames;
    run.blocksPerFrame = static_cast<double>(blocks) / frames;
    return run;
}

// The `count` threads named `name` whose clocks can be read: a thread that
// ended a moment ago may linger in the list of tasks for a while.
std::vector<pid_t> LiveThreadsNamed(std::string_view name, int count) {
    std::vector<pid_t> live;
    const Clock::time_point giveUp = Clock::now() + 1s;
    do {
        live.clear();
        for (pid_t thread : FindThreadsByName(name))
            if (ThreadCpuNs(thread) >= 0) live.push_back(thread);
        if (live.size() == static_cast<size_t>(count)) break;
        std::this_thread::sleep_for(1ms);
    } while (Clock::now() < giveUp);
    return live;
}

std::string FirstFailure(const std::vector<ThreadFigures>& threads) {
    for (const ThreadFigures& figures : threads)
        if (!figures.failure.empty()) return figures.failure;
    return {};
}

// One surface's thread, from its warm-up to its last timed frame: the
// warm-up frames, `settle` (the work they left to other threads), the two
// meetings that start the timed stretch, and `frames` frames whose CPU time
// and blocks go into `mine`. `frame(cpuNs)` makes one frame, adding its CPU
// time when given somewhere to add it.
template <typename Frame, typename Fail, typename Settle>
void WarmUpThenTime(std::barrier<>& meeting, int frames, const std::atomic<bool>& failed, ThreadFigures& mine,
                    Frame& frame, Fail& fail, Settle settle) {
    for (int i = 0; !failed && i < kWarmupFrames; ++i)
        if (!frame(nullptr)) fail("a warm-up frame failed");
    settle();
    meeting.arrive_and_wait();
    meeting.arrive_and_wait();
    const long blocksBefore = ThreadContextSwitches(ThisThreadId()).voluntary;
    mine.start = Clock::now();
    for (int i = 0; !failed && i < frames; ++i)
        if (!frame(&mine.cpuNs)) fail("a frame failed");
    mine.end = Clock::now();
    mine.blocks = ThreadContextSwitches(ThisThreadId()).voluntary - blocksBefore;
}

void SetCounters(benchmark::State& state, const SurfacesRun& run) {
    state.counters["fps"] = run.fps;
    state.counters["frame_cpu_ns"] = run.frameCpuNs;
    state.counters["process_cpu_ns"] = run.processCpuNs;
    state.counters["blocks"] = run.blocksPerFrame;
}

// Arguments: surfaces, G and H in milliseconds.
void LibraryRun(benchmark::State& state) {
    const int surfaces = static_cast<int>(state.range(0));
    const int gpuMs = static_cast<int>(state.range(1));
    const int hostMs = static_cast<int>(state.range(2));
    const int frames = FramesPerSurface(surfaces);
    const std::string name =
        "surfaces " + std::to_string(surfaces) + " G=" + std::to_string(gpuMs) + " H=" + std::to_string(hostMs);
    const sim::AccountingSnapshot before = ResetPlatformForRun();
    sim::gpu::setJobDuration(std::chrono::milliseconds(gpuMs));
    SurfacesRun run;
    for (auto _ : state) {
        std::vector<ThreadFigures> figures(static_cast<size_t>(surfaces));
        // The host threads and this one meet: warmed up and settled; timed
        // frames start; timed frames done and settled; this thread has read
        // the clocks, the surfaces may go.
        std::barrier meeting(surfaces + 1);
        std::atomic<bool> failed{false};
        auto drive = [&](int index) {
            ThreadFigures& mine = figures[static_cast<size_t>(index)];
            auto fail = [&](const std::string& why) {
                mine.failure = "surface " + std::to_string(index) + ": " + why;
                failed = true;
            };
            EglSubDriver driver{};
            std::optional<harness::SurfaceHost> host;
            if (!harness::startDriver(driver, eglSubDriverMain)) fail("the entry point failed");
            sim::setThreadState(sim::ThreadStateMode::HintEnabled);
            if (!failed) {
                host.emplace(driver);
                if (host->createSurface(BenchWindow()) == nullptr) fail("no window surface");
            }
            size_t swapped = 0;
            auto frame = [&](int64_t* cpuNs) {
                RenderTarget target;
                const int64_t t0 = ThisThreadCpuNs();
                const bool got = host->getBackBuffer(target);
                const int64_t t1 = ThisThreadCpuNs();
                if (!got) return false;
                Render(std::chrono::milliseconds(hostMs));
                const uint32_t timestamp = host->renderWhole(target, 1);
                const int64_t t2 = ThisThreadCpuNs();
                const bool ok = host->swap(timestamp) == EGL_TRUE;
                const int64_t t3 = ThisThreadCpuNs();
                if (cpuNs != nullptr) *cpuNs += (t1 - t0) + (t3 - t2);
                swapped += ok ? 1 : 0;
                return ok;
            };
            // Every frame swapped reached the consumer; the updater then
            // finishes its release within microseconds.
            auto settle = [&] {
                if (host && !host->window().view().waitForFrames(swapped, 10s))
                    fail("frames did not reach the consumer");
                std::this_thread::sleep_for(2ms);
            };
            WarmUpThenTime(meeting, frames, failed, mine, frame, fail, [&] {
                if (!failed) settle();
            });
            if (!failed) settle();
            meeting.arrive_and_wait();
            meeting.arrive_and_wait();
            if (host && host->destroySurface() != EGL_TRUE) fail("DestroySurface failed");
        };
        std::vector<std::thread> threads;
        for (int index = 0; index < surfaces; ++index) threads.emplace_back(drive, index);
        meeting.arrive_and_wait();
        const std::vector<pid_t> updaters = LiveThreadsNamed("GL updater", surfaces);
        std::vector<int64_t> updaterStart;
        std::vector<long> updaterBlocksStart;
        for (pid_t updater : updaters) {
            updaterStart.push_back(ThreadCpuNs(updater));
            updaterBlocksStart.push_back(ThreadContextSwitches(updater).voluntary);
        }
        const int64_t processStart = ProcessCpuNs();
        meeting.arrive_and_wait();
        meeting.arrive_and_wait();
        const int64_t processNs = ProcessCpuNs() - processStart;
        int64_t updaterNs = 0;
        long updaterBlocks = 0;
        bool clocksRead = true;
        for (size_t i = 0; i < updaters.size(); ++i) {
            const int64_t now = ThreadCpuNs(updaters[i]);
            const long blocksNow = ThreadContextSwitches(updaters[i]).voluntary;
            clocksRead = clocksRead && updaterStart[i] >= 0 && now >= 0 && updaterBlocksStart[i] >= 0 && blocksNow >= 0;
            updaterNs += now - updaterStart[i];
            updaterBlocks += blocksNow - updaterBlocksStart[i];
        }
        meeting.arrive_and_wait();
        for (std::thread& thread : threads) thread.join();
        if (failed) return Fail(state, name, FirstFailure(figures));
        if (updaters.size() != static_cast<size_t>(surfaces))
            return Fail(state, name, std::to_string(updaters.size()) + " threads named \"GL updater\"");
        if (!clocksRead) return Fail(state, name, "an updater's CPU clock could not be read");
        run = Combine(surfaces, gpuMs, hostMs, frames, figures, updaterNs, updaterBlocks, processNs);
        state.SetIterationTime(static_cast<double>(run.frames) / run.fps);
    }
    SetCounters(state, run);
    RecordSurfacesRun(run);
    Audit(state, name, harness::auditPlatform(before));
}

// Peer: per surface, the library's pipeline without the library: the host's
// platform calls on a host thread, the post's on a thread of its own at the
// updater's priority, one frame queued between them.
void PeerRun(benchmark::State& state) {
    const int surfaces = static_cast<int>(state.range(0));
    const int gpuMs = static_cast<int>(state.range(1));
    const int hostMs = static_cast<int>(state.range(2));
    const int frames = FramesPerSurface(surfaces);
    const std::string name = "surfaces, platform only, " + std::to_string(surfaces) + " G=" + std::to_string(gpuMs) +
                             " H=" + std::to_string(hostMs);
    const sim::AccountingSnapshot before = ResetPlatformForRun();
    sim::gpu::setJobDuration(std::chrono::milliseconds(gpuMs));
    SurfacesRun run;
    for (auto _ : state) {
        std::vector<ThreadFigures> figures(static_cast<size_t>(surfaces));
        std::barrier meeting(surfaces + 1);
        std::atomic<bool> failed{false};
        auto drive = [&](int index) {
            ThreadFigures& mine = figures[static_cast<size_t>(index)];
            auto fail = [&](const std::string& why) {
                mine.failure = "surface " + std::to_string(index) + ": " + why;
                failed = true;
            };
            sim::setThreadState(sim::ThreadStateMode::HintEnabled);
            {
                sim::NativeWindow window(BenchWindow());
                PlatformPeer peer(window);
                if (!peer.ready()) fail("no first buffer");
                OneSlotQueue<PeerFrame> posting;
                // The posts of the timed frames, counted by the poster.
                std::atomic<int64_t> postNs{0};
                std::atomic<long> posterBlocks{0};
                std::thread poster([&] {
                    setpriority(PRIO_PROCESS, 0, -10);  // as the library's updater thread
                    sim::setThreadState(sim::ThreadStateMode::HintEnabled);
                    int posted = 0;
                    long blocksBefore = 0;
                    while (std::optional<PeerFrame> frame = posting.take()) {
                        if (posted == kWarmupFrames) blocksBefore = ThreadContextSwitches(ThisThreadId()).voluntary;
                        const int64_t t0 = ThisThreadCpuNs();
                        peer.post(*frame);
                        const int64_t t1 = ThisThreadCpuNs();
                        if (posted >= kWarmupFrames && posted < kWarmupFrames + frames) postNs += t1 - t0;
                        if (posted == kWarmupFrames + frames - 1)
                            posterBlocks = ThreadContextSwitches(ThisThreadId()).voluntary - blocksBefore;
                        ++posted;
                        posting.done();
                    }
                });
                auto frame = [&](int64_t* cpuNs) {
                    RenderTarget target;
                    const int64_t t0 = ThisThreadCpuNs();
                    const bool locked = peer.lockAndMap(target);
                    const int64_t t1 = ThisThreadCpuNs();
                    if (!locked) return false;
                    Render(std::chrono::milliseconds(hostMs));
                    const PeerFrame rendered = peer.takeFrame(peer.render(target));
                    // The hand-off is measured, as SwapBuffers' is: it blocks
                    // while the frame before is still queued.
                    const int64_t t2 = ThisThreadCpuNs();
                    posting.put(rendered);
                    const bool dequeued = peer.propertyAndDequeue(&posting);
                    const int64_t t3 = ThisThreadCpuNs();
                    if (cpuNs != nullptr) *cpuNs += (t1 - t0) + (t3 - t2);
                    return dequeued;
                };
                WarmUpThenTime(meeting, frames, failed, mine, frame, fail, [&] { posting.flush(); });
                posting.close();
                poster.join();
                mine.cpuNs += postNs.load();
                mine.blocks += posterBlocks.load();
                meeting.arrive_and_wait();
                meeting.arrive_and_wait();
            }
        };
        std::vector<std::thread> threads;
        for (int index = 0; index < surfaces; ++index) threads.emplace_back(drive, index);
        meeting.arrive_and_wait();
        const int64_t processStart = ProcessCpuNs();
        meeting.arrive_and_wait();
        meeting.arrive_and_wait();
        const int64_t processNs = ProcessCpuNs() - processStart;
        meeting.arrive_and_wait();
        for (std::thread& thread : threads) thread.join();
        if (failed) return Fail(state, name, FirstFailure(figures));
        run = Combine(surfaces, gpuMs, hostMs, frames, figures, 0, 0, processNs);
        state.SetIterationTime(static_cast<double>(run.frames) / run.fps);
    }
    SetCounters(state, run);
    RecordPeerSurfacesRun(run);
    Audit(state, name, harness::auditPlatform(before));
}

// Arguments: surfaces, G and H in milliseconds, and 1 for the peer. The
// runs of each shape are followed by their peer's, not all library runs by
// all peers, so that both meet much the same load of the machine.
void BM_Surfaces(benchmark::State& state) { return state.range(3) == 0 ? LibraryRun(state) : PeerRun(state); }

// G = H = 2 ms: the surfaces share one GPU, as on a device. G = 0 with the
// same H: what the surfaces' threads allow with no GPU bound.
void SurfaceArguments(benchmark::internal::Benchmark* benchmark) {
    for (int gpuMs : {2, 0})
        for (int surfaces : {1, 2, 4, 8, 16})
            for (int peer : {0, 1}) benchmark->Args({surfaces, gpuMs, 2, peer});
}

// The CPU figures are differences of two runs on a busy machine: the table
// takes the median of three.
BENCHMARK(BM_Surfaces)
    ->ArgNames({"surfaces", "G", "H", "peer"})
    ->Apply(SurfaceArguments)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench
