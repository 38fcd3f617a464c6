// The whole simulated platform: reset between tests, and the scope a test
// runs in.
#pragma once

#include <string>
#include <vector>

#include "sim/accounting.h"
#include "sim/copybit.h"
#include "sim/genlock.h"
#include "sim/gpu.h"
#include "sim/gralloc.h"
#include "sim/host.h"
#include "sim/log.h"
#include "sim/properties.h"
#include "sim/service.h"
#include "sim/system.h"
#include "sim/window.h"

namespace sim {

// Back to the platform's defaults: no faults, no properties, empty logs and
// records, copybit present, GPU id 225, no job duration, no login, no
// stereoscopic library, trace off, default thread state None.
void resetPlatform();

// What a test must leave behind: the accounting back at `before`, no
// violations. Empty when all is well; one line per finding otherwise.
std::vector<std::string> auditSince(const AccountingSnapshot& before);

}  // namespace sim
