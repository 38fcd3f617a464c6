/*
 * Parses one property with atoi, so text that does not begin with a number counts as 0.
 */
#include "services/video_range.h"

#include <cstdlib>

#include "platform/properties.h"

namespace {
constexpr const char kVideoRangeProperty[] = "debug.egl.recordable.videorange";
}  // namespace

namespace eglsub {

bool VideoRangeRecordingRequested() {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(kVideoRangeProperty, value, "0");
    return std::atoi(value) != 0;
}

}  // namespace eglsub
