#include "support/platform_test.h"

#include "harness/platform_run.h"

void PlatformTest::SetUp() { before_ = harness::resetPlatform(); }

void PlatformTest::TearDown() {
    for (const auto& finding : harness::auditPlatform(before_)) ADD_FAILURE() << finding;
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
