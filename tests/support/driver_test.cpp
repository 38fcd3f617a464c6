#include "support/driver_test.h"

#include "sim/host.h"
#include "sim/log.h"

void DriverTest::SetUp() {
    PlatformTest::SetUp();
    sim::initHostRecord(driver_);
    ASSERT_EQ(eglSubDriverMain(&driver_), EGL_TRUE);
    sim::clearLog();
}

