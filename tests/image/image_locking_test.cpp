// Read locks of an image's buffer: what the entry test accepts, the count,
// the hand-over to a GPU timestamp and its fall-backs, and real contention
// with a writer of another process.
#include <atomic>
#include <thread>
#include <vector>

#include "harness/surface_host.h"
#include "platform/genlock.h"
#include "sim/genlock.h"
#include "sim/gpu.h"
#include "sim/log.h"
#include "sim/service.h"
#include "sim/wait.h"
#include "support/background_call.h"
#include "support/image_test.h"

namespace {

using namespace std::chrono_literals;

// Each test starts with one RGBA buffer and one unlocked image of it. The tests compare two counts
// that may differ: lockCount, kept in the image, and the read locks genlock holds for the process,
// which go on after a hand-over to a timestamp until the GPU retires it.
class ImageLockingTest : public ImageTest {
protected:
    void SetUp() override {
        // Comes first because makeBuffer and createImage belong to the base fixture.
        ImageTest::SetUp();
        buffer_ = makeBuffer(ImageBufferSpec(hal::PIXEL_FORMAT_RGBA_8888));
        image_ = createImage(buffer_);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use image_
        // without a check.
        ASSERT_NE(image_, nullptr);
    }
    // Goes through the buffer and not the image, so it can still be used after the image is
    // destroyed.
    GrallocBufferHandle* handle() const { return buffer_->handle; }
    // Counts the read locks of the whole process on this buffer, whichever image or event holds
    // them.
    int processReaders() const { return sim::genlockState(handle()).processReaders; }

    ANativeWindowBuffer* buffer_ = nullptr;
    // Not reset by destroyImage; a test that destroys the image must not read through it
    // afterwards.
    NativeImage* image_ = nullptr;
};

// The three operations as one table.
struct Operation {
    const char* name;
    EGLBoolean (*call)(EglSubDriver*, NativeImage*);
};

// The lambdas capture nothing, so they convert to plain function pointers, and the third fills in
// a timestamp so that all three have one signature.
const Operation kOperations[] = {
    {"LockImage", [](EglSubDriver* d, NativeImage* i) { return d->LockImage(d, i); }},
    {"UnlockImage", [](EglSubDriver* d, NativeImage* i) { return d->UnlockImage(d, i); }},
    {"UnlockImageOnTimestamp",
     [](EglSubDriver* d, NativeImage* i) { return d->UnlockImageOnTimestamp(d, i, sim::gpu::kTimestampId, 1); }},
};

// Null and a record of another target count as success with nothing done, while a foreign tag is
// refused with EGL_FALSE. In none of the cases does lockCount move or an error get logged.
TEST_F(ImageLockingTest, NullRecordsOfOtherTargetsAndForeignImagesAreSettledBeforeAnyCall) {
    NativeImage otherTarget = *image_;
    otherTarget.target = EGL_NATIVE_BUFFER_ANDROID + 1;
    otherTarget.magic = nullptr;  // not read: the target says it is not ours
    static const char kOtherCopy[] = "ANI";
    NativeImage foreign = *image_;
    foreign.magic = kOtherCopy;
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(op.name);
        sim::clearCallLog();
        // Set anew for every operation, so that EGL_SUCCESS afterwards shows that the operation
        // reset the word itself.
        driver_.error = 0x1234;
        EXPECT_EQ(op.call(&driver_, nullptr), EGL_TRUE);
        EXPECT_EQ(driver_.error, EGL_SUCCESS);
        EXPECT_EQ(op.call(&driver_, &otherTarget), EGL_TRUE);
        EXPECT_EQ(otherTarget.lockCount, 0);
        // The refusal shows only in the result, as the error word stays EGL_SUCCESS.
        EXPECT_EQ(op.call(&driver_, &foreign), EGL_FALSE);
        EXPECT_EQ(driver_.error, EGL_SUCCESS);
        EXPECT_EQ(foreign.lockCount, 0);
        EXPECT_TRUE(sim::callLog().empty()) << "no platform service for any of them";
    }
    EXPECT_EQ(sim::countLog(sim::LogLevel::Error), 0);
}

