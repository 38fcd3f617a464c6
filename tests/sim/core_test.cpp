// The platform's own plumbing: faults, the call log, accounting, thread
// numbers, os mutexes and their owners, log capture and properties.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest-spi.h>

#include "platform/os.h"
#include "platform/properties.h"
#include "sim/frame_hash.h"
#include "sim/src/core/threads.h"
#include "sim/wait.h"
#include "support/platform_test.h"

namespace {

// Drives the simulated platform's os_ calls and sim control functions, then reads back what they
// recorded: calls, log lines, live resources, violations and properties. A test usually sets up a
// condition such as a scheduled fault, makes the call and compares the record. That record is
// shared by the whole process, so exact counts, such as one logged os_malloc, hold only if nothing
// earlier is left in it. Tests that break a rule on purpose drain the violations with
// takeViolations and name the rules they expect, because a violation of an unnamed rule fails the
// test.
class CoreTest : public PlatformTest {};

TEST_F(CoreTest, ScheduledFaultHitsExactlyTheNthCallsOfItsService) {
    sim::failCall(sim::svc::OsMalloc, 2, 2);
    std::vector<bool> failed;
    for (int i = 0; i < 5; ++i) {
        void* block = os_malloc(8);
        failed.push_back(block == nullptr);
        os_free(block);
    }
    EXPECT_EQ(failed, (std::vector<bool>{false, true, true, false, false}));
    EXPECT_EQ(sim::callCount(sim::svc::OsMalloc), 5u);
    EXPECT_EQ(sim::injectedFailures(sim::svc::OsMalloc), 2u);
    EXPECT_EQ(sim::injectedFailures(sim::svc::OsFree), 0u);
}

// Faults added to a plan keep the ones before them, counted from the plan's
// start; failCall starts a new plan.
TEST_F(CoreTest, AddedFaultsKeepTheEarlierOnesOfTheService) {
    struct Case {
        const char* what;
        std::function<void()> arm;
        std::vector<bool> failed;
    };
    const std::vector<Case> cases = {
        {"two single calls",
         [] {
             sim::failCall(sim::svc::OsMalloc, 2);
             sim::alsoFailCall(sim::svc::OsMalloc, 5);
         },
         {false, true, false, false, true, false}},
        {"added before the first",
         [] {
             sim::failCall(sim::svc::OsMalloc, 4);
             sim::alsoFailCall(sim::svc::OsMalloc, 1);
         },
         {true, false, false, true, false, false}},
        {"overlapping spans",
         [] {
             sim::failCall(sim::svc::OsMalloc, 2, 2);
             sim::alsoFailCall(sim::svc::OsMalloc, 3, 2);
         },
         {false, true, true, true, false, false}},
        {"added with no plan",
         [] { sim::alsoFailCall(sim::svc::OsMalloc, 3); },
         {false, false, true, false, false, false}},
        {"replaced by failCall",
         [] {
             sim::alsoFailCall(sim::svc::OsMalloc, 1);
             sim::failCall(sim::svc::OsMalloc, 6);
         },
         {false, false, false, false, false, true}},
    };
    for (const Case& c : cases) {
        sim::resetPlatform();
        c.arm();
        std::vector<bool> failed;
        for (size_t i = 0; i < c.failed.size(); ++i) {
            void* block = os_malloc(8);
            failed.push_back(block == nullptr);
            os_free(block);
        }
        EXPECT_EQ(failed, c.failed) << c.what;
        EXPECT_EQ(sim::injectedFailures(sim::svc::OsMalloc),
                  static_cast<unsigned>(std::count(c.failed.begin(), c.failed.end(), true)))
            << c.what;
    }
}

// Whether an armed fault was met, counted whether the call log records or
// not, kept past clearFaults and clearCallLog, and gone with the reset.
TEST_F(CoreTest, InjectedFailuresCountOnlyTheCallsAFaultMadeFail) {
    for (bool logging : {true, false}) {
        sim::resetPlatform();
        sim::setCallLogging(logging);
        sim::failCall(sim::svc::OsMalloc, 3);
        for (int i = 0; i < 2; ++i) os_free(os_malloc(8));
        EXPECT_EQ(sim::injectedFailures(sim::svc::OsMalloc), 0u) << "armed for a call that has not come";
        EXPECT_EQ(os_malloc(8), nullptr);
        EXPECT_EQ(sim::injectedFailures(sim::svc::OsMalloc), 1u);
        sim::failAlways(sim::svc::OsCalloc);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(os_calloc(1, 4), nullptr);
        sim::clearFaults();
        sim::clearCallLog();
        os_free(os_calloc(1, 4));
        EXPECT_EQ(sim::injectedFailures(sim::svc::OsCalloc), 3u) << (logging ? "logging" : "not logging");
        EXPECT_EQ(sim::injectedFailures(sim::svc::OsMalloc), 1u);
    }
    sim::resetPlatform();
    EXPECT_EQ(sim::injectedFailures(sim::svc::OsCalloc), 0u);
}

TEST_F(CoreTest, FailAlwaysLastsUntilCleared) {
    // Unlike a counted fault, this one is not used up by the calls it hits, so the second call
    // must fail like the first.
    sim::failAlways(sim::svc::OsCalloc);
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
    // The list holds calls of the named service only, so the os_free above does not add to the
    // expected size of 1.
    auto calls = sim::callsOf(sim::svc::OsMalloc);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, "24");
}

