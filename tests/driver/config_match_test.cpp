// Config completion from the format table, and window format matching.
#include <cstring>

#include "sim/host.h"
#include "sim/log.h"
#include "sim/properties.h"
#include "sim/service.h"
#include "sim/window.h"
#include "support/driver_test.h"

namespace {

// Two operations of the driver record are tested here. FixupConfig finds a table row by the four
// colour sizes and colorFormat, then fills in the visual format, the recordable flag and extra
// surface type bits. ConfigWindowMatch asks a window for its format and compares the config's
// sizes with what that format needs. Success and failure are told apart by the result and the log
// line. Properties, injected failures, call counts and the log are simulator state, so the loops
// set or clear what they depend on before each call.
class ConfigMatchTest : public DriverTest {};

// The four sizes and colorFormat are the key for the row, the property is the other input, and the
// last three fields are the expected outcome. addedBits holds only what the row contributes,
// without bits the config already had.
struct FixupCase {
    int red, green, blue, alpha, colorFormat;
    const char* recordableProperty;  // null: unset
    EGLint nativeVisualFormat;
    EGLint recordable;
    EGLint addedBits;
};

TEST_F(ConfigMatchTest, FixupCompletesTheConfigFromItsTableRow) {
    // Only the 0x30C3 row follows the property: unset or "0" gives 0 and "1" gives 1. The 0x31C3
    // row is recordable even with the property unset.
    const FixupCase cases[] = {
        {5, 6, 5, 0, 0x30C1, nullptr, 4, 0, 0x25}, {8, 8, 8, 0, 0x312F, nullptr, 2, 0, 0x04},
        {8, 8, 8, 8, 0x30C3, nullptr, 1, 0, 0x65}, {8, 8, 8, 8, 0x30C3, "0", 1, 0, 0x65},
        {8, 8, 8, 8, 0x30C3, "1", 1, 1, 0x65},     {8, 8, 8, 8, 0x31C3, nullptr, 0x102, 1, 0x04},
        {8, 8, 8, 8, 0x31C3, "1", 0x102, 1, 0x04},
    };
    for (const FixupCase& c : cases) {
        if (c.recordableProperty)
            sim::setProperty("debug.egl.recordable.rgba8888", c.recordableProperty);
        else
            sim::clearProperty("debug.egl.recordable.rgba8888");
        DriverConfig config = sim::makeConfig(c.red, c.green, c.blue, c.alpha, c.colorFormat);
        config.surfaceTypeBits = 0x100;  // the host's own bit stays
        // Neither 0 nor 1, so a row that failed to store the flag would show.
        config.recordable = 77;
        EXPECT_EQ(driver_.FixupConfig(&driver_, 0, &config), EGL_TRUE) << std::hex << c.colorFormat;
        EXPECT_EQ(config.nativeVisualFormat, c.nativeVisualFormat) << std::hex << c.colorFormat;
        EXPECT_EQ(config.recordable, c.recordable) << std::hex << c.colorFormat;
        // The row's bits are ORed into those present: the 0x30C1 case ends with 0x100 | 0x25 =
        // 0x125.
        EXPECT_EQ(config.surfaceTypeBits, 0x100 | c.addedBits) << std::hex << c.colorFormat;
    }
}

TEST_F(ConfigMatchTest, FixupLeavesAConfigWithoutARowUnchanged) {
    // The 0x30C1 key belongs to the 5/6/5 row; other sizes or keys match nothing.
    const DriverConfig configs[] = {
        sim::makeConfig(8, 8, 8, 8, 0x30C1),
        sim::makeConfig(8, 8, 8, 0, 0x30C3),
        sim::makeConfig(5, 6, 5, 0, 0x9999),
        // Each colour's size on its own decides: green or blue alone differing.
        sim::makeConfig(8, 7, 8, 8, 0x30C3),
        sim::makeConfig(8, 8, 7, 8, 0x30C3),
        sim::makeConfig(5, 5, 5, 0, 0x30C1),
        sim::makeConfig(5, 6, 6, 0, 0x30C1),
        sim::makeConfig(8, 7, 8, 8, 0x31C3),
        sim::makeConfig(8, 8, 7, 0, 0x312F),
    };
    for (DriverConfig config : configs) {
        sim::clearLog();
        // The whole record is compared afterwards, so a refused config must not be partly filled
        // in, not even in fields the other tests never look at.
        DriverConfig before = config;
        driver_.error = 0x1234;
        EXPECT_EQ(driver_.FixupConfig(&driver_, 0, &config), EGL_FALSE);
        EXPECT_EQ(std::memcmp(&before, &config, sizeof config), 0);
        EXPECT_EQ(driver_.error, 0x1234) << "FixupConfig must not write the error word";
        // The key is logged in decimal: 0x30C1 appears as 12481.
        EXPECT_EQ(logCount(sim::LogLevel::Error, "No match fmt: " + std::to_string(config.colorFormat), "FixupConfig"),
                  1);
    }
}

// Holds because the surface bits are ORed in. Adding them would turn 0x25 into 0x4A on the second
// call.
TEST_F(ConfigMatchTest, FixupTwiceStoresTheSameValues) {
    DriverConfig config = sim::makeConfig(5, 6, 5, 0, 0x30C1);
    ASSERT_EQ(driver_.FixupConfig(&driver_, 0, &config), EGL_TRUE);
    DriverConfig once = config;
    ASSERT_EQ(driver_.FixupConfig(&driver_, 0, &config), EGL_TRUE);
    EXPECT_EQ(std::memcmp(&once, &config, sizeof config), 0);
}

// Replaces the record's own entry and answers yes without reading the property.
EGLBoolean HostSaysRecordable(EglSubDriver*) { return EGL_TRUE; }

TEST_F(ConfigMatchTest, FixupAsksTheRecordsSlotNotTheLibraryDirectly) {
    driver_.IsRecordableRGBA8888 = HostSaysRecordable;
    DriverConfig rgba = sim::makeConfig(8, 8, 8, 8, 0x30C3);
    ASSERT_EQ(driver_.FixupConfig(&driver_, 0, &rgba), EGL_TRUE);
    EXPECT_EQ(rgba.recordable, 1);
    // The property was never read, so the 1 above can only have come from the replaced slot.
    EXPECT_EQ(sim::callCount(sim::svc::PropertyGet), 0u);
    DriverConfig rgb = sim::makeConfig(8, 8, 8, 0, 0x312F);
    ASSERT_EQ(driver_.FixupConfig(&driver_, 0, &rgb), EGL_TRUE);
    EXPECT_EQ(rgb.recordable, 0) << "only the RGBA row asks the slot";
}

TEST_F(ConfigMatchTest, FixupWithoutAConfigFails) { EXPECT_EQ(driver_.FixupConfig(&driver_, 0, nullptr), EGL_FALSE); }

// traceLine is null for a case that must not match; the error line expected there is built from
// windowFormat instead.
struct MatchCase {
    int windowFormat;
    int bufferSize, red, green, blue, alpha;
    EGLBoolean matches;
    const char* traceLine;
};

TEST_F(ConfigMatchTest, WindowMatchesByFormatAndSizes) {
    // Format 1 needs 32 bits with alpha 8, format 2 needs 24 bits, format 4 needs 16 bits with
    // 5/6/5 and alpha 0, and 0x102 needs 32 bits with any alpha of those tried. Each refused case
    // within the table is one value away from a match, so every comparison is shown to count on
    // its own.
    const MatchCase cases[] = {
        {1, 32, 8, 8, 8, 8, 1, "Format RGBA_8888."},
        {1, 32, 8, 8, 8, 0, 0, nullptr},
        {1, 24, 8, 8, 8, 8, 0, nullptr},
        {2, 24, 8, 8, 8, 0, 1, "Format RGBX_8888."},
        {2, 24, 8, 8, 8, 8, 1, "Format RGBX_8888."},  // alpha is not tested
        {2, 32, 8, 8, 8, 8, 0, nullptr},
        {4, 16, 5, 6, 5, 0, 1, "Format RGB_565."},
        {4, 16, 5, 6, 5, 1, 0, nullptr},
        {4, 16, 8, 6, 5, 0, 0, nullptr},
        {0x102, 32, 8, 8, 8, 0, 1, "Format NV12_ENCODEABLE."},
        {0x102, 32, 8, 8, 8, 8, 1, "Format NV12_ENCODEABLE."},
        {0x102, 24, 8, 8, 8, 0, 0, nullptr},
        {5, 32, 8, 8, 8, 8, 0, nullptr},  // a format outside the table
        // Green or blue alone differing.
        {1, 32, 8, 7, 8, 8, 0, nullptr},
        {1, 32, 8, 8, 7, 8, 0, nullptr},
        {2, 24, 8, 7, 8, 0, 0, nullptr},
        {2, 24, 8, 8, 7, 0, 0, nullptr},
        {4, 16, 5, 5, 5, 0, 0, nullptr},
        {4, 16, 5, 6, 6, 0, 0, nullptr},
        {0x102, 32, 8, 7, 8, 0, 0, nullptr},
        {0x102, 32, 8, 8, 7, 0, 0, nullptr},
    };
    // The line naming the matched format is a trace line, and the counts below need it to be
    // logged.
    sim::setTracing(true);
    for (const MatchCase& c : cases) {
        sim::WindowOptions options;
        options.format = c.windowFormat;
        sim::NativeWindow window(options);
        // colorFormat is 0x30C3 in every case, even for the 5/6/5 sizes that match format 4, so
        // the match must not depend on it.
        DriverConfig config = sim::makeConfig(c.red, c.green, c.blue, c.alpha, 0x30C3, c.bufferSize);
        sim::clearLog();
        driver_.error = 0;
        EXPECT_EQ(driver_.ConfigWindowMatch(&driver_, &config, window.window()), c.matches)
            << "format " << c.windowFormat << " bits " << c.bufferSize << " alpha " << c.alpha;
        // Checked for refusals too: a config that does not match is an answer, not an EGL error.
        EXPECT_EQ(driver_.error, EGL_SUCCESS);
        if (c.matches) {
            EXPECT_EQ(logCount(sim::LogLevel::Trace, c.traceLine, "ConfigWindowMatch"), 1);
        } else {
            EXPECT_EQ(logCount(sim::LogLevel::Error, "Format: (" + std::to_string(c.windowFormat) + ") does not match.",
                               "ConfigWindowMatch"),
                      1);
        }
    }
}

TEST_F(ConfigMatchTest, MatchRequiresAnRgbColourBuffer) {
    sim::NativeWindow window;
    DriverConfig config = sim::makeConfig(8, 8, 8, 8, 0x30C3, 32);
    // The sizes fit the default window's format 1, so the buffer type is the only ground for
    // refusal.
    config.colorBufferType = 0x308F;  // EGL_LUMINANCE_BUFFER
    EXPECT_EQ(driver_.ConfigWindowMatch(&driver_, &config, window.window()), EGL_FALSE);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "Format: (1) does not match."), 1);
}

