// A driver record started once per fuzzing process, on a fresh platform.
#pragma once

#include <cstdlib>

#include "harness/platform_run.h"
#include "harness/surface_host.h"
#include "platform/host.h"

namespace fuzz {

// A harness that cannot start the driver has nothing to fuzz.
struct StartedDriver {
    EglSubDriver driver{};
    StartedDriver() {
        harness::resetPlatform();
        if (!harness::startDriver(driver, eglSubDriverMain)) std::abort();
    }
};

}  // namespace fuzz
