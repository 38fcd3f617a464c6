// The platform around a run: reset to its defaults before, audited after.
#pragma once

#include <string>
#include <vector>

#include "sim/accounting.h"

namespace harness {

// Resets the platform, and the library's process-wide state where the
// program links the library, so that a run starts as a new process does;
// returns the accounting to audit against.
sim::AccountingSnapshot resetPlatform();

// Lets the GPU finish its work, then the platform's audit since `before`:
// leaked resources and broken platform contracts, one line each. Empty
// when all is well.
std::vector<std::string> auditPlatform(const sim::AccountingSnapshot& before);

}  // namespace harness
