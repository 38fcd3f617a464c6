// An image's whole life for every accepted format, with each platform call
// it makes failed in turn: each single call, and every call of the service.
// Whatever fails, the library must leave no resource behind and break no
// platform contract (the audit after each life).
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "sim/gpu.h"
#include "sim/service.h"
#include "support/fault_sweep.h"
#include "support/image_test.h"

namespace {

using namespace std::chrono_literals;

struct ImageSweepCase {
    sim::Service service;
    int32_t format;
};

// Services that acquire or do work, for the formats that call them; the
// release services are left out, since a platform that cannot release leaks
// by itself.
std::vector<ImageSweepCase> SweepCases() {
    const sim::Service everyFormat[] = {sim::svc::OsCalloc,          sim::svc::OsMalloc,
                                        sim::svc::GenlockLockBuffer, sim::svc::GslAddTimestampEvent,
                                        sim::svc::OpenIon,           sim::svc::IoctlIon};
    const sim::Service mapped[] = {sim::svc::GslMemoryMapFdPure};
    const sim::Service copied[] = {sim::svc::Mmap, sim::svc::GslMemoryAllocPure, sim::svc::GslMemoryWrite};
    std::vector<ImageSweepCase> cases;
    for (int32_t format : kImageFormats) {
        for (sim::Service service : everyFormat) cases.push_back({service, format});
        if (IsCopiedFormat(format))
            for (sim::Service service : copied) cases.push_back({service, format});
        else
            for (sim::Service service : mapped) cases.push_back({service, format});
    }
    return cases;
}

class ImageFaultSweepTest : public DriverTest, public ::testing::WithParamInterface<ImageSweepCase> {
protected:
    // Create, describe, lock, bind, let the GPU sample, unlock on the
    // sample's timestamp, flush and invalidate, destroy: as a host does,
    // going on past failures as far as the host could. The fault is armed
    // once the buffer (the platform's own) stands.
    void live(const std::function<void()>& arm) {
        ANativeWindowBuffer* buffer = sim::allocateBuffer(ImageBufferSpec(GetParam().format, 33, 18));
        ASSERT_NE(buffer, nullptr);
        FillBuffer(buffer, 5);
        arm();
        NativeImage* image = nullptr;
        if (driver_.CreateImage(&driver_, 0, EGL_NATIVE_BUFFER_ANDROID, buffer, 0, &image) == EGL_TRUE) {
            ImageAttributes attributes{};
            const bool described = driver_.GetImageAttributes(&driver_, image, &attributes) == EGL_TRUE;
            const bool locked = driver_.LockImage(&driver_, image) == EGL_TRUE;
            driver_.BindTextureExternal(&driver_, image);
            if (locked) {
                uint32_t timestamp = sim::gpu::retiredTimestamp();
                sim::gpu::SampledImage sampled;
                // The GPU reads only what it was told of, and a mapped buffer only under the lock.
                if (described) timestamp = sim::gpu::submitSample(attributes, &sampled);
                // Finished first: a refused event gives the lock back at once.
                EXPECT_TRUE(sim::gpu::waitForTimestamp(timestamp, 5s));
                driver_.UnlockImageOnTimestamp(&driver_, image, sim::gpu::kTimestampId, timestamp);
            }
            driver_.ImageCacheFlush(&driver_, image);
            driver_.ImageCacheInvalidate(&driver_, image);
            EXPECT_EQ(driver_.DestroyImage(&driver_, image), EGL_TRUE);
        }
        sim::clearFaults();
        sim::gpu::drain();
        sim::releaseBuffer(buffer);
    }

    void expectClean(const std::string& what) {
        sim::gpu::drain();
        for (const auto& finding : audit()) ADD_FAILURE() << what << ": " << finding;
        sim::clearViolations();
    }
};

TEST_P(ImageFaultSweepTest, EachCallFailingLeavesNoTrace) {
    fault_sweep::Sweep(
        GetParam().service, [&](const std::function<void()>& arm) { live(arm); },
        [&](const std::string& what) { expectClean(what); });
}

INSTANTIATE_TEST_SUITE_P(EachServiceAndFormat, ImageFaultSweepTest, ::testing::ValuesIn(SweepCases()),
                         [](const ::testing::TestParamInfo<ImageSweepCase>& sweep) {
                             char format[16];
                             std::snprintf(format, sizeof format, "_0x%X", static_cast<unsigned>(sweep.param.format));
                             return fault_sweep::CaseName(sweep.param.service, format);
                         });

}  // namespace