// Each call and each log line names the kernel thread it came from and when,
// in the order they happened, so a tracer can lay them on threads.
TEST_F(CoreTest, CallsAndLogLinesKeepTheirThreadAndTime) {
    // Taken before the first recorded call, as `after` is taken behind the last, so the recorded
    // times must form one chain: before, malloc, free, first log line, second log line, after. The
    // steady clock never steps back, which lets the chain be checked with plain comparisons.
    const auto before = std::chrono::steady_clock::now();
    void* block = os_malloc(8);
    int otherThread = 0;
    // The block is freed on a different thread from the one that allocated it, so the two records
    // must carry different numbers. The join fixes the order of the log lines, the other thread's
    // being lines[0], and makes otherThread ready to read without a lock.
    std::thread([&] {
        otherThread = static_cast<int>(gettid());
        os_free(block);
        os_alog(1, "TAG", 0, 1, "Other", "from the other thread");
    }).join();
    os_alog(3, "TAG", 0, 2, "Here", "from this thread");
    const auto after = std::chrono::steady_clock::now();

    auto mallocs = sim::callsOf(sim::svc::OsMalloc);
    auto frees = sim::callsOf(sim::svc::OsFree);
    ASSERT_EQ(mallocs.size(), 1u);
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_EQ(mallocs[0].thread, static_cast<int>(gettid()));
    EXPECT_EQ(frees[0].thread, otherThread);
    EXPECT_NE(otherThread, static_cast<int>(gettid()));
    EXPECT_LE(before, mallocs[0].at);
    EXPECT_LE(mallocs[0].at, frees[0].at);
    EXPECT_LE(frees[0].at, after);

    auto lines = sim::logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].thread, otherThread);
    EXPECT_EQ(lines[1].thread, static_cast<int>(gettid()));
    EXPECT_LE(frees[0].at, lines[0].at);
    EXPECT_LE(lines[0].at, lines[1].at);
    EXPECT_LE(lines[1].at, after);
}

// A control call on a service that does not exist is refused at once, with
// a named error, instead of faulting or counting nothing.
TEST_F(CoreTest, ControlCallsRefuseAServiceThatDoesNotExist) {
    const sim::Service none;
    EXPECT_FALSE(none.exists());
    EXPECT_THROW(sim::failCall(none), sim::UnknownService);
    EXPECT_THROW(sim::failAlways(none), sim::UnknownService);
    EXPECT_THROW(sim::callCount(none), sim::UnknownService);
    EXPECT_THROW(sim::callsOf(none), sim::UnknownService);
    EXPECT_THROW(sim::injectedFailures(none), sim::UnknownService);
    try {
        sim::failCall(none, 2);
        ADD_FAILURE() << "no error";
    } catch (const sim::UnknownService& error) {
        EXPECT_NE(std::string(error.what()).find("sim::failCall: no such service"), std::string::npos) << error.what();
    }
    // Nothing was scheduled: every service still succeeds.
    void* block = os_malloc(8);
    EXPECT_NE(block, nullptr);
    os_free(block);
}

