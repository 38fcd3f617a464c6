// The simulated native window: its record, queries and performs, the buffer
// queue's blocking and identity rules, the three consumers, faults and
// ownership violations.
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/genlock.h"
#include "platform/gsl.h"
#include "platform/hal.h"
#include "sim/frame_hash.h"
#include "sim/src/system/requests.h"
#include "sim/wait.h"
#include "support/platform_test.h"

namespace {

using namespace std::chrono_literals;

// Drives a simulated native window through its record of function pointers, as a rendering library
// would, and checks the outcome through a second, test-side interface reached by view(). A frame's
// path is dequeue, fill, queue, then a consumer thread that takes it, reads it under a lock and
// records it; a cancelled buffer goes back without becoming a frame. Because the consumer runs on
// its own thread, tests wait for a frame count before they read the record, and pause the consumer
// when a buffer has to stay queued. Misuse shows up as recorded violations, which a test takes out
// and compares with the rule it expected.
sim::WindowOptions withConsumer(sim::Consumer consumer) {
    sim::WindowOptions options;
    options.consumer = consumer;
    return options;
}

class WindowTest : public PlatformTest {
protected:
    // Calls through the record's own entry, which takes the record again as its first argument, so
    // tests meet the same path as a producer. The result is 0 or a negative errno value. Callers
    // start with a null buffer so that they can see whether a failed call wrote to it.
    static int dequeue(sim::NativeWindow& window, ANativeWindowBuffer** buffer) {
        return window.window()->dequeueBuffer(window.window(), buffer);
    }
    // A buffer the test expects to get.
    static ANativeWindowBuffer* take(sim::NativeWindow& window) {
        // EXPECT records a failure but does not stop the test, so null can still come back from
        // here. Callers that go on to use the buffer assert on it first.
        ANativeWindowBuffer* buffer = nullptr;
        EXPECT_EQ(dequeue(window, &buffer), 0);
        EXPECT_NE(buffer, nullptr);
        return buffer;
    }
    // On success the buffer passes from the caller to the window, and from then on the consumer
    // may take it at any moment.
    static int queue(sim::NativeWindow& window, ANativeWindowBuffer* buffer) {
        return window.window()->queueBuffer(window.window(), buffer);
    }
    // Gives a dequeued buffer back without posting a frame. Windows built with hasCancelBuffer
    // false have a null entry here, so this helper must not be used on them.
    static int cancel(sim::NativeWindow& window, ANativeWindowBuffer* buffer) {
        return window.window()->cancelBuffer(window.window(), buffer);
    }
    static int lock(sim::NativeWindow& window, ANativeWindowBuffer* buffer) {
        return window.window()->lockBuffer(window.window(), buffer);
    }
    // Different operations take different numbers of arguments through the same entry, so the
    // compiler cannot check them against the operation. The caller has to pass the count and types
    // that the operation reads: two ints for the dimensions, one for the usage.
    template <typename... Arguments>
    static int perform(sim::NativeWindow& window, int operation, Arguments... arguments) {
        return window.window()->perform(window.window(), operation, arguments...);
    }
    static int query(sim::NativeWindow& window, int what, int* value) {
        return window.window()->query(window.window(), what, value);
    }
    // Writes as many bytes as bufferBytes reports, so a recorded frame can later be compared as a
    // whole against one value.
    static void fill(const ANativeWindowBuffer* buffer, uint8_t value) {
        std::memset(sim::bufferMemory(buffer), value, sim::bufferBytes(buffer));
    }
    // Dequeues, fills with `value` and queues one frame.
    static const ANativeWindowBuffer* post(sim::NativeWindow& window, uint8_t value) {
        // The returned pointer is const because the buffer is no longer the caller's to write once
        // it is queued. Tests use it to recognise the buffer again in the frame record and in
        // state queries.
        ANativeWindowBuffer* buffer = take(window);
        if (buffer == nullptr) return nullptr;
        fill(buffer, value);
        EXPECT_EQ(queue(window, buffer), 0);
        return buffer;
    }
    static bool allBytesAre(const std::vector<uint8_t>& bytes, uint8_t value) {
        // An empty vector counts as a mismatch. std::all_of returns true for an empty range, so
        // without the first test a frame whose pixels were never recorded would pass.
        return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [&](uint8_t b) { return b == value; });
    }
    static void expectOneViolation(sim::Rule rule, const std::string& fragment) {
        // The ASSERT guards found[0] against an empty list. It leaves this helper alone, so the
        // calling test carries on after a failure here.
        auto found = takeViolations({rule});
        ASSERT_EQ(found.size(), 1u) << "expected one violation containing \"" << fragment << "\"";
        EXPECT_NE(found[0].find(fragment), std::string::npos) << found[0];
    }
};

// ---- the record ------------------------------------------------------------

TEST_F(WindowTest, RecordCarriesMagicIntervalRangeAndEntries) {
    // The loop covers both shapes of the record, with and without a cancelBuffer entry, since a
    // producer has to test that pointer before it calls through it.
    for (bool hasCancel : {true, false}) {
        sim::WindowOptions options;
        options.minSwapInterval = 0;
        options.maxSwapInterval = 2;
        options.hasCancelBuffer = hasCancel;
        sim::NativeWindow window(options);
        const ANativeWindow* record = window.window();
        EXPECT_EQ(record->common.magic, hal::ANDROID_NATIVE_WINDOW_MAGIC);
        EXPECT_EQ(record->minSwapInterval, 0);
        EXPECT_EQ(record->maxSwapInterval, 2);
        EXPECT_NE(record->common.incRef, nullptr);
        EXPECT_NE(record->common.decRef, nullptr);
        EXPECT_NE(record->setSwapInterval, nullptr);
        EXPECT_NE(record->dequeueBuffer, nullptr);
        EXPECT_NE(record->lockBuffer, nullptr);
        EXPECT_NE(record->queueBuffer, nullptr);
        EXPECT_NE(record->query, nullptr);
        EXPECT_NE(record->perform, nullptr);
        // Compares the presence of the entry with the option, so a null pointer is required when
        // hasCancel is false just as a non-null one is when it is true.
        EXPECT_EQ(record->cancelBuffer != nullptr, hasCancel);
    }
}

TEST_F(WindowTest, SwapIntervalIsClampedToTheWindowsRange) {
    sim::NativeWindow window;  // range 0..1
    struct Case {
        int interval;
        int applied;
    };
    // Values outside the range are moved to its nearest end and the call still succeeds: 7 becomes
    // 1 and -1 becomes 0, both with result 0.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {-1, 0}, {7, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(window.window()->setSwapInterval(window.window(), c.interval), 0) << c.interval;
        EXPECT_EQ(window.view().swapInterval(), c.applied) << c.interval;
    }

    // Moving the range has to show in the record's own fields, which a producer reads directly.
    // With 2..4, a request for 1 is raised to 2 and one for 9 is lowered to 4.
    window.view().setSwapIntervalRange(2, 4);
    EXPECT_EQ(window.window()->minSwapInterval, 2);
    EXPECT_EQ(window.window()->maxSwapInterval, 4);
    EXPECT_EQ(window.window()->setSwapInterval(window.window(), 1), 0);
    EXPECT_EQ(window.view().swapInterval(), 2);
    EXPECT_EQ(window.window()->setSwapInterval(window.window(), 9), 0);
    EXPECT_EQ(window.view().swapInterval(), 4);
    // The log entry is written with the requested value, so it reads 9 although the interval in
    // force is 4. A test can thus tell what the caller asked for from what the window did.
    auto calls = sim::callsOf(sim::svc::WindowSetSwapInterval);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().arguments, "9") << "the call log keeps what was asked";
}

// ---- references ------------------------------------------------------------

TEST_F(WindowTest, ReferencesBeyondTheCreatorsAreCounted) {
    sim::NativeWindow window;
    android_native_base_t* base = &window.window()->common;
    // The global count is compared with this starting value, not with a fixed number, so
    // references that already exist do not disturb the check. The window's own count leaves out
    // the creator's reference: it reads 2 after two incRef calls and 0 after both are dropped.
    long before = sim::live(sim::Resource::WindowReference);
    base->incRef(base);
    base->incRef(base);
    EXPECT_EQ(window.view().references(), 2);
    EXPECT_EQ(sim::live(sim::Resource::WindowReference), before + 2);
    base->decRef(base);
    base->decRef(base);
    EXPECT_EQ(window.view().references(), 0);
    EXPECT_EQ(sim::live(sim::Resource::WindowReference), before);

    base->decRef(base);  // the creator's reference is not the caller's to drop
    expectOneViolation(sim::Rule::WindowDecRefUnheld, "no reference beyond the creator's");
    // The refused decRef changes neither count; the window's stays at 0 and does not go to -1.
    EXPECT_EQ(window.view().references(), 0);
    EXPECT_EQ(sim::live(sim::Resource::WindowReference), before);
}

TEST_F(WindowTest, DestroyingAReferencedWindowIsAViolationAndKeepsItsRecordUsable) {
    auto window = std::make_unique<sim::NativeWindow>();
    // A raw pointer to the record is kept because the test goes on using it after the owning
    // object is gone. The reference taken on the next line is what keeps the record usable for
    // that.
    ANativeWindow* record = window->window();
    record->common.incRef(&record->common);
    ANativeWindowBuffer* buffer = take(*window);
    ASSERT_NE(buffer, nullptr);
    buffer->common.incRef(&buffer->common);  // as the library holds its back buffer
    // Two references are outstanding at this point, one on the window and one on the buffer. The
    // message counts only the window's.
    window.reset();
    expectOneViolation(sim::Rule::WindowDestroyedReferenced, "destroyed while 1 reference");

    // The late holder still meets a window, one that refuses work.
    EXPECT_EQ(record->common.magic, hal::ANDROID_NATIVE_WINDOW_MAGIC);
    ANativeWindowBuffer* another = nullptr;
    // An abandoned window answers each of these entries with -ENODEV and does not block. The
    // output pointer stays null, so a late caller gets no buffer by accident.
    EXPECT_EQ(record->dequeueBuffer(record, &another), -ENODEV);
    EXPECT_EQ(another, nullptr);
    EXPECT_EQ(record->queueBuffer(record, buffer), -ENODEV);
    int value = -1;
    EXPECT_EQ(record->query(record, hal::NATIVE_WINDOW_FORMAT, &value), -ENODEV);
    // Its own references still balance.
    buffer->common.decRef(&buffer->common);
    record->common.decRef(&record->common);
    // The destruction was already reported and taken above. Nothing new may appear from the
    // refused calls or from dropping the late references.
    EXPECT_TRUE(takeViolations({sim::Rule::Window}).empty());
}

