/*
 * Keeps the counts of a run's current stage and prints them as they change. start() resets the
 * state, rendered() and checked() store running totals, checking() switches the bar from the first
 * to the second, and finish() prints the closing line. Each of these takes the mutex and leaves
 * the ordinary drawing to drawLocked(), which picks the terminal or the plain form.
 */
#include "demo/progress.h"

#include <unistd.h>

namespace demo {

Progress::Progress(FILE* out) : out_(out), terminal_(isatty(fileno(out)) != 0) {}

void Progress::start(const std::string& stage, int total) {
    std::lock_guard lock(mutex_);
    stage_ = stage;
    total_ = total;
    rendered_ = checked_ = 0;
    checking_ = false;
    started_ = Clock::now();
    // The zero time lets the first draw of the stage past the redraw limit, and -1 below differs
    // from any quarter.
    lastDrawn_ = {};
    lastLine_ = -1;
    drawLocked();
}

void Progress::rendered(int done) {
    std::lock_guard lock(mutex_);
    rendered_ = done;
    drawLocked();
}

void Progress::checked(int done) {
    std::lock_guard lock(mutex_);
    checked_ = done;
    drawLocked();
}

void Progress::checking() {
    std::lock_guard lock(mutex_);
    checking_ = true;
    // Printed here because drawLocked() prints no plain lines once checking_ is set.
    if (!terminal_ && checked_ < total_)
        std::fprintf(out_, "%s: checking %d/%d frames\n", stage_.c_str(), checked_, total_);
    drawLocked();
}

// The caller must hold mutex_; it is not recursive, so locking it here again would hang.
void Progress::drawLocked() {
    const Clock::time_point now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    // What the bar follows: rendering, then checking.
    const int done = checking_ ? checked_ : rendered_;
    if (terminal_) {
        // At most 20 redraws a second, and always the last.
        if (done < total_ && now - lastDrawn_ < std::chrono::milliseconds(50)) return;
        lastDrawn_ = now;
        constexpr int kWidth = 30;
        // 45 of 90 frames fill 45 * 30 / 90 = 15 places; an empty stage shows a full bar.
        const int filled = total_ > 0 ? done * kWidth / total_ : kWidth;
        std::fprintf(out_, "\r%-8s %-9s [", stage_.c_str(), checking_ ? "checking" : "rendering");
        for (int i = 0; i < kWidth; ++i) std::fputc(i < filled ? '#' : '.', out_);
        std::fprintf(out_, "] %d/%d rendered, %d checked  %.1f s", rendered_, total_, checked_, elapsed);
        if (done > 0 && elapsed > 0) {
            const double rate = done / elapsed;
            std::fprintf(out_, "  %.1f frames/s  %.1f s left", rate, (total_ - done) / rate);
        }
        std::fputs("\x1b[K", out_);  // the rest of the line from a longer draw
        std::fflush(out_);
        return;
    }
    // A line at the start and at every quarter of the rendering.
    const int quarter = total_ > 0 ? rendered_ * 4 / total_ : 4;
    if (checking_ || quarter == lastLine_) return;
    lastLine_ = quarter;
    std::fprintf(out_, "%s: %d/%d frames rendered, %d checked, %.1f s\n", stage_.c_str(), rendered_, total_, checked_,
                 elapsed);
}

void Progress::finish(const std::string& note) {
    std::lock_guard lock(mutex_);
    const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
    if (terminal_) {
        // Forces the last redraw, even if fewer frames were checked than planned and the previous
        // draw was just now.
        lastDrawn_ = {};
        checking_ = true;
        drawLocked();
        std::fprintf(out_, "%s%s\n", note.empty() ? "" : "  ", note.c_str());
    } else {
        std::fprintf(out_, "%s: %d rendered, %d checked in %.1f s%s%s\n", stage_.c_str(), rendered_, checked_, elapsed,
                     note.empty() ? "" : ": ", note.c_str());
    }
}

}  // namespace demo
