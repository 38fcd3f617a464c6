// The system property store, set by tests and by the demo's command line.
#pragma once

#include <optional>
#include <string>

namespace sim {

void setProperty(const std::string& key, const std::string& value);
void clearProperty(const std::string& key);
void clearProperties();
std::optional<std::string> property(const std::string& key);

}  // namespace sim
