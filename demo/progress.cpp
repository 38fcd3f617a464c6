/*
 * Prints how far a stage has come, choosing between bar and plain lines once, at construction;
 * start comes before update, which measures against the stored total, and finish ends the line
 * that a terminal bar leaves open.
 */
#include "demo/progress.h"

#include <unistd.h>

namespace demo {

Progress::Progress(FILE* out) : out_(out), terminal_(isatty(fileno(out)) != 0) {}

void Progress::start(const std::string& stage, int total) {
    stage_ = stage;
    total_ = total;
    // No quarter is -1, so the update(0) below prints its line.
    lastLine_ = -1;
    update(0);
}

void Progress::update(int done) {
    if (terminal_) {
        constexpr int kWidth = 40;
        const int filled = total_ > 0 ? done * kWidth / total_ : kWidth;
        std::fprintf(out_, "\r%-8s [", stage_.c_str());
        for (int i = 0; i < kWidth; ++i) std::fputc(i < filled ? '#' : '.', out_);
        std::fprintf(out_, "] %d/%d", done, total_);
        std::fflush(out_);
        return;
    }
    // A line at the start and at every quarter.
    const int quarter = total_ > 0 ? done * 4 / total_ : 4;
    // With a total of 10, 2 done is still quarter 0 and prints nothing; 3 done is quarter 1 and
    // prints.
    if (quarter == lastLine_) return;
    lastLine_ = quarter;
    std::fprintf(out_, "%s: %d/%d frames\n", stage_.c_str(), done, total_);
}

void Progress::finish(const std::string& note) {
    if (terminal_) {
        std::fprintf(out_, "%s%s\n", note.empty() ? "" : "  ", note.c_str());
    } else {
        if (!note.empty()) std::fprintf(out_, "%s: %s\n", stage_.c_str(), note.c_str());
    }
}

}  // namespace demo
