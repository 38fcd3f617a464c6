// Reset and audit of the whole platform.
#include "sim/platform.h"

#include "sim/properties.h"
#include "sim/src/core/internal.h"
#include "sim/src/core/reset.h"
#include "sim/system.h"

namespace sim {

// Every part back to its defaults, in this order:
// - violations first, so that what a part finds while resetting (a library
//   left open, say) stays to be seen;
// - the GPU next: its thread may still run a job that reads a buffer, its
//   genlock lock, a mapping or a copybit image, so it is drained before any
//   of those starts over, and the address space rewinds only once it is idle;
// - then the other parts, which do not reach one another while resetting;
// - service counts, faults and the call log last, so that they start empty
//   whatever the parts called while resetting (the GPU starts its thread at
//   the first reset).
// Windows are not in the list: each belongs to the test that made it.
void resetPlatform() {
    clearViolations();
    gpu::detail::resetJobs();
    gpu::detail::resetDevice();
    detail::resetCopybit();
    detail::resetGenlock();
    detail::resetGrallocBuffers();
    detail::resetGrallocModule();
    detail::resetHost();
    clearProperties();
    detail::resetOs();
    detail::resetAshmem();
    clearCacheRequests();
    detail::resetIon();
    detail::resetMappings();
    detail::resetRequests();
    detail::resetStereoscopic();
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
