// The fixture every test runs in: a platform reset to its defaults before the
// test, and an audit after it that fails the test on any leaked resource or
// broken platform contract.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "sim/platform.h"

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // For a test that provokes violations on purpose: takes them out of the
    // audit and returns them.
    // Every violation must be of a rule the test names; any other fails the
    // test. Returns the texts, in order.
    static std::vector<std::string> takeViolations(std::initializer_list<sim::Rule> expected);

    // Tests that end with resources deliberately held (none should) can look
    // at the audit themselves.
    std::vector<std::string> audit() const;

private:
    sim::AccountingSnapshot before_{};
};

// Count of captured log lines, for readable assertions.
int logCount(sim::LogLevel level, const std::string& message, const std::string& function = {});
