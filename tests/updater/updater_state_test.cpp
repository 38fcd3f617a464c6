// The updater state on its own: creation, the one-entry queue, the active
// list, and a thread that ended early.
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <ostream>
#include <thread>

#include "platform/genlock.h"
#include "platform/gsl.h"
#include "platform/hal.h"
#include "sim/genlock.h"
#include "sim/gpu.h"
#include "sim/log.h"
#include "sim/service.h"
#include "sim/system.h"
#include "sim/wait.h"
#include "sim/window.h"
#include "support/background_call.h"
#include "support/frame_gate.h"
#include "support/platform_test.h"
#include "updater/updater_state.h"

namespace {

using namespace std::chrono_literals;

// What the post queue holds: frames queued and not yet processed, and the
// buffer of the entry.
struct QueueView {
    int32_t count;
    ANativeWindowBuffer* buffer;
    bool operator==(const QueueView&) const = default;
};

std::ostream& operator<<(std::ostream& out, const QueueView& view) {
    return out << view.count << " queued, buffer " << static_cast<const void*>(view.buffer);
}

class UpdaterStateTest : public PlatformTest {
protected:
    void TearDown() override {
        // A test that stopped early may have left the thread held in a frame's
        // wait and a call blocked behind it: let them go first.
        firstWait_.open();
        secondWait_.open();
        secondQueue_.join();
        if (state_ != nullptr) updater_destroy_surface_state(state_);
        window_.reset();
        PlatformTest::TearDown();
    }
    void create(const sim::WindowOptions& options = {}) {
        window_ = std::make_unique<sim::NativeWindow>(options);
        // As the surface does before its frames: a window holds a second
        // buffer out only once it was given a buffer count.
        ANativeWindow* window = window_->window();
        ASSERT_EQ(window->perform(window, hal::NATIVE_WINDOW_SET_BUFFER_COUNT, options.minUndequeuedBuffers + 2), 0);
        state_ = updater_create_surface_state(window);
        ASSERT_NE(state_, nullptr);
    }
    // A buffer as the surface hands it over: dequeued, referenced, write-locked.
    ANativeWindowBuffer* frameBuffer() {
        ANativeWindow* window = window_->window();
        ANativeWindowBuffer* buffer = nullptr;
        EXPECT_EQ(window->dequeueBuffer(window, &buffer), 0);
        buffer->common.incRef(&buffer->common);
        EXPECT_EQ(genlock_lock_buffer(buffer->handle, GENLOCK_WRITE_LOCK, 1000), 0);
        return buffer;
    }
    void queue(ANativeWindowBuffer* buffer, EglWaitFunc wait = nullptr, void* waitState = nullptr) {
        updater_queue_buffer(state_, nullptr, buffer, wait, waitState, 0, 0, 0, 0, 0, 0, 0);
    }
    // The post queue, read under the state's own mutex.
    QueueView queued() {
        eglsub::MutexLock lock(state_->mutex);
        return QueueView{state_->count, state_->queue.buffer};
    }
    std::unique_ptr<sim::NativeWindow> window_;
    UpdaterSurfaceState* state_ = nullptr;
    // Outlive the thread, which TearDown ends.
    FrameGate firstWait_;
    FrameGate secondWait_;
    BackgroundCall<unsigned> secondQueue_;  // the window's posts when it returned
};

struct StopRequest {
    bool asked = false;
    int32_t queued = -1;  // frames queued when it came
};

// Waits, bounded, until the state is asked to stop: the destroy signals the
// state's condition as it asks. Only for a test whose thread is held
// elsewhere, so that nobody else waits on the condition.
StopRequest WaitForStopRequest(UpdaterSurfaceState* state, std::chrono::seconds timeout) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);  // the condition's clock
    deadline.tv_sec += timeout.count();
    eglsub::MutexLock lock(state->mutex);
    bool woken = true;
    while (state->stopRequested == 0 && woken) woken = state->cond.WaitUntil(state->mutex, deadline);
    return StopRequest{state->stopRequested != 0, state->count};
}

