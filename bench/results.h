// The figures the benchmarks measured in this run, and the summary printed
// after them: the frame's CPU cost against its platform-only peer, and the
// pipelining table against the ideal frame rate.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "sim/service.h"

namespace bench {

// Platform calls a frame makes, by service, averaged over some frames.
using CallProfile = std::map<sim::Service, double>;

struct FrameCost {
    long frames = 0;
    // CPU time per frame, in nanoseconds.
    double getBackBufferNs = 0;  // host thread: GetBackBuffer (the peer: its platform calls)
    double swapNs = 0;           // host thread: SwapBuffers (the peer: its platform calls)
    double updaterNs = 0;        // the updater thread (the peer: the post's platform calls)
    double clockPairNs = 0;      // measured and subtracted once per timed interval
    // Times per frame that the threads blocked (voluntary context switches);
    // negative when not measured.
    double hostBlocks = -1;
    double updaterBlocks = -1;
    CallProfile calls;

    double hostNs() const { return getBackBufferNs + swapNs; }
    double frameNs() const { return hostNs() + updaterNs; }
};

struct HandoffCost {
    long frames = 0;
    double producerNs = 0;  // CPU time per frame
    double consumerNs = 0;
    double blocksPerFrame = 0;  // of both threads together
};

struct PipelineRun {
    int gpuMs = 0;   // G: the simulated GPU's job duration
    int hostMs = 0;  // H: the host's render time (sleeping)
    long frames = 0;
    double fps = 0;
};

// Set by the benchmarks as they finish; read by PrintSummary. When a
// benchmark is repeated, the summary shows the median of its repetitions.
void RecordLibraryFrameCost(const FrameCost& cost);
void RecordPeerFrameCost(const FrameCost& cost);
void RecordHandoff(const HandoffCost& cost);
void RecordPipelineRun(const PipelineRun& run);
void RecordPeerPipelineRun(const PipelineRun& run);   // the same pipeline, platform calls only
void RecordGpuAlone(int gpuMs, double realisedMs);    // peer: one GPU job of G ms, back to back
void RecordHostSleep(int hostMs, double realisedMs);  // peer: one host sleep of H ms
void RecordProblem(const std::string& benchmark, const std::string& finding);
// Records the finding and ends the benchmark run with it.
void Fail(benchmark::State& state, const std::string& benchmark, const std::string& finding);
// Records every finding of the platform's audit; any ends the run.
void Audit(benchmark::State& state, const std::string& benchmark, const std::vector<std::string>& findings);

// The frame rate target, as a share of the ideal.
constexpr double kTargetRatio = 0.95;

// `setup` says where and how the figures were taken.
void PrintSummary(std::ostream& out, const std::string& setup);
// True when some benchmark reported a problem (a failed call or an audit
// finding), not for a missed speed target.
bool HadProblems();

}  // namespace bench
