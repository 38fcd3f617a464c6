// Initialize, the extension string, NoOperation, GetSurfaceKind, the
// recordable property, the trace gate and BoolToStr, through the record.
#include <cstring>
#include <string>

#include "services/exported_data.h"
#include "services/trace.h"
#include "sim/log.h"
#include "sim/properties.h"
#include "support/driver_test.h"

namespace {

constexpr char kExtensions[] = "EGL_ANDROID_recordable EGL_ANDROID_image_native_buffer ";
// The trailing space is part of the string and is counted: 22 + 1 + 31 + 1. The terminator is not,
// so a complete copy needs 56 bytes.
constexpr int kExtensionsLength = 55;
static_assert(sizeof kExtensions - 1 == kExtensionsLength);

class BasicOperationsTest : public DriverTest {};

// The error word starts at 0, which is not EGL_SUCCESS, so the check shows that Initialize sets
// it. The second call must then log exactly one line.
TEST_F(BasicOperationsTest, InitializeSucceedsAndTracesOnlyWhenAsked) {
    driver_.error = 0;
    EXPECT_EQ(driver_.Initialize(&driver_), EGL_TRUE);
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
    EXPECT_EQ(logCount(sim::LogLevel::Trace, "Android SubDriver"), 0);
    sim::setTracing(true);
    EXPECT_EQ(driver_.Initialize(&driver_), EGL_TRUE);
    EXPECT_EQ(logCount(sim::LogLevel::Trace, "Android SubDriver", "Initialize"), 1);
}

// The result is the size less the 55 characters, so 200 gives 145 and 56 gives 1. Size 55 still
// succeeds with 0 left, losing the last character to the terminator. Size 54 also returns 0, so
// only the error word separates a tight fit from a shortage.
TEST_F(BasicOperationsTest, ExtensionStringReportsTheSpaceLeftOrTheShortage) {
    struct Case {
        EGLint size;
        EGLint result;
        EGLint error;
        const char* written;  // null: nothing may be written
    };
    // The 54 characters that fit in 55 bytes beside the terminator; what is cut is just the
    // trailing space.
    const std::string truncated(kExtensions, kExtensionsLength - 1);
    const Case cases[] = {
        {200, 200 - kExtensionsLength, EGL_SUCCESS, kExtensions},
        {56, 1, EGL_SUCCESS, kExtensions},
        {55, 0, EGL_SUCCESS, truncated.c_str()},
        {54, 0, EGL_BAD_ALLOC, nullptr},
        {1, 0, EGL_BAD_ALLOC, nullptr},
        {0, 0, EGL_BAD_ALLOC, nullptr},
        {-8, 0, EGL_BAD_ALLOC, nullptr},
    };
    for (const Case& c : cases) {
        char buffer[256];
        // The fill shows which bytes were touched. The array is larger than the largest size
        // tried, so the byte just past the stated size can be read in each case.
        std::memset(buffer, '#', sizeof buffer);
        sim::clearLog();
        driver_.error = 0;
        EXPECT_EQ(driver_.GetExtensionString(&driver_, buffer, c.size), c.result) << c.size;
        EXPECT_EQ(driver_.error, c.error) << c.size;
        if (c.written != nullptr && c.size > 0) {
            EXPECT_STREQ(buffer, c.written) << c.size;
        }
        if (c.size <= 0) {
            EXPECT_EQ(buffer[0], '#') << "wrote into a buffer of size " << c.size;
        }
        // A negative size is checked at index 0, as -8 itself would index before the array.
        EXPECT_EQ(buffer[c.size > 0 ? c.size : 0], '#') << "wrote past a buffer of size " << c.size;
        int lines = c.error == EGL_BAD_ALLOC ? 1 : 0;
        EXPECT_EQ(
            logCount(sim::LogLevel::Error, "Not enough memory for subdriver extensions string.", "GetExtensionString"),
            lines)
            << c.size;
    }
}

// A size of 100 would hold the whole string, so the shortage reported here comes from the null
// pointer alone.
TEST_F(BasicOperationsTest, ExtensionStringWithoutABufferReportsTheShortage) {
    EXPECT_EQ(driver_.GetExtensionString(&driver_, nullptr, 100), 0);
    EXPECT_EQ(driver_.error, EGL_BAD_ALLOC);
}

TEST_F(BasicOperationsTest, NoOperationReturnsFalseWithSuccess) {
    driver_.error = 0;
    EXPECT_EQ(driver_.NoOperation(&driver_), EGL_FALSE);
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
}

// The magic is compared by address, not by text. The array has storage of its own, so a record
// pointing at it is not recognised although its type is 1.
TEST_F(BasicOperationsTest, SurfaceKindIsZeroForNullAndForACopyOfTheMagicText) {
    static char copyOfMagic[] = "ANS";
    // Stands in for the start of a surface record, the magic pointer followed by the type, and is
    // passed through a cast.
    struct {
        const char* magic;
        int32_t type;
    } foreign{copyOfMagic, 1};
    driver_.error = 0;
    EXPECT_EQ(driver_.GetSurfaceKind(&driver_, nullptr), 0);
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
    EXPECT_EQ(driver_.GetSurfaceKind(&driver_, reinterpret_cast<WindowSurface*>(&foreign)), 0);
}

TEST_F(BasicOperationsTest, RecordablePropertyIsReadAsANumber) {
    struct Case {
        const char* value;  // null: unset
        EGLBoolean recordable;
    };
    // Leading digits count and the rest is ignored, so "2x" reads as 2 and "abc" as 0. A nonzero
    // number, negative ones included, is reported as exactly 1.
    const Case cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"1", 1}, {"7", 1}, {"-1", 1}, {"abc", 0}, {"2x", 1}};
    for (const Case& c : cases) {
        if (c.value)
            sim::setProperty("debug.egl.recordable.rgba8888", c.value);
        else
            sim::clearProperty("debug.egl.recordable.rgba8888");
        driver_.error = 0x1234;
        EXPECT_EQ(driver_.IsRecordableRGBA8888(&driver_), c.recordable) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(driver_.error, 0x1234) << "the recordable query must not touch the error word";
    }
}

// Bit three has the value 8: mask 7 sets only the bits below it, and 0xfffffff7 sets all the
// others, yet neither traces. The mask changes between calls on one driver, so a gate that
// remembered its first answer would fail.
TEST_F(BasicOperationsTest, TraceGateFollowsBitThreeOfTheMaskOnEveryCall) {
    const struct {
        unsigned mask;
        bool traced;
    } cases[] = {{0, false}, {sim::kTraceMask, true}, {7, false}, {0xffffffffu, true}, {0xfffffff7u, false}};
    for (const auto& c : cases) {
        sim::setDebugMask(c.mask);
        sim::clearLog();
        driver_.Initialize(&driver_);
        EXPECT_EQ(logCount(sim::LogLevel::Trace, "Android SubDriver"), c.traced ? 1 : 0) << std::hex << c.mask;
    }
}

TEST_F(BasicOperationsTest, BoolToStrNamesTruth) {
    EXPECT_STREQ(BoolToStr(5), "TRUE");
    EXPECT_STREQ(BoolToStr(-1), "TRUE");
    EXPECT_STREQ(BoolToStr(0), "FALSE");
    // These compare addresses: the function must return the exported strings themselves, not other
    // storage with equal text.
    EXPECT_EQ(static_cast<const void*>(BoolToStr(1)), static_cast<const void*>(sTRUE));
    EXPECT_EQ(static_cast<const void*>(BoolToStr(0)), static_cast<const void*>(sFALSE));
}

}  // namespace
