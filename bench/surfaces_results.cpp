/*
 * Collects the figures of repeated benchmark runs and prints them as tables that judge frame rate
 * and CPU growth. The two record functions file each run under its G, H and surface count in one
 * process-wide store, library and peer runs apart. PrintSurfacesSummary reads that store, so it
 * must come after the runs; it prints one table for each G and H pair. Each row takes medians over
 * the repetitions, and the one-surface run of the same pair is the baseline for both verdicts.
 */
#include "bench/surfaces_results.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "bench/text_line.h"

namespace bench {
namespace {

using Key = std::tuple<int, int, int>;  // G, H, surfaces

// Both maps use the same key, so a library row finds its peer by looking up its own key in the
// other map.
struct SurfacesResults {
    std::map<Key, std::vector<SurfacesRun>> library;
    std::map<Key, std::vector<SurfacesRun>> peer;
};

// Built on the first call, so a run can be recorded without any set-up before it.
SurfacesResults& results() {
    static SurfacesResults instance;
    return instance;
}

Key KeyOf(const SurfacesRun& run) { return {run.gpuMs, run.hostMs, run.surfaces}; }

// The median of each figure over the repetitions (the upper one of an even
// count), figure by figure.
std::optional<SurfacesRun> Median(const std::map<Key, std::vector<SurfacesRun>>& runs, const Key& key) {
    auto it = runs.find(key);
    if (it == runs.end() || it->second.empty()) return std::nullopt;
    // Copies the chosen figure out of every repetition, because nth_element reorders its input and
    // the stored runs must keep their order.
    auto median = [&](double SurfacesRun::*figure) {
        std::vector<double> values;
        for (const SurfacesRun& run : it->second) values.push_back(run.*figure);
        // Only the middle position is sure to be in sorted place: of 4 values, index 2, the third
        // smallest.
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    // The key fields are equal in all repetitions, but frames stays that of the first one. The
    // medians are taken separately, so a row may mix figures of different repetitions.
    SurfacesRun run = it->second.front();
    run.fps = median(&SurfacesRun::fps);
    run.frameCpuNs = median(&SurfacesRun::frameCpuNs);
    run.processCpuNs = median(&SurfacesRun::processCpuNs);
    run.blocksPerFrame = median(&SurfacesRun::blocksPerFrame);
    return run;
}

// The ideal total rate of `run` and what bounds it: the surfaces times the
// one-surface rate; one GPU shared by every surface (G of its time a frame);
// the cores, at the CPU time the whole process spent a frame in this run.
std::pair<double, const char*> Ideal(const SurfacesRun& run, double oneSurfaceFps, unsigned cores) {
    // With 8 surfaces at 100 fps alone this starts at 800; G = 2 lowers it to 500 (GPU); 4 cores
    // at 20,000,000 ns a frame lower it to 200 (cores). On a tie the earlier bound keeps its name.
    double ideal = run.surfaces * oneSurfaceFps;
    const char* bound = "surfaces";
    // G = 0 means no GPU limit, and the test also keeps the division from a zero.
    if (run.gpuMs > 0 && 1000.0 / run.gpuMs < ideal) {
        ideal = 1000.0 / run.gpuMs;
        bound = "GPU";
    }
    if (run.processCpuNs > 0) {
        const double coresAllow = cores * 1e9 / run.processCpuNs;
        if (coresAllow < ideal) {
            ideal = coresAllow;
            bound = "cores";
        }
    }
    return {ideal, bound};
}

void PrintTable(std::ostream& out, const SurfacesResults& r, int gpuMs, int hostMs, unsigned cores) {
    const std::optional<SurfacesRun> one = Median(r.library, Key{gpuMs, hostMs, 1});
    // Without a one-surface run there is no baseline, so the whole table for this G and H is left
    // out.
    if (!one) return;
    const std::optional<SurfacesRun> onePeer = Median(r.peer, Key{gpuMs, hostMs, 1});
    const double oneOwn = onePeer ? one->frameCpuNs - onePeer->frameCpuNs : 0;
    out << Format("\n  G = %d ms, H = %d ms\n", gpuMs, hostMs);
    out << Format("  %8s %8s %8s %-8s %6s %-6s | %9s %9s %9s %6s %-6s | %6s %6s | %9s\n", "surfaces", "fps", "ideal",
                  "bound", "ratio", "", "frame CPU", "peer", "own", "vs 1", "", "blocks", "peer", "process");
    for (const auto& [key, runs] : r.library) {
        if (std::get<0>(key) != gpuMs || std::get<1>(key) != hostMs) continue;
        // The optional is set here: the key comes from the same map, and an entry is created only
        // together with its first run.
        const SurfacesRun run = *Median(r.library, key);
        const auto [ideal, bound] = Ideal(run, one->fps, cores);
        const double ratio = run.fps / ideal;
        const std::optional<SurfacesRun> peer = Median(r.peer, key);
        // The text for a row without a peer; its column widths match those of the numeric version
        // below.
        std::string cpu =
            Format("%9.0f %9s %9s %6s %-6s | %6.2f %6s", run.frameCpuNs, "-", "-", "-", "", run.blocksPerFrame, "-");
        if (peer && onePeer) {
            const double own = run.frameCpuNs - peer->frameCpuNs;
            // If the one-surface share is zero or negative no ratio makes sense, and infinity
            // fails the target. Otherwise 1150 ns against 1000 gives 1.15, a PASS, and 1250 gives
            // 1.25, BELOW.
            const double growth = oneOwn > 0 ? own / oneOwn : std::numeric_limits<double>::infinity();
            const char* verdict =
                run.surfaces > kCpuTargetSurfaces ? "" : (growth <= 1.0 + kCpuGrowthAllowed ? "PASS" : "BELOW");
            cpu = Format("%9.0f %9.0f %9.0f %6.2f %-6s | %6.2f %6.2f", run.frameCpuNs, peer->frameCpuNs, own, growth,
                         verdict, run.blocksPerFrame, peer->blocksPerFrame);
        }
        // The verdict uses the unrounded ratio, so 0.8996 prints as 0.900 and still reads BELOW.
        out << Format("  %8d %8.1f %8.1f %-8s %6.3f %-6s | %s | %9.0f\n", run.surfaces, run.fps, ideal, bound, ratio,
                      ratio >= kSurfacesRateRatio ? "PASS" : "BELOW", cpu.c_str(), run.processCpuNs);
    }
}

}  // namespace

void RecordSurfacesRun(const SurfacesRun& run) { results().library[KeyOf(run)].push_back(run); }
void RecordPeerSurfacesRun(const SurfacesRun& run) { results().peer[KeyOf(run)].push_back(run); }

void PrintSurfacesSummary(std::ostream& out, unsigned cores) {
    const SurfacesResults& r = results();
    // Peer runs alone print nothing, since rows come from library runs.
    if (r.library.empty()) return;
    out << "\nSurfaces: window surfaces each on a host thread of its own (own driver record, window, updater);\n"
           "frames of all surfaces a second against the ideal, and CPU time a frame (ns) of GetBackBuffer and\n"
           "SwapBuffers on the host threads plus the updater threads; "
        << cores << " cores\n";
    std::vector<std::pair<int, int>> shapes;  // G, H: the G = 2 ms table first
    for (const auto& [key, runs] : r.library) {
        const std::pair<int, int> shape{std::get<0>(key), std::get<1>(key)};
        if (std::find(shapes.begin(), shapes.end(), shape) == shapes.end()) shapes.push_back(shape);
    }
    // Descending by G, then by H within the same G.
    std::sort(shapes.begin(), shapes.end(), std::greater<>());
    for (const auto& [gpuMs, hostMs] : shapes) PrintTable(out, r, gpuMs, hostMs, cores);
    // Streamed directly, as Format would cut a text this long.
    out << "  ideal: the lowest of surfaces x the one-surface rate; 1 / G, since one GPU runs the jobs of every\n"
           "  surface in turn (the simulated GPU, as a device's, is one queue shared by all contexts); and the\n"
           "  cores, at the process's CPU time a frame (process: every thread, the simulated GPU and consumers\n"
           "  included). Ratio target "
        << Format("%.2f", kSurfacesRateRatio)
        << ". frame CPU: the library on the platform; peer: the same platform calls\n"
           "  on as many threads without the library; own: the difference, against the one-surface figure\n"
           "  (target at most "
        << Format("%.2f up to %d surfaces", 1.0 + kCpuGrowthAllowed, kCpuTargetSurfaces)
        << "). blocks: times the measured threads blocked a frame\n"
           "  (host threads and updaters; the render's sleep counts once)\n";
}

}  // namespace bench
