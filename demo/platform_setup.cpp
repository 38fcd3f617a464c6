/*
 * Applies a run's options to the simulated platform and later reads back which injected faults
 * took effect. setUpPlatform() belongs before the run and faultOutcomes() after it, with the same
 * options. Both go through faultsByService(), so the position of a fault in its service's sorted
 * list means the same in each.
 */
#include "demo/platform_setup.h"

#include <algorithm>
#include <map>

#include "harness/platform_run.h"
#include "sim/gpu.h"
#include "sim/host.h"
#include "sim/log.h"
#include "sim/properties.h"
#include "sim/service.h"
#include "sim/system.h"

namespace demo {
namespace {

// The calls to fail per service, in order, once each.
std::map<std::string, std::vector<unsigned>> faultsByService(const Options& options) {
    std::map<std::string, std::vector<unsigned>> calls;
    for (const InjectedFault& fault : options.faults) calls[fault.service].push_back(fault.nth);
    for (auto& [service, nths] : calls) {
        // Sorted and without repeats: calls 3, 1, 3 become 1, 3, so a fault asked for twice is
        // armed and reported once.
        std::sort(nths.begin(), nths.end());
        nths.erase(std::unique(nths.begin(), nths.end()), nths.end());
    }
    return calls;
}

}  // namespace

sim::AccountingSnapshot setUpPlatform(const Options& options) {
    const sim::AccountingSnapshot before = harness::resetPlatform();
    for (const auto& [name, value] : options.properties) sim::setProperty(name, value);
    sim::gpu::setGpuId(options.gpuId);
    sim::setDebugMask(options.traceMask);
    sim::setThreadState(sim::ThreadStateMode::HintEnabled);
    sim::setDefaultThreadState(sim::ThreadStateMode::HintEnabled);
    for (const auto& [service, nths] : faultsByService(options)) {
        const sim::Service named = sim::serviceNamed(service);
        // front() is valid because a service gets its entry only together with a first call
        // number.
        sim::failCall(named, nths.front());
        for (size_t i = 1; i < nths.size(); ++i) sim::alsoFailCall(named, nths[i]);
    }
    return before;
}

std::vector<FaultReport> faultOutcomes(const Options& options) {
    std::vector<FaultReport> outcomes;
    for (const auto& [service, nths] : faultsByService(options)) {
        // The calls of a service fail in the order they come.
        const unsigned fired = sim::injectedFailures(sim::serviceNamed(service));
        const unsigned calls = sim::callCount(sim::serviceNamed(service));
        // The count of failures is enough to tell which fired: with faults on calls 1 and 3 and
        // one failure, index 0 fired and index 1 did not. The call total goes along to show how
        // far the service got.
        for (size_t i = 0; i < nths.size(); ++i) outcomes.push_back({service, nths[i], i < fired, calls});
    }
    return outcomes;
}

}  // namespace demo