TEST_F(CoreTest, EveryServiceHasOneNameThatFindsIt) {
    std::set<std::string> names;
    // Indexes must run 0, 1, 2 and so on in the order of allServices, without gaps. The comparison
    // uses the old value and then moves on.
    size_t index = 0;
    for (sim::Service service : sim::allServices()) {
        EXPECT_TRUE(service.exists());
        EXPECT_EQ(service.index(), index++);
        // insert reports false when the name is already in the set, so two services sharing a name
        // are caught here. Such a pair would leave serviceNamed unable to tell them apart.
        EXPECT_TRUE(names.insert(service.name()).second) << "twice: " << service;
        EXPECT_EQ(sim::serviceNamed(service.name()), service);
    }
    EXPECT_EQ(sim::serviceNamed("genlock_lock_buffer"), sim::svc::GenlockLockBuffer);
    EXPECT_EQ(sim::serviceNamed("ANativeWindow.query:3"), sim::svc::WindowQueryMinUndequeuedBuffers);
    std::ostringstream printed;
    printed << sim::svc::CopybitBlit;
    EXPECT_EQ(printed.str(), "copybit.blit");
}

// The lookup for command lines refuses a name no service has and lists the
// names near it.
TEST_F(CoreTest, LookupByNameRefusesAnUnknownNameListingNearNames) {
    // Turns the outcome of a lookup into text, so each case below needs one call. The text "found"
    // means that nothing was thrown, and it contains none of the phrases searched for.
    const auto message = [](std::string_view name) -> std::string {
        try {
            sim::serviceNamed(name);
        } catch (const sim::UnknownService& error) {
            return error.what();
        }
        return "found";
    };
    const std::string misspelt = message("genlock_lock_bufer");
    EXPECT_NE(misspelt.find("no simulated service is named \"genlock_lock_bufer\""), std::string::npos) << misspelt;
    EXPECT_NE(misspelt.find("near names: genlock_lock_buffer"), std::string::npos) << misspelt;
    const std::string part = message("ANativeWindow.query:4");
    EXPECT_NE(part.find("ANativeWindow.query:3"), std::string::npos) << part;
    // Differs from copybit.blit by two capitals and a dropped i, and must still bring that name up
    // as a near one.
    const std::string family = message("Copybit.Blt");
    EXPECT_NE(family.find("copybit.blit"), std::string::npos) << family;
    const std::string nothing = message("zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz");
    EXPECT_NE(nothing.find("no name is near it"), std::string::npos) << nothing;
    EXPECT_NE(message(""), "found");
}

// 64-bit FNV-1a, as its reference vectors have it.
TEST_F(CoreTest, FrameHashIsFnv1a) {
    // The length comes from strlen, so the terminating zero is not part of the hash.
    const auto hash = [](const char* text) {
        return sim::frameHash(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    };
    EXPECT_EQ(hash(""), 0xcbf29ce484222325u);
    EXPECT_EQ(hash("a"), 0xaf63dc4c8601ec8cu);
    EXPECT_EQ(hash("foobar"), 0x85944171f73967e8u);
    // The vector overload must agree with the pointer and length overload over the same six bytes.
    EXPECT_EQ(sim::frameHash(std::vector<uint8_t>{'f', 'o', 'o', 'b', 'a', 'r'}), hash("foobar"));
}

TEST_F(CoreTest, WaitUntilEndsWhenTheConditionHoldsOrTheTimeRunsOut) {
    int asked = 0;
    // The condition is false on the first two asks and true on the third. That asked stays at 3
    // shows it is not evaluated again once it has held; the five seconds are only an upper limit.
    EXPECT_TRUE(sim::waitUntil([&] { return ++asked == 3; }, std::chrono::seconds(5)));
    EXPECT_EQ(asked, 3);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sim::waitUntil([] { return false; }, std::chrono::milliseconds(20)));
    // Only the lower bound is checked, since a busy machine may end the wait late but it must not
    // end early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST_F(CoreTest, AccountingReportsALeakedAllocationAndMutex) {
    auto before = sim::accountingSnapshot();
    void* block = os_malloc(16);
    void* mutex = os_mutex_create("leak probe");
    // One block and one mutex are still held, so there must be two entries of +1, the allocation
    // listed before the mutex.
    auto leaks = sim::leaksSince(before, std::chrono::milliseconds(0));
    ASSERT_EQ(leaks.size(), 2u);
    EXPECT_NE(leaks[0].find("os allocations: +1"), std::string::npos) << leaks[0];
    EXPECT_NE(leaks[1].find("os mutexes: +1"), std::string::npos) << leaks[1];
    os_free(block);
    os_mutex_free(mutex);
    // Measured against the same snapshot, nothing is left once both are released: a leak is a
    // present difference, not a remembered event.
    EXPECT_TRUE(sim::leaksSince(before, std::chrono::milliseconds(0)).empty());
}