TEST_F(WindowTest, AnEntryCalledWithAForeignWindowIsAViolation) {
    sim::NativeWindow window;
    // This record has the right magic but was not made by the simulator, so the magic alone must
    // not be enough for an entry to accept it. The entry itself is borrowed from a live window,
    // which then has to be left untouched: its dequeued count stays 0.
    ANativeWindow foreign{};
    foreign.common.magic = hal::ANDROID_NATIVE_WINDOW_MAGIC;
    ANativeWindowBuffer* buffer = nullptr;
    EXPECT_EQ(window.window()->dequeueBuffer(&foreign, &buffer), -EINVAL);
    expectOneViolation(sim::Rule::WindowNotLive, "not a live simulated window");
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(window.view().dequeuedCount(), 0);
}

// ---- queries ----------------------------------------------------------------

TEST_F(WindowTest, QueriesReportTheWindowsCurrentSettings) {
    // The values differ from what a default window reports, such as 64 for the width and 1 for the
    // minimum, so a query that ignored the options would not pass.
    sim::WindowOptions options;
    options.width = 48;
    options.height = 32;
    options.format = hal::PIXEL_FORMAT_RGB_565;
    options.minUndequeuedBuffers = 2;
    options.transformHint = hal::TRANSFORM_ROT_90;
    sim::NativeWindow window(options);

    // Each query starts from a value that no setting uses. One that returned 0 without writing its
    // result would then fail the second check.
    auto expectQueries = [&](const char* when, std::initializer_list<std::pair<int, int>> expected) {
        for (auto [what, value] : expected) {
            int got = -12345;
            EXPECT_EQ(query(window, what, &got), 0) << when << ", query " << what;
            EXPECT_EQ(got, value) << when << ", query " << what;
        }
    };
    expectQueries("from the options", {{hal::NATIVE_WINDOW_WIDTH, 48},
                                       {hal::NATIVE_WINDOW_HEIGHT, 32},
                                       {hal::NATIVE_WINDOW_FORMAT, hal::PIXEL_FORMAT_RGB_565},
                                       {hal::NATIVE_WINDOW_MIN_UNDEQUEUED_BUFFERS, 2},
                                       {hal::NATIVE_WINDOW_DEFAULT_WIDTH, 48},
                                       {hal::NATIVE_WINDOW_DEFAULT_HEIGHT, 32},
                                       {hal::NATIVE_WINDOW_TRANSFORM_HINT, hal::TRANSFORM_ROT_90}});

    // The producer has set no buffer size of its own yet, so WIDTH and HEIGHT follow the default
    // size: after this call both pairs report 100 by 50.
    window.view().setDefaultSize(100, 50);
    window.view().setFormat(hal::PIXEL_FORMAT_RGBA_8888);
    window.view().setMinUndequeuedBuffers(1);
    window.view().setTransformHint(hal::TRANSFORM_ROT_270);
    expectQueries("after the test changed them", {{hal::NATIVE_WINDOW_WIDTH, 100},
                                                  {hal::NATIVE_WINDOW_HEIGHT, 50},
                                                  {hal::NATIVE_WINDOW_FORMAT, hal::PIXEL_FORMAT_RGBA_8888},
                                                  {hal::NATIVE_WINDOW_MIN_UNDEQUEUED_BUFFERS, 1},
                                                  {hal::NATIVE_WINDOW_DEFAULT_WIDTH, 100},
                                                  {hal::NATIVE_WINDOW_DEFAULT_HEIGHT, 50},
                                                  {hal::NATIVE_WINDOW_TRANSFORM_HINT, hal::TRANSFORM_ROT_270}});

    // The buffers' own size is what WIDTH and HEIGHT report; the default stays.
    EXPECT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFERS_DIMENSIONS, 20, 10), 0);
    expectQueries("after SET_BUFFERS_DIMENSIONS", {{hal::NATIVE_WINDOW_WIDTH, 20},
                                                   {hal::NATIVE_WINDOW_HEIGHT, 10},
                                                   {hal::NATIVE_WINDOW_DEFAULT_WIDTH, 100},
                                                   {hal::NATIVE_WINDOW_DEFAULT_HEIGHT, 50}});

    // An unknown code must fail without writing, so that a caller's own fallback value survives
    // the call.
    int untouched = 77;
    EXPECT_EQ(query(window, 99, &untouched), -EINVAL);
    EXPECT_EQ(untouched, 77);
}

TEST_F(WindowTest, QueryFaultsHitTheServiceOrOneCode) {
    sim::NativeWindow window;
    int value = -1;
    // A fault can be armed for the service of a single query code. MIN_UNDEQUEUED_BUFFERS then
    // fails and leaves value at -1, while FORMAT still answers with 1.
    sim::failAlways(sim::svc::WindowQueryMinUndequeuedBuffers);
    EXPECT_EQ(query(window, hal::NATIVE_WINDOW_MIN_UNDEQUEUED_BUFFERS, &value), -EINVAL);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(query(window, hal::NATIVE_WINDOW_FORMAT, &value), 0);
    EXPECT_EQ(value, 1);

    sim::clearFaults();
    // A fault on the general query service meets whichever code comes next, here DEFAULT_WIDTH. It
    // lasts for one call, so the same query succeeds right after and reports 64. The code's own
    // service counts both calls, the failed one included.
    sim::failCall(sim::svc::WindowQuery);
    EXPECT_EQ(query(window, hal::NATIVE_WINDOW_DEFAULT_WIDTH, &value), -EINVAL);
    EXPECT_EQ(query(window, hal::NATIVE_WINDOW_DEFAULT_WIDTH, &value), 0);
    EXPECT_EQ(value, 64);
    EXPECT_EQ(sim::callCount(sim::svc::WindowQueryDefaultWidth), 2u);

    // A code the window does not know has a service of its own.
    sim::clearFaults();
    // The log is emptied so that the counts below start from zero. The armed fault must pass over
    // the FORMAT query and meet the one for 99, which makes two calls on the general service and
    // one on the service for unknown codes.
    sim::clearCallLog();
    sim::failCall(sim::svc::WindowQueryUnknown);
    EXPECT_EQ(query(window, hal::NATIVE_WINDOW_FORMAT, &value), 0);
    EXPECT_EQ(query(window, 99, &value), -EINVAL);
    EXPECT_EQ(sim::callCount(sim::svc::WindowQuery), 2u);
    const auto unknown = sim::callsOf(sim::svc::WindowQueryUnknown);
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].arguments, "99");
}

// ---- perform ----------------------------------------------------------------

TEST_F(WindowTest, PerformRecordsUsageTransformAndStereoscopicMode) {
    sim::NativeWindow window;
    // Each setting is read back through the view, which shows that the operation was stored and
    // not just answered with 0.
    EXPECT_EQ(perform(window, hal::NATIVE_WINDOW_SET_USAGE, 0x203), 0);
    EXPECT_EQ(window.view().usage(), 0x203);
    EXPECT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFERS_TRANSFORM, hal::TRANSFORM_ROT_270), 0);
    EXPECT_EQ(window.view().buffersTransform(), hal::TRANSFORM_ROT_270);
    // A value of 8 is refused, and the transform set before it stays in force rather than falling
    // back to none.
    EXPECT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFERS_TRANSFORM, 8), -EINVAL);
    EXPECT_EQ(window.view().buffersTransform(), hal::TRANSFORM_ROT_270);
    EXPECT_EQ(window.view().stereoscopicMode(), 0);
    EXPECT_EQ(perform(window, hal::NATIVE_WINDOW_SET_STEREOSCOPIC, hal::STEREOSCOPIC_MODE_ARGUMENT), 0);
    EXPECT_EQ(window.view().stereoscopicMode(), hal::STEREOSCOPIC_MODE_ARGUMENT);

    // An operation the window does not know is refused but also remembered, so a test can later
    // see what a library tried.
    EXPECT_EQ(perform(window, 0x1234), -EINVAL);
    EXPECT_EQ(window.view().unknownOperations(), std::vector<int>{0x1234});

    // The refused calls are logged too. The order is usage, transform, the refused transform 8,
    // stereoscopic mode and the unknown operation, which puts that last one at index 4.
    auto calls = sim::callsOf(sim::svc::WindowPerform);
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].arguments, "SET_USAGE(0x203)");
    EXPECT_EQ(calls[1].arguments, "SET_BUFFERS_TRANSFORM(7)");
    EXPECT_EQ(calls[4].arguments, "unknown operation 0x1234");
}

TEST_F(WindowTest, AFailedPerformChangesNothing) {
    sim::NativeWindow window;
    // The arguments below are ones a window accepts otherwise, for instance a buffer count of 5,
    // so the -EINVAL results come from the fault and not from checking the values.
    sim::failAlways(sim::svc::WindowPerform);
    EXPECT_EQ(perform(window, hal::NATIVE_WINDOW_SET_USAGE, 0x203), -EINVAL);
    EXPECT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFER_COUNT, 5), -EINVAL);
    EXPECT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFERS_TRANSFORM, 4), -EINVAL);
    EXPECT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFERS_DIMENSIONS, 8, 8), -EINVAL);
    EXPECT_EQ(perform(window, hal::NATIVE_WINDOW_SET_STEREOSCOPIC, hal::STEREOSCOPIC_MODE_ARGUMENT), -EINVAL);
    // These are a new window's starting values. A perform that stored its argument before it met
    // the fault would show up here.
    EXPECT_EQ(window.view().usage(), 0);
    EXPECT_EQ(window.view().bufferCount(), 3);
    EXPECT_EQ(window.view().buffersTransform(), 0);
    EXPECT_EQ(window.view().buffersWidth(), 0);
    EXPECT_EQ(window.view().stereoscopicMode(), 0);
}

TEST_F(WindowTest, BufferCountMustLeaveTheConsumerItsBuffers) {
    struct Case {
        int count;
        int result;
        // The count the window reports once the call has returned: the new count on success, or
        // the starting 3 after a refusal.
        int after;
    };
    // Minimum undequeued 1: a count needs at least one buffer more.
    const Case cases[] = {{-1, -EINVAL, 3}, {0, -EINVAL, 3}, {1, -EINVAL, 3}, {2, 0, 2},
                          {3, 0, 3},        {32, 0, 32},     {33, -EINVAL, 3}};
    // Each case gets a fresh window, so an earlier count cannot leak into a later one. The cases
    // sit on both sides of each limit: 1 is refused and 2 accepted, 32 is accepted and 33 refused
    // with the count still at 3.
    for (const auto& c : cases) {
        sim::NativeWindow window;
        EXPECT_EQ(window.view().bufferCount(), 3);
        EXPECT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFER_COUNT, c.count), c.result) << c.count;
        EXPECT_EQ(window.view().bufferCount(), c.after) << c.count;
    }
}

TEST_F(WindowTest, BufferCountCannotChangeWhileTheProducerHoldsBuffers) {
    sim::NativeWindow window;
    // A single dequeued buffer is enough to block the change. The refusal must leave both the
    // count and the buffer's state alone, and cancelling the buffer clears the way, so the same
    // request for 4 then succeeds.
    ANativeWindowBuffer* buffer = take(window);
    EXPECT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFER_COUNT, 4), -EINVAL);
    EXPECT_EQ(window.view().bufferCount(), 3);
    EXPECT_EQ(window.view().bufferState(buffer), sim::BufferState::Dequeued);
    EXPECT_EQ(cancel(window, buffer), 0);
    EXPECT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFER_COUNT, 4), 0);
    EXPECT_EQ(window.view().bufferCount(), 4);
}

