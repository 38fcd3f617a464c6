// The recording as a YUV4MPEG2 stream that players and converters read:
// 4:2:0 planar (C420jpeg), full range (XCOLORRANGE=FULL, as the converters
// make it).
// The encoder's buffers are semi-planar (one plane of interleaved chroma
// pairs); each frame's samples are moved into the Y, Cb and Cr planes
// unchanged, byte for byte.
#pragma once

#include <cstdio>
#include <string>

#include "demo/reference.h"

namespace demo {

class Y4mWriter {
public:
    Y4mWriter() = default;
    ~Y4mWriter();
    Y4mWriter(const Y4mWriter&) = delete;
    Y4mWriter& operator=(const Y4mWriter&) = delete;

    // The stream header; false when the file cannot be made.
    bool open(const std::string& path, int width, int height, int framesPerSecond);
    bool write(const YuvFrame& frame);
    bool close();

private:
    FILE* file_ = nullptr;
};

}  // namespace demo