TEST_F(ImageLockingTest, LocksAreCountedAndALockHandedToATimestampNoLongerCounts) {
    ASSERT_EQ(lock(image_), EGL_TRUE);
    ASSERT_EQ(lock(image_), EGL_TRUE);
    EXPECT_EQ(image_->lockCount, 2);
    EXPECT_EQ(processReaders(), 2);
    sim::gpu::setJobDuration(50ms);
    // The GPU job writes its result here later, so the variable has to live until the timestamp
    // retires; the wait below sees to that.
    uint64_t checksum = 0;
    const uint32_t timestamp = sim::gpu::submitChecksum(image_->memdesc->gpuaddr, 64, &checksum);
    ASSERT_EQ(unlockOnTimestamp(image_, timestamp), EGL_TRUE);
    // The count falls from 2 to 1 at the hand-over, without waiting for the GPU. From then on the
    // event is responsible for the other lock.
    EXPECT_EQ(image_->lockCount, 1);
    const auto events = sim::callsOf(sim::svc::GslAddTimestampEvent);
    ASSERT_EQ(events.size(), 1u);
    // The arguments are compared as text: timestamp id, timestamp and the handle of the lock
    // itself, not of the buffer's memory.
    EXPECT_EQ(events[0].arguments, std::to_string(sim::gpu::kTimestampId) + ", " + std::to_string(timestamp) + ", " +
                                       std::to_string(handle()->lockHandle));
    ASSERT_TRUE(sim::gpu::waitForTimestamp(timestamp, 5s));
    // Polled, because the event may release its lock a little after the timestamp is seen to
    // retire.
    EXPECT_TRUE(sim::waitUntil([&] { return processReaders() == 1; }, 5s)) << "the event gave its lock back";
    // Destruction gives back the one lock still counted, and no other.
    sim::clearCallLog();
    EXPECT_EQ(destroyImage(image_), EGL_TRUE);
    EXPECT_EQ(sim::callCount(sim::svc::GenlockUnlockBuffer), 1u);
    EXPECT_EQ(processReaders(), 0);
}

TEST_F(ImageLockingTest, AFailedLockOrUnlockKeepsTheCountAndLogsItsLine) {
    sim::failCall(sim::svc::GenlockLockBuffer, 1);
    EXPECT_EQ(lock(image_), EGL_FALSE);
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
    EXPECT_EQ(image_->lockCount, 0);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "genlock_lock_buffer GENLOCK_READ_LOCK failed", "LockImage"), 1);
    ASSERT_EQ(lock(image_), EGL_TRUE);
    // The failed unlock leaves the count at 1, so the lock is still known and the second attempt
    // can release it and bring the count to 0.
    sim::failCall(sim::svc::GenlockUnlockBuffer, 1);
    EXPECT_EQ(unlock(image_), EGL_FALSE);
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
    EXPECT_EQ(image_->lockCount, 1);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "genlock_unlock_buffer failed", "UnlockImage"), 1);
    EXPECT_EQ(unlock(image_), EGL_TRUE);
    EXPECT_EQ(image_->lockCount, 0);
}

// When the event cannot be added, the driver falls back to an immediate unlock and still reports
// success. Only if that unlock fails too does the call return EGL_FALSE.
TEST_F(ImageLockingTest, ARefusedTimestampEventGivesTheLockBackAtOnce) {
    ASSERT_EQ(lock(image_), EGL_TRUE);
    sim::failCall(sim::svc::GslAddTimestampEvent, 1);
    EXPECT_EQ(unlockOnTimestamp(image_, 1), EGL_TRUE);
    EXPECT_EQ(image_->lockCount, 0);
    // Needs no wait, unlike after a hand-over, because the lock was given back within the call.
    EXPECT_EQ(processReaders(), 0);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "gsl_add_timestamp_event failed", "UnlockImageOnTimestamp"), 1);
    // When the immediate release fails too, both lines and no change.
    ASSERT_EQ(lock(image_), EGL_TRUE);
    sim::failCall(sim::svc::GslAddTimestampEvent, 1);
    sim::failCall(sim::svc::GenlockUnlockBuffer, 1);
    EXPECT_EQ(unlockOnTimestamp(image_, 1), EGL_FALSE);
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
    EXPECT_EQ(image_->lockCount, 1);
    // The log was not cleared in between, so this counts the refusals of both rounds.
    EXPECT_EQ(logCount(sim::LogLevel::Error, "gsl_add_timestamp_event failed"), 2);
    // Logged under UnlockImage, which shows that the fall-back goes through the ordinary unlock.
    EXPECT_EQ(logCount(sim::LogLevel::Error, "genlock_unlock_buffer failed", "UnlockImage"), 1);
}