// ---- buffers: identity and reallocation ------------------------------------

TEST_F(WindowTest, BuffersKeepTheirIdentityAcrossCycles) {
    // The encoder gives a buffer back as soon as it has read it, so the producer can go round the
    // whole set without any buffer being held back.
    sim::NativeWindow window(withConsumer(sim::Consumer::Encoder));
    std::set<const ANativeWindowBuffer*> seen;
    for (int frame = 0; frame < 12; ++frame) {
        const ANativeWindowBuffer* buffer = post(window, static_cast<uint8_t>(frame));
        ASSERT_NE(buffer, nullptr);
        seen.insert(buffer);
        // Waiting for each frame before dequeuing the next keeps the order of release fixed, which
        // the check on the rotation below depends on. Frame 0 waits for a count of 1, frame 11 for
        // 12.
        ASSERT_TRUE(window.view().waitForFrames(static_cast<size_t>(frame) + 1, 2000ms));
    }
    // Three buffers, allocated once each and taking turns.
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(window.view().allocations(), 3u);
    auto owned = window.view().buffers();
    EXPECT_EQ(std::set<const ANativeWindowBuffer*>(owned.begin(), owned.end()), seen);
    auto frames = window.view().frames();
    // With three buffers in turn, a frame uses the buffer of the frame three places before it:
    // frame 3 that of frame 0, and frame 11 that of frame 8.
    for (size_t i = 3; i < frames.size(); ++i) EXPECT_EQ(frames[i].buffer, frames[i - 3].buffer) << i;
}

TEST_F(WindowTest, DequeueReallocatesABufferOfTheWrongShape) {
    struct Case {
        const char* change;
        // Changes one property of the window. The fields after it hold the shape expected of
        // buffers dequeued from then on, with untouched properties at their defaults of 64 by 64
        // and RGBA_8888.
        std::function<void(sim::NativeWindow&)> apply;
        int width, height, format;
    };
    const Case cases[] = {
        {"buffers dimensions",
         [](sim::NativeWindow& w) { EXPECT_EQ(perform(w, hal::NATIVE_WINDOW_SET_BUFFERS_DIMENSIONS, 32, 16), 0); }, 32,
         16, hal::PIXEL_FORMAT_RGBA_8888},
        {"default size", [](sim::NativeWindow& w) { w.view().setDefaultSize(40, 24); }, 40, 24,
         hal::PIXEL_FORMAT_RGBA_8888},
        {"format", [](sim::NativeWindow& w) { w.view().setFormat(hal::PIXEL_FORMAT_RGB_565); }, 64, 64,
         hal::PIXEL_FORMAT_RGB_565},
        {"usage", [](sim::NativeWindow& w) { EXPECT_EQ(perform(w, hal::NATIVE_WINDOW_SET_USAGE, 0x203), 0); }, 64, 64,
         hal::PIXEL_FORMAT_RGBA_8888},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        sim::NativeWindow window;
        // Two slots keep the rotation short: the first take uses one slot, the second take the
        // other, and the third comes back to the first slot, where the old buffer must be
        // replaced.
        ASSERT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFER_COUNT, 2), 0);
        ANativeWindowBuffer* first = take(window);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->width, 64);
        EXPECT_EQ(cancel(window, first), 0);
        // Taken while the first buffer is alive, so that buffer is already in this number.
        long liveBefore = sim::liveBufferCount();

        c.apply(window);
        // Nothing is reallocated before the buffer is dequeued again.
        EXPECT_EQ(window.view().bufferState(first), sim::BufferState::Free);
        EXPECT_EQ(window.view().allocations(), 1u);

        // The buffers take turns: the second slot's is new anyway, then the
        // first slot's comes back reallocated, a buffer of its own.
        ANativeWindowBuffer* second = take(window);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(cancel(window, second), 0);
        ANativeWindowBuffer* third = take(window);
        ASSERT_NE(third, nullptr);
        EXPECT_NE(third, first);
        // The old pointer is used just as a key from here on. The buffer behind it has been freed
        // and must not be read.
        EXPECT_FALSE(sim::isLiveBuffer(first));
        // One allocation for the original buffer, one for the second slot, and one for the
        // replacement in the first slot.
        EXPECT_EQ(window.view().allocations(), 3u);
        for (const ANativeWindowBuffer* buffer : {second, third}) {
            EXPECT_EQ(buffer->width, c.width);
            EXPECT_EQ(buffer->height, c.height);
            EXPECT_EQ(buffer->format, c.format);
        }
        EXPECT_EQ(window.view().buffers().size(), 2u);
        EXPECT_EQ(sim::liveBufferCount(), liveBefore + 1);  // the first went, two came
        EXPECT_EQ(cancel(window, third), 0);
    }
}

TEST_F(WindowTest, ZeroDimensionsMeanTheDefaultSize) {
    sim::NativeWindow window;
    EXPECT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFERS_DIMENSIONS, 16, 8), 0);
    ANativeWindowBuffer* small = take(window);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->width, 16);
    EXPECT_EQ(small->height, 8);
    EXPECT_EQ(cancel(window, small), 0);

    // Passing 0 by 0 is accepted and withdraws the producer's own size. The stored width reads 0,
    // and the next buffer has the window's default of 64 by 64 instead of 16 by 8.
    EXPECT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFERS_DIMENSIONS, 0, 0), 0);
    EXPECT_EQ(window.view().buffersWidth(), 0);
    ANativeWindowBuffer* full = take(window);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->width, 64);
    EXPECT_EQ(full->height, 64);
    EXPECT_EQ(cancel(window, full), 0);

    // One side alone, or a negative one, is no size.
    EXPECT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFERS_DIMENSIONS, 0, 8), -EINVAL);
    EXPECT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFERS_DIMENSIONS, -4, 8), -EINVAL);
    // Both refused calls must leave the stored size as it was, which is still unset.
    EXPECT_EQ(window.view().buffersWidth(), 0);
}

TEST_F(WindowTest, ABufferCountChangeFreesIdleBuffersAndTheHeldOneWhenItReturns) {
    sim::NativeWindow window;  // compositor
    long liveBefore = sim::liveBufferCount();
    // This buffer is held by the compositor after the wait below, so a change of count cannot free
    // it straight away. The second buffer is cancelled and idle, which gives the test one buffer
    // of each kind.
    const ANativeWindowBuffer* held = post(window, 1);
    ASSERT_TRUE(window.view().waitForFrames(1, 2000ms));
    ANativeWindowBuffer* idle = take(window);
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(cancel(window, idle), 0);
    EXPECT_EQ(window.view().buffers().size(), 2u);

    EXPECT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFER_COUNT, 3), 0);  // unchanged: nothing goes
    EXPECT_EQ(window.view().buffers().size(), 2u);

    EXPECT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFER_COUNT, 4), 0);
    // The idle buffer goes at once and the held one stays listed while the consumer reads from it.
    // That leaves one buffer of this window alive.
    EXPECT_EQ(window.view().buffers(), std::vector<const ANativeWindowBuffer*>{held});
    EXPECT_EQ(sim::liveBufferCount(), liveBefore + 1);
    EXPECT_EQ(window.view().bufferState(held), sim::BufferState::Acquired);

    // The next frame is a new buffer; the consumer lets go of the held one,
    // which is then freed.
    post(window, 2);
    ASSERT_TRUE(window.view().waitForFrames(2, 2000ms));
    // The three allocations are the first frame's buffer, the idle one and the second frame's.
    // Once the second frame is taken the first buffer is dropped, so one buffer is left in the
    // window.
    EXPECT_EQ(window.view().allocations(), 3u);
    EXPECT_EQ(window.view().buffers().size(), 1u);
    EXPECT_EQ(sim::liveBufferCount(), liveBefore + 1);
}

// ---- dequeue blocking ------------------------------------------------------

TEST_F(WindowTest, DequeueBlocksUntilTheConsumerReleasesABuffer) {
    sim::NativeWindow window(withConsumer(sim::Consumer::Encoder));
    // With two buffers, both queued, the next dequeue finds none free. The consumer is paused
    // before either is posted, because an encoder would otherwise return them at once.
    ASSERT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFER_COUNT, 2), 0);
    window.view().setConsumerPaused(true);
    const ANativeWindowBuffer* first = post(window, 1);
    const ANativeWindowBuffer* second = post(window, 2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    // The dequeue runs on a thread of its own because it is meant to block, and the test's thread
    // is the one that has to resume the consumer.
    auto pending = std::async(std::launch::async, [&] {
        ANativeWindowBuffer* buffer = nullptr;
        int result = dequeue(window, &buffer);
        return std::make_pair(result, buffer);
    });
    // Blocked now, and nothing can free a buffer while the consumer stalls.
    ASSERT_TRUE(window.view().waitForDequeueWaiters(1, 2000ms));
    EXPECT_EQ(pending.wait_for(0ms), std::future_status::timeout);
    EXPECT_EQ(window.view().frameCount(), 0u);

    window.view().setConsumerPaused(false);
    ASSERT_EQ(pending.wait_for(2000ms), std::future_status::ready);
    auto [result, buffer] = pending.get();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(buffer, first);  // the one released first
    EXPECT_GE(window.view().frameCount(), 1u);
    // The consumer works in queue order, so the first frame on record belongs to the first buffer
    // posted, the same one the blocked caller was given.
    EXPECT_EQ(window.view().frames()[0].buffer, first);
    EXPECT_EQ(cancel(window, buffer), 0);
}

TEST_F(WindowTest, ADequeueThatWouldWaitForeverIsReportedAsAHang) {
    sim::WindowOptions options = withConsumer(sim::Consumer::Encoder);
    // Shortens the time after which a blocked dequeue is called a hang, so this test takes about a
    // tenth of a second.
    options.hangBound = 100ms;
    sim::NativeWindow window(options);
    ASSERT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFER_COUNT, 2), 0);
    window.view().setConsumerPaused(true);  // nothing will come back
    post(window, 1);
    post(window, 2);

    ANativeWindowBuffer* buffer = nullptr;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dequeue(window, &buffer), -ETIMEDOUT) << "the caller is let go so that the test can end";
    // The call has to wait out the full bound before it gives up; returning earlier would report a
    // hang for a caller that was merely slow to be served.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_EQ(buffer, nullptr);
    // After the timeout the caller holds nothing and no longer counts as waiting, so the window is
    // left as it was before the call.
    EXPECT_EQ(window.view().dequeuedCount(), 0);
    EXPECT_EQ(window.view().dequeueWaiters(), 0);
    auto found = takeViolations({sim::Rule::DequeueHang});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find("blocked"), std::string::npos) << found[0];
    // The report describes where the buffers are. Both were posted while the consumer was paused,
    // so both are named as queued.
    EXPECT_NE(found[0].find("2 queued"), std::string::npos) << found[0];
    EXPECT_EQ(window.view().busyDequeues(), 0u) << "a wait for a free buffer is not a refusal";
}

