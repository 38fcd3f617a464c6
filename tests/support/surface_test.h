// A driver record, a simulated window and a surface on it, with the host's
// steps of a frame: ask for the back buffer, render it on the GPU, swap.
#pragma once

#include <memory>

#include "platform/copybit.h"
#include "platform/host.h"
#include "sim/window.h"
#include "support/driver_test.h"

class SurfaceTest : public DriverTest {
protected:
    void TearDown() override;

    // Makes the window (replacing any earlier one) and a surface on it.
    WindowSurface* createSurface(const sim::WindowOptions& options = {},
                                 DriverConfig config = defaultConfig());
    void destroySurface();

    static DriverConfig defaultConfig();

    struct BackBuffer {
        void* hostptr = nullptr;
        uint32_t gpuaddr = 0;
        uint32_t size = 0;
    };
    // The buffer id alternates with every swap, as a host with two shadow
    // slots does, unless one is given.
    bool getBackBuffer(BackBuffer& target, EGLint bufferId = -1);

    // The GPU fills `rect` of the back buffer with the pattern of `seed`;
    // returns the job's timestamp, 0 when no back buffer could be had.
    uint32_t render(uint32_t seed, CopybitRect rect);
    uint32_t renderWhole(uint32_t seed);
    EGLBoolean swap(uint32_t timestamp);
    // With a frame wait of the test's own in place of the GPU's.
    EGLBoolean swap(uint32_t timestamp, EglWaitFunc wait, void* waitState);

    sim::NativeWindow& window() { return *window_; }

    std::unique_ptr<sim::NativeWindow> window_;
    WindowSurface* surface_ = nullptr;
    unsigned swaps_ = 0;
};