TEST_F(CoreTest, AccountingSeesAThreadThatWasNotJoined) {
    auto before = sim::accountingSnapshot();
    std::promise<void> release;
    // The worker owns the future and blocks on it until the promise is set, so it is certain to be
    // unfinished when the leaks are taken.
    std::thread worker([done = release.get_future()] { done.wait(); });
    auto leaks = sim::leaksSince(before, std::chrono::milliseconds(0));
    // Release and join come before the ASSERT below. A fatal assertion returns from the test, and
    // destroying a std::thread that is still joinable would terminate the program.
    release.set_value();
    worker.join();
    ASSERT_EQ(leaks.size(), 1u);
    EXPECT_NE(leaks[0].find("threads: +1"), std::string::npos) << leaks[0];
    EXPECT_TRUE(sim::leaksSince(before).empty());
}

TEST_F(CoreTest, FreeingAForeignPointerIsAViolationAndLeavesItAlone) {
    int onStack = 0;
    // The address of a local variable never came from os_malloc, so the call must record a
    // violation and return without freeing anything.
    os_free(&onStack);
    auto found = takeViolations({sim::Rule::Os});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find("not a live os_malloc"), std::string::npos);
}

TEST_F(CoreTest, ThreadNumbersStayWithTheirThreadAndAreNotHandedOutAgain) {
    const sim::detail::ThreadNumber self = sim::detail::currentThread();
    EXPECT_NE(self, sim::detail::kNoThread);
    EXPECT_EQ(sim::detail::currentThread(), self);
    EXPECT_TRUE(sim::detail::threadRunning(self));
    // Starts with this thread's own number, so that a worker being given it would also be caught.
    std::set<sim::detail::ThreadNumber> seen{self};
    for (int i = 0; i < 3; ++i) {
        sim::detail::ThreadNumber other = sim::detail::kNoThread;
        bool runningInside = false;
        // The workers run one after another, each joined before the next starts. The system may
        // reuse a kernel thread id in that pattern, but these numbers must differ. The join also
        // makes `other` and `runningInside` ready to read.
        std::thread worker([&] {
            other = sim::detail::currentThread();
            runningInside = sim::detail::threadRunning(other);
        });
        worker.join();
        EXPECT_TRUE(runningInside);
        EXPECT_FALSE(sim::detail::threadRunning(other)) << "ended with its thread";
        EXPECT_TRUE(seen.insert(other).second) << "number " << other << " handed out twice";
    }
    EXPECT_FALSE(sim::detail::threadRunning(sim::detail::kNoThread));
}

// Runs `call` on a thread of its own and waits for it.
template <typename Call>
int onOtherThread(Call call) {
    // The async policy forces a thread of its own. With the default policy the call could be
    // deferred and run inside get() on the caller's thread, and the ownership tests would then act
    // as the holder.
    return std::async(std::launch::async, call).get();
}

