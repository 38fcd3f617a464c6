#include "support/platform_test.h"

#include "harness/platform_run.h"

void PlatformTest::SetUp() { before_ = harness::resetPlatform(); }

void PlatformTest::TearDown() {
    for (const auto& finding : harness::auditPlatform(before_)) ADD_FAILURE() << finding;
    // Comes after the audit, which has to see the state the test left behind.
    sim::resetPlatform();
}

std::vector<std::string> PlatformTest::takeViolations(std::initializer_list<sim::Rule> expected) {
    std::vector<std::string> texts;
    for (const sim::ViolationRecord& record : sim::takeViolationRecords()) {
        if (std::none_of(expected.begin(), expected.end(),
                         [&](sim::Rule named) { return sim::ruleCovers(named, record.rule); }))
            ADD_FAILURE() << "violation of a rule the test did not name: " << sim::ruleName(record.rule) << ": "
                          << record.text;
        texts.push_back(record.text);
    }
    return texts;
}

std::vector<std::string> PlatformTest::audit() const { return sim::auditSince(before_); }

int logCount(sim::LogLevel level, const std::string& message, const std::string& function) {
    return sim::countLog(level, message, function);
}
