// Two runs side by side, from their JSON summaries (demo/summary_json.h):
// the settings (those that differ marked with *), then per surface the frame
// rate, each stage's median and worst with the ratio B/A, the frames
// received, wrong and missing, the copy's bytes per frame, and the verdicts.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace demo {

// A summary from its file, or from a folder holding summary.json; nullopt
// with the reason in *error when it cannot be read, is no JSON, or is no
// summary of a version this program reads.
std::optional<nlohmann::json> loadSummary(const std::string& path, std::string* error);

// Fields a summary lacks or holds of another type show as "-".
std::string compareSummaries(const nlohmann::json& a, const nlohmann::json& b, const std::string& nameA = "A",
                             const std::string& nameB = "B");

}  // namespace demo
