// Every platform call a surface's life makes, failed in turn: each single
// call, and every call of the service. Whatever fails, the library must not
// hang, must leave no resource behind and must break no platform contract
// (the fixture's audit after each case).
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sim/gpu.h"
#include "sim/host.h"
#include "sim/properties.h"
#include "sim/service.h"
#include "support/fault_sweep.h"
#include "support/surface_test.h"

namespace {

struct SweepCase {
    sim::Service service;
    bool recordable;
    // What the library's contract makes of the fault, not a fault of its
    // own: a frame whose write lock could not be turned into a read lock is
    // still posted, and the updater does not examine queueBuffer's result, so
    // a window that refuses every frame keeps the buffers and the next
    // dequeue waits for good.
    std::vector<sim::Rule> tolerated = {};
};

const std::vector<sim::Rule> kPostedWriteLocked = {sim::Rule::QueuedWhileWriteLocked, sim::Rule::ConsumerLockTimedOut};

// Services that acquire or do work; the release services (unlock, unmap,
// free, close) are left out, since a platform that cannot release leaks by
// itself.
const SweepCase kServices[] = {
    {sim::svc::OsCalloc, false},
    {sim::svc::OsMalloc, false},
    {sim::svc::PthreadCreate, false},
    {sim::svc::HwGetModule, false},
    {sim::svc::CopybitOpen, false},
    {sim::svc::CopybitBlit, false},
    {sim::svc::WindowDequeueBuffer, false},
    {sim::svc::WindowQuery, false},
    {sim::svc::WindowPerform, false},
    {sim::svc::WindowSetSwapInterval, false},
    {sim::svc::WindowLockBuffer, false},
    {sim::svc::WindowQueueBuffer, false, {sim::Rule::DequeueHang}},
    {sim::svc::WindowCancelBuffer, false},
    {sim::svc::GenlockLockBuffer, false},
    {sim::svc::GenlockWriteToRead, false, kPostedWriteLocked},
    {sim::svc::GslMemoryMapFdPure, false},
    {sim::svc::WaitFunc, false},
    {sim::svc::EglGetCurrentThreadState, false},
    {sim::svc::OsCalloc, true},
    {sim::svc::OsMutexCreate, true},
    {sim::svc::GslDeviceOpen, true},
    {sim::svc::GslDeviceGetinfo, true},
    {sim::svc::AshmemCreateRegion, true},
    {sim::svc::AshmemSetProtRegion, true},
    {sim::svc::Mmap, true},
    {sim::svc::IoctlAshmem, true},
    {sim::svc::GrallocPerform, true},
    {sim::svc::GslMemoryMapFdPure, true},
    {sim::svc::CopybitBlit, true},
};

class FaultSweepTest : public SurfaceTest, public ::testing::WithParamInterface<SweepCase> {
protected:
    void SetUp() override {
        SurfaceTest::SetUp();
        tolerateTheCasesRules();
        sim::setThreadState(sim::ThreadStateMode::HintEnabled);
        sim::setDefaultThreadState(sim::ThreadStateMode::HintEnabled);
    }

    // A surface's whole life: creation, frames with partial updates and an
    // interval change, destruction. Failures along the way are allowed. The
    // fault is armed once the window (the platform's own) stands.
    template <typename ArmFault>
    void live(ArmFault arm) {
        sim::WindowOptions options;
        options.width = 32;
        options.height = 16;
        // A fault that hangs the queue on purpose ends its waits soon; the
        // others keep the window's bound, far above any wait of a slow run.
        const auto& tolerated = GetParam().tolerated;
        if (std::find(tolerated.begin(), tolerated.end(), sim::Rule::DequeueHang) != tolerated.end())
            options.hangBound = std::chrono::milliseconds(200);
        options.format = GetParam().recordable ? 0x102 : 1;
        DriverConfig config = defaultConfig();
        config.recordable = GetParam().recordable ? 1 : 0;
        window_ = std::make_unique<sim::NativeWindow>(options);
        swaps_ = 0;
        arm();
        WindowSurface* surface = nullptr;
        if (driver_.CreateWindowSurface(&driver_, &config, window_->window(), 0, &surface) != EGL_TRUE) {
            sim::clearFaults();
            window_.reset();
            return;
        }
        surface_ = surface;
        for (uint32_t frame = 1; frame <= 4; ++frame) {
            if (frame == 3) driver_.SetSwapInterval(&driver_, surface_, 0);
            driver_.SetSwapRectangleANDROID(&driver_, surface_, 2, 2, 8, 8, frame > 1 ? 1 : 0);
            swap(renderWhole(frame));
        }
        destroySurface();
        sim::clearFaults();
        window_.reset();
    }

    void expectClean(const std::string& what) {
        sim::gpu::drain();
        for (const auto& finding : audit()) ADD_FAILURE() << what << ": " << finding;
        sim::clearViolations();  // the tolerated rules too
        tolerateTheCasesRules();
    }

    void tolerateTheCasesRules() {
        for (sim::Rule rule : GetParam().tolerated) sim::tolerate(rule);
    }
};

TEST_P(FaultSweepTest, EachCallFailingLeavesNoTrace) {
    fault_sweep::Sweep(
        GetParam().service, [&](const std::function<void()>& arm) { live(arm); },
        [&](const std::string& what) { expectClean(what); });
}

INSTANTIATE_TEST_SUITE_P(EachService, FaultSweepTest, ::testing::ValuesIn(kServices),
                         [](const ::testing::TestParamInfo<SweepCase>& sweep) {
                             return fault_sweep::CaseName(sweep.param.service,
                                                          sweep.param.recordable ? "_recordable" : "");
                         });

}  // namespace