TEST_F(CoreTest, AnOsMutexIsUnlockedOnlyByTheThreadThatHoldsIt) {
    void* mutex = os_mutex_create("owner probe");
    ASSERT_NE(mutex, nullptr);
    // Nobody has locked the mutex yet, so even its creator is refused, and the refusal is recorded
    // as a violation.
    EXPECT_EQ(os_mutex_unlock(mutex), -1);
    auto found = takeViolations({sim::Rule::OsMutexOwner});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find("nobody holds"), std::string::npos) << found[0];

    ASSERT_EQ(os_mutex_lock(mutex), 0);
    EXPECT_EQ(onOtherThread([mutex] { return os_mutex_unlock(mutex); }), -1);
    found = takeViolations({sim::Rule::OsMutexOwner});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find("not the caller"), std::string::npos) << found[0];
    // The holder kept it: another thread cannot take it until it lets go.
    std::promise<void> tookIt;
    std::future<void> took = tookIt.get_future();
    // The contender sets the promise only once it has the mutex, so the state of the future shows
    // whether the lock was really free. It unlocks the mutex itself, since only the holder may.
    std::thread contender([&] {
        os_mutex_lock(mutex);
        tookIt.set_value();
        os_mutex_unlock(mutex);
    });
    // Here the timeout is the success: after 50 ms the contender still has no lock, so the refused
    // unlock released nothing. A contender that starts slowly cannot make this check fail.
    EXPECT_EQ(took.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(os_mutex_unlock(mutex), 0);
    // The contender still has to lock and unlock the mutex, so it must finish before the mutex is
    // freed.
    contender.join();
    EXPECT_TRUE(sim::violations().empty());
    EXPECT_EQ(os_mutex_free(mutex), 0);
}

TEST_F(CoreTest, AnOsMutexThatAThreadHoldsIsNotFreed) {
    void* mutex = os_mutex_create("free probe");
    ASSERT_NE(mutex, nullptr);
    // Read after the create, so the count includes this mutex: it must stay the same through both
    // refused frees and drop by one at the accepted free.
    const long live = sim::live(sim::Resource::OsMutex);
    ASSERT_EQ(os_mutex_lock(mutex), 0);
    EXPECT_EQ(onOtherThread([mutex] { return os_mutex_free(mutex); }), -1);
    EXPECT_EQ(os_mutex_free(mutex), -1);  // by its holder too
    auto found = takeViolations({sim::Rule::OsMutexOwner});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NE(found[0].find("still holds"), std::string::npos) << found[0];
    EXPECT_EQ(sim::live(sim::Resource::OsMutex), live);
    EXPECT_EQ(os_mutex_unlock(mutex), 0);
    EXPECT_EQ(os_mutex_free(mutex), 0);
    EXPECT_EQ(sim::live(sim::Resource::OsMutex), live - 1);
    EXPECT_TRUE(sim::violations().empty());
}

TEST_F(CoreTest, ViolationsAreReportedUnderTheRuleTheyBroke) {
    // The same violation reads differently by route: violations() gives "copybit: first 1", the
    // audit puts "violation: " in front, and takeViolations returns the bare "first 1".
    sim::violation(sim::Rule::Copybit, "first %d", 1);
    sim::violation(sim::Rule::Window, "second");
    const std::vector<std::string> reported = sim::violations();
    EXPECT_EQ(reported, (std::vector<std::string>{"copybit: first 1", "window: second"}));
    // The snapshot is made in the same expression, so no resource can differ from it and the audit
    // lists violations alone.
    const std::vector<std::string> audit = sim::auditSince(sim::accountingSnapshot());
    EXPECT_EQ(audit, (std::vector<std::string>{"violation: copybit: first 1", "violation: window: second"}));
    EXPECT_EQ(takeViolations({sim::Rule::Copybit, sim::Rule::Window}), (std::vector<std::string>{"first 1", "second"}));
}

TEST_F(CoreTest, TakingAViolationOfARuleNotNamedFailsTheTest) {
    sim::violation(sim::Rule::Gpu, "unexpected");
    // Passes only if the inner statement produces exactly one non-fatal failure containing this
    // text, and that failure is not charged to the running test.
    EXPECT_NONFATAL_FAILURE(takeViolations({sim::Rule::Gralloc}), "did not name: gpu: unexpected");
    EXPECT_TRUE(sim::violations().empty()) << "taken all the same";
}

