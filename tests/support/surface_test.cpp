/*
 * Tears a surface test down from the top: the surface first, then destroy(), then the driver
 * fixture's own teardown.
 */
#include "support/surface_test.h"

void SurfaceTest::TearDown() {
    destroySurface();
    destroy();
    DriverTest::TearDown();
}

void SurfaceTest::destroySurface() { EXPECT_EQ(harness::SurfaceHost::destroySurface(), EGL_TRUE); }

WindowSurface* SurfaceTest::createSurface(const sim::WindowOptions& options, DriverConfig config) {
    destroySurface();
    return harness::SurfaceHost::createSurface(options, config);
}
