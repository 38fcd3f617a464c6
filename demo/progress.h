// Progress of a run: a bar redrawn in place on a terminal, with the frames
// rendered and checked, the time so far, the rate and the time left; a
// plain line now and then otherwise (a log file, CI). Frames are checked on
// another thread than the one that renders them: both report here.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

namespace demo {

class Progress {
public:
    explicit Progress(FILE* out);
    void start(const std::string& stage, int total);
    void rendered(int done);
    void checked(int done);
    // Rendering is over; what is left is checking.
    void checking();
    void finish(const std::string& note = {});

private:
    using Clock = std::chrono::steady_clock;
    void drawLocked();

    std::mutex mutex_;
    FILE* out_;
    bool terminal_;
    std::string stage_;
    int total_ = 0;
    int rendered_ = 0;
    int checked_ = 0;
    bool checking_ = false;
    Clock::time_point started_;
    Clock::time_point lastDrawn_;
    int lastLine_ = -1;
};

}  // namespace demo
