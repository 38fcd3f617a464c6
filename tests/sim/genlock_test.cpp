// Simulated genlock: exclusion between write, read, consumer and foreign
// write locks, bounded waits, write-to-read, unlock failures, the timestamp release and
// the accounting of the process's locks.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/genlock.h"
#include "platform/hal.h"
#include "sim/wait.h"
#include "support/background_call.h"
#include "support/platform_test.h"

namespace {

using namespace std::chrono_literals;

// Gives each test its own buffer, so no lock taken in one test can affect another. Tests pass
// handle() to the genlock calls and look at state() to see what those calls did to the lock.
class GenlockTest : public PlatformTest {
protected:
    // The base set-up runs first because it resets the platform, and a buffer allocated before
    // that reset would not be known to it.
    void SetUp() override {
        PlatformTest::SetUp();
        buffer_ = sim::allocateBuffer(sim::BufferSpec{});
        ASSERT_NE(buffer_, nullptr);
    }
    void TearDown() override {
        // The buffer goes back before the base teardown, which audits what the test left behind.
        sim::releaseBuffer(buffer_);
        PlatformTest::TearDown();
    }

    GrallocBufferHandle* handle() const { return buffer_->handle; }
    sim::GenlockState state() const { return sim::genlockState(handle()); }

    ANativeWindowBuffer* buffer_ = nullptr;
};

// The kinds of lock the exclusion table combines. Write and Read are the process's own locks taken
// through genlock itself, while the other two are played by the simulator on behalf of other
// parties.
enum class Holder {
    Write,
    Read,
    Consumer,
    ForeignWrite  // another process's writer
};

const char* name(Holder holder) {
    switch (holder) {
        case Holder::Write: return "write";
        case Holder::Read: return "read";
        case Holder::Consumer: return "consumer read";
        case Holder::ForeignWrite: return "foreign write";
    }
    // Reached only by a value outside the enum, since each enumerator returns from the switch.
    return "?";
}

// Tries to take one kind of lock and tells whether it was granted. The two genlock calls report
// through 0 or -1 and the simulator's through a bool, so the results are brought to one form here.
// With a timeout of 0 a lock that is taken is refused without a wait.
bool take(GrallocBufferHandle* handle, Holder holder, int timeoutMs) {
    switch (holder) {
        case Holder::Write: return genlock_lock_buffer(handle, GENLOCK_WRITE_LOCK, timeoutMs) == 0;
        case Holder::Read: return genlock_lock_buffer(handle, GENLOCK_READ_LOCK, timeoutMs) == 0;
        case Holder::Consumer: return sim::consumerLock(handle, timeoutMs);
        case Holder::ForeignWrite: return sim::foreignWriteLock(handle, timeoutMs);
    }
    return false;
}

// Must get the same holder that take() was given, because consumer and foreign locks have their
// own release calls. The process's write and read locks share one unlock, which needs no mode.
void give(GrallocBufferHandle* handle, Holder holder) {
    switch (holder) {
        case Holder::Consumer: sim::consumerUnlock(handle); break;
        case Holder::ForeignWrite: sim::foreignWriteUnlock(handle); break;
        case Holder::Write:
        case Holder::Read: EXPECT_EQ(genlock_unlock_buffer(handle), 0); break;
    }
}

TEST_F(GenlockTest, WriteExcludesEveryLockAndReadExcludesWriters) {
    struct Case {
        Holder first;
        Holder second;
        bool granted;
    };
    // All sixteen ordered pairs of the four holders are listed, because the order matters to the
    // code under test: the second one is the one that waits. Only pairs made of Read and Consumer
    // are granted, four of the sixteen.
    const Case cases[] = {
        {Holder::Write, Holder::Write, false},
        {Holder::Write, Holder::Read, false},
        {Holder::Write, Holder::Consumer, false},
        {Holder::Read, Holder::Write, false},
        {Holder::Read, Holder::Read, true},
        {Holder::Read, Holder::Consumer, true},
        {Holder::Consumer, Holder::Write, false},
        {Holder::Consumer, Holder::Read, true},
        {Holder::Consumer, Holder::Consumer, true},
        // Another process's writer excludes everyone and waits for everyone.
        {Holder::ForeignWrite, Holder::Write, false},
        {Holder::ForeignWrite, Holder::Read, false},
        {Holder::ForeignWrite, Holder::Consumer, false},
        {Holder::ForeignWrite, Holder::ForeignWrite, false},
        {Holder::Write, Holder::ForeignWrite, false},
        {Holder::Read, Holder::ForeignWrite, false},
        {Holder::Consumer, Holder::ForeignWrite, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name(c.first)) + " then " + name(c.second));
        // The timeout counter keeps growing over the rows, so each row compares against the value
        // it started from.
        long timeouts = sim::genlockTimeouts();
        ASSERT_TRUE(take(handle(), c.first, 0));
        // Cleared so that an ETIMEDOUT found below can only come from the second lock.
        errno = 0;
        // A refused lock costs the full 20 ms, which also makes it count as a timeout. A granted
        // one returns without waiting.
        bool granted = take(handle(), c.second, 20);
        EXPECT_EQ(granted, c.granted);
        if (!granted) {
            EXPECT_EQ(sim::genlockTimeouts(), timeouts + 1);
            // errno is part of what the genlock calls promise. The simulator's helpers return a
            // bool, and no errno is expected of them.
            if (c.second == Holder::Write || c.second == Holder::Read) {
                EXPECT_EQ(errno, ETIMEDOUT);
            }
        } else {
            // Only a granted second lock is given back. After a refused Write on top of a Write,
            // another unlock would release the first lock, and the release of the first below
            // would then fail.
            give(handle(), c.second);
        }
        give(handle(), c.first);
        // All rows share one buffer, so a lock left over here would make the next row fail for the
        // wrong reason.
        sim::GenlockState s = state();
        EXPECT_FALSE(s.writeLocked);
        EXPECT_EQ(s.processReaders, 0);
        EXPECT_EQ(s.consumerReaders, 0);
        EXPECT_FALSE(s.foreignWriteLocked);
    }
}