// A fixture's window with its buffer count set and one frame gone by, so
// that the undequeued minimum binds.
class WindowLimitTest : public WindowTest {
protected:
    // An encoder's window, so that the frame's buffer comes back at once.
    void start(sim::NativeWindow& window, int count) {
        ASSERT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFER_COUNT, count), 0);
        ASSERT_NE(post(window, 0), nullptr);
        ASSERT_TRUE(window.view().waitForFrames(1, 2000ms));
        // The frame's buffer is back, so all the buffers are free when this returns. A dequeue
        // refused afterwards is then refused because of the minimum and not for want of a free
        // buffer.
        ASSERT_EQ(window.view().bufferState(window.view().frames()[0].buffer), sim::BufferState::Free);
    }
    // Collects the reasons the window logged for refusing a dequeue, in call order. Each text
    // carries the error code and the numbers that led to it, so tests can compare it exactly.
    static std::vector<std::string> refusals() {
        std::vector<std::string> reasons;
        for (const auto& call : sim::callsOf(sim::svc::WindowDequeueRefused)) reasons.push_back(call.arguments);
        return reasons;
    }
};

TEST_F(WindowLimitTest, DequeuePastTheUndequeuedMinimumFailsAtOnceWithBusy) {
    sim::NativeWindow window(withConsumer(sim::Consumer::Encoder));  // minimum undequeued 1
    start(window, 3);
    // Two of the three buffers go out here. A third would leave none undequeued while the minimum
    // is 1, so the next call is refused at once and does not wait.
    ANativeWindowBuffer* a = take(window);
    ANativeWindowBuffer* b = take(window);
    ANativeWindowBuffer* c = nullptr;
    EXPECT_EQ(dequeue(window, &c), -EBUSY) << "a buffer is free, yet not the producer's to take";
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(window.view().dequeuedCount(), 2);
    EXPECT_EQ(window.view().busyDequeues(), 1u);
    EXPECT_EQ(refusals(), std::vector<std::string>{"-EBUSY: 2 of 3 buffers dequeued and 1 must stay undequeued"});
    EXPECT_TRUE(takeViolations({}).empty()) << "a device returns it: no fault of the caller";

    // With a minimum of 0 the same dequeue succeeds, which shows that the third buffer was free
    // all along.
    window.view().setMinUndequeuedBuffers(0);
    EXPECT_EQ(dequeue(window, &c), 0);
    EXPECT_EQ(window.view().dequeuedCount(), 3);
    for (ANativeWindowBuffer* buffer : {a, b, c}) EXPECT_EQ(cancel(window, buffer), 0);
}

TEST_F(WindowLimitTest, TheMinimumBindsOnlyOnceAFrameWentBySinceTheCountWasSet) {
    sim::NativeWindow window(withConsumer(sim::Consumer::Encoder));  // minimum undequeued 1
    // Takes three buffers at once, which is the whole count, and gives them back. It succeeds only
    // while the undequeued minimum is not being applied.
    auto takeAll = [&] {
        std::vector<ANativeWindowBuffer*> taken;
        for (int i = 0; i < 3; ++i) taken.push_back(take(window));
        EXPECT_EQ(window.view().dequeuedCount(), 3);
        for (ANativeWindowBuffer* buffer : taken) EXPECT_EQ(cancel(window, buffer), 0);
    };
    ASSERT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFER_COUNT, 3), 0);
    takeAll();  // before the first frame every buffer may be dequeued

    start(window, 3);
    ANativeWindowBuffer* first = take(window);
    ANativeWindowBuffer* second = take(window);
    ANativeWindowBuffer* third = nullptr;
    EXPECT_EQ(dequeue(window, &third), -EBUSY);
    EXPECT_EQ(cancel(window, first), 0);
    EXPECT_EQ(cancel(window, second), 0);

    // A new count lifts the limit until the next frame.
    ASSERT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFER_COUNT, 3), 0);
    // The count just set is the same 3 as before. Setting it again is what lifts the limit, not a
    // change of value.
    takeAll();
    // The one refusal is the attempt made between the two calls to takeAll; neither of those met
    // the limit.
    EXPECT_EQ(window.view().busyDequeues(), 1u);
}

TEST_F(WindowLimitTest, ASecondDequeueWithoutABufferCountFailsAsOnADevice) {
    sim::NativeWindow window;
    ANativeWindowBuffer* first = take(window);
    ANativeWindowBuffer* second = nullptr;
    // The window has three buffers by default, yet a producer that never set the count may hold
    // just one. The second dequeue fails at once with -EINVAL, unlike the -EBUSY given when the
    // minimum is reached.
    EXPECT_EQ(dequeue(window, &second), -EINVAL);
    EXPECT_EQ(second, nullptr);
    // Counted apart from the busy refusals, so a test can tell a missing buffer count from a
    // producer that holds too many.
    EXPECT_EQ(window.view().uncountedDequeues(), 1u);
    EXPECT_EQ(refusals(),
              std::vector<std::string>{"-EINVAL: 1 buffer(s) already dequeued and the buffer count was never set"});
    EXPECT_TRUE(takeViolations({}).empty());

    ASSERT_EQ(cancel(window, first), 0);
    first = take(window);  // one at a time is fine without a count
    ASSERT_EQ(cancel(window, first), 0);
    // Setting the count to 3 changes no number, but it marks the count as set. Two buffers can
    // then be held together, and the count of such refusals stays at 1.
    ASSERT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFER_COUNT, 3), 0);
    first = take(window);
    second = take(window);
    EXPECT_EQ(window.view().dequeuedCount(), 2);
    EXPECT_EQ(window.view().uncountedDequeues(), 1u);
    EXPECT_EQ(cancel(window, first), 0);
    EXPECT_EQ(cancel(window, second), 0);
}

// ---- swap interval 0 and the vsync -------------------------------------------

TEST_F(WindowLimitTest, AtIntervalZeroTheConsumerKeepsOneBufferMore) {
    sim::NativeWindow window;  // minimum undequeued 1, 3 buffers
    struct Case {
        int interval;
        int minimum;  // as reported
    };
    // The interval goes to 1, to 0 and back to 1, so the extra buffer has to appear with interval
    // 0 and also go away again afterwards.
    for (const Case& c : {Case{1, 1}, Case{0, 2}, Case{1, 1}}) {
        SCOPED_TRACE(c.interval);
        ASSERT_EQ(window.window()->setSwapInterval(window.window(), c.interval), 0);
        int reported = -1;
        ASSERT_EQ(query(window, hal::NATIVE_WINDOW_MIN_UNDEQUEUED_BUFFERS, &reported), 0);
        EXPECT_EQ(reported, c.minimum);
        // The count must leave the consumer its buffers and one to dequeue.
        EXPECT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFER_COUNT, c.minimum), -EINVAL);
        // At interval 0 the minimum is 2, so a count of 2 is refused and 3 is accepted. At
        // interval 1 the minimum is 1, so 1 is refused and 2 accepted.
        EXPECT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFER_COUNT, c.minimum + 1), 0);
        // Goes back to three buffers for the part below. This also lifts the limit until the frame
        // posted next.
        ASSERT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFER_COUNT, 3), 0);
        // Once a frame went by, the producer holds no more than the rest.
        ASSERT_NE(post(window, 1), nullptr);
        std::vector<ANativeWindowBuffer*> held;
        // Takes as many as the limit allows: 3 - 1 = 2 buffers at interval 1, and 3 - 2 = 1 at
        // interval 0. One more is then refused with -EBUSY.
        for (int i = 0; i < 3 - c.minimum; ++i) held.push_back(take(window));
        ANativeWindowBuffer* extra = nullptr;
        EXPECT_EQ(dequeue(window, &extra), -EBUSY);
        for (ANativeWindowBuffer* buffer : held) EXPECT_EQ(cancel(window, buffer), 0);
    }
}

TEST_F(WindowTest, AtIntervalZeroANewFrameReplacesTheQueuedOneAndTheProducerNeverWaits) {
    sim::NativeWindow window(withConsumer(sim::Consumer::Compositor));
    ASSERT_EQ(window.window()->setSwapInterval(window.window(), 0), 0);
    // The first frame is allowed to reach the consumer before the pause. Its buffer then stays
    // with the compositor and cannot be reused while the later frames replace each other.
    const ANativeWindowBuffer* shown = post(window, 1);
    ASSERT_TRUE(window.view().waitForFrames(1, 2000ms));
    window.view().setConsumerPaused(true);  // takes nothing more: it holds `shown`

    // Three buffers: the consumer's, the queued frame's and one to dequeue.
    std::vector<const ANativeWindowBuffer*> posted;
    // Each post replaces the frame that is still queued, so its buffer comes free for the next
    // dequeue. Values 2 to 6 are dropped this way and 7 is left in the queue.
    for (uint8_t value = 2; value <= 7; ++value) posted.push_back(post(window, value));
    EXPECT_EQ(window.view().dequeueWaiters(), 0);
    auto frames = window.view().frames();
    // One frame that was read and five that were replaced make six records. The seventh frame is
    // still queued and is not on record yet.
    ASSERT_EQ(frames.size(), 6u) << "every frame but the newest went back unread";
    // Starts at 1 because frame 0 was read. The list of posted buffers begins with the second
    // frame, which is why record i is compared with entry i - 1.
    for (size_t i = 1; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].sequence, i);
        EXPECT_EQ(frames[i].buffer, posted[i - 1]);
        EXPECT_TRUE(frames[i].dropped);
        EXPECT_TRUE(frames[i].pixels.empty());
    }
    EXPECT_EQ(window.view().bufferState(shown), sim::BufferState::Acquired);
    EXPECT_EQ(window.view().bufferState(posted.back()), sim::BufferState::Queued);

    window.view().setConsumerPaused(false);
    // Dropped frames count towards the total, so the last frame brings it to 7. It is the one at
    // index 6 and holds the bytes of value 7.
    ASSERT_TRUE(window.view().waitForFrames(7, 2000ms));
    frames = window.view().frames();
    EXPECT_FALSE(frames[6].dropped);
    EXPECT_TRUE(allBytesAre(frames[6].pixels, 7));
}

