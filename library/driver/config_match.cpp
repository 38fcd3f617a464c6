// Completing the host's configs with what only the window system knows, and
// matching native windows against configs.
#include <cstdint>

#include "driver/driver_operations.h"
#include "platform/hal.h"
#include "services/error_word.h"
#include "services/logging.h"
#include "services/recordable.h"

namespace {

// The four sizes and colorFormat are the lookup key; the last three fields are the answers written
// into the matching config. Four single bytes and five 4-byte words make the asserted 24 bytes,
// with no padding.
struct ConfigFormatRow {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t alpha;
    uint32_t unused;
    EGLint colorFormat;
    EGLint surfaceTypeBits;
    EGLint nativeVisualFormat;
    EGLint recordable;
};
static_assert(sizeof(ConfigFormatRow) == 24);

// Shared by the table row and the test in FixupConfig that replaces that row's recordable value,
// so the two cannot drift apart.
constexpr EGLint kColorFormatRGBA8888 = 0x30C3;

constexpr ConfigFormatRow configFormatTable[] = {
    {5, 6, 5, 0, 0, 0x30C1, EGL_PBUFFER_BIT | EGL_WINDOW_BIT | EGL_VG_COLORSPACE_LINEAR_BIT, hal::PIXEL_FORMAT_RGB_565,
     0},
    {8, 8, 8, 0, 0, 0x312F, EGL_WINDOW_BIT, hal::PIXEL_FORMAT_RGBX_8888, 0},
    // The recordable flag of this row comes from the record's slot (the host may
    // decide it), see FixupConfig.
    {8, 8, 8, 8, 0, kColorFormatRGBA8888,
     EGL_PBUFFER_BIT | EGL_WINDOW_BIT | EGL_VG_COLORSPACE_LINEAR_BIT | EGL_VG_ALPHA_FORMAT_PRE_BIT,
     hal::PIXEL_FORMAT_RGBA_8888, 0},
    {8, 8, 8, 8, 0, 0x31C3, EGL_WINDOW_BIT, hal::PIXEL_FORMAT_NV12_ENCODEABLE, 1},
};

// All five key fields must be equal. The sizes alone would not do: the last two rows are both
// 8/8/8/8 and differ only in colorFormat, 0x30C3 against 0x31C3.
const ConfigFormatRow* FindFormatRow(const DriverConfig& config) {
    for (const ConfigFormatRow& row : configFormatTable) {
        if (row.red == config.redSize && row.green == config.greenSize && row.blue == config.blueSize &&
            row.alpha == config.alphaSize && row.colorFormat == config.colorFormat)
            return &row;
    }
    return nullptr;
}

struct WindowFormatRequirement {
    EGLint format;
    EGLint bufferSize;
    EGLint red;
    EGLint green;
    EGLint blue;
    EGLint alpha;  // kAnyAlpha: not tested
    const char* traceLine;
};

// Negative, so it cannot be mistaken for a real requirement such as the 0 of RGB_565, which does
// demand a config without alpha.
constexpr EGLint kAnyAlpha = -1;

constexpr WindowFormatRequirement kWindowFormats[] = {
    {hal::PIXEL_FORMAT_RGBA_8888, 32, 8, 8, 8, 8, "Format RGBA_8888."},
    {hal::PIXEL_FORMAT_RGBX_8888, 24, 8, 8, 8, kAnyAlpha, "Format RGBX_8888."},
    {hal::PIXEL_FORMAT_RGB_565, 16, 5, 6, 5, 0, "Format RGB_565."},
    {hal::PIXEL_FORMAT_NV12_ENCODEABLE, 32, 8, 8, 8, kAnyAlpha, "Format NV12_ENCODEABLE."},
};

// The size must be equal, not merely sufficient: an 8/8/8/8 config of 32 bits fails the RGBX_8888
// row, which asks for 24, although that row ignores alpha.
bool Satisfies(const DriverConfig& config, const WindowFormatRequirement& need) {
    return config.colorBufferType == EGL_RGB_BUFFER && config.bufferSize == need.bufferSize &&
           config.redSize == need.red && config.greenSize == need.green && config.blueSize == need.blue &&
           (need.alpha == kAnyAlpha || config.alphaSize == need.alpha);
}

}  // namespace

EGLBoolean FixupConfig(EglSubDriver* driver, uintptr_t /*ignored*/, DriverConfig* config) {
    if (config == nullptr) return EGL_FALSE;
    const ConfigFormatRow* row = FindFormatRow(*config);
    if (row == nullptr) {
        EGLSUB_LOG(eglsub::LOG_ERROR, "No match fmt: %d", config->colorFormat);
        return EGL_FALSE;
    }
    // Nothing is written before a row is found, so a refused config keeps its values.
    config->nativeVisualFormat = row->nativeVisualFormat;
    config->recordable = row->recordable;
    // Must come after the row's value is stored, since it overrides the 0 that the RGBA 8888 row
    // carries.
    if (row->colorFormat == kColorFormatRGBA8888) config->recordable = eglsub::RecordableThroughRecord(driver);
    // Merged rather than assigned: surface types the host has already set survive.
    config->surfaceTypeBits |= row->surfaceTypeBits;
    return EGL_TRUE;
}

EGLBoolean ConfigWindowMatch(EglSubDriver* driver, DriverConfig* config, ANativeWindow* window) {
    eglsub::SetError(driver, EGL_SUCCESS);
    int format = 0;
    if (window == nullptr || window->query == nullptr ||
        window->query(window, hal::NATIVE_WINDOW_FORMAT, &format) != 0) {
        EGLSUB_LOG(eglsub::LOG_ERROR, "Could not get native window format.");
        return EGL_FALSE;
    }
    // A null config skips the table and ends in the same mismatch report as an unsuitable one.
    if (config != nullptr) {
        for (const WindowFormatRequirement& need : kWindowFormats) {
            if (need.format != format) continue;
            // Each format has a single row, so a failed test is final and the remaining rows need
            // no look.
            if (!Satisfies(*config, need)) break;
            EGLSUB_TRACE("%s", need.traceLine);
            return EGL_TRUE;
        }
    }
    EGLSUB_LOG(eglsub::LOG_ERROR, "Format: (%d) does not match.", format);
    return EGL_FALSE;
}
