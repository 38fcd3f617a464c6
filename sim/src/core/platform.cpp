// Reset and audit of the whole platform.
#include "sim/platform.h"

#include "sim/src/core/internal.h"

namespace sim {

// The parts reset in an order of their own making (that of their static
// initialisation); the two that see the others go around them. Violations
// are cleared first, so that what a part finds while resetting (a library
// left open, say) stays to be seen. Service counts, faults and the call log
// are cleared last, so that they start empty whatever the parts called
// while resetting (the GPU starts its thread at the first reset).
void resetPlatform() {
    clearViolations();
    detail::runResetHooks();
    detail::resetServices();
}

std::vector<std::string> auditSince(const AccountingSnapshot& before) {
    std::vector<std::string> findings = leaksSince(before);
    for (const ViolationRecord& record : violationRecords())
        if (!tolerated(record.rule))
            findings.push_back("violation: " + std::string(ruleName(record.rule)) + ": " + record.text);
    return findings;
}

}  // namespace sim