TEST_F(WindowTest, AFrameReplacedWhileAnEarlierOneIsReadIsRecordedInQueueOrder) {
    sim::WindowOptions options = withConsumer(sim::Consumer::Compositor);
    options.consumerDelay = 500ms;  // long enough to queue two frames meanwhile
    sim::NativeWindow window(options);
    ASSERT_EQ(window.window()->setSwapInterval(window.window(), 0), 0);
    const ANativeWindowBuffer* read = post(window, 1);
    // Waits until the consumer has taken the first frame. If the second were posted while the
    // first was still queued, it would replace the first and the rest of the test would not hold.
    ASSERT_TRUE(sim::waitUntil([&] { return window.view().bufferState(read) == sim::BufferState::Acquired; }, 2000ms));
    post(window, 2);
    post(window, 3);  // replaces the second
    // A frame is recorded once it has been read or dropped. The first is still being read, so the
    // single record here is the second frame's.
    ASSERT_EQ(window.view().frameCount(), 1u) << "only the replaced frame is recorded while the first is read";

    ASSERT_TRUE(window.view().waitForFrames(3, 5000ms));
    auto frames = window.view().frames();
    std::vector<uint64_t> order;
    std::vector<bool> dropped;
    for (const auto& frame : frames) {
        order.push_back(frame.sequence);
        dropped.push_back(frame.dropped);
    }
    // The second frame was recorded before the first, yet the list comes back by sequence number:
    // 0, 1, 2, with only the middle one dropped.
    EXPECT_EQ(order, (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_EQ(dropped, (std::vector<bool>{false, true, false}));
}

TEST_F(WindowTest, AtIntervalOneFramesPileUpAndTheProducerWaitsForTheConsumer) {
    sim::NativeWindow window(withConsumer(sim::Consumer::Compositor));
    // The window starts with interval 1, so none is set here. The compositor keeps this buffer
    // while it is paused, and with the two frames posted next all three buffers are in use.
    const ANativeWindowBuffer* shown = post(window, 1);
    ASSERT_TRUE(window.view().waitForFrames(1, 2000ms));
    window.view().setConsumerPaused(true);
    post(window, 2);
    post(window, 3);
    EXPECT_EQ(window.view().frameCount(), 1u) << "nothing is replaced";
    EXPECT_EQ(window.view().bufferState(shown), sim::BufferState::Acquired);

    // Must run on another thread, because this dequeue blocks until the consumer is resumed below.
    auto pending = std::async(std::launch::async, [&] {
        ANativeWindowBuffer* buffer = nullptr;
        return std::make_pair(dequeue(window, &buffer), buffer);
    });
    ASSERT_TRUE(window.view().waitForDequeueWaiters(1, 2000ms));
    // On resuming, the compositor takes the second frame and lets go of the first one's buffer.
    // That is the first buffer to come free, so it is what the waiting caller gets.
    window.view().setConsumerPaused(false);
    ASSERT_EQ(pending.wait_for(2000ms), std::future_status::ready);
    auto [result, buffer] = pending.get();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(buffer, shown);
    ASSERT_TRUE(window.view().waitForFrames(3, 2000ms));
    // All three frames were read and none was replaced, unlike at interval 0.
    for (const auto& frame : window.view().frames()) EXPECT_FALSE(frame.dropped);
    EXPECT_EQ(cancel(window, buffer), 0);
}

TEST_F(WindowTest, AVsyncPeriodPacesTheConsumerByTheInterval) {
    constexpr auto kPeriod = 20ms;
    for (int interval : {1, 2}) {
        SCOPED_TRACE(interval);
        sim::WindowOptions options = withConsumer(sim::Consumer::Encoder);
        // The default range ends at 1 and would clamp the second case down to it. Raising the
        // maximum lets interval 2 take effect.
        options.maxSwapInterval = 2;
        sim::NativeWindow window(options);
        ASSERT_EQ(window.window()->setSwapInterval(window.window(), interval), 0);
        window.view().setVsyncPeriod(kPeriod);
        for (uint8_t value = 1; value <= 3; ++value) post(window, value);
        ASSERT_TRUE(window.view().waitForFrames(3, 5000ms));
        auto frames = window.view().frames();
        for (size_t i = 1; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            const auto apart = frames[i].takenAt - frames[i - 1].takenAt;
            // The least distance is the period times the interval: 20 ms at interval 1 and 40 ms
            // at interval 2. A late consumer may skip ticks, so there is no upper limit.
            EXPECT_GE(apart, kPeriod * interval);
            // The recorded time is that of the tick and not of the moment the thread woke up, so
            // the distance divides by the period with no remainder. That makes an exact comparison
            // possible in spite of scheduling delays.
            EXPECT_EQ(apart % std::chrono::steady_clock::duration(kPeriod), std::chrono::steady_clock::duration(0))
                << "taken on the ticks";
        }
    }
}

TEST_F(WindowTest, AtIntervalZeroTheVsyncDoesNotPace) {
    sim::NativeWindow window(withConsumer(sim::Consumer::Encoder));
    window.view().setVsyncPeriod(60s);  // the first tick lies a minute away
    ASSERT_EQ(window.window()->setSwapInterval(window.window(), 0), 0);
    // If the frame were paced it would wait for a tick up to a minute away, and the five second
    // limit below would run out first.
    post(window, 1);
    EXPECT_TRUE(window.view().waitForFrames(1, 5000ms));
}

// ---- frames and consumers ---------------------------------------------------

TEST_F(WindowTest, TheEncoderRecordsEveryFrameInOrderAndReleasesItAtOnce) {
    sim::NativeWindow window(withConsumer(sim::Consumer::Encoder));
    const int transforms[] = {hal::TRANSFORM_NONE, hal::TRANSFORM_ROT_90, hal::TRANSFORM_ROT_270};
    std::vector<const ANativeWindowBuffer*> posted;
    for (int i = 0; i < 3; ++i) {
        // The transform changes before every post. Each frame has to keep the value that was in
        // force when it was queued, even if the consumer comes to it after a later change.
        ASSERT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFERS_TRANSFORM, transforms[i]), 0);
        posted.push_back(post(window, static_cast<uint8_t>(0x10 + i)));
    }
    ASSERT_TRUE(window.view().waitForFrames(3, 2000ms));
    auto frames = window.view().frames();
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& frame = frames[i];
        EXPECT_EQ(frame.sequence, i);
        EXPECT_EQ(frame.buffer, posted[i]);
        EXPECT_EQ(frame.transform, transforms[i]);
        EXPECT_EQ(frame.width, 64);
        EXPECT_EQ(frame.height, 64);
        EXPECT_EQ(frame.stride, posted[i]->stride);
        EXPECT_EQ(frame.format, hal::PIXEL_FORMAT_RGBA_8888);
        EXPECT_TRUE(frame.gpuFinished);
        EXPECT_TRUE(frame.readUnderLock);
        EXPECT_FALSE(frame.dropped);
        // The recorded pixels cover the buffer's full byte size, not merely width times height,
        // which is why the stride is recorded along with them.
        EXPECT_EQ(frame.pixels.size(), sim::bufferBytes(posted[i]));
        EXPECT_TRUE(allBytesAre(frame.pixels, static_cast<uint8_t>(0x10 + i)));
        EXPECT_EQ(frame.checksum, sim::frameHash(frame.pixels));
        // Once a frame is on record its buffer is already free and the consumer's read lock is
        // gone, so no further waiting is needed for these two checks.
        EXPECT_EQ(window.view().bufferState(posted[i]), sim::BufferState::Free);
        EXPECT_EQ(sim::genlockState(posted[i]->handle).consumerReaders, 0);
    }
}

TEST_F(WindowTest, WithoutPixelRecordingTheChecksumStillTellsFramesApart) {
    sim::WindowOptions options = withConsumer(sim::Consumer::Encoder);
    options.recordPixels = false;
    sim::NativeWindow window(options);
    const ANativeWindowBuffer* buffer = post(window, 0xab);
    ASSERT_NE(buffer, nullptr);
    // Rebuilds the bytes the frame must have held. The hash can then be checked against known
    // content although the pixels themselves were not kept.
    std::vector<uint8_t> expected(sim::bufferBytes(buffer), 0xab);
    post(window, 0xcd);
    ASSERT_TRUE(window.view().waitForFrames(2, 2000ms));
    auto frames = window.view().frames();
    EXPECT_TRUE(frames[0].pixels.empty());
    EXPECT_EQ(frames[0].checksum, sim::frameHash(expected));
    // Frames filled with 0xab and 0xcd must not hash alike, since the hash is all that is left to
    // tell them apart.
    EXPECT_NE(frames[0].checksum, frames[1].checksum);
}

// Handed off, each frame's bytes go out once, in order, and the record keeps
// the rest of the frame.
TEST_F(WindowTest, HandedOffFramesComeOutOnceWithTheirBytes) {
    sim::WindowOptions options = withConsumer(sim::Consumer::Encoder);
    options.handOffPixels = true;
    sim::NativeWindow window(options);
    // With no frame posted and a timeout of zero the call returns an empty list at once.
    EXPECT_TRUE(window.view().takeNewFrames(0ms).empty());
    std::vector<sim::PostedFrame> taken;
    for (uint8_t fill : {0x11, 0x22, 0x33}) {
        ASSERT_NE(post(window, fill), nullptr);
        // Takes frames once in the middle and once at the end. The first call returns frames 0 and
        // 1 and the second frame 2, which shows that a later call starts where the earlier one
        // stopped.
        if (fill == 0x22) {
            ASSERT_TRUE(window.view().waitForFrames(2, 2000ms));
            for (auto& frame : window.view().takeNewFrames(0ms)) taken.push_back(std::move(frame));
        }
    }
    ASSERT_TRUE(window.view().waitForFrames(3, 2000ms));
    for (auto& frame : window.view().takeNewFrames(2000ms)) taken.push_back(std::move(frame));
    EXPECT_TRUE(window.view().takeNewFrames(0ms).empty()) << "each frame once";
    ASSERT_EQ(taken.size(), 3u);
    const std::vector<sim::PostedFrame> kept = window.view().frames();
    ASSERT_EQ(kept.size(), 3u);
    for (size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(taken[i].sequence, i);
        // The fill values are multiples of 0x11, so the index gives the expected byte: 0x11 for
        // frame 0, 0x22 for frame 1 and 0x33 for frame 2.
        EXPECT_TRUE(allBytesAre(taken[i].pixels, static_cast<uint8_t>(0x11 * (i + 1)))) << i;
        EXPECT_EQ(taken[i].checksum, sim::frameHash(taken[i].pixels));
        EXPECT_TRUE(kept[i].pixels.empty()) << "not kept twice";
        // The kept record still has its checksum after the bytes were moved out, so a frame can be
        // identified from either copy.
        EXPECT_EQ(kept[i].checksum, taken[i].checksum);
    }
}

