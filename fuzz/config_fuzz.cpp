// FixupConfig and ConfigWindowMatch on random configs and random window
// answers, against a model of the format tables: the result, the fields
// written (and only those), the surface-type bits only ever added, and the
// error word of each.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness/platform_run.h"
#include "harness/surface_host.h"
#include "platform/hal.h"
#include "platform/host.h"
#include "sim/properties.h"
#include "sim/service.h"
#include "started_driver.h"

namespace {

// Aborts rather than asserts, so the checks also hold in builds with NDEBUG.
void Check(bool condition) {
    if (!condition) std::abort();
}

// The window's answer to the format query, as the input chose it.
struct Answer {
    int result;
    int format;
};
// The query callback gets no context of its own, so the input's choice reaches AnswerQuery through
// this variable. It is set before ConfigWindowMatch is called on the same thread.
thread_local Answer g_answer{};

int AnswerQuery(ANativeWindow*, int what, int* value) {
    if (what != hal::NATIVE_WINDOW_FORMAT) return -22;
    *value = g_answer.format;
    // The format is stored even when the result is a failure, so a driver that ignored the result
    // could match on it and be caught.
    return g_answer.result;
}

struct Row {
    int red, green, blue, alpha, colorFormat, bits, visual, recordable;  // recordable -1: the property
};
// Plain numbers instead of the driver's constants, so a changed constant or row there shows up as
// a difference. The first row's 0x25 is pbuffer 0x01, window 0x04 and linear VG colour space 0x20.
constexpr Row kRows[] = {
    {5, 6, 5, 0, 0x30C1, 0x25, 4, 0},
    {8, 8, 8, 0, 0x312F, 0x04, 2, 0},
    {8, 8, 8, 8, 0x30C3, 0x65, 1, -1},
    {8, 8, 8, 8, 0x31C3, 0x04, 0x102, 1},
};

struct Need {
    int format, bufferSize, red, green, blue, alpha;  // alpha -1: not tested
};
constexpr Need kNeeds[] = {
    {1, 32, 8, 8, 8, 8},
    {2, 24, 8, 8, 8, -1},
    {4, 16, 5, 6, 5, 0},
    {0x102, 32, 8, 8, 8, -1},
};

// Small values where the tables look, any value elsewhere.
EGLint Value(const uint8_t*& data, size_t& size, const EGLint* likely, size_t count) {
    // A value costs two bytes, kind and pick; with fewer left it is 0 and nothing is consumed.
    if (size < 2) return 0;
    const uint8_t kind = data[0];
    const uint8_t pick = data[1];
    data += 2;
    size -= 2;
    // Three kinds in four choose from the list: kind 5 and pick 11 on the nine sizes give 5 % 4 =
    // 1 and 11 % 9 = 2, so likely[2], which is 6.
    if (kind % 4 != 0) return likely[pick % count];
    EGLint raw = 0;
    // At the end of the input fewer than four bytes are copied and the rest of raw stays zero.
    const size_t take = size < 4 ? size : 4;
    std::memcpy(&raw, data, take);
    data += take;
    size -= take;
    return raw;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::StartedDriver started;
    EglSubDriver& driver = started.driver;
    // Every input on a fresh platform: without the reset the captured log
    // lines and the call log of every input before stay, and the process
    // grows by gigabytes within a minute.
    const sim::AccountingSnapshot platform = harness::resetPlatform();
    sim::setCallLogging(false);
    static const EGLint sizes[] = {0, 5, 6, 7, 8, 9, 16, 24, 32};
    static const EGLint colorFormats[] = {0x30C1, 0x312F, 0x30C3, 0x31C3, 0x30C2, 0};
    static const EGLint formats[] = {1, 2, 3, 4, 5, 0x102, 0x103, 0};
    static const EGLint bufferTypes[] = {EGL_RGB_BUFFER, 0x308F};

    DriverConfig config{};
    if (size >= sizeof config && data[0] % 8 == 0) {  // now and then a config of raw bytes
        std::memcpy(&config, data + 1, sizeof config - 1);
        data += sizeof config;
        size -= sizeof config;
    }
    config.redSize = Value(data, size, sizes, std::size(sizes));
    config.greenSize = Value(data, size, sizes, std::size(sizes));
    config.blueSize = Value(data, size, sizes, std::size(sizes));
    config.alphaSize = Value(data, size, sizes, std::size(sizes));
    config.bufferSize = Value(data, size, sizes, std::size(sizes));
    config.colorFormat = Value(data, size, colorFormats, std::size(colorFormats));
    config.colorBufferType = Value(data, size, bufferTypes, std::size(bufferTypes));
    g_answer.format = Value(data, size, formats, std::size(formats));
    g_answer.result = size > 0 && data[0] % 5 == 0 ? -22 : 0;
    const bool recordableProperty = size > 1 && data[1] % 2 == 1;
    sim::setProperty("debug.egl.recordable.rgba8888", recordableProperty ? "1" : "0");

    // FixupConfig against the table.
    const DriverConfig before = config;
    const Row* row = nullptr;
    for (const Row& candidate : kRows)
        if (candidate.red == config.redSize && candidate.green == config.greenSize &&
            candidate.blue == config.blueSize && candidate.alpha == config.alphaSize &&
            candidate.colorFormat == config.colorFormat) {
            row = &candidate;
            break;
        }
    driver.error = 0x1234;
    const EGLBoolean fixed = driver.FixupConfig(&driver, 0, &config);
    Check(driver.error == 0x1234);  // never written
    DriverConfig expected = before;
    if (row != nullptr) {
        expected.nativeVisualFormat = row->visual;
        expected.recordable = row->recordable >= 0 ? row->recordable : (recordableProperty ? 1 : 0);
        expected.surfaceTypeBits |= row->bits;
    }
    Check(fixed == (row != nullptr ? EGL_TRUE : EGL_FALSE));
    Check(std::memcmp(&config, &expected, sizeof config) == 0);

    // ConfigWindowMatch against the window table.
    ANativeWindow window{};
    window.common.magic = hal::ANDROID_NATIVE_WINDOW_MAGIC;
    window.query = AnswerQuery;
    bool matches = false;
    if (g_answer.result == 0)
        for (const Need& need : kNeeds)
            if (need.format == g_answer.format)
                matches = config.colorBufferType == EGL_RGB_BUFFER && config.bufferSize == need.bufferSize &&
                          config.redSize == need.red && config.greenSize == need.green &&
                          config.blueSize == need.blue && (need.alpha < 0 || config.alphaSize == need.alpha);
    const DriverConfig unchanged = config;
    driver.error = 0x1234;
    const EGLBoolean matched = driver.ConfigWindowMatch(&driver, &config, &window);
    Check(driver.error == EGL_SUCCESS);
    Check(matched == (matches ? EGL_TRUE : EGL_FALSE));
    Check(std::memcmp(&config, &unchanged, sizeof config) == 0);
    const std::vector<std::string> findings = harness::auditPlatform(platform);
    if (!findings.empty()) {
        for (const std::string& finding : findings) std::fprintf(stderr, "config: %s\n", finding.c_str());
        std::abort();
    }
    return 0;
}
