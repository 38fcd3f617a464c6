// The surfaces benchmark's figures in this run and the table printed after
// Google Benchmark's: the total frame rate of 1 to 16 window surfaces, each
// on its own host thread, against the ideal, and the library's own CPU time
// per frame against the one-surface figure.
#pragma once

#include <ostream>

namespace bench {

struct SurfacesRun {
    int surfaces = 0;
    int gpuMs = 0;    // G
    int hostMs = 0;   // H
    long frames = 0;  // timed frames of all surfaces together
    double fps = 0;   // of all surfaces together
    // CPU time per frame, in nanoseconds: GetBackBuffer and SwapBuffers on
    // the host threads plus the updater threads (the peer: the same platform
    // calls, on the host threads and their posting threads).
    double frameCpuNs = 0;
    // Every thread of the process, the simulated GPU and consumers included.
    double processCpuNs = 0;
    // Times the measured threads blocked a frame (the host threads' render
    // sleep counts once).
    double blocksPerFrame = 0;
};

// Targets: the library's own CPU per frame within this share of the
// one-surface figure up to kCpuTargetSurfaces surfaces; the total rate within
// kSurfacesRateRatio of the ideal.
inline constexpr double kCpuGrowthAllowed = 0.20;
inline constexpr int kCpuTargetSurfaces = 8;
inline constexpr double kSurfacesRateRatio = 0.90;

// When a run is repeated, the table shows the median of its repetitions.
void RecordSurfacesRun(const SurfacesRun& run);
void RecordPeerSurfacesRun(const SurfacesRun& run);

// Prints nothing when no surfaces benchmark ran; `cores` the run had.
void PrintSurfacesSummary(std::ostream& out, unsigned cores);

}  // namespace bench
