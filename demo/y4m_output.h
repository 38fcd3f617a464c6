// The recording as a YUV4MPEG2 stream that players and converters read:
// 4:2:0 planar, with the colour range (XCOLORRANGE=FULL or LIMITED) and the
// chroma siting of the path that converted it.
// The encoder's buffers are semi-planar (one plane of interleaved chroma
// pairs); each frame's samples are moved into the Y, Cb and Cr planes
// unchanged, byte for byte.
#pragma once

#include <cstdio>
#include <string>

#include "demo/reference.h"

namespace demo {

// Where a chroma sample sits in its 2x2 block of luma samples.
enum class ChromaSiting {
    Centre,   // the block's average (copybit filters so): C420jpeg
    TopLeft,  // the block's top-left pixel (the library's CPU converter): C420paldv
    Left,     // between the block's two left pixels: C420mpeg2
};

// The siting of each conversion path.
ChromaSiting sitingOf(bool byCopybit);

// The range of the samples: full (0..255) or video range (luma 16..235,
// chroma 16..240).
enum class ColourRange {
    Full,
    Limited,
};

// Copybit converts into the full range; the CPU path into video range when
// debug.egl.recordable.videorange asked for it.
ColourRange rangeOf(bool byCopybit, bool cpuVideoRange);
// The stream header's XCOLORRANGE value: "FULL" or "LIMITED".
const char* y4mColourRange(ColourRange range);
// The stream header's colour space word for a siting: "C420jpeg", ...
const char* y4mColourSpace(ChromaSiting siting);
// "centred", "top-left" or "left".
const char* sitingName(ChromaSiting siting);

class Y4mWriter {
public:
    Y4mWriter() = default;
    ~Y4mWriter();
    Y4mWriter(const Y4mWriter&) = delete;
    Y4mWriter& operator=(const Y4mWriter&) = delete;

    // The stream header; false when the file cannot be made. Every frame
    // written after it must be of this size.
    bool open(const std::string& path, int width, int height, int framesPerSecond, ChromaSiting siting,
              ColourRange range = ColourRange::Full);
    // false for a frame of another size or with planes shorter than its
    // size needs, and when the write fails.
    bool write(const YuvFrame& frame);
    bool close();
    // Why the last call failed.
    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& what);
    FILE* file_ = nullptr;
    std::string path_;
    int width_ = 0, height_ = 0;
    std::string error_;
};

}  // namespace demo
