// Reset and audit of the whole platform.
#include "sim/platform.h"

#include "internal.h"

namespace sim {

void resetPlatform() { detail::runResetHooks(); }

std::vector<std::string> auditSince(const AccountingSnapshot& before) {
    std::vector<std::string> findings = leaksSince(before);
    for (const auto& text : violations()) findings.push_back("violation: " + text);
    return findings;
}

}  // namespace sim