TEST_F(WindowTest, TheCompositorHoldsTheNewestFrameUntilTheNextArrives) {
    sim::NativeWindow window(withConsumer(sim::Consumer::Compositor));
    const ANativeWindowBuffer* first = post(window, 1);
    ASSERT_TRUE(window.view().waitForFrames(1, 2000ms));
    // The frame is recorded as soon as it has been read, but the compositor goes on holding the
    // buffer and its read lock. The count of frames alone does not mean that the buffer is free.
    EXPECT_EQ(window.view().bufferState(first), sim::BufferState::Acquired);
    EXPECT_EQ(sim::genlockState(first->handle).consumerReaders, 1);

    const ANativeWindowBuffer* second = post(window, 2);
    ASSERT_TRUE(window.view().waitForFrames(2, 2000ms));
    // Taking the second frame is what releases the first. By the time the second is on record, the
    // first buffer is free with no reader left and the second has one reader.
    EXPECT_EQ(window.view().bufferState(first), sim::BufferState::Free);
    EXPECT_EQ(sim::genlockState(first->handle).consumerReaders, 0);
    EXPECT_EQ(window.view().bufferState(second), sim::BufferState::Acquired);
    EXPECT_EQ(sim::genlockState(second->handle).consumerReaders, 1);
    EXPECT_TRUE(allBytesAre(window.view().frames()[1].pixels, 2));
}

TEST_F(WindowTest, TheCompositorReadsEveryFrameThatPilesUp) {
    sim::NativeWindow window(withConsumer(sim::Consumer::Compositor));
    // Pausing makes both frames wait in the queue together, the situation in which a dropping
    // consumer would skip the older one. The compositor at interval 1 has to read both.
    window.view().setConsumerPaused(true);
    const ANativeWindowBuffer* first = post(window, 1);
    const ANativeWindowBuffer* second = post(window, 2);
    window.view().setConsumerPaused(false);
    ASSERT_TRUE(window.view().waitForFrames(2, 2000ms));
    auto frames = window.view().frames();
    EXPECT_FALSE(frames[0].dropped);
    EXPECT_FALSE(frames[1].dropped);
    EXPECT_TRUE(allBytesAre(frames[0].pixels, 1));
    // The older frame was read and then released when the newer one was taken, so just the last
    // buffer is still held.
    EXPECT_EQ(window.view().bufferState(first), sim::BufferState::Free);
    EXPECT_EQ(window.view().bufferState(second), sim::BufferState::Acquired);
}

TEST_F(WindowTest, TheDroppingConsumerTakesOnlyTheNewestOfWaitingFrames) {
    sim::NativeWindow window(withConsumer(sim::Consumer::Dropping));
    ASSERT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFER_COUNT, 4), 0);
    // All three frames have to be waiting when the consumer looks at the queue. Without the pause
    // it could take the first one before the others were posted.
    window.view().setConsumerPaused(true);
    std::vector<const ANativeWindowBuffer*> posted;
    for (uint8_t value : {1, 2, 3}) posted.push_back(post(window, value));
    window.view().setConsumerPaused(false);
    // The two dropped frames count as well, so three records are expected although one frame was
    // read.
    ASSERT_TRUE(window.view().waitForFrames(3, 2000ms));

    auto frames = window.view().frames();
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].sequence, i);
        EXPECT_EQ(frames[i].buffer, posted[i]);
        EXPECT_TRUE(frames[i].dropped);
        EXPECT_FALSE(frames[i].readUnderLock);
        EXPECT_TRUE(frames[i].pixels.empty());
        // The buffers of skipped frames go back to the producer at once, never having been locked
        // or read, while the newest frame's buffer stays with the consumer.
        EXPECT_EQ(window.view().bufferState(posted[i]), sim::BufferState::Free);
    }
    EXPECT_FALSE(frames[2].dropped);
    EXPECT_TRUE(allBytesAre(frames[2].pixels, 3));
    EXPECT_EQ(window.view().bufferState(posted[2]), sim::BufferState::Acquired);
}

TEST_F(WindowTest, ConsumerDelaySlowsEachFrame) {
    sim::WindowOptions options = withConsumer(sim::Consumer::Encoder);
    options.consumerDelay = 60ms;
    sim::NativeWindow window(options);
    auto start = std::chrono::steady_clock::now();
    post(window, 1);
    post(window, 2);
    ASSERT_TRUE(window.view().waitForFrames(2, 2000ms));
    // Two frames at 60 ms each give 120 ms at least. Only a lower limit is checked, so a busy
    // machine cannot make this fail.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 120ms);
}

TEST_F(WindowTest, ABufferQueuedWriteLockedIsAViolationAndAFrameNotLockedInTimeIsNotRead) {
    struct Case {
        const char* producer;
        int lockMode;          // genlock mode the producer holds when it queues
        bool turnsAfterQueue;  // write lock turned into a read lock right after the queue
        bool readUnderLock;
        std::vector<sim::Rule> rules;
    };
    // The first case is the correct use. In the second the lock is turned after the queue call, so
    // the rule is broken but the consumer can still read. In the third the write lock stays, so
    // the consumer's own lock attempt also times out.
    const Case cases[] = {
        {"read-locked", GENLOCK_READ_LOCK, false, true, {}},
        {"turned just too late", GENLOCK_WRITE_LOCK, true, true, {sim::Rule::QueuedWhileWriteLocked}},
        {"write-locked",
         GENLOCK_WRITE_LOCK,
         false,
         false,
         {sim::Rule::QueuedWhileWriteLocked, sim::Rule::ConsumerLockTimedOut}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.producer);
        sim::NativeWindow window(withConsumer(sim::Consumer::Encoder));
        ANativeWindowBuffer* buffer = take(window);
        ASSERT_NE(buffer, nullptr);
        fill(buffer, 0x5a);
        // The producer's lock is kept until the frame has been recorded and is released at the end
        // of the case. Releasing it earlier would let the consumer read in the write-locked case
        // too.
        ASSERT_EQ(genlock_lock_buffer(buffer->handle, c.lockMode, GENLOCK_TIMEOUT_MS), 0);
        ASSERT_EQ(queue(window, buffer), 0) << "the frame is queued all the same";
        // The violation is judged when the buffer is queued, so turning the lock now comes too
        // late to avoid it. It does come in time for the waiting consumer, which then gets its
        // read lock.
        if (c.turnsAfterQueue) {
            EXPECT_EQ(genlock_write_to_read(buffer->handle, GENLOCK_TIMEOUT_MS), 0);
        }
        // A consumer that cannot get its lock gives up after a second.
        ASSERT_TRUE(window.view().waitForFrames(1, 5000ms));
        const sim::PostedFrame frame = window.view().frames()[0];
        EXPECT_EQ(frame.readUnderLock, c.readUnderLock);
        EXPECT_EQ(frame.pixels.empty(), !c.readUnderLock) << "a frame not locked is not read";
        // A checksum of 0 marks a frame that was not read. The frame still appears on record, so a
        // producer's post never vanishes without a trace.
        EXPECT_EQ(frame.checksum != 0, c.readUnderLock);
        EXPECT_EQ(genlock_unlock_buffer(buffer->handle), 0);

        std::vector<sim::Rule> found;
        // The order counts here: the vectors are compared element by element, and the violation of
        // the queue call comes before the consumer's timeout.
        for (const sim::ViolationRecord& record : sim::takeViolationRecords()) found.push_back(record.rule);
        EXPECT_EQ(found, c.rules);
    }
}

TEST_F(WindowTest, AFrameQueuedWhileTheGpuWritesItIsAViolationAndMarkedUnfinished) {
    // The GPU still writes once the buffer is queued, without its write lock.
    sim::tolerate(sim::Rule::GpuWriteWithoutWriteLock);
    sim::NativeWindow window(withConsumer(sim::Consumer::Encoder));
    window.view().setConsumerPaused(true);  // it must not read while the GPU writes
    ANativeWindowBuffer* buffer = take(window);
    ASSERT_NE(buffer, nullptr);
    GrallocBufferHandle* handle = buffer->handle;
    uint32_t gpuaddr = 0;
    // Gives the buffer's memory an address that the simulated GPU can write to. The mapping has to
    // last until the job has run, and the test removes it at the end.
    ASSERT_EQ(
        gsl_memory_map_fd_pure(handle->fd, handle->base, handle->size, handle->offset, GSL_MEMORY_KIND_ION, &gpuaddr),
        0);
    sim::gpu::holdJobs(true);  // still writing when the buffer is queued
    CopybitRect all{0, 0, buffer->width, buffer->height};
    // The row length is given in bytes, the stride in pixels times 4 bytes each. The seed selects
    // the pattern that the pixel check below recomputes.
    uint32_t timestamp = sim::gpu::submitFill(gpuaddr, static_cast<uint32_t>(buffer->stride) * 4, 4, all, /*seed=*/7);
    ASSERT_EQ(queue(window, buffer), 0);
    // The job is let go only after the queue call, which makes the overlap certain instead of a
    // matter of timing. The consumer stays paused until the job is done, so it reads complete
    // pixels.
    sim::gpu::holdJobs(false);
    ASSERT_TRUE(sim::gpu::waitForTimestamp(timestamp, 5000ms));
    // The job's own write without the lock is reported too, once it has run.
    const std::vector<sim::ViolationRecord> found = sim::takeViolationRecords();
    // Two rules are broken in this test and the job runs on its own time, so the wanted record is
    // searched for and not expected at a fixed place.
    const auto queued = std::find_if(found.begin(), found.end(), [](const sim::ViolationRecord& record) {
        return record.rule == sim::Rule::QueuedWhileGpuWrites;
    });
    ASSERT_NE(queued, found.end());
    EXPECT_NE(queued->text.find("GPU job " + std::to_string(timestamp) + " still writes it"), std::string::npos)
        << queued->text;
    for (const sim::ViolationRecord& record : found)
        EXPECT_TRUE(record.rule == sim::Rule::QueuedWhileGpuWrites ||
                    record.rule == sim::Rule::GpuWriteWithoutWriteLock)
            << record.text;
    window.view().setConsumerPaused(false);

    ASSERT_TRUE(window.view().waitForFrames(1, 2000ms));
    sim::PostedFrame frame = window.view().frames()[0];
    // The flag tells the state at the time of queueing. It is false although the job had finished
    // before the consumer was resumed.
    EXPECT_FALSE(frame.gpuFinished);
    uint32_t pixel = 0;
    // Picks the pixel at x 5, y 3: three full rows of stride pixels plus five more, times 4 bytes.
    // For a stride of 64 that is 4 * 197 = byte 788. The bytes are copied out because the vector
    // holds bytes and not aligned pixels.
    std::memcpy(&pixel, frame.pixels.data() + 4 * (buffer->stride * 3 + 5), 4);
    EXPECT_EQ(pixel, sim::gpu::pixelPattern(7, 5, 3));

    post(window, 0);  // nothing writes into this one
    ASSERT_TRUE(window.view().waitForFrames(2, 2000ms));
    EXPECT_TRUE(window.view().frames()[1].gpuFinished);
    EXPECT_EQ(gsl_memory_unmap_addr_pure(gpuaddr), 0);
}

