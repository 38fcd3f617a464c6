#include "support/platform_test.h"

#include "sim/gpu.h"

void PlatformTest::SetUp() {
    sim::resetPlatform();
    before_ = sim::accountingSnapshot();
}

void PlatformTest::TearDown() {
    sim::gpu::drain();
    for (const auto& finding : audit()) ADD_FAILURE() << finding;
    sim::resetPlatform();
}

std::vector<std::string> PlatformTest::takeViolations() {
    std::vector<std::string> taken = sim::violations();
    sim::clearViolations();
    return taken;
}

std::vector<std::string> PlatformTest::audit() const { return sim::auditSince(before_); }

int logCount(sim::LogLevel level, const std::string& message, const std::string& function) {
    return sim::countLog(level, message, function);
}