TEST_F(GenlockTest, ATimedOutWaitLastsItsTimeout) {
    // The same thread holds the write lock and then asks for a read lock. Genlock does not let the
    // owner through, so the second call has to wait out its 60 ms.
    ASSERT_EQ(genlock_lock_buffer(handle(), GENLOCK_WRITE_LOCK, 0), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(genlock_lock_buffer(handle(), GENLOCK_READ_LOCK, 60), -1);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // The lower bound is the promise being tested. The upper one is loose on purpose, so that a
    // slow machine does not fail the test while an endless wait still does.
    EXPECT_GE(elapsed, 60ms);
    EXPECT_LT(elapsed, 5s);
    // The simulator's own total of waited milliseconds has to agree with the clock.
    EXPECT_GE(sim::genlockWaitedMs(), 60);
    EXPECT_EQ(genlock_unlock_buffer(handle()), 0);
}

TEST_F(GenlockTest, ABlockedWriterGetsTheLockOnceTheLastReaderLeaves) {
    // Two readers of different kinds hold the lock, so the writer must outlast both the consumer's
    // lock and the process's.
    ASSERT_TRUE(sim::consumerLock(handle(), 0));
    ASSERT_EQ(genlock_lock_buffer(handle(), GENLOCK_READ_LOCK, 0), 0);
    // Starts at 1, which the lock call is not expected to return, so a result that was not stored
    // cannot pass for success.
    std::atomic<int> result{1};
    std::thread writer([&] { result = genlock_lock_buffer(handle(), GENLOCK_WRITE_LOCK, 5000); });
    // Nothing is released until the writer is known to be blocked. Otherwise it might arrive after
    // both readers had left and get the lock without the wait this test is about.
    ASSERT_TRUE(sim::waitForGenlockWaiters(handle(), 1, 5s));
    EXPECT_EQ(genlock_unlock_buffer(handle()), 0);
    EXPECT_EQ(state().waiters, 1);  // the consumer still reads
    sim::consumerUnlock(handle());
    // The join makes sure the result is stored and the lock state has settled before both are
    // read.
    writer.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(state().writeLocked);
    EXPECT_EQ(state().waiters, 0);
    EXPECT_EQ(sim::genlockTimeouts(), 0);
    // The lock was taken on the writer's thread and is released on this one, which works because
    // it belongs to the process and not to a thread.
    EXPECT_EQ(genlock_unlock_buffer(handle()), 0);
}

TEST_F(GenlockTest, WriteToReadLetsReadersInAndStillKeepsWritersOut) {
    ASSERT_EQ(genlock_lock_buffer(handle(), GENLOCK_WRITE_LOCK, 0), 0);
    EXPECT_FALSE(sim::consumerLock(handle(), 0));
    EXPECT_EQ(genlock_write_to_read(handle(), GENLOCK_TIMEOUT_MS), 0);
    sim::GenlockState s = state();
    EXPECT_FALSE(s.writeLocked);
    // The write lock became one read lock instead of being dropped, so a single unlock at the end
    // is enough.
    EXPECT_EQ(s.processReaders, 1);
    EXPECT_TRUE(sim::consumerLock(handle(), 0));
    // Two readers stand in the way now, the converted lock and the consumer, and the timeout of 0
    // turns the wait into an immediate refusal.
    EXPECT_EQ(genlock_lock_buffer(handle(), GENLOCK_WRITE_LOCK, 0), -1);
    sim::consumerUnlock(handle());
    EXPECT_EQ(genlock_unlock_buffer(handle()), 0);

    // Nothing to turn without a write lock.
    errno = 0;
    EXPECT_EQ(genlock_write_to_read(handle(), GENLOCK_TIMEOUT_MS), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(state().processReaders, 0);
}

TEST_F(GenlockTest, UnlockReleasesOneLockAndFailsWhenNothingIsLocked) {
    ASSERT_EQ(genlock_lock_buffer(handle(), GENLOCK_READ_LOCK, 0), 0);
    ASSERT_EQ(genlock_lock_buffer(handle(), GENLOCK_READ_LOCK, 0), 0);
    // Read locks are counted rather than merged: two locks need two unlocks, and the third unlock
    // finds nothing and fails with EINVAL.
    EXPECT_EQ(state().processReaders, 2);
    EXPECT_EQ(genlock_unlock_buffer(handle()), 0);
    EXPECT_EQ(genlock_unlock_buffer(handle()), 0);
    errno = 0;
    EXPECT_EQ(genlock_unlock_buffer(handle()), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(sim::violations().empty());  // the caller reports it, not the platform
}

TEST_F(GenlockTest, TheProcesssLocksAreCountedAndOtherProcessesLocksAreNot) {
    // The checks are relative to this count, so they do not depend on what the platform already
    // holds.
    long before = sim::live(sim::Resource::GenlockLock);
    ASSERT_EQ(genlock_lock_buffer(handle(), GENLOCK_WRITE_LOCK, 0), 0);
    EXPECT_EQ(sim::live(sim::Resource::GenlockLock), before + 1);
    ASSERT_EQ(genlock_write_to_read(handle(), 0), 0);
    // A conversion changes the kind of the lock but not the number of locks the process owes.
    EXPECT_EQ(sim::live(sim::Resource::GenlockLock), before + 1);
    ASSERT_TRUE(sim::consumerLock(handle(), 0));
    EXPECT_EQ(sim::live(sim::Resource::GenlockLock), before + 1);
    sim::consumerUnlock(handle());
    ASSERT_EQ(genlock_unlock_buffer(handle()), 0);
    EXPECT_EQ(sim::live(sim::Resource::GenlockLock), before);
    ASSERT_TRUE(sim::foreignWriteLock(handle(), 0));
    EXPECT_TRUE(state().foreignWriteLocked);
    EXPECT_FALSE(state().writeLocked) << "not the process's write lock";
    EXPECT_EQ(sim::live(sim::Resource::GenlockLock), before);
    sim::foreignWriteUnlock(handle());
    EXPECT_FALSE(state().foreignWriteLocked);
}

TEST_F(GenlockTest, TimestampReleaseFreesOneProcessReadLockByItsLockHandle) {
    // The timestamp release knows a buffer only by this number and not by its handle pointer.
    uint32_t lockHandle = handle()->lockHandle;
    long before = sim::live(sim::Resource::GenlockLock);
    EXPECT_FALSE(sim::releaseReadLockByLockHandle(lockHandle));  // none held

    ASSERT_EQ(genlock_lock_buffer(handle(), GENLOCK_WRITE_LOCK, 0), 0);
    EXPECT_FALSE(sim::releaseReadLockByLockHandle(lockHandle));  // a write lock is not its to release
    ASSERT_EQ(genlock_write_to_read(handle(), 0), 0);
    // The process now has two read locks, one converted from the write lock and one fresh. Each
    // release below takes one of them, so the count goes from 2 to 1 to 0.
    ASSERT_EQ(genlock_lock_buffer(handle(), GENLOCK_READ_LOCK, 0), 0);
    EXPECT_TRUE(sim::releaseReadLockByLockHandle(lockHandle));
    EXPECT_EQ(state().processReaders, 1);
    EXPECT_TRUE(sim::releaseReadLockByLockHandle(lockHandle));
    EXPECT_EQ(state().processReaders, 0);
    EXPECT_EQ(sim::live(sim::Resource::GenlockLock), before);
    EXPECT_FALSE(sim::releaseReadLockByLockHandle(lockHandle + 1000));
    EXPECT_FALSE(sim::releaseReadLockByLockHandle(0));
}

TEST_F(GenlockTest, BuffersWithoutTimestampReleaseHoldNoLock) {
    sim::BufferSpec wanted;
    wanted.extraFlags = GRALLOC_FLAG_NO_TIMESTAMP_RELEASE;
    ANativeWindowBuffer* unmanaged = sim::allocateBuffer(wanted);
    ASSERT_NE(unmanaged, nullptr);
    long before = sim::live(sim::Resource::GenlockLock);
    EXPECT_EQ(genlock_lock_buffer(unmanaged->handle, GENLOCK_WRITE_LOCK, 0), 0);
    // On a managed buffer this second write lock would be refused. Here both calls report success
    // although no lock is recorded.
    EXPECT_EQ(genlock_lock_buffer(unmanaged->handle, GENLOCK_WRITE_LOCK, 0), 0);
    EXPECT_EQ(genlock_unlock_buffer(unmanaged->handle), 0);
    EXPECT_EQ(genlock_unlock_buffer(unmanaged->handle), 0);
    // A third unlock after two locks still succeeds, because nothing is counted for such a buffer.
    EXPECT_EQ(genlock_unlock_buffer(unmanaged->handle), 0);
    EXPECT_FALSE(sim::genlockState(unmanaged->handle).writeLocked);
    EXPECT_TRUE(sim::foreignWriteLock(unmanaged->handle, 0));
    EXPECT_TRUE(sim::foreignWriteLock(unmanaged->handle, 0));
    EXPECT_FALSE(sim::genlockState(unmanaged->handle).foreignWriteLocked);
    sim::foreignWriteUnlock(unmanaged->handle);
    EXPECT_EQ(sim::live(sim::Resource::GenlockLock), before);
    sim::releaseBuffer(unmanaged);
}

TEST_F(GenlockTest, InjectedFaultsLeaveTheLockAsItWas) {
    // The armed fault hits one call only: the same lock request succeeds right afterwards.
    sim::failCall(sim::svc::GenlockLockBuffer);
    errno = 0;
    EXPECT_EQ(genlock_lock_buffer(handle(), GENLOCK_WRITE_LOCK, 0), -1);
    // EIO sets an injected fault apart from a timeout (ETIMEDOUT) and from misuse (EINVAL).
    EXPECT_EQ(errno, EIO);
    EXPECT_FALSE(state().writeLocked);

    ASSERT_EQ(genlock_lock_buffer(handle(), GENLOCK_WRITE_LOCK, 0), 0);
    sim::failCall(sim::svc::GenlockWriteToRead);
    EXPECT_EQ(genlock_write_to_read(handle(), 0), -1);
    EXPECT_TRUE(state().writeLocked);
    sim::failCall(sim::svc::GenlockUnlockBuffer);
    EXPECT_EQ(genlock_unlock_buffer(handle()), -1);
    EXPECT_TRUE(state().writeLocked);
    // This unlock succeeds only because the failed one before it left the write lock in place.
    EXPECT_EQ(genlock_unlock_buffer(handle()), 0);
    // The count includes the call that failed by injection, hence two.
    EXPECT_EQ(sim::callCount(sim::svc::GenlockUnlockBuffer), 2u);
}

TEST_F(GenlockTest, CallsOnWhatIsNotAPlatformHandleAreReported) {
    // A zeroed handle on the stack that the platform did not allocate.
    GrallocBufferHandle foreign{};
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        int (*call)(GrallocBufferHandle*);
        GrallocBufferHandle* handle;
        sim::Rule broken;
    };
    const Case cases[] = {
        {"lock of a foreign handle",
         [](GrallocBufferHandle* h) { return genlock_lock_buffer(h, GENLOCK_READ_LOCK, 0); }, &foreign,
         sim::Rule::GenlockForeignHandle},
        {"unlock of a foreign handle", [](GrallocBufferHandle* h) { return genlock_unlock_buffer(h); }, &foreign,
         sim::Rule::GenlockForeignHandle},
        {"write-to-read of a null handle", [](GrallocBufferHandle* h) { return genlock_write_to_read(h, 0); }, nullptr,
         sim::Rule::GenlockNullHandle},
    };
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_EQ(c.call(c.handle), -1) << c.what;
        EXPECT_EQ(errno, EINVAL) << c.what;
        // Takes the reports out as it checks them. Two rows in a row break the same rule, and each
        // must find exactly one report.
        EXPECT_EQ(takeViolations({c.broken}).size(), 1u) << c.what;
    }
    EXPECT_EQ(genlock_lock_buffer(handle(), 3, 0), -1);
    EXPECT_EQ(takeViolations({sim::Rule::GenlockBadMode}).size(), 1u);
    sim::consumerUnlock(handle());  // the consumers hold nothing
    EXPECT_EQ(takeViolations({sim::Rule::GenlockConsumerNotLocked}).size(), 1u);
    sim::foreignWriteUnlock(handle());  // no other process writes
    auto found = takeViolations({sim::Rule::GenlockForeignNotLocked});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find("no other process holds the write lock"), std::string::npos) << found[0];
    EXPECT_FALSE(sim::foreignWriteLock(&foreign, 0));
    EXPECT_EQ(takeViolations({sim::Rule::GenlockForeignHandle}).size(), 1u);
}

