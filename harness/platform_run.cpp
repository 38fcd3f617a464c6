#include "harness/platform_run.h"

#include <cstdint>

#include "sim/gpu.h"
#include "sim/platform.h"

// The library's process-wide words: the stereoscopic probe's, which a
// process runs once. Weak, as not every program that resets the platform
// links the library (the platform's own suite; the demo loads it later).
extern "C" {
extern int32_t g_s3dIsChecked __attribute__((weak));
extern int32_t g_s3dIsRunning __attribute__((weak));
}

namespace harness {
namespace {

// As a newly loaded library has them.
void resetLibraryProcessState() {
    if (&g_s3dIsChecked != nullptr) __atomic_store_n(&g_s3dIsChecked, 0, __ATOMIC_RELEASE);
    if (&g_s3dIsRunning != nullptr) __atomic_store_n(&g_s3dIsRunning, 0, __ATOMIC_RELEASE);
}

}  // namespace

sim::AccountingSnapshot resetPlatform() {
    sim::resetPlatform();
    resetLibraryProcessState();
    return sim::accountingSnapshot();
}

std::vector<std::string> auditPlatform(const sim::AccountingSnapshot& before) {
    sim::gpu::drain();
    return sim::auditSince(before);
}

}  // namespace harness
