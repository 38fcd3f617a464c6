/*
 * Puts the simulated platform into one known state before a run, then builds a host with one
 * surface on it.
 */
#include "bench/run.h"

#include "sim/host.h"
#include "sim/service.h"

namespace bench {

sim::AccountingSnapshot ResetPlatformForRun() {
    const sim::AccountingSnapshot before = harness::resetPlatform();
    sim::setThreadState(sim::ThreadStateMode::HintEnabled);
    sim::setDefaultThreadState(sim::ThreadStateMode::HintEnabled);
    sim::setCallLogging(false);
    return before;
}

sim::WindowOptions BenchWindow() {
    sim::WindowOptions options;
    options.recordPixels = false;
    return options;
}

// The reset is an argument of the base constructor, so it is done before the host starts.
SurfaceRun::SurfaceRun(const sim::WindowOptions& options) : harness::Host(ResetPlatformForRun(), eglSubDriverMain) {
    ready_ = started() && surfaces().createSurface(options) != nullptr;
}

}  // namespace bench
