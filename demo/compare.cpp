/*
 * Loads run summaries from JSON and lays two of them out as one text table. loadSummary turns a
 * path into a parsed document once its schema and version have passed, and compareSummaries builds
 * the table from two such documents. Fields are looked up through at(), which answers a shared
 * null for a missing step; text(), number() and figure() turn that null into a dash, so a gap in a
 * summary shows in the table instead of throwing. Nothing but that null is kept between calls.
 */
#include "demo/compare.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "demo/frame_timings.h"
#include "demo/string_format.h"
#include "demo/summary_json.h"

namespace demo {
namespace {

using nlohmann::json;

// The member at a path of keys, or null when a step is missing.
const json& at(const json& root, std::initializer_list<const char*> keys) {
    // Static because a reference to it is returned, so it must outlive the call. The other result
    // refers into root, which therefore has to outlive its use.
    static const json kNull;
    const json* node = &root;
    for (const char* key : keys) {
        if (!node->is_object()) return kNull;
        const auto found = node->find(key);
        if (found == node->end()) return kNull;
        node = &*found;
    }
    return *node;
}

// Integers come back as doubles too; a string or a boolean counts as no number and ends up as a
// dash.
std::optional<double> number(const json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

// A setting as a person reads it.
std::string text(const json& value) {
    if (value.is_null()) return "-";
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_float()) return format("%g", value.get<double>());
    // Items are joined with commas, and those that are neither kind of pair go through text()
    // again: [{"name": "x", "value": 2}, 5] reads "x=2, 5". An empty array reads "none", which
    // keeps it apart from a missing one.
    if (value.is_array()) {
        std::string joined;
        for (const json& item : value) {
            std::string one;
            if (item.is_object() && item.contains("name") && item.contains("value"))
                one = text(item["name"]) + "=" + text(item["value"]);
            else if (item.is_object() && item.contains("frame") && item.contains("interval"))
                one = text(item["frame"]) + ":" + text(item["interval"]);
            else
                one = text(item);
            joined += (joined.empty() ? "" : ", ") + one;
        }
        return joined.empty() ? "none" : joined;
    }
    return value.dump();
}

std::string figure(const std::optional<double>& value, int decimals) {
    return value ? format("%.*f", decimals, *value) : "-";
}

// B over A, so 4 against 5 gives 1.25. A missing value, or a zero in A that cannot be divided by,
// gives a dash.
std::string ratio(const std::optional<double>& a, const std::optional<double>& b) {
    if (!a || !b || *a == 0) return "-";
    return format("%.2f", *b / *a);
}

// The widths are minimums: a longer text is not cut but pushes the columns after it to the right.
// An empty last leaves the ratio column out.
std::string row(bool differs, const std::string& name, const std::string& a, const std::string& b,
                const std::string& last = {}) {
    std::string line = format("%c %-28s %20s %20s", differs ? '*' : ' ', name.c_str(), a.c_str(), b.c_str());
    if (!last.empty()) line += format(" %8s", last.c_str());
    return line + "\n";
}

// Passes false for differs, so these rows never carry the star and the ratio alone shows the
// change. Above 1 it means a faster B for fps, but a slower B for times.
std::string numbersRow(const std::string& name, const std::optional<double>& a, const std::optional<double>& b,
                       int decimals = 3) {
    return row(false, name, figure(a, decimals), figure(b, decimals), ratio(a, b));
}

// Points into summary, or is null when the surface or the whole array is missing. If a name is
// repeated, the first one wins.
const json* surfaceNamed(const json& summary, const std::string& name) {
    const json& surfaces = at(summary, {"surfaces"});
    if (!surfaces.is_array()) return nullptr;
    for (const json& surface : surfaces)
        if (at(surface, {"name"}) == name) return &surface;
    return nullptr;
}

// The names in A's order, followed by those only B has, each once; surfaces without a string as
// name are passed over.
std::vector<std::string> surfaceNames(const json& a, const json& b) {
    std::vector<std::string> names;
    for (const json* summary : {&a, &b}) {
        const json& surfaces = at(*summary, {"surfaces"});
        if (!surfaces.is_array()) continue;
        for (const json& surface : surfaces) {
            const json& name = at(surface, {"name"});
            if (name.is_string() && std::find(names.begin(), names.end(), name.get<std::string>()) == names.end())
                names.push_back(name.get<std::string>());
        }
    }
    return names;
}

std::string frameCounts(const json* surface) {
    if (surface == nullptr) return "-";
    return text(at(*surface, {"received"})) + " / " + text(at(*surface, {"wrong"})) + " / " +
           text(at(*surface, {"missing"}));
}

std::string verdictOf(const json& summary) {
    const json& name = at(summary, {"verdict", "name"});
    const json& status = at(summary, {"verdict", "status"});
    return text(name) + " (" + text(status) + ")";
}

}  // namespace

std::optional<json> loadSummary(const std::string& path, std::string* error) {
    std::filesystem::path file = path;
    std::error_code code;
    // With an error code the test does not throw: a path that does not exist simply counts as no
    // folder, and opening it below reports the failure.
    if (std::filesystem::is_directory(file, code)) file /= "summary.json";
    std::ifstream in(file);
    if (!in) {
        *error = "cannot read " + file.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // The false turns exceptions off, so bad JSON comes back as a discarded value, which is tested
    // next.
    json summary = json::parse(in, nullptr, false);
    if (summary.is_discarded()) {
        *error = file.string() + " is not JSON";
        return std::nullopt;
    }
    if (at(summary, {"schema"}) != "eglsub-demo-summary") {
        *error = file.string() + " is not a summary of the demo (no \"schema\": \"eglsub-demo-summary\")";
        return std::nullopt;
    }
    const json& version = at(summary, {"version"});
    // The type is tested first because get would throw on a string or null. A version written as
    // 1.0 is a float and is refused too.
    if (!version.is_number_integer() || version.get<long long>() < 1 ||
        version.get<long long>() > kSummaryJsonVersion) {
        *error = file.string() + ": summary version " + text(version) + ", this program reads 1 to " +
                 std::to_string(kSummaryJsonVersion);
        return std::nullopt;
    }
    return summary;
}

std::string compareSummaries(const json& a, const json& b, const std::string& nameA, const std::string& nameB) {
    std::string out = row(false, "", nameA, nameB, "B/A");
    out += "\nSettings (* differs)\n";
    const json& settingsA = at(a, {"settings"});
    const json& settingsB = at(b, {"settings"});
    std::vector<std::string> keys;
    for (const json* settings : {&settingsA, &settingsB})
        if (settings->is_object())
            for (const auto& [key, value] : settings->items())
                if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    for (const std::string& key : keys) {
        const json& valueA = at(settingsA, {key.c_str()});
        const json& valueB = at(settingsB, {key.c_str()});
        // The JSON values are compared, not their texts, so two floats that %g rounds to the same
        // digits still get the star. A key that one side lacks compares as null.
        out += row(valueA != valueB, key, text(valueA), text(valueB));
    }

    for (const std::string& name : surfaceNames(a, b)) {
        const json* surfaceA = surfaceNamed(a, name);
        const json* surfaceB = surfaceNamed(b, name);
        // Lets a surface that only one run has go through the same rows as the others, with a dash
        // for each of its figures.
        auto value = [](const json* surface, std::initializer_list<const char*> path) {
            return surface == nullptr ? std::optional<double>() : number(at(*surface, path));
        };
        out += "\nSurface " + name + (surfaceA == nullptr ? " (only in " + nameB + ")" : "") +
               (surfaceB == nullptr ? " (only in " + nameA + ")" : "") + "\n";
        out += numbersRow("fps", value(surfaceA, {"fps"}), value(surfaceB, {"fps"}), 1);
        for (const StageField& stage : stageFields()) {
            const auto medianA = value(surfaceA, {"stages", stage.key, "median_ms"});
            const auto medianB = value(surfaceB, {"stages", stage.key, "median_ms"});
            // A stage that neither run measured gets no rows at all; one that a single run
            // measured keeps both, with dashes on the other side.
            if (!medianA && !medianB) continue;
            out += numbersRow(std::string(stage.name) + " median ms", medianA, medianB);
            out += numbersRow(std::string(stage.name) + " worst ms", value(surfaceA, {"stages", stage.key, "worst_ms"}),
                              value(surfaceB, {"stages", stage.key, "worst_ms"}));
        }
        const std::string countsA = frameCounts(surfaceA), countsB = frameCounts(surfaceB);
        out += row(countsA != countsB, "received / wrong / missing", countsA, countsB);
        out += numbersRow("copy bytes per frame", value(surfaceA, {"copy", "bytes_per_frame"}),
                          value(surfaceB, {"copy", "bytes_per_frame"}), 0);
    }

    out += "\n";
    const std::string verdictA = verdictOf(a), verdictB = verdictOf(b);
    out += row(verdictA != verdictB, "verdict", verdictA, verdictB);
    out += numbersRow("wall time s", number(at(a, {"wall_seconds"})), number(at(b, {"wall_seconds"})));
    return out;
}

}  // namespace demo
