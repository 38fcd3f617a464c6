// The simulated platform as a device would have it for a run: properties,
// the GPU id, the logging mask, thread states, the faults to inject; and,
// after the run, which of those faults fired.
#pragma once

#include <vector>

#include "demo/options.h"
#include "demo/run_report.h"
#include "sim/accounting.h"

namespace demo {

// Resets the platform and sets it up; returns its accounting before the run.
sim::AccountingSnapshot setUpPlatform(const Options& options);

// The faults asked for, in the order of their calls per service, each with
// whether its call was made and failed.
std::vector<FaultReport> faultOutcomes(const Options& options);

}  // namespace demo
