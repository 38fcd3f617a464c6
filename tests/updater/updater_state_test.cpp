// The updater state on its own: creation, the one-entry queue, the active
// list, and a thread that ended early.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/genlock.h"
#include "platform/gsl.h"
#include "sim/genlock.h"
#include "sim/gpu.h"
#include "sim/log.h"
#include "sim/service.h"
#include "sim/system.h"
#include "sim/wait.h"
#include "sim/window.h"
#include "support/platform_test.h"
#include "updater/updater_state.h"

namespace {

using namespace std::chrono_literals;

class UpdaterStateTest : public PlatformTest {
protected:
    void TearDown() override {
        if (state_ != nullptr) updater_destroy_surface_state(state_);
        window_.reset();
        PlatformTest::TearDown();
    }
    void create(const sim::WindowOptions& options = {}) {
        window_ = std::make_unique<sim::NativeWindow>(options);
        state_ = updater_create_surface_state(window_->window());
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
    std::unique_ptr<sim::NativeWindow> window_;
    UpdaterSurfaceState* state_ = nullptr;
};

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

struct GatedWait {
    std::atomic<bool> open{false};
    std::atomic<int> calls{0};
    static int wait(void* self, uint32_t, uint32_t) {
        auto* gate = static_cast<GatedWait*>(self);
        ++gate->calls;
        sim::waitUntil([&] { return gate->open.load(); }, 10s);
        return 1;
    }
};

TEST_F(UpdaterStateTest, ASecondFrameWaitsUntilTheFirstIsPosted) {
    create();
    GatedWait gate;
    ANativeWindowBuffer* first = frameBuffer();
    ANativeWindowBuffer* second = frameBuffer();
    queue(first, GatedWait::wait, &gate);
    std::atomic<bool> secondQueued{false};
    std::thread producer([&] {
        queue(second);
        secondQueued = true;
    });
    sim::waitUntil([&] { return gate.calls > 0; }, 5s);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(secondQueued) << "the queue holds one frame";
    EXPECT_EQ(window_->frameCount(), 0u);
    gate.open = true;
    producer.join();
    EXPECT_TRUE(secondQueued);
    EXPECT_GE(sim::callCount(sim::svc::WindowQueueBuffer), 1u) << "queued only after the first was posted";
    updater_flush(state_);
    ASSERT_TRUE(window_->waitForFrames(2, 5s));
}

TEST_F(UpdaterStateTest, ActiveListHoldsOneNodePerBuffer) {
    create();
    ANativeWindowBuffer* buffer = frameBuffer();
    EXPECT_EQ(updater_add_active_buffer(state_, buffer), 0);
    EXPECT_EQ(updater_add_active_buffer(state_, buffer), 0);
    ASSERT_NE(state_->activeBuffers, nullptr);
    EXPECT_EQ(state_->activeBuffers->next, nullptr);
    EXPECT_EQ(state_->activeBuffers->active, 1);
    queue(buffer);
    updater_flush(state_);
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
    GatedWait gate;
    queue(frameBuffer(), GatedWait::wait, &gate);
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        gate.open = true;
    });
    updater_destroy_surface_state(state_);
    state_ = nullptr;
    opener.join();
    EXPECT_TRUE(window_->waitForFrames(1, 5s));
    EXPECT_EQ(window_->frameCount(), 1u);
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
    EXPECT_EQ(window_->dequeuedCount(), 0) << "unposted buffers go back to the window";
    EXPECT_TRUE(window_->waitForFrames(1, 5s));
    EXPECT_EQ(window_->frameCount(), 1u);
    EXPECT_FALSE(sim::genlockState(late->handle).writeLocked);
}

}  // namespace