TEST_F(WindowTest, DestroyingTheWindowReleasesWhatTheConsumerHolds) {
    auto window = std::make_unique<sim::NativeWindow>(withConsumer(sim::Consumer::Compositor));
    // The buffer is taken and queued by hand because post returns a const pointer, and the test
    // needs to change the buffer's reference count later.
    ANativeWindowBuffer* buffer = take(*window);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(queue(*window, buffer), 0);
    ASSERT_TRUE(window->view().waitForFrames(1, 2000ms));
    buffer->common.incRef(&buffer->common);  // keeps it alive past the window
    ASSERT_EQ(sim::genlockState(buffer->handle).consumerReaders, 1);
    // Destroying the window has to end the consumer's read lock even though the buffer itself
    // lives on. A lock left behind would block a later writer of this buffer.
    window.reset();
    EXPECT_TRUE(sim::isLiveBuffer(buffer));
    EXPECT_EQ(sim::genlockState(buffer->handle).consumerReaders, 0);
    // The window dropped its own reference when it went, so this is the last one and the buffer is
    // freed with it.
    buffer->common.decRef(&buffer->common);
    EXPECT_FALSE(sim::isLiveBuffer(buffer));
}

TEST_F(WindowTest, ProducerAndConsumerCycleConcurrently) {
    // Stays below 256, so every frame number fits in one byte and no two frames have the same
    // content. A frame that showed another frame's bytes would be noticed.
    constexpr int kFrames = 150;
    for (sim::Consumer consumer : {sim::Consumer::Compositor, sim::Consumer::Encoder, sim::Consumer::Dropping}) {
        SCOPED_TRACE(static_cast<int>(consumer));
        sim::WindowOptions options = withConsumer(consumer);
        options.width = 16;
        options.height = 16;
        sim::NativeWindow window(options);
        std::thread producer([&] {
            for (int i = 0; i < kFrames; ++i) {
                ANativeWindowBuffer* buffer = nullptr;
                // Leaves the thread on failure, because the fill below would otherwise write
                // through a null pointer. The main thread then fails in its wait for the missing
                // frames.
                if (dequeue(window, &buffer) != 0) {
                    ADD_FAILURE() << "dequeue of frame " << i;
                    return;
                }
                fill(buffer, static_cast<uint8_t>(i));
                EXPECT_EQ(queue(window, buffer), 0);
            }
        });
        producer.join();
        // Dropped frames are counted too, so the total is reached with each of the three
        // consumers.
        ASSERT_TRUE(window.view().waitForFrames(kFrames, 5000ms));
        auto frames = window.view().frames();
        ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(frames[i].sequence, i);
            // The swap interval is left at 1, where the compositor replaces nothing. Only the
            // dropping consumer may skip frames.
            if (consumer != sim::Consumer::Dropping) {
                ASSERT_FALSE(frames[i].dropped) << i;
            }
            if (!frames[i].dropped) {
                ASSERT_TRUE(allBytesAre(frames[i].pixels, static_cast<uint8_t>(i))) << i;
            }
        }
        // No later frame follows the last one, so there is nothing it could be dropped for,
        // whichever consumer is used.
        EXPECT_FALSE(frames.back().dropped);
    }
}

// ---- faults and violations ------------------------------------------------

TEST_F(WindowTest, AnInjectedFailureReachesTheCallerAndLeavesTheBufferWithIt) {
    struct Case {
        sim::Service service;
        // Makes the call under test. It runs twice, once with the fault armed and once without, so
        // it must not change anything else.
        std::function<int(sim::NativeWindow&, ANativeWindowBuffer*)> call;
        int result;
    };
    const Case cases[] = {
        {sim::svc::WindowLockBuffer, [](sim::NativeWindow& w, ANativeWindowBuffer* b) { return lock(w, b); }, -EINVAL},
        {sim::svc::WindowQueueBuffer, [](sim::NativeWindow& w, ANativeWindowBuffer* b) { return queue(w, b); },
         -EINVAL},
        {sim::svc::WindowCancelBuffer, [](sim::NativeWindow& w, ANativeWindowBuffer* b) { return cancel(w, b); },
         -EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        sim::NativeWindow window(withConsumer(sim::Consumer::Encoder));
        ANativeWindowBuffer* buffer = take(window);
        ASSERT_NE(buffer, nullptr);
        sim::failCall(c.service);
        EXPECT_EQ(c.call(window, buffer), c.result);
        // After a failed call the producer still owns the buffer and can try again. If the window
        // had taken it all the same, the second call would be a violation.
        EXPECT_EQ(window.view().bufferState(buffer), sim::BufferState::Dequeued);
        EXPECT_EQ(c.call(window, buffer), 0);  // the fault was one call
        // A successful lockBuffer leaves the buffer with the producer, so it is cancelled here.
        // The other two calls have already given it back, and cancelling again would be a
        // violation.
        if (window.view().bufferState(buffer) == sim::BufferState::Dequeued) {
            EXPECT_EQ(cancel(window, buffer), 0);
        }
    }
    // A failure injected by the test is no misuse by the caller and must not be reported as one.
    EXPECT_TRUE(takeViolations({sim::Rule::Window}).empty());
}

TEST_F(WindowTest, AnInjectedDequeueOrIntervalFailureChangesNothing) {
    sim::NativeWindow window;
    // A failed dequeue reports -EBUSY, unlike the -EINVAL of the other entries. It fails before a
    // buffer is allocated, so the allocation count stays at 0.
    sim::failCall(sim::svc::WindowDequeueBuffer);
    ANativeWindowBuffer* buffer = nullptr;
    EXPECT_EQ(dequeue(window, &buffer), -EBUSY);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(window.view().dequeuedCount(), 0);
    EXPECT_EQ(window.view().allocations(), 0u);

    sim::failCall(sim::svc::WindowSetSwapInterval);
    EXPECT_EQ(window.window()->setSwapInterval(window.window(), 0), -EINVAL);
    // The refused interval leaves the starting value of 1 in force. The second call meets no fault
    // and sets 0.
    EXPECT_EQ(window.view().swapInterval(), 1);
    EXPECT_EQ(window.window()->setSwapInterval(window.window(), 0), 0);
    EXPECT_EQ(window.view().swapInterval(), 0);
}

// The consumer's thread is the platform's, not the library's: a fault armed
// for the library's first pthread_create neither reaches it nor counts it,
// and stays armed for that first call.
TEST_F(WindowTest, APthreadCreateFaultForTheLibraryLeavesTheConsumerWorking) {
    // Armed before the window is built, because its consumer thread is started then. The fault
    // would hit that thread if it were treated as the library's.
    sim::failCall(sim::svc::PthreadCreate);
    sim::NativeWindow window(withConsumer(sim::Consumer::Encoder));
    EXPECT_EQ(sim::callCount(sim::svc::PthreadCreate), 0u) << "the consumer's thread is no call of the library";
    EXPECT_EQ(sim::injectedFailures(sim::svc::PthreadCreate), 0u);
    post(window, 0x21);
    ASSERT_TRUE(window.view().waitForFrames(1, 2000ms));
    EXPECT_TRUE(allBytesAre(window.view().frames()[0].pixels, 0x21));

    pthread_t thread{};
    // pthread_create returns its error code directly and does not set errno. No thread exists
    // after the failure, so there is nothing to join.
    EXPECT_EQ(pthread_create(
                  &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr),
              EAGAIN)
        << "the library's first call meets the fault";
    EXPECT_EQ(sim::callCount(sim::svc::PthreadCreate), 1u);
    EXPECT_EQ(sim::injectedFailures(sim::svc::PthreadCreate), 1u);
}

// A consumer thread the system refuses is reported, not thrown: the window
// is abandoned, as a device's is when its consumer dies, and the next window
// gets its consumer.
TEST_F(WindowTest, AConsumerThreadTheSystemRefusesIsReportedAndAbandonsTheWindow) {
    // Refuses exactly one thread, the consumer of the window built next. The window after that
    // starts its own normally.
    sim::detail::refusePlatformThreads(1);
    {
        // Construction has to complete without an exception. The failure is visible as a violation
        // and as -ENODEV from dequeue, and no buffer is ever allocated.
        sim::NativeWindow window;
        expectOneViolation(sim::Rule::WindowConsumerThreadRefused, "could not start the consumer thread of a window");
        ANativeWindowBuffer* buffer = nullptr;
        EXPECT_EQ(dequeue(window, &buffer), -ENODEV);
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(window.view().allocations(), 0u);
    }
    // Built after the refused window is gone, so this also shows that nothing of the failure
    // carries over.
    sim::NativeWindow window(withConsumer(sim::Consumer::Encoder));
    EXPECT_TRUE(takeViolations({sim::Rule::Window}).empty());
    post(window, 0x22);
    ASSERT_TRUE(window.view().waitForFrames(1, 2000ms));
    EXPECT_TRUE(allBytesAre(window.view().frames()[0].pixels, 0x22));
}

TEST_F(WindowTest, HandingBackABufferTheProducerDoesNotHoldIsAViolation) {
    struct Case {
        const char* misuse;
        // Brings `buffer` (dequeued) to the state of the case, then misuses it.
        std::function<int(sim::NativeWindow&, ANativeWindowBuffer*)> act;
        sim::Rule broken;
        const char* message;
    };
    // Each act first brings the buffer to its state with calls that must succeed, then returns the
    // result of the misuse itself, which the loop expects to be -EINVAL.
    const Case cases[] = {
        {"queue a cancelled buffer",
         [](sim::NativeWindow& w, ANativeWindowBuffer* b) {
             EXPECT_EQ(cancel(w, b), 0);
             return queue(w, b);
         },
         sim::Rule::WindowBufferNotDequeued, "does not hold this buffer, it is free"},
        {"queue twice",
         [](sim::NativeWindow& w, ANativeWindowBuffer* b) {
             EXPECT_EQ(queue(w, b), 0);
             return queue(w, b);
         },
         sim::Rule::WindowBufferNotDequeued, "queued twice"},
        {"cancel a queued buffer",
         [](sim::NativeWindow& w, ANativeWindowBuffer* b) {
             EXPECT_EQ(queue(w, b), 0);
             return cancel(w, b);
         },
         sim::Rule::WindowBufferNotDequeued, "does not hold this buffer"},
        {"queue a buffer of another window",
         [](sim::NativeWindow& w, ANativeWindowBuffer* b) {
             // The window's own buffer goes back first, so the dequeued count of 0 checked by the
             // loop is about the foreign buffer alone.
             EXPECT_EQ(cancel(w, b), 0);
             ANativeWindowBuffer* foreign = sim::allocateBuffer({});
             int result = queue(w, foreign);
             // The window refused the buffer and did not keep it, so the test still has to free
             // it.
             sim::releaseBuffer(foreign);
             return result;
         },
         sim::Rule::WindowForeignBuffer, "not a buffer of this window"},
        {"cancel null",
         [](sim::NativeWindow& w, ANativeWindowBuffer* b) {
             EXPECT_EQ(cancel(w, b), 0);
             return cancel(w, nullptr);
         },
         sim::Rule::WindowForeignBuffer, "not a buffer of this window"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.misuse);
        sim::WindowOptions options = withConsumer(sim::Consumer::Compositor);
        sim::NativeWindow window(options);
        window.view().setConsumerPaused(true);  // a queued buffer stays queued
        ANativeWindowBuffer* buffer = take(window);
        ASSERT_NE(buffer, nullptr);
        // The first take is the only buffer in play in each case, and every act gives it back
        // before or during the misuse. A misuse that was counted as a return would push the
        // dequeued count below 0.
        EXPECT_EQ(c.act(window, buffer), -EINVAL);
        expectOneViolation(c.broken, c.message);
        EXPECT_EQ(window.view().dequeuedCount(), 0);
    }
}

TEST_F(WindowTest, AReferenceDroppedBelowTheWindowsOwnIsAViolation) {
    sim::NativeWindow window;
    ANativeWindowBuffer* buffer = take(window);
    ASSERT_NE(buffer, nullptr);
    // A decRef that would take the window's own reference is reported at the
    // call and takes nothing.
    buffer->common.decRef(&buffer->common);
    // The reference that was refused still belongs to the window, so the buffer stays alive and
    // dequeued, as the next check shows.
    EXPECT_EQ(takeViolations({sim::Rule::BufferOwnReference}).size(), 1u);
    EXPECT_EQ(window.view().bufferState(buffer), sim::BufferState::Dequeued);

    // Freed behind the queue's back all the same, the window finds it gone.
    sim::releaseBuffer(buffer);
    EXPECT_EQ(queue(window, buffer), -EINVAL);
    auto found = takeViolations({sim::Rule::WindowBufferFreedBehind});
    // The number of reports is left open here. It is enough that at least one was made and that
    // one of them names the dropped reference.
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const std::string& text) {
        return text.find("dropped below the window's own") != std::string::npos;
    })) << found.front();
    // The window gives up the slot of the lost buffer: it no longer counts as dequeued and is no
    // longer listed. Otherwise the slot would be lost for the rest of the window's life.
    EXPECT_EQ(window.view().dequeuedCount(), 0);
    EXPECT_TRUE(window.view().buffers().empty());
    // The slot is usable again with a new buffer.
    ANativeWindowBuffer* replacement = take(window);
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(cancel(window, replacement), 0);
}