TEST_F(CoreTest, AToleratedRuleIsLeftOutOfTheAuditUntilTheReset) {
    sim::tolerate(sim::Rule::Genlock);
    sim::violation(sim::Rule::Genlock, "on purpose");
    sim::violation(sim::Rule::Os, "not tolerated");
    // Two violations were recorded, but only the one whose rule is not tolerated reaches the
    // audit.
    EXPECT_EQ(sim::auditSince(sim::accountingSnapshot()), (std::vector<std::string>{"violation: os: not tolerated"}));
    EXPECT_EQ(sim::violations().size(), 2u) << "a tolerated violation is still recorded";
    EXPECT_EQ(takeViolations({sim::Rule::Genlock, sim::Rule::Os}).size(), 2u);
    sim::resetPlatform();
    EXPECT_FALSE(sim::tolerated(sim::Rule::Genlock));
}

// A test that names a part's family takes any check of the part; one that
// names a check takes only that check; a rule that ties parts together
// belongs to no part's family.
TEST_F(CoreTest, AFamilyCoversItsChecksAndNothingElse) {
    EXPECT_EQ(sim::familyOf(sim::Rule::GpuUnmapNotAMapping), sim::Rule::Gpu);
    EXPECT_EQ(sim::familyOf(sim::Rule::Gpu), sim::Rule::Gpu);
    EXPECT_EQ(sim::familyOf(sim::Rule::GpuMapWrongKind), sim::Rule::GpuMapWrongKind);
    struct Case {
        const char* what;
        sim::Rule named;
        sim::Rule found;
        bool taken;
    };
    const Case cases[] = {
        {"the family takes a check of it", sim::Rule::Window, sim::Rule::WindowForeignBuffer, true},
        {"a check takes itself", sim::Rule::WindowForeignBuffer, sim::Rule::WindowForeignBuffer, true},
        {"a check does not take its sibling", sim::Rule::WindowForeignBuffer, sim::Rule::WindowBufferNotDequeued,
         false},
        {"a check does not take its family", sim::Rule::WindowForeignBuffer, sim::Rule::Window, false},
        {"a family does not take another's check", sim::Rule::Gralloc, sim::Rule::WindowForeignBuffer, false},
        {"a family does not take a rule across parts", sim::Rule::Gpu, sim::Rule::GpuMapWrongKind, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sim::ruleCovers(c.named, c.found), c.taken);
        sim::violation(c.found, "checked");
        if (c.taken) {
            EXPECT_EQ(takeViolations({c.named}).size(), 1u);
        } else {
            EXPECT_NONFATAL_FAILURE(takeViolations({c.named}), "did not name");
        }
        sim::tolerate(c.named);
        EXPECT_EQ(sim::tolerated(c.found), c.taken);
        sim::resetPlatform();
    }
}

// Each check reports under its own name, led by its part's.
TEST_F(CoreTest, EveryCheckIsNamedAfterItsPart) {
    sim::violation(sim::Rule::GenlockBadMode, "mode 3");
    EXPECT_EQ(sim::violations(), (std::vector<std::string>{"genlock: a lock mode neither read nor write: mode 3"}));
    EXPECT_EQ(takeViolations({sim::Rule::GenlockBadMode}).size(), 1u);
    std::set<std::string_view> names;
    for (int i = 0; i < sim::kRuleCount; ++i) {
        const auto rule = static_cast<sim::Rule>(i);
        const std::string_view name = sim::ruleName(rule);
        EXPECT_TRUE(names.insert(name).second) << "two rules named " << name;
        const sim::Rule family = sim::familyOf(rule);
        if (family == rule) continue;
        EXPECT_EQ(sim::familyOf(family), family) << name << ": a family belongs to no other";
        EXPECT_TRUE(name.starts_with(std::string(sim::ruleName(family)) + ": ")) << name;
    }
}

TEST_F(CoreTest, LogCaptureKeepsLevelTagFunctionAndFormattedMessage) {
    // The 2 comes back as LogLevel::Error and the 42 as the source line. The text after the
    // function name is a printf format with its arguments.
    os_alog(2, "TAG", 0, 42, "Caller", "value %d of %s", 7, "seven");
    auto lines = sim::logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, sim::LogLevel::Error);
    EXPECT_EQ(lines[0].tag, "TAG");
    EXPECT_EQ(lines[0].function, "Caller");
    EXPECT_EQ(lines[0].sourceLine, 42);
    EXPECT_EQ(lines[0].message, "value 7 of seven");
    // The function name is an optional filter. The same text counts 0 under Trace, so the level
    // has to match as well.
    EXPECT_EQ(logCount(sim::LogLevel::Error, "value 7 of seven", "Caller"), 1);
    EXPECT_EQ(logCount(sim::LogLevel::Trace, "value 7 of seven"), 0);
}

