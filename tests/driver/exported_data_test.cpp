#include <cstring>

#include "services/exported_data.h"
#include "support/platform_test.h"

namespace {

class ExportedDataTest : public PlatformTest {};

TEST_F(ExportedDataTest, MagicAndBooleanStringsHoldTheirTexts) {
    EXPECT_STREQ(ANDROID_SURFACE_MAGICID, "ANS");
    EXPECT_STREQ(ANDROID_IMAGE_MAGICID, "ANI");
    EXPECT_STREQ(sTRUE, "TRUE");
    EXPECT_STREQ(sFALSE, "FALSE");
    EXPECT_NE(static_cast<const void*>(ANDROID_SURFACE_MAGICID), static_cast<const void*>(ANDROID_IMAGE_MAGICID));
}

}  // namespace
