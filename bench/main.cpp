// Runs the benchmarks, then prints the summary of their figures and ratios.
// Exits nonzero when a benchmark failed or left the platform unclean; a
// missed speed target shows in the summary as BELOW.
//
// The simulated GPU spends a job's duration G, and the benchmark's host its
// render time H, mostly asleep and the last stretch spinning. A sleep ends up
// to the thread's timer slack (50 us by default) late, so the process's slack
// is set to 1 ns before any thread starts (threads inherit it): G and H then
// last what they are set to, as a GPU's work and a host's rendering would.
// The library's own waits end on a signal, never on a timeout, so the slack
// does not change what it does.
// --keep_timer_slack leaves the default slack.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "bench/binding_results.h"
#include "bench/conversion_results.h"
#include "bench/results.h"
#include "bench/surfaces_results.h"

namespace {

// Takes our own flag out of the arguments; true when it was there.
bool TakeFlag(int& argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], flag) != 0) continue;
        for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
        --argc;
        return true;
    }
    return false;
}

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one;
    std::string five;
    std::string fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
    const bool keepSlack = TakeFlag(argc, argv, "--keep_timer_slack");
    const bool slackSet = !keepSlack && prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    const std::string loadBefore = LoadAverage();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const std::string setup = std::to_string(std::thread::hardware_concurrency()) + " cores; load average " +
                              loadBefore + " before, " + LoadAverage() + " after; timer slack " +
                              (slackSet ? "1 ns" : "default");
    bench::PrintSummary(std::cout, setup);
    bench::PrintConversionSummary(std::cout);
    bench::PrintBindingSummary(std::cout);
    bench::PrintSurfacesSummary(std::cout, std::thread::hardware_concurrency());
    return bench::HadProblems() ? 1 : 0;
}