TEST_F(ImageLockingTest, ABufferWithoutTimestampReleaseCallsNeitherServiceOnUnlockOnTimestamp) {
    sim::BufferSpec wanted = ImageBufferSpec(hal::PIXEL_FORMAT_RGBA_8888);
    wanted.extraFlags = GRALLOC_FLAG_NO_TIMESTAMP_RELEASE;
    // An image of its own, since the fixture's buffer was made without this flag.
    NativeImage* image = createImage(wanted);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(lock(image), EGL_TRUE);
    sim::clearCallLog();
    EXPECT_EQ(unlockOnTimestamp(image, 1), EGL_TRUE);
    // Only the image's count changes, from 1 to 0; no event is added and genlock is not called.
    EXPECT_EQ(image->lockCount, 0);
    EXPECT_EQ(sim::callCount(sim::svc::GslAddTimestampEvent), 0u);
    EXPECT_EQ(sim::callCount(sim::svc::GenlockUnlockBuffer), 0u);
}

TEST_F(ImageLockingTest, AnUnlockWithoutALockOfTheImageReportsWhatGenlockSays) {
    // The driver does not refuse on its own count of 0. It passes the call on, and the failure is
    // genlock's.
    EXPECT_EQ(unlock(image_), EGL_FALSE) << "nothing is locked";
    EXPECT_EQ(image_->lockCount, 0);
    // A read lock the process took elsewhere: genlock lets it go, and the
    // count goes below zero, so destruction gives back nothing.
    ASSERT_EQ(genlock_lock_buffer(handle(), GENLOCK_READ_LOCK, 0), 0);
    EXPECT_EQ(unlock(image_), EGL_TRUE);
    EXPECT_EQ(image_->lockCount, -1);
    sim::clearCallLog();
    EXPECT_EQ(destroyImage(image_), EGL_TRUE);
    EXPECT_EQ(sim::callCount(sim::svc::GenlockUnlockBuffer), 0u);
}

TEST_F(ImageLockingTest, AReadLockKeepsAWriterOfAnotherProcessOutUntilUnlock) {
    ASSERT_EQ(lock(image_), EGL_TRUE);
    EXPECT_FALSE(sim::foreignWriteLock(handle(), 20)) << "kept out while the image holds its lock";
    BackgroundCall<bool> writer;
    writer.start([&] { return sim::foreignWriteLock(handle(), 5000); });
    // Waits until genlock itself reports the writer as waiting. Without this, the check that it
    // has not returned could pass merely because its thread had not started.
    ASSERT_TRUE(sim::waitForGenlockWaiters(handle(), 1, 5s));
    EXPECT_FALSE(writer.returned());
    ASSERT_EQ(unlock(image_), EGL_TRUE);
    EXPECT_EQ(writer.waitForResult(), std::optional<bool>(true));
    // Taken for the other process by the test, so the test has to give it back.
    sim::foreignWriteUnlock(handle());
}

TEST_F(ImageLockingTest, AReadLockOnATimestampKeepsTheWriterOutUntilTheGpuRetiresIt) {
    ASSERT_EQ(lock(image_), EGL_TRUE);
    // Held until the writer waits, however late its thread comes.
    sim::gpu::holdJobs(true);
    uint64_t checksum = 0;
    const uint32_t timestamp = sim::gpu::submitChecksum(image_->memdesc->gpuaddr, 256, &checksum);
    ASSERT_EQ(unlockOnTimestamp(image_, timestamp), EGL_TRUE);
    // The image counts no lock any more, yet the writer below is still kept out: the lock now
    // belongs to the event.
    EXPECT_EQ(image_->lockCount, 0);
    BackgroundCall<bool> writer;
    writer.start([&] { return sim::foreignWriteLock(handle(), 5000); });
    ASSERT_TRUE(sim::waitForGenlockWaiters(handle(), 1, 5s));
    EXPECT_FALSE(writer.returned()) << "kept out by the read lock the event holds";
    // The timestamp is still pending while the writer waits, so the two checks around
    // holdJobs(false) tie its entry to the GPU.
    EXPECT_LT(sim::gpu::retiredTimestamp(), timestamp);
    sim::gpu::holdJobs(false);
    EXPECT_EQ(writer.waitForResult(), std::optional<bool>(true)) << "let in by the GPU, with no unlock of ours";
    EXPECT_GE(sim::gpu::retiredTimestamp(), timestamp) << "the writer got in only once the timestamp retired";
    sim::foreignWriteUnlock(handle());
}

