// A driver record, a simulated window and a surface on it, with the host's
// steps of a frame (harness/surface_host.h): ask for the back buffer, render
// it on the GPU, swap.
#pragma once

#include "harness/surface_host.h"
#include "support/driver_test.h"

class SurfaceTest : public DriverTest, protected harness::SurfaceHost {
protected:
    SurfaceTest() : harness::SurfaceHost(driver_) {}
    void TearDown() override;

    using BackBuffer = harness::RenderTarget;

    // Destroys the surface, if any, and expects DestroySurface to succeed;
    // so does createSurface for the surface it replaces.
    void destroySurface();
    WindowSurface* createSurface(const sim::WindowOptions& options = {}, DriverConfig config = defaultConfig());
};