TEST_F(ConfigMatchTest, MatchLinesAreTracedOnlyWhenAsked) {
    sim::NativeWindow window;
    DriverConfig config = sim::makeConfig(8, 8, 8, 8, 0x30C3, 32);
    EXPECT_EQ(driver_.ConfigWindowMatch(&driver_, &config, window.window()), EGL_TRUE);
    EXPECT_EQ(logCount(sim::LogLevel::Trace, "Format RGBA_8888."), 0);
}

TEST_F(ConfigMatchTest, WindowWhoseFormatQueryFailsNeverMatches) {
    sim::NativeWindow window;
    DriverConfig config = sim::makeConfig(8, 8, 8, 8, 0x30C3, 32);
    sim::failAlways(sim::svc::WindowQueryFormat);
    driver_.error = 0;
    EXPECT_EQ(driver_.ConfigWindowMatch(&driver_, &config, window.window()), EGL_FALSE);
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "Could not get native window format.", "ConfigWindowMatch"), 1);
    // A failed query ends the call before any comparison, so the mismatch line must not follow the
    // one about the query.
    EXPECT_EQ(logCount(sim::LogLevel::Error, "Format: (1) does not match."), 0);
}

// The sizes would match format 1, so only the missing window can cause the refusal, and it is
// reported with the same line as a failed query.
TEST_F(ConfigMatchTest, NullWindowIsTreatedAsAFailedQuery) {
    DriverConfig config = sim::makeConfig(8, 8, 8, 8, 0x30C3, 32);
    EXPECT_EQ(driver_.ConfigWindowMatch(&driver_, &config, nullptr), EGL_FALSE);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "Could not get native window format."), 1);
}

// A window record without a query entry cannot be asked its format, and
// no config means nothing to match: neither is touched beyond that.
TEST_F(ConfigMatchTest, AWindowWithoutQueryOrNoConfigNeverMatches) {
    sim::NativeWindow window;
    DriverConfig config = sim::makeConfig(8, 8, 8, 8, 0x30C3, 32);
    // A copy of the record, so that clearing its query entry leaves the simulated window whole for
    // the second half of the test.
    ANativeWindow withoutQuery = *window.window();
    withoutQuery.query = nullptr;
    driver_.error = 0;
    EXPECT_EQ(driver_.ConfigWindowMatch(&driver_, &config, &withoutQuery), EGL_FALSE);
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "Could not get native window format."), 1);
    driver_.error = 0;
    EXPECT_EQ(driver_.ConfigWindowMatch(&driver_, nullptr, window.window()), EGL_FALSE);
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
    // The line names format 1, so the window was asked before the missing config was noticed. The
    // log still holds the line from the first call, but its text differs and does not add to this
    // count.
    EXPECT_EQ(logCount(sim::LogLevel::Error, "Format: (1) does not match."), 1);
}

}  // namespace