TEST_F(ImageLockingTest, AWriterHoldingTheBufferMakesLockImageFailAfterItsTimeout) {
    ASSERT_TRUE(sim::foreignWriteLock(handle(), 0));
    const long timeouts = sim::genlockTimeouts();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lock(image_), EGL_FALSE);
    // Only a lower bound is checked, so a slow machine cannot make the test fail.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms) << "it waited for its timeout";
    // One more genlock timeout shows that the lock failed by waiting and not for another reason.
    EXPECT_EQ(sim::genlockTimeouts(), timeouts + 1);
    EXPECT_EQ(image_->lockCount, 0);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "genlock_lock_buffer GENLOCK_READ_LOCK failed", "LockImage"), 1);
    sim::foreignWriteUnlock(handle());
    // The failed attempt left nothing behind: once the writer is gone the same image can be locked
    // and unlocked.
    EXPECT_EQ(lock(image_), EGL_TRUE);
    EXPECT_EQ(unlock(image_), EGL_TRUE);
}

TEST_F(ImageLockingTest, DestructionGivesBackEveryLockStillCounted) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(lock(image_), EGL_TRUE);
    EXPECT_EQ(destroyImage(image_), EGL_TRUE);
    EXPECT_EQ(processReaders(), 0);
    // With a timeout of 0 the writer gets in only if no reader is left at that moment.
    EXPECT_TRUE(sim::foreignWriteLock(handle(), 0)) << "nothing of the image holds the buffer any more";
    sim::foreignWriteUnlock(handle());
}

TEST_F(ImageLockingTest, CountsBalanceAcrossManyCyclesOnTwoThreads) {
    // One image per thread on the same buffer: the host never runs two
    // operations on one image at once. Each thread has a record of its own,
    // whose error word only it writes.
    NativeImage* images[2] = {image_, createImage(buffer_)};
    ASSERT_NE(images[1], nullptr);
    EglSubDriver otherRecord{};
    ASSERT_TRUE(harness::startDriver(otherRecord, eglSubDriverMain));
    sim::gpu::setJobDuration(20us);
    std::atomic<int> failures{0};
    // One round takes two locks, hands one to a timestamp and releases the other directly, so the
    // count returns to 0. Over 200 rounds each thread takes 400 locks on the shared buffer.
    // Failures go into an atomic because both threads add to it.
    auto cycles = [&](EglSubDriver* d, NativeImage* image) {
        for (int i = 0; i < 200; ++i) {
            if (d->LockImage(d, image) != EGL_TRUE || d->LockImage(d, image) != EGL_TRUE) ++failures;
            uint64_t checksum = 0;
            const uint32_t timestamp = sim::gpu::submitChecksum(image->memdesc->gpuaddr, 64, &checksum);
            if (d->UnlockImageOnTimestamp(d, image, sim::gpu::kTimestampId, timestamp) != EGL_TRUE ||
                d->UnlockImage(d, image) != EGL_TRUE)
                ++failures;
            // Also keeps checksum, which lives on this round's stack, in place until the GPU job
            // has written to it.
            sim::gpu::waitForTimestamp(timestamp, 5s);  // the checksum is written by then
        }
    };
    std::thread other([&] { cycles(&otherRecord, images[1]); });
    cycles(&driver_, images[0]);
    // The counts and failures are read after the join, when no other thread can change them.
    other.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(images[0]->lockCount, 0);
    EXPECT_EQ(images[1]->lockCount, 0);
    sim::gpu::drain();
    // The events of the last rounds may still be giving locks back after the jobs are drained, so
    // the readers are polled down to 0 before the live events are counted.
    EXPECT_TRUE(sim::waitUntil([&] { return processReaders() == 0; }, 5s));
    EXPECT_EQ(sim::live(sim::Resource::TimestampEvent), 0);
}

}  // namespace
