/*
 * Reads one system property afresh on every call, so a changed value shows at the next query.
 */
#include "services/preserve_mode.h"

#include <cstdlib>

#include "platform/properties.h"

namespace {
constexpr const char kDamagePreserveProperty[] = "debug.egl.swaprect.damage";
}  // namespace

namespace eglsub {

bool DamageLimitedPreserveRequested() {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(kDamagePreserveProperty, value, "0");
    return std::atoi(value) != 0;
}

}  // namespace eglsub