TEST_F(UpdaterStateTest, NullWindowGivesNoStateAndNoThread) {
    EXPECT_EQ(updater_create_surface_state(nullptr), nullptr);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "invalid window", "updater_create_surface_state"), 1);
    EXPECT_TRUE(sim::niceRequests().empty());
}

TEST_F(UpdaterStateTest, AllocationAndThreadFailuresReleaseEverything) {
    sim::NativeWindow window;
    sim::failCall(sim::svc::OsMalloc, 1);
    EXPECT_EQ(updater_create_surface_state(window.window()), nullptr);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "malloc failed"), 1);
    sim::failCall(sim::svc::PthreadCreate, 1);
    EXPECT_EQ(updater_create_surface_state(window.window()), nullptr);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "pthread create failed"), 1);
}

TEST_F(UpdaterStateTest, CopybitTroubleIsNotFatal) {
    const struct {
        sim::CopybitAvailability availability;
        const char* line;
    } cases[] = {
        {sim::CopybitAvailability::Absent, "updater_create_surface_state failed to get module copybit, error: "},
        {sim::CopybitAvailability::OpenFails, "updater_create_surface_state failed to open copybit, error: "},
    };
    for (const auto& c : cases) {
        sim::clearLog();
        sim::setCopybitAvailability(c.availability);
        create();
        EXPECT_EQ(state_->copybitDevice, nullptr);
        bool logged = false;
        for (const auto& line : sim::logLines())
            logged |= line.level == sim::LogLevel::Error && line.message.rfind(c.line, 0) == 0;
        EXPECT_TRUE(logged) << c.line;
        updater_destroy_surface_state(state_);
        state_ = nullptr;
    }
}

TEST_F(UpdaterStateTest, TheThreadIsNamedAndRaised) {
    create();
    queue(nullptr);
    updater_flush(state_);
    auto names = sim::threadNameRequests();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "GL updater");
    ASSERT_EQ(sim::niceRequests().size(), 1u);
    EXPECT_EQ(sim::niceRequests()[0], -10);
}

