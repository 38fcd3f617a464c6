/*
 * Prepares a directory for a run's results, writes pictures and text into it, and keeps a report
 * of each attempted output. prepare() comes first, as it sets the folder that path() joins names
 * to. png() and text() then write there and pass the outcome to record(), so a failed write
 * becomes a report and not a return value.
 */
#include "demo/output_folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace demo {

// prepare() clears just these names: an output left off the list would survive from an earlier
// run.
const std::vector<std::string>& outputNames() {
    static const std::vector<std::string> names = {
        "window-first.png", "window-last.png", "window-contact.png", "window-wrong.png", "images.png",
        "record.y4m",       "trace.json",      "logcat.txt",         "summary.txt",      "summary.json",
    };
    return names;
}

bool OutputFolder::prepare(const std::filesystem::path& folder, std::string* error, std::vector<std::string>* removed) {
    folder_ = folder;
    std::error_code failed;
    if (std::filesystem::exists(folder, failed) && !std::filesystem::is_directory(folder, failed)) {
        *error = "cannot make the output folder " + folder.string() + ": a file of that name is in the way";
        return false;
    }
    std::filesystem::create_directories(folder, failed);
    if (failed || !std::filesystem::is_directory(folder, failed)) {
        *error = "cannot make the output folder " + folder.string() + ": " + failed.message();
        return false;
    }
    // A folder can exist and refuse files (permissions, a read-only or
    // kernel file system): only a write tells.
    const std::filesystem::path probe = folder / (".write-probe-" + std::to_string(getpid()));
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(probe.c_str(), "w"), &std::fclose);
    // fputs may only fill stdio's buffer; the flush makes a refused write, as on a full disk, show
    // here.
    if (!file || std::fputs("probe\n", file.get()) < 0 || std::fflush(file.get()) != 0) {
        *error = "cannot write into the output folder " + folder.string() + ": " + std::strerror(errno);
        if (file) std::filesystem::remove(probe, failed);
        return false;
    }
    file.reset();
    std::filesystem::remove(probe, failed);
    for (const std::string& name : outputNames()) {
        const std::filesystem::path old = folder / name;
        // A directory of that name fails the first test and stays.
        if (std::filesystem::is_regular_file(old, failed) && std::filesystem::remove(old, failed))
            removed->push_back(name);
    }
    return true;
}

void OutputFolder::png(const std::string& name, const Picture& picture, const std::string& detail) {
    std::string why;
    const bool written = writePng(path(name).string(), picture, &why);
    record(name, written, detail, why);
    // Without libpng writePng() returns false, so the report just appended is marked skipped to
    // tell it from a failed write.
    if (!pngSupported()) reports_.back().skipped = true;
}

void OutputFolder::text(const std::string& name, const std::string& content, const std::string& detail) {
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path(name).c_str(), "w"), &std::fclose);
    if (!file) return record(name, false, detail, std::string("cannot create it: ") + std::strerror(errno));
    const bool wrote = std::fwrite(content.data(), 1, content.size(), file.get()) == content.size();
    // The fclose below may overwrite errno, so the write's value is kept for the message.
    const int saved = errno;
    // release() keeps the unique_ptr from closing the file again. fclose flushes what is still
    // buffered, so a write can fail as late as here.
    const bool closed = std::fclose(file.release()) == 0;
    if (!wrote || !closed)
        return record(name, false, detail, std::string("cannot write it: ") + std::strerror(wrote ? errno : saved));
    record(name, true, detail);
}

void OutputFolder::record(const std::string& name, bool written, const std::string& detail, const std::string& error) {
    // The initialiser is positional: detail comes before written, unlike in the parameter list.
    reports_.push_back({name, detail, written, error});
}

}  // namespace demo
