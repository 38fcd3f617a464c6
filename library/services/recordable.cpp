/*
 * Answers whether RGBA configs are recordable, either through the function pointer in the driver
 * record or, without one, from a property read afresh on each call. The property path ignores its
 * driver argument.
 */
#include "services/recordable.h"

#include <cstdlib>

#include "platform/properties.h"

namespace {
constexpr const char kRecordableProperty[] = "debug.egl.recordable.rgba8888";
}  // namespace

EGLBoolean IsRecordableRGBA8888(EglSubDriver* /*driver*/) {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(kRecordableProperty, value, "0");
    return std::atoi(value) != 0 ? EGL_TRUE : EGL_FALSE;
}

namespace eglsub {

EGLBoolean RecordableThroughRecord(EglSubDriver* driver) {
    if (driver != nullptr && driver->IsRecordableRGBA8888 != nullptr) return driver->IsRecordableRGBA8888(driver);
    return IsRecordableRGBA8888(driver);
}

}  // namespace eglsub
