// Progress of a run: a bar redrawn in place on a terminal, a plain line now
// and then otherwise (a log file, CI).
#pragma once

#include <cstdio>
#include <string>

namespace demo {

class Progress {
public:
    explicit Progress(FILE* out);
    void start(const std::string& stage, int total);
    void update(int done);
    void finish(const std::string& note = {});

private:
    FILE* out_;
    bool terminal_;
    std::string stage_;
    int total_ = 0;
    int lastLine_ = -1;
};

}  // namespace demo
