// The folder the outputs go into: made and proved writable before the run
// starts, cleared of this program's outputs of an earlier run, and a record
// of every output, written or not and why not.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "demo/png_output.h"
#include "demo/run_report.h"

namespace demo {

// Every file a run may write; an earlier run's are removed first, so that
// none is taken for this run's.
const std::vector<std::string>& outputNames();

class OutputFolder {
public:
    // Makes the folder if need be and writes and removes a probe file in it;
    // false with the reason in *error. `removed` gets the outputs of an
    // earlier run it took away.
    bool prepare(const std::filesystem::path& folder, std::string* error, std::vector<std::string>* removed);

    std::filesystem::path path(const std::string& name) const { return folder_ / name; }
    const std::filesystem::path& folder() const { return folder_; }

    void png(const std::string& name, const Picture& picture, const std::string& detail = {});
    void text(const std::string& name, const std::string& content, const std::string& detail = {});
    // For an output another writer made.
    void record(const std::string& name, bool written, const std::string& detail, const std::string& error = {});

    const std::vector<OutputReport>& reports() const { return reports_; }

private:
    std::filesystem::path folder_;
    std::vector<OutputReport> reports_;
};

}  // namespace demo
