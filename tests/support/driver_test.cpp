#include "support/driver_test.h"

#include "harness/surface_host.h"
#include "sim/log.h"

void DriverTest::SetUp() {
    PlatformTest::SetUp();
    ASSERT_TRUE(harness::startDriver(driver_, eglSubDriverMain)) << "the entry point failed";
    sim::clearLog();
}