TEST_F(GenlockTest, ABufferFreedWhileLockedIsReportedAndItsWaitersGiveUp) {
    ANativeWindowBuffer* doomed = sim::allocateBuffer(sim::BufferSpec{});
    ASSERT_NE(doomed, nullptr);
    // Kept apart because the reader's thread goes on using the handle while the buffer is being
    // released.
    GrallocBufferHandle* lockedHandle = doomed->handle;
    long before = sim::live(sim::Resource::GenlockLock);
    ASSERT_EQ(genlock_lock_buffer(lockedHandle, GENLOCK_WRITE_LOCK, 0), 0);
    // Starts as success, so the -1 expected below must have come from the reader.
    std::atomic<int> result{0};
    std::thread reader([&] { result = genlock_lock_buffer(lockedHandle, GENLOCK_READ_LOCK, 5000); });
    // The buffer may only go away once the reader is blocked on it, or the reader would start on a
    // handle already gone.
    ASSERT_TRUE(sim::waitForGenlockWaiters(lockedHandle, 1, 5s));
    auto start = std::chrono::steady_clock::now();
    sim::releaseBuffer(doomed);
    reader.join();
    EXPECT_EQ(result, -1);
    // Less than the reader's own 5000 ms timeout, which shows that the release woke it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    auto found = takeViolations({sim::Rule::GenlockBufferGoneLocked});
    ASSERT_GE(found.size(), 1u);
    EXPECT_NE(found[0].find("went away while the process held its write lock"), std::string::npos) << found[0];
    // The lost write lock leaves the accounting together with its buffer, although no unlock was
    // called.
    EXPECT_EQ(sim::live(sim::Resource::GenlockLock), before);

    // Another process's writer is reported the same, and its reader gives up.
    ANativeWindowBuffer* written = sim::allocateBuffer(sim::BufferSpec{});
    ASSERT_NE(written, nullptr);
    ASSERT_TRUE(sim::foreignWriteLock(written->handle, 0));
    BackgroundCall<int> waiting;
    waiting.start([handle = written->handle] { return genlock_lock_buffer(handle, GENLOCK_READ_LOCK, 5000); });
    EXPECT_TRUE(sim::waitForGenlockWaiters(written->handle, 1, 5s));
    sim::releaseBuffer(written);
    // Compared as an optional, so a call that delivered no result fails the check too.
    EXPECT_EQ(waiting.waitForResult(), std::optional<int>(-1));
    found = takeViolations({sim::Rule::GenlockBufferGoneForeignLocked});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find("went away while another process held its write lock"), std::string::npos) << found[0];
}

TEST_F(GenlockTest, WritersExcludeEachOtherAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> failures{0};
    // Deliberately not atomic: if two writers were inside at once, increments could get lost and
    // the total would fall short of 4 * 200 = 800.
    long unguarded = 0;  // touched only under the genlock write lock
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (genlock_lock_buffer(handle(), GENLOCK_WRITE_LOCK, 5000) != 0) {
                    ++failures;
                    // A thread that did not get the lock must not reach the unlock, which would
                    // release another thread's lock.
                    continue;
                }
                // The first writer inside counts to 1. A second one at the same time would see 2
                // and be recorded as an overlap.
                if (++inside != 1) ++overlaps;
                ++unguarded;
                --inside;
                if (genlock_unlock_buffer(handle()) != 0) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(unguarded, kThreads * kRounds);
}

}  // namespace