TEST_F(WindowTest, LockBufferAcceptsAnyBufferAsADeviceDoes) {
    sim::NativeWindow window;
    // Keeps the first buffer in the queued state for the whole test; a running consumer would take
    // it and the later state check would fail.
    window.view().setConsumerPaused(true);
    ANativeWindowBuffer* queued = take(window);
    ASSERT_EQ(queue(window, queued), 0);
    ANativeWindowBuffer* cancelled = take(window);
    ASSERT_EQ(cancel(window, cancelled), 0);
    // The buffers take turns, so this third dequeue yields a different one from the queued and the
    // cancelled buffer. One buffer is out at a time, which needs no buffer count.
    ANativeWindowBuffer* dequeued = take(window);
    ANativeWindowBuffer* foreign = sim::allocateBuffer({});
    for (ANativeWindowBuffer* buffer :
         {dequeued, queued, cancelled, foreign, static_cast<ANativeWindowBuffer*>(nullptr)})
        EXPECT_EQ(lock(window, buffer), 0) << buffer;
    // lockBuffer accepted buffers in three states, one of no window and a null pointer. None of
    // the window's buffers may have changed state because of it, and no violation is recorded.
    EXPECT_EQ(window.view().bufferState(dequeued), sim::BufferState::Dequeued);
    EXPECT_EQ(window.view().bufferState(queued), sim::BufferState::Queued);
    EXPECT_EQ(window.view().bufferState(cancelled), sim::BufferState::Free);
    EXPECT_TRUE(takeViolations({}).empty());
    sim::releaseBuffer(foreign);
    EXPECT_EQ(cancel(window, dequeued), 0);
}

// ---- threads -----------------------------------------------------------------

// A thread of the test's own, that runs one call at a time for it and ends
// when the test is done with it.
class CallerThread {
public:
    CallerThread() : thread_([this] { run(); }) {}
    // The flag is set under the mutex, so the thread cannot test it, miss the change and then
    // sleep through the notification. The lock is released before the join because the thread
    // needs the mutex to wake up.
    ~CallerThread() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    CallerThread(const CallerThread&) = delete;
    CallerThread& operator=(const CallerThread&) = delete;

    // Hands the work over and blocks until it has run, so the work may refer to the caller's local
    // variables. There is a single slot and no queue, so calls have to come from one thread at a
    // time.
    int call(std::function<int()> work) {
        std::unique_lock lock(mutex_);
        work_ = std::move(work);
        changed_.notify_all();
        changed_.wait(lock, [&] { return !work_; });
        return result_;
    }

private:
    // Holds the mutex except while waiting. The work therefore runs under it too and must not use
    // call on the same object, which would wait for itself forever.
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return done_ || work_; });
            // Tests the work and not the flag, so work that is already handed over still runs
            // before the thread ends.
            if (!work_) return;
            result_ = work_();
            // Emptying the function is the sign that the result is ready, so it has to come after
            // the result is stored. The caller waits for exactly this change.
            work_ = nullptr;
            // Both sides wait on the same condition variable, each for its own condition.
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    // Empty while the thread is idle, set from the handover until the work has finished.
    std::function<int()> work_;
    int result_ = 0;
    bool done_ = false;
    // Declared last, so the mutex, the condition variable and the flags exist before the thread
    // starts to use them.
    std::thread thread_;
};

class WindowThreadTest : public WindowTest {
protected:
    // The test's thread dequeues, as the host does; `updater` posts the
    // buffer, and so becomes the window's updater.
    void postFrom(CallerThread& updater, sim::NativeWindow& window) {
        // Dequeues on the calling thread and queues on the other. It is this split between two
        // threads that the window's thread rules look at.
        ANativeWindowBuffer* buffer = take(window);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(updater.call([&] { return queue(window, buffer); }), 0);
    }
    static std::vector<std::string> threadViolations() { return takeViolations({sim::Rule::WindowThread}); }
};

TEST_F(WindowThreadTest, TheUpdaterThreadMayOnlyPostSetTheTransformAndGiveBack) {
    sim::NativeWindow window(withConsumer(sim::Consumer::Encoder));
    ASSERT_EQ(perform(window, hal::NATIVE_WINDOW_SET_BUFFER_COUNT, 4), 0);
    CallerThread updater;
    // From here on the window treats this thread as its updater. Posting, setting the transform
    // and cancelling must then stay free of violations.
    postFrom(updater, window);
    EXPECT_EQ(updater.call([&] { return perform(window, hal::NATIVE_WINDOW_SET_BUFFERS_TRANSFORM, 4); }), 0);
    ANativeWindowBuffer* unposted = take(window);
    EXPECT_EQ(updater.call([&] { return cancel(window, unposted); }), 0);
    EXPECT_TRUE(threadViolations().empty());

    struct Case {
        const char* operation;
        std::function<int()> call;
    };
    // Filled by the first case and passed on by the second, so dequeueBuffer has to stay ahead of
    // lockBuffer in the table. The host cancels it at the end.
    ANativeWindowBuffer* held = nullptr;
    int value = 0;
    const Case cases[] = {
        {"dequeueBuffer", [&] { return dequeue(window, &held); }},
        {"lockBuffer", [&] { return lock(window, held); }},
        {"query", [&] { return query(window, hal::NATIVE_WINDOW_FORMAT, &value); }},
        {"perform", [&] { return perform(window, hal::NATIVE_WINDOW_SET_USAGE, 0x203); }},
        {"setSwapInterval", [&] { return window.window()->setSwapInterval(window.window(), 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        // The rule is reported but not enforced: the result is 0, just as it would be for the
        // host.
        EXPECT_EQ(updater.call(c.call), 0) << "the call is carried out all the same";
        auto found = threadViolations();
        ASSERT_EQ(found.size(), 1u);
        // The message names the entry, so the text is put together from the case's own name. Its
        // count must be one, which shows that one wrong call gives one report.
        EXPECT_NE(found[0].find(std::string("ANativeWindow.") + c.operation + " from the updater thread"),
                  std::string::npos)
            << found[0];
    }
    // The host still does all of it.
    EXPECT_EQ(query(window, hal::NATIVE_WINDOW_FORMAT, &value), 0);
    EXPECT_EQ(lock(window, held), 0);
    EXPECT_TRUE(threadViolations().empty());
    // The updater's dequeue took this buffer, and the host may give it back. The window ties the
    // buffer to no thread when it is cancelled.
    EXPECT_EQ(cancel(window, held), 0);
}

TEST_F(WindowThreadTest, TheHostQueueingItsOwnBufferWhileAnUpdaterPostsIsAViolationUnlessItCannotCancel) {
    for (bool hasCancel : {true, false}) {
        SCOPED_TRACE(hasCancel);
        sim::WindowOptions options = withConsumer(sim::Consumer::Encoder);
        options.hasCancelBuffer = hasCancel;
        sim::NativeWindow window(options);
        CallerThread updater;
        postFrom(updater, window);
        // The host dequeues this buffer and then queues it itself, while the window already has
        // another thread as its updater. That combination is what gets reported, provided the host
        // could have cancelled instead.
        ANativeWindowBuffer* own = take(window);
        EXPECT_EQ(queue(window, own), 0);
        auto found = threadViolations();
        if (hasCancel) {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_NE(found[0].find("which dequeued it"), std::string::npos) << found[0];
        } else {
            EXPECT_TRUE(found.empty()) << "without cancelBuffer, queueBuffer is the host's way back";
        }
    }
}

TEST_F(WindowThreadTest, AThreadThatPostsItsOwnBuffersAndANewUpdaterAfterAnOldOneBreakNothing) {
    sim::NativeWindow window(withConsumer(sim::Consumer::Encoder));
    // One thread does everything here, both dequeuing and queueing. Without a separate updater
    // this is allowed, so it adds no violation to the check at the end.
    for (int frame = 0; frame < 3; ++frame) ASSERT_NE(post(window, 1), nullptr);
    {
        // The inner scope joins the first updater before the next thread is created. Only then can
        // the system hand out the same thread id again, which is the situation this test is after.
        CallerThread first;
        postFrom(first, window);
    }
    // A thread that comes after the first updater ended may get its id; it
    // is another thread all the same, here the host's next one.
    CallerThread next;
    int value = 0;
    // Query and dequeue are calls that are reported when an updater makes them. If the new thread
    // were taken for the old updater because of its id, they would show up in the final check.
    EXPECT_EQ(next.call([&] { return query(window, hal::NATIVE_WINDOW_FORMAT, &value); }), 0);
    ANativeWindowBuffer* buffer = nullptr;
    EXPECT_EQ(next.call([&] { return dequeue(window, &buffer); }), 0);
    EXPECT_EQ(next.call([&] { return cancel(window, buffer); }), 0);
    EXPECT_TRUE(threadViolations().empty());
}

}  // namespace
