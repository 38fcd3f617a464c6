// The platform's own plumbing: faults, the call log, accounting, log capture
// and properties.
#include <cstring>
#include <future>
#include <thread>

#include "platform/os.h"
#include "platform/properties.h"
#include "support/platform_test.h"

namespace {

class CoreTest : public PlatformTest {};

TEST_F(CoreTest, ScheduledFaultHitsExactlyTheNthCallsOfItsService) {
    sim::failCall("os_malloc", 2, 2);
    std::vector<bool> failed;
    for (int i = 0; i < 5; ++i) {
        void* block = os_malloc(8);
        failed.push_back(block == nullptr);
        os_free(block);
    }
    EXPECT_EQ(failed, (std::vector<bool>{false, true, true, false, false}));
    EXPECT_EQ(sim::callCount("os_malloc"), 5u);
}

TEST_F(CoreTest, FailAlwaysLastsUntilCleared) {
    sim::failAlways("os_calloc");
    EXPECT_EQ(os_calloc(1, 4), nullptr);
    EXPECT_EQ(os_calloc(1, 4), nullptr);
    sim::clearFaults();
    void* block = os_calloc(1, 4);
    EXPECT_NE(block, nullptr);
    os_free(block);
}

TEST_F(CoreTest, CallLogKeepsServiceAndArguments) {
    void* block = os_malloc(24);
    os_free(block);
    auto calls = sim::callsOf("os_malloc");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, "24");
}

TEST_F(CoreTest, AccountingReportsALeakedAllocationAndMutex) {
    auto before = sim::accountingSnapshot();
    void* block = os_malloc(16);
    void* mutex = os_mutex_create("leak probe");
    auto leaks = sim::leaksSince(before, std::chrono::milliseconds(0));
    ASSERT_EQ(leaks.size(), 2u);
    EXPECT_NE(leaks[0].find("os allocations: +1"), std::string::npos) << leaks[0];
    EXPECT_NE(leaks[1].find("os mutexes: +1"), std::string::npos) << leaks[1];
    os_free(block);
    os_mutex_free(mutex);
    EXPECT_TRUE(sim::leaksSince(before, std::chrono::milliseconds(0)).empty());
}

TEST_F(CoreTest, AccountingSeesAThreadThatWasNotJoined) {
    auto before = sim::accountingSnapshot();
    std::promise<void> release;
    std::thread worker([done = release.get_future()] { done.wait(); });
    auto leaks = sim::leaksSince(before, std::chrono::milliseconds(0));
    release.set_value();
    worker.join();
    ASSERT_EQ(leaks.size(), 1u);
    EXPECT_NE(leaks[0].find("threads: +1"), std::string::npos) << leaks[0];
    EXPECT_TRUE(sim::leaksSince(before).empty());
}

TEST_F(CoreTest, FreeingAForeignPointerIsAViolationAndLeavesItAlone) {
    int onStack = 0;
    os_free(&onStack);
    auto found = takeViolations();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find("not a live os_malloc"), std::string::npos);
}

TEST_F(CoreTest, LogCaptureKeepsLevelTagFunctionAndFormattedMessage) {
    os_alog(2, "TAG", 0, 42, "Caller", "value %d of %s", 7, "seven");
    auto lines = sim::logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].tag, "TAG");
    EXPECT_EQ(lines[0].function, "Caller");
    EXPECT_EQ(lines[0].sourceLine, 42);
    EXPECT_EQ(lines[0].message, "value 7 of seven");
    EXPECT_EQ(logCount(2, "value 7 of seven", "Caller"), 1);
    EXPECT_EQ(logCount(5, "value 7 of seven"), 0);
}

TEST_F(CoreTest, SnprintfReportsTheWholeLengthAndTruncates) {
    char buffer[4];
    EXPECT_EQ(os_snprintf(buffer, sizeof buffer, "%s", "abcdef"), 6);
    EXPECT_STREQ(buffer, "abc");
}

TEST_F(CoreTest, PropertyGetFallsBackToTheDefaultWhenUnsetOrEmpty) {
    struct Case {
        const char* stored;  // null: unset
        const char* expected;
    };
    const Case cases[] = {{nullptr, "dflt"}, {"", "dflt"}, {"1", "1"}, {"-1", "-1"}};
    for (const auto& c : cases) {
        if (c.stored) sim::setProperty("debug.probe", c.stored); else sim::clearProperty("debug.probe");
        char value[PROPERTY_VALUE_MAX];
        property_get("debug.probe", value, "dflt");
        EXPECT_STREQ(value, c.expected) << (c.stored ? c.stored : "(unset)");
    }
}

TEST_F(CoreTest, ResetClearsPropertiesFaultsAndTraceMask) {
    sim::setProperty("debug.probe", "1");
    sim::failAlways("os_malloc");
    sim::setDebugMask(8);
    sim::resetPlatform();
    EXPECT_FALSE(sim::property("debug.probe"));
    EXPECT_EQ(g_alogDebugMask, 0u);
    void* block = os_malloc(1);
    EXPECT_NE(block, nullptr);
    os_free(block);
}

}  // namespace
