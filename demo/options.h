// The demo's command line: what to run, how the platform is set up, where
// the outputs go.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/hal.h"

namespace demo {

// A service that fails on its nth call (counted from the start of the run).
struct InjectedFault {
    std::string service;
    unsigned nth = 1;
};

// A swap interval the host sets before a frame.
struct IntervalChange {
    int frame = 0;
    int interval = 1;
};

struct Options {
    int width = 1280;
    int height = 720;
    int frames = 60;
    bool windowSurface = true;
    bool recordSurface = true;
    bool images = true;
    int windowFormat = hal::PIXEL_FORMAT_RGBA_8888;  // of the window surface
    std::vector<int> imageFormats;                   // empty: every format the library takes
    unsigned gpuId = 225;
    std::vector<std::pair<std::string, std::string>> properties;
    unsigned traceMask = 0;
    std::chrono::microseconds gpuTime{2000};     // per frame
    std::chrono::microseconds renderTime{1000};  // host work per frame
    std::vector<InjectedFault> faults;
    std::string outputFolder = "demo-out";
    std::string library;  // empty: the host build's
    // Frame from which the window's transform hint is a quarter turn: half-way
    // unless told (kHalfWay), never with kNever.
    static constexpr int kHalfWay = -2;
    static constexpr int kNever = -1;
    int rotateAt = kHalfWay;
    std::vector<IntervalChange> intervals;
    int contactFrames = 12;
    bool verbose = false;
    bool armhf = false;
    bool help = false;
};

// Parses argv; on a mistake returns nullopt and puts the reason in *error.
std::optional<Options> parseOptions(int argc, char** argv, std::string* error);
std::string usage(const char* program);

}  // namespace demo
