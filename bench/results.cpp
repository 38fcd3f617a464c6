/*
 * Keeps the figures that finished benchmarks hand in and prints them as two text tables and a list
 * of problems. The Record functions append to one store that lives as long as the process, and
 * nothing here empties it, so repetitions pile up side by side. PrintSummary reads that store and
 * reduces each group of repetitions to its median, so it has to run after the benchmarks. Fail and
 * Audit write to the same store and also mark the benchmark's state as skipped with an error.
 */
#include "bench/results.h"

#include <algorithm>
#include <optional>

#include "bench/text_line.h"

namespace bench {
namespace {

struct Results {
    std::vector<FrameCost> library;
    std::vector<FrameCost> peer;
    std::vector<HandoffCost> handoff;
    std::map<std::pair<int, int>, std::vector<PipelineRun>> runs;  // by G, H in order of first run
    // Each G, H pair once, in the order first recorded. The map iterates sorted by key, so the
    // table's row order has to be kept here.
    std::vector<std::pair<int, int>> runOrder;
    std::map<std::pair<int, int>, std::vector<PipelineRun>> peerRuns;
    std::map<int, std::vector<double>> gpuAlone;
    std::map<int, std::vector<double>> hostSleep;
    std::vector<std::string> problems;
};

// Built on the first call, so it is ready whichever caller comes first.
Results& results() {
    static Results instance;
    return instance;
}

// The median of the repetitions by `key` (the upper one of an even count).
template <typename T, typename Key>
std::optional<T> Median(std::vector<T> values, Key key) {
    // An empty input gives no value; callers that dereference the result directly must know that
    // there is at least one repetition.
    if (values.empty()) return std::nullopt;
    // Sorts the by-value copy, so the stored repetitions keep the order in which they were
    // recorded.
    std::sort(values.begin(), values.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
    // Three values give index 1, the middle; four give index 2, the upper of the two middle ones.
    return values[values.size() / 2];
}

// Looks the key up with find, as the const map allows no insertion; a time that was never measured
// gives no value.
std::optional<double> Median(const std::map<int, std::vector<double>>& values, int at) {
    auto it = values.find(at);
    if (it == values.end()) return std::nullopt;
    return Median(it->second, [](double value) { return value; });
}

double CallsPerFrame(const CallProfile& profile) {
    double total = 0;
    for (const auto& [service, count] : profile) total += count;
    return total;
}

// Services whose per-frame counts differ between the two profiles.
std::vector<std::string> Differences(const CallProfile& library, const CallProfile& peer) {
    // A service that only one profile has keeps 0 on the other side, so it is listed as well, for
    // example as 1.00 vs 0.00.
    std::map<sim::Service, std::pair<double, double>> both;
    for (const auto& [service, count] : library) both[service].first = count;
    for (const auto& [service, count] : peer) both[service].second = count;
    std::vector<std::string> differing;
    for (const auto& [service, counts] : both)
        if (counts.first != counts.second)
            differing.push_back(Format("%s %.2f vs %.2f", service.name(), counts.first, counts.second));
    return differing;
}

void PrintCostRow(std::ostream& out, const char* what, double getBackBuffer, double swap, double updater) {
    out << Format("  %-30s %9.0f ns %9.0f ns %9.0f ns %9.0f ns\n", what, getBackBuffer, swap, updater,
                  getBackBuffer + swap + updater);
}

void PrintFrameCost(std::ostream& out, const Results& results) {
    const auto byFrame = [](const FrameCost& cost) { return cost.frameNs(); };
    // The median is picked by the whole frame's cost, so all columns of a row come from one
    // repetition and add up to its total. Medians taken column by column need not.
    const std::optional<FrameCost> library = Median(results.library, byFrame);
    const std::optional<FrameCost> peerCost = Median(results.peer, byFrame);
    const std::optional<HandoffCost> handoff =
        Median(results.handoff, [](const HandoffCost& cost) { return cost.producerNs + cost.consumerNs; });
    // Every line below is relative to the library's figures, so a peer or handoff result alone
    // prints nothing.
    if (!library) return;
    const FrameCost& lib = *library;
    out << "\nFrame CPU cost, G = 0 and H = 0 (CPU time of the threads, not wall time; " << lib.frames
        << " frames; call log off)\n";
    out << Format("  %-30s %12s %12s %12s %12s\n", "", "GetBackBuffer", "SwapBuffers", "updater", "frame");
    PrintCostRow(out, "library on the platform", lib.getBackBufferNs, lib.swapNs, lib.updaterNs);
    // The third row subtracts column by column. With 24000 ns for the peer and 30000 ns for the
    // library, it shows 6000 ns in total and the share printed is 80 %.
    if (peerCost) {
        const FrameCost& peer = *peerCost;
        PrintCostRow(out, "platform calls alone (peer)", peer.getBackBufferNs, peer.swapNs, peer.updaterNs);
        PrintCostRow(out, "library's own (difference)", lib.getBackBufferNs - peer.getBackBufferNs,
                     lib.swapNs - peer.swapNs, lib.updaterNs - peer.updaterNs);
        out << Format("  the platform's calls are %.0f %% of the frame's cost\n",
                      100.0 * peer.frameNs() / lib.frameNs());
    }
    if (lib.hostBlocks >= 0 && lib.updaterBlocks >= 0)
        out << Format("  the library's threads block %.2f (host) and %.2f (updater) times a frame\n", lib.hostBlocks,
                      lib.updaterBlocks);
    // The check on blocks also guards the division. A handoff of 6000 ns with 2 blocks is 3000 ns
    // a block; a library blocking 1.5 + 1 times a frame then comes to 7500 ns.
    if (handoff && handoff->blocksPerFrame > 0) {
        const double handoffNs = handoff->producerNs + handoff->consumerNs;
        const double perBlock = handoffNs / handoff->blocksPerFrame;
        out << Format(
            "  a bare handoff between two threads (peer) costs %.0f ns a frame with %.2f blocks: %.0f ns a "
            "block;\n  at that price the library's %.2f blocks a frame come to about %.0f ns\n",
            handoffNs, handoff->blocksPerFrame, perBlock, lib.hostBlocks + lib.updaterBlocks,
            perBlock * (lib.hostBlocks + lib.updaterBlocks));
    }
    out << Format("  one pair of thread CPU clock reads costs %.0f ns; subtracted once per timed interval\n",
                  lib.clockPairNs);
    if (!peerCost) return;
    const FrameCost& peer = *peerCost;
    const std::vector<std::string> differing = Differences(lib.calls, peer.calls);
    out << Format("  platform calls per frame: library %.2f, peer %.2f", CallsPerFrame(lib.calls),
                  CallsPerFrame(peer.calls));
    if (differing.empty()) {
        out << " (the same services, the same counts)\n";
    } else {
        out << "; they differ in:\n";
        for (const auto& line : differing) out << "    " << line << "\n";
    }
}

void PrintPipelining(std::ostream& out, const Results& r) {
    if (r.runOrder.empty()) return;
    // RecordPipelineRun adds a key and its first run together, so at() and front() always find one
    // here. The heading takes its frame count from this run.
    const PipelineRun& first = r.runs.at(r.runOrder.front()).front();
    out << "\nPipelining: frame rate against the ideal 1 / max(G, H) (compositor, default window; the host\n"
           "renders H (asleep, the last stretch spun) between GetBackBuffer and SwapBuffers; "
        << first.frames << " frames after a warm-up)\n";
    out << Format("  %4s %4s %8s %8s %7s %-6s | %7s | %8s %8s %7s %8s\n", "G ms", "H ms", "fps", "ideal", "ratio", "",
                  "peer", "real G", "real H", "ratio*", "lost us");
    int below = 0;
    size_t repetitions = 0;
    for (const auto& key : r.runOrder) {
        const std::vector<PipelineRun>& repeated = r.runs.at(key);
        repetitions = std::max(repetitions, repeated.size());
        const PipelineRun run = *Median(repeated, [](const PipelineRun& one) { return one.fps; });
        // With G = 8 and H = 4 the ideal is 1000 / 8 = 125 fps. A run at 120 fps has ratio 0.96
        // and passes the 0.95 target; one at 118 fps has 0.944 and is below.
        const double ideal = 1000.0 / std::max(run.gpuMs, run.hostMs);
        const double ratio = run.fps / ideal;
        const bool pass = ratio >= kTargetRatio;
        below += pass ? 0 : 1;
        std::string peer = "";
        // The peer is divided by the same ideal, so both ratios compare directly. Without a peer
        // run the column stays blank but keeps its width.
        if (auto it = r.peerRuns.find(key); it != r.peerRuns.end()) {
            const PipelineRun peerRun = *Median(it->second, [](const PipelineRun& one) { return one.fps; });
            peer = Format("%7.3f", peerRun.fps / ideal);
        }
        std::string realised;
        const std::optional<double> g = Median(r.gpuAlone, run.gpuMs);
        const std::optional<double> h = Median(r.hostSleep, run.hostMs);
        // Needs both measured times. With g = 8.1, h = 4.2 and 120 fps, the ratio is 120 / 123.46
        // = 0.972, and the lost time is 8333 - 8100 = 233 us.
        if (g && h) {
            const double realisedIdeal = 1000.0 / std::max(*g, *h);
            const double lostUs = 1e6 / run.fps - 1000.0 * std::max(*g, *h);
            realised = Format("%8.3f %8.3f %7.3f %8.0f", *g, *h, run.fps / realisedIdeal, lostUs);
        }
        out << Format("  %4d %4d %8.1f %8.1f %7.3f %-6s | %7s | ", run.gpuMs, run.hostMs, run.fps, ideal, ratio,
                      pass ? "PASS" : "BELOW", peer.c_str())
            << realised << "\n";
    }
    out << Format("  target %.2f of the ideal: %zu of %zu combinations pass", kTargetRatio, r.runOrder.size() - below,
                  r.runOrder.size());
    // The largest repetition count of any combination; others may have fewer.
    if (repetitions > 1) out << Format(" (median of %zu repetitions)", repetitions);
    out << "\n  peer: the ratio of the same pipeline of platform calls on two threads, without the library"
           "\n  real G, real H: one GPU job of G ms back to back, one host render of H ms, each measured alone in\n"
           "  this run (ms); ratio*: fps against 1 / max(real G, real H), what the simulator's own timing allows;\n"
           "  lost us: the frame period beyond max(real G, real H), the pipeline's hand-offs where they are not\n"
           "  hidden (G = H leaves them no slack)\n";
}

}  // namespace

void RecordLibraryFrameCost(const FrameCost& cost) { results().library.push_back(cost); }
void RecordPeerFrameCost(const FrameCost& cost) { results().peer.push_back(cost); }
void RecordHandoff(const HandoffCost& cost) { results().handoff.push_back(cost); }
void RecordPipelineRun(const PipelineRun& run) {
    Results& r = results();
    const std::pair<int, int> key{run.gpuMs, run.hostMs};
    // Must come before the line below, whose operator[] creates the entry; the other way round no
    // key would be new and the table would stay empty.
    if (r.runs.find(key) == r.runs.end()) r.runOrder.push_back(key);
    r.runs[key].push_back(run);
}
// Leaves runOrder alone, so a peer without a library run of the same G and H gets no row.
void RecordPeerPipelineRun(const PipelineRun& run) { results().peerRuns[{run.gpuMs, run.hostMs}].push_back(run); }
void RecordGpuAlone(int gpuMs, double realisedMs) { results().gpuAlone[gpuMs].push_back(realisedMs); }
void RecordHostSleep(int hostMs, double realisedMs) { results().hostSleep[hostMs].push_back(realisedMs); }
void RecordProblem(const std::string& benchmark, const std::string& finding) {
    results().problems.push_back(benchmark + ": " + finding);
}

// Does not leave the calling function, so callers return straight after it.
void Fail(benchmark::State& state, const std::string& benchmark, const std::string& finding) {
    RecordProblem(benchmark, finding);
    state.SkipWithError(finding.c_str());
}

// Each finding becomes its own problem line, while the state gets one general message; with no
// findings nothing changes.
void Audit(benchmark::State& state, const std::string& benchmark, const std::vector<std::string>& findings) {
    for (const auto& finding : findings) RecordProblem(benchmark, finding);
    if (!findings.empty()) state.SkipWithError("the platform audit found problems");
}

// Only reads the store. Tables with no library figures are left out, and problems come last.
void PrintSummary(std::ostream& out, const std::string& setup) {
    const Results& r = results();
    out << "\nSummary (" << setup << ")\n";
    PrintFrameCost(out, r);
    PrintPipelining(out, r);
    if (!r.problems.empty()) {
        out << "\nProblems:\n";
        for (const auto& problem : r.problems) out << "  " << problem << "\n";
    }
    out.flush();
}

bool HadProblems() { return !results().problems.empty(); }

}  // namespace bench
