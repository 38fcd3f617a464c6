// The system property store.
#include "sim/properties.h"

#include <cstring>
#include <map>
#include <mutex>

#include "platform/properties.h"
#include "sim/service.h"
#include "sim/src/core/internal.h"

namespace sim {
namespace {

// Keeps the property values in one process-wide map. The setters and property_get meet only there,
// each access holding the store's mutex. Readers receive copies, so a value already returned
// survives a later clear.
struct PropertyStore {
    std::mutex mutex;
    std::map<std::string, std::string> values;
};

PropertyStore& store() {
    static PropertyStore instance;
    return instance;
}

}  // namespace

void setProperty(const std::string& key, const std::string& value) {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    // The cut leaves room for the terminating zero that property_get appends within
    // PROPERTY_VALUE_MAX bytes.
    s.values[key] = value.substr(0, PROPERTY_VALUE_MAX - 1);
}

void clearProperty(const std::string& key) {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    s.values.erase(key);
}

void clearProperties() {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    s.values.clear();
}

std::optional<std::string> property(const std::string& key) {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    auto it = s.values.find(key);
    if (it == s.values.end()) return std::nullopt;
    return it->second;
}

}  // namespace sim

extern "C" int property_get(const char* key, char* value, const char* default_value) {
    sim::serviceCall(sim::svc::PropertyGet, "%s", key ? key : "(null)");
    // As on the device, an empty value reads as unset.
    std::optional<std::string> stored = key ? sim::property(key) : std::nullopt;
    std::string text = stored && !stored->empty() ? *stored : (default_value ? default_value : "");
    // A stored value was cut by setProperty already, but default_value was not. With this cut the
    // caller's buffer never needs more than PROPERTY_VALUE_MAX bytes, including the zero.
    text = text.substr(0, PROPERTY_VALUE_MAX - 1);
    std::memcpy(value, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}
