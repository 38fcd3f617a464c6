// The partial-update copy in both preserve modes, side by side in one run:
// 1280 x 720, a box of 256 x 180 moving over a still background with the
// swap rectangle around it. Per frame: the bytes the preserve blits wrote,
// the copybit calls, the copy's median time on the updater thread and the
// updater's median time per frame after the frame's wait (from its first
// blit or lock turn to the end of its post).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/results.h"
#include "bench/run.h"
#include "sim/copybit.h"
#include "sim/properties.h"
#include "sim/service.h"

namespace bench {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kBoxWidth = 256;
constexpr int kBoxHeight = 180;
constexpr int kFrames = 120;

struct ModeFigures {
    double bytesPerFrame = 0;
    double blitsPerFrame = 0;
    double copyMedianUs = 0;
    double updaterMedianUs = 0;
    bool ok = false;
};

double MedianUs(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

ModeFigures RunMode(bool damageLimited) {
    ModeFigures figures;
    sim::WindowOptions options = BenchWindow();
    options.width = kWidth;
    options.height = kHeight;
    harness::Host run(ResetPlatformForRun(), eglSubDriverMain);
    // Read when the surface is made.
    if (damageLimited) sim::setProperty("debug.egl.swaprect.damage", "1");
    if (!run.started() || run.surfaces().createSurface(options) == nullptr) return figures;
    harness::SurfaceHost& host = run.surfaces();
    EglSubDriver& driver = run.driver();
    sim::clearBlitLog();
    sim::clearCallLog();
    sim::setCallLogging(true);
    for (int frame = 0; frame < kFrames; ++frame) {
        RenderTarget target;
        if (!host.getBackBuffer(target)) return figures;
        CopybitRect box{0, 0, kWidth, kHeight};
        if (frame > 0) {
            const int left = (frame * 16) % (kWidth - kBoxWidth);
            const int top = (frame * 9) % (kHeight - kBoxHeight);
            box = CopybitRect{left, top, left + kBoxWidth, top + kBoxHeight};
        }
        driver.SetSwapRectangleANDROID(&driver, host.surface(), box.l, box.t, box.r - box.l, box.b - box.t, 1);
        if (!host.swap(host.render(target, static_cast<uint32_t>(frame) + 1, box))) return figures;
    }
    static_cast<void>(run.finish());
    sim::setCallLogging(false);
    sim::clearProperty("debug.egl.swaprect.damage");

    size_t bytes = 0;
    for (const sim::BlitRecord& blit : sim::blitLog()) bytes += blit.bytesWritten;
    figures.bytesPerFrame = static_cast<double>(bytes) / kFrames;
    figures.blitsPerFrame = static_cast<double>(sim::callCount(sim::svc::CopybitBlit)) / kFrames;

    // The updater thread is the one that queues buffers. A frame's copy runs
    // from its first blit to the next call of that thread; its work after
    // the wait from its first blit or lock turn to the end of queueBuffer.
    const std::vector<sim::CallRecord> calls = sim::callLog();
    int updater = 0;
    for (const auto& call : calls)
        if (call.service == sim::svc::WindowQueueBuffer) updater = call.thread;
    std::vector<sim::CallRecord> mine;
    for (const auto& call : calls)
        if (call.thread == updater) mine.push_back(call);
    std::vector<double> copies;
    std::vector<double> frames;
    auto us = [](auto from, auto to) { return std::chrono::duration<double, std::micro>(to - from).count(); };
    size_t frameStart = 0;
    for (size_t i = 0; i < mine.size(); ++i) {
        if (mine[i].service == sim::svc::CopybitBlit && (i == 0 || mine[i - 1].service != sim::svc::CopybitBlit)) {
            size_t end = i;
            while (end < mine.size() && mine[end].service == sim::svc::CopybitBlit) ++end;
            if (end < mine.size()) copies.push_back(us(mine[i].at, mine[end].at));
        }
        if (mine[i].service == sim::svc::WindowQueueBuffer) {
            // The post lasts until the thread's next call.
            if (frameStart < i && i + 1 < mine.size()) frames.push_back(us(mine[frameStart].at, mine[i + 1].at));
            // The next frame starts after its wait: at its first blit or lock turn.
            for (frameStart = i + 1; frameStart < mine.size(); ++frameStart)
                if (mine[frameStart].service == sim::svc::CopybitBlit ||
                    mine[frameStart].service == sim::svc::GenlockWriteToRead)
                    break;
        }
    }
    figures.copyMedianUs = MedianUs(copies);
    figures.updaterMedianUs = MedianUs(frames);
    figures.ok = true;
    return figures;
}

void BM_PreserveCopy_FullAndDamageLimited(benchmark::State& state) {
    ModeFigures full;
    ModeFigures damage;
    for (auto _ : state) {
        full = RunMode(false);
        damage = RunMode(true);
    }
    if (!full.ok || !damage.ok) return Fail(state, "preserve copy", "a run did not complete");
    state.counters["full_bytes_per_frame"] = full.bytesPerFrame;
    state.counters["damage_bytes_per_frame"] = damage.bytesPerFrame;
    state.counters["bytes_ratio"] = full.bytesPerFrame > 0 ? damage.bytesPerFrame / full.bytesPerFrame : 0;
    state.counters["full_blits_per_frame"] = full.blitsPerFrame;
    state.counters["damage_blits_per_frame"] = damage.blitsPerFrame;
    state.counters["full_copy_median_us"] = full.copyMedianUs;
    state.counters["damage_copy_median_us"] = damage.copyMedianUs;
    state.counters["copy_speedup"] = damage.copyMedianUs > 0 ? full.copyMedianUs / damage.copyMedianUs : 0;
    state.counters["full_updater_median_us"] = full.updaterMedianUs;
    state.counters["damage_updater_median_us"] = damage.updaterMedianUs;
}
BENCHMARK(BM_PreserveCopy_FullAndDamageLimited)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench
