// The C library waits the platform marks a thread blocked in: a test waits
// for one of them in place of sleeping and hoping the caller got there.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sim/wait.h"
#include "support/platform_test.h"

namespace {

using namespace std::chrono_literals;

// Checks from outside a thread whether the simulator knows which C library wait that thread is
// blocked in. A test starts a Worker, asks for its kernel id and polls that id with a time limit
// until the expected wait shows up, while the worker reports its progress back through atomics.
// Since the Worker destructor joins, a test has to set the flag its thread waits for before the
// Worker goes out of scope.
class WaitsTest : public PlatformTest {};

// A thread of the test's own that reports its kernel id, then runs `body`.
class Worker {
public:
    template <typename Body>
    explicit Worker(Body body)
        : thread_([this, body] {
              id_.store(gettid());
              body();
          }) {}
    ~Worker() { thread_.join(); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Zero stands for an id not stored yet, so this covers the gap between starting the thread and
    // its first store. If five seconds pass, zero is returned.
    pid_t id() const {
        sim::waitUntil([&] { return id_.load() != 0; }, 5s);
        return id_.load();
    }

private:
    // Declared before thread_, so it is initialised before the new thread stores into it.
    std::atomic<pid_t> id_{0};
    std::thread thread_;
};

TEST_F(WaitsTest, AThreadInAConditionWaitIsMarkedThereUntilItReturns) {
    std::mutex mutex;
    std::condition_variable woken;
    bool go = false;
    std::atomic<bool> returned{false};
    std::atomic<bool> leave{false};
    Worker waiter([&] {
        {
            std::unique_lock lock(mutex);
            while (!go) woken.wait(lock);
        }
        returned = true;
        while (!leave) std::this_thread::yield();  // alive, and in no wait
    });
    const pid_t id = waiter.id();
    // EXPECT, not ASSERT: the waiter is let go whatever it found.
    EXPECT_TRUE(sim::waitUntilBlocked(id, sim::BlockedIn::ConditionWait, 5s));
    EXPECT_EQ(sim::blockedIn(id), sim::BlockedIn::ConditionWait);
    EXPECT_FALSE(sim::waitUntilBlocked(id, sim::BlockedIn::Join, 20ms)) << "blocked in another wait";
    EXPECT_FALSE(returned);
    {
        // The flag changes under the mutex that the waiter holds while testing it. Otherwise the
        // notification could fall between the test and the wait and be lost.
        std::lock_guard lock(mutex);
        go = true;
    }
    woken.notify_all();
    EXPECT_TRUE(sim::waitUntil([&] { return returned.load(); }, 5s));
    EXPECT_EQ(sim::blockedIn(id), sim::BlockedIn::Nothing) << "still marked once the wait returned";
    leave = true;
}

TEST_F(WaitsTest, AThreadJoiningAnotherIsMarkedInTheJoin) {
    std::atomic<bool> release{false};
    pthread_t held{};
    ASSERT_EQ(pthread_create(
                  &held, nullptr,
                  [](void* flag) -> void* {
                      auto* go = static_cast<std::atomic<bool>*>(flag);
                      while (!go->load()) std::this_thread::sleep_for(1ms);
                      return nullptr;
                  },
                  &release),
              0);
    // The value -1 marks a join that has not returned; success stores 0.
    std::atomic<int> joined{-1};
    Worker joiner([&] { joined = pthread_join(held, nullptr); });
    const pid_t id = joiner.id();
    EXPECT_TRUE(sim::waitUntilBlocked(id, sim::BlockedIn::Join, 5s));
    EXPECT_EQ(joined, -1);
    release = true;
    ASSERT_TRUE(sim::waitUntil([&] { return joined.load() == 0; }, 5s));
}

TEST_F(WaitsTest, AThreadThatRunsIsBlockedInNothing) {
    std::atomic<bool> leave{false};
    Worker runner([&] {
        while (!leave) std::this_thread::yield();
    });
    const pid_t id = runner.id();
    EXPECT_FALSE(sim::waitUntilBlocked(id, sim::BlockedIn::ConditionWait, 30ms));
    EXPECT_EQ(sim::blockedIn(id), sim::BlockedIn::Nothing);
    EXPECT_EQ(sim::blockedIn(gettid()), sim::BlockedIn::Nothing) << "the test's own thread";
    leave = true;
}

}  // namespace