TEST_F(UpdaterStateTest, FlushOnAnEmptyQueueReturnsAtOnce) {
    create();
    auto start = std::chrono::steady_clock::now();
    updater_flush(state_);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

TEST_F(UpdaterStateTest, ASecondFrameWaitsUntilTheFirstIsPosted) {
    create();
    ANativeWindowBuffer* first = frameBuffer();
    ANativeWindowBuffer* second = frameBuffer();
    queue(first, FrameGate::wait, &firstWait_);
    ASSERT_TRUE(firstWait_.waitUntilEntered());
    secondQueue_.start([this, second] {
        queue(second, FrameGate::wait, &secondWait_);
        return sim::callCount(sim::svc::WindowQueueBuffer);
    });
    ASSERT_TRUE(secondQueue_.waitUntilStarted());

    // The thread is held inside the first frame's wait, so that frame stays
    // queued and nothing is posted: the second call cannot take its frame in.
    EXPECT_EQ(queued(), (QueueView{1, first}));
    EXPECT_FALSE(secondQueue_.returned()) << "the queue holds one frame";
    EXPECT_EQ(sim::callCount(sim::svc::WindowQueueBuffer), 0u);

    firstWait_.open();
    EXPECT_EQ(secondQueue_.waitForResult(), 1u) << "taken in once the first frame was posted";
    ASSERT_TRUE(secondWait_.waitUntilEntered());
    EXPECT_EQ(queued(), (QueueView{1, second}));
    EXPECT_EQ(sim::callCount(sim::svc::WindowQueueBuffer), 1u) << "the second frame waits for its own wait";

    secondWait_.open();
    updater_flush(state_);
    ASSERT_TRUE(window_->view().waitForFrames(2, 5s));
    const auto frames = window_->view().frames();
    EXPECT_EQ(frames[0].buffer, first);
    EXPECT_EQ(frames[1].buffer, second);
    EXPECT_FALSE(firstWait_.ranOut());
    EXPECT_FALSE(secondWait_.ranOut());
}

TEST_F(UpdaterStateTest, ActiveListHoldsOneNodePerBuffer) {
    create();
    ANativeWindowBuffer* buffer = frameBuffer();
    EXPECT_EQ(updater_add_active_buffer(state_, buffer), 0);
    EXPECT_EQ(updater_add_active_buffer(state_, buffer), 0);
    {
        eglsub::MutexLock lock(state_->mutex);
        ASSERT_NE(state_->activeBuffers, nullptr);
        EXPECT_EQ(state_->activeBuffers->next, nullptr);
        EXPECT_EQ(state_->activeBuffers->active, 1);
    }
    queue(buffer);
    updater_flush(state_);
    eglsub::MutexLock lock(state_->mutex);
    EXPECT_EQ(state_->activeBuffers->active, 0) << "posting ends the renderer's hold";
}

TEST_F(UpdaterStateTest, AMappingTheRendererTookBackIsReleasedWhenTheThreadEnds) {
    create();
    ANativeWindowBuffer* buffer = frameBuffer();
    GrallocBufferHandle* handle = buffer->handle;
    ASSERT_EQ(gsl_memory_map_fd_pure(handle->fd, handle->base, handle->size, 0, 3, &handle->gpuaddr), 0);
    const uint32_t address = handle->gpuaddr;
    ASSERT_EQ(updater_add_active_buffer(state_, buffer), 0);
    updater_destroy_surface_state(state_);
    state_ = nullptr;
    EXPECT_EQ(handle->gpuaddr, 0u);
    EXPECT_FALSE(sim::gpu::isMapped(address, 1));
    genlock_unlock_buffer(handle);
    window_->window()->cancelBuffer(window_->window(), buffer);
    buffer->common.decRef(&buffer->common);
}

TEST_F(UpdaterStateTest, DestroyingWithAFrameQueuedStillPostsIt) {
    create();
    FrameGate& gate = firstWait_;
    queue(frameBuffer(), FrameGate::wait, &gate);
    ASSERT_TRUE(gate.waitUntilEntered());
    // The frame's wait ends only once the destroy has asked the thread to
    // stop, so the frame is still queued when it does.
    UpdaterSurfaceState* const state = state_;
    StopRequest seen;
    std::thread opener([&gate, &seen, state] {
        seen = WaitForStopRequest(state, 5s);
        gate.open();
    });
    updater_destroy_surface_state(state_);
    state_ = nullptr;
    opener.join();
    EXPECT_TRUE(seen.asked);
    EXPECT_EQ(seen.queued, 1) << "the stop came while the frame was queued";
    EXPECT_FALSE(gate.ranOut());
    EXPECT_EQ(sim::callCount(sim::svc::WindowQueueBuffer), 1u) << "posted before the destroy returned";
    EXPECT_TRUE(window_->view().waitForFrames(1, 5s));
    EXPECT_EQ(window_->view().frameCount(), 1u);
}

int BrokenWait(void*, uint32_t, uint32_t) { return 0; }

TEST_F(UpdaterStateTest, AfterAFailedWaitQueueAndFlushReturnAndNothingLeaks) {
    create();
    ANativeWindowBuffer* posted = frameBuffer();
    queue(posted);
    updater_flush(state_);
    queue(frameBuffer(), BrokenWait);
    // The thread ends; nobody consumes the queue any more.
    auto start = std::chrono::steady_clock::now();
    updater_flush(state_);
    ANativeWindowBuffer* late = frameBuffer();
    ASSERT_EQ(updater_add_active_buffer(state_, late), 0);
    queue(late);
    updater_flush(state_);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "updater thread has ended; frame dropped", "updater_queue_buffer"), 1);
    EXPECT_EQ(window_->view().dequeuedCount(), 0) << "unposted buffers go back to the window";
    EXPECT_TRUE(window_->view().waitForFrames(1, 5s));
    EXPECT_EQ(window_->view().frameCount(), 1u);
    EXPECT_FALSE(sim::genlockState(late->handle).writeLocked);
}

}  // namespace