// Lines reach the observer as they are logged, in the order they are kept.
TEST_F(CoreTest, TheLogObserverSeesEachLineAsItIsLogged) {
    std::vector<std::string> seen;
    sim::setLogObserver([&](const sim::LogLine& line) {
        seen.push_back(line.function + ":" + line.message + ":" + std::to_string(line.thread == gettid()));
    });
    os_alog(2, "TAG", 0, 1, "First", "one");
    os_alog(5, "TAG", 0, 2, "Second", "two %d", 2);
    sim::setLogObserver({});
    os_alog(2, "TAG", 0, 3, "Third", "three");
    EXPECT_EQ(seen, (std::vector<std::string>{"First:one:1", "Second:two 2:1"}));
    EXPECT_EQ(sim::logLines().size(), 3u);
}

TEST_F(CoreTest, LogLevelsHaveNamesAndALineKeepsALevelWithoutOne) {
    for (sim::LogLevel level :
         {sim::LogLevel::Warning, sim::LogLevel::Error, sim::LogLevel::Info, sim::LogLevel::Trace})
        EXPECT_EQ(sim::logLevelNamed(sim::logLevelName(level)), level);
    EXPECT_EQ(sim::logLevelName(sim::LogLevel::Warning), "warning");
    EXPECT_EQ(sim::logLevelNamed("trace"), sim::LogLevel::Trace);
    EXPECT_FALSE(sim::logLevelNamed("verbose"));
    // No enumerator has the value 4. The capture must keep the number as it came, so that the line
    // prints as "level 4" and is counted under 4, not under a neighbouring level.
    os_alog(4, "TAG", 0, 1, "Caller", "unnamed");
    ASSERT_EQ(sim::logLines().size(), 1u);
    EXPECT_EQ(static_cast<int>(sim::logLines()[0].level), 4);
    EXPECT_EQ(sim::logLevelName(sim::logLines()[0].level), "level 4");
    EXPECT_EQ(sim::countLog(static_cast<sim::LogLevel>(4)), 1);
    EXPECT_EQ(sim::countLog(sim::LogLevel::Info), 0);
}

TEST_F(CoreTest, TracingSetsTheTraceBitOfTheMask) {
    sim::setTracing(true);
    // Compares the whole mask and not one bit: tracing must be all that is set, and switching it
    // off must leave zero.
    EXPECT_EQ(g_alogDebugMask, sim::kTraceMask);
    sim::setTracing(false);
    EXPECT_EQ(g_alogDebugMask, 0u);
}

TEST_F(CoreTest, SnprintfReportsTheWholeLengthAndTruncates) {
    // Four bytes hold three characters and the terminator, so "abcdef" is cut to "abc". The result
    // is still 6, the length the full text needs, so a result not below the buffer size tells the
    // caller that text was lost.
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
        // Every case uses the same key, so each round first puts the property into its own state,
        // and the order of the table does not matter.
        if (c.stored)
            sim::setProperty("debug.probe", c.stored);
        else
            sim::clearProperty("debug.probe");
        char value[PROPERTY_VALUE_MAX];
        property_get("debug.probe", value, "dflt");
        EXPECT_STREQ(value, c.expected) << (c.stored ? c.stored : "(unset)");
    }
}

TEST_F(CoreTest, ResetClearsPropertiesFaultsAndTraceMask) {
    sim::setProperty("debug.probe", "1");
    // A fault without an end, so the allocation that succeeds after the reset proves that the
    // fault was dropped and not merely used up.
    sim::failAlways(sim::svc::OsMalloc);
    sim::setTracing(true);
    sim::resetPlatform();
    EXPECT_FALSE(sim::property("debug.probe"));
    EXPECT_EQ(g_alogDebugMask, 0u);
    void* block = os_malloc(1);
    EXPECT_NE(block, nullptr);
    os_free(block);
}

}  // namespace
