// A host record filled by the library's entry point, as the host drives it.
#pragma once

#include "platform/host.h"
#include "support/platform_test.h"

class DriverTest : public PlatformTest {
protected:
    void SetUp() override;

    EglSubDriver driver_{};
};
