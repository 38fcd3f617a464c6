/*
 * Brackets a run: the reset yields a snapshot, and the audit compares against it once the GPU is
 * idle.
 */
#include "harness/platform_run.h"

#include "sim/gpu.h"
#include "sim/platform.h"

namespace harness {

sim::AccountingSnapshot resetPlatform() {
    sim::resetPlatform();
    return sim::accountingSnapshot();
}

std::vector<std::string> auditPlatform(const sim::AccountingSnapshot& before) {
    sim::gpu::drain();
    return sim::auditSince(before);
}

}  // namespace harness
