/*
 * Writes frames as a YUV4MPEG2 file and maps the conversion path to the siting and range named in
 * its header. A stream is opened with a fixed size, takes frames of that size, and is closed
 * explicitly or by the destructor. Failures return false and leave their text in error_.
 */
#include "demo/y4m_output.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace demo {

ChromaSiting sitingOf(bool byCopybit) { return byCopybit ? ChromaSiting::Centre : ChromaSiting::TopLeft; }

ColourRange rangeOf(bool byCopybit, bool cpuVideoRange) {
    // Copybit gives Full whatever cpuVideoRange says; the flag counts only for the CPU path.
    return !byCopybit && cpuVideoRange ? ColourRange::Limited : ColourRange::Full;
}

const char* y4mColourRange(ColourRange range) { return range == ColourRange::Limited ? "LIMITED" : "FULL"; }

const char* y4mColourSpace(ChromaSiting siting) {
    switch (siting) {
        case ChromaSiting::Centre: return "C420jpeg";
        case ChromaSiting::TopLeft: return "C420paldv";
        case ChromaSiting::Left: return "C420mpeg2";
    }
    // Reached only by a value that is none of the enumerators.
    return "C420jpeg";
}

const char* sitingName(ChromaSiting siting) {
    switch (siting) {
        case ChromaSiting::Centre: return "centred";
        case ChromaSiting::TopLeft: return "top-left";
        case ChromaSiting::Left: return "left";
    }
    return "centred";
}

// The result is lost here; a caller who needs to know that the last bytes were written calls
// close() first.
Y4mWriter::~Y4mWriter() { close(); }

bool Y4mWriter::fail(const std::string& what) {
    error_ = what;
    return false;
}

bool Y4mWriter::open(const std::string& path, int width, int height, int framesPerSecond, ChromaSiting siting,
                     ColourRange range) {
    // Ends a stream still open, so one writer can serve several files in turn.
    close();
    path_ = path;
    // Tested before fopen, so a bad size neither creates nor truncates a file.
    if (width <= 0 || height <= 0 || framesPerSecond <= 0)
        return fail(path + ": no stream of " + std::to_string(width) + "x" + std::to_string(height));
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) return fail("cannot create " + path + ": " + std::strerror(errno));
    width_ = width;
    height_ = height;
    if (std::fprintf(file_, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 %s XCOLORRANGE=%s\n", width, height, framesPerSecond,
                     y4mColourSpace(siting), y4mColourRange(range)) < 0)
        return fail("cannot write " + path + ": " + std::strerror(errno));
    return true;
}

bool Y4mWriter::write(const YuvFrame& frame) {
    if (file_ == nullptr) return fail("the stream is not open");
    if (frame.width != width_ || frame.height != height_)
        return fail(path_ + ": a frame of " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                    " in a stream of " + std::to_string(width_) + "x" + std::to_string(height_));
    const uint64_t lumaBytes = static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_);
    // Odd sizes round up so that the last column and row have chroma: 5x3 luma gives 3x2 pairs, 12
    // chroma bytes.
    const uint64_t pairs = (static_cast<uint64_t>(width_) + 1) / 2;
    const uint64_t rows = (static_cast<uint64_t>(height_) + 1) / 2;
    // Longer planes are accepted; only their leading bytes are used, with rows taken as packed.
    if (frame.luma.size() < lumaBytes || frame.chroma.size() < 2 * pairs * rows)
        return fail(path_ + ": a frame's planes are shorter than its size needs");
    std::vector<uint8_t> cb(pairs * rows), cr(pairs * rows);
    // crFirst tells which byte of a pair is Cr; the file wants Cb's plane before Cr's.
    for (size_t i = 0; i < pairs * rows; ++i) {
        const uint8_t first = frame.chroma[2 * i];
        const uint8_t second = frame.chroma[2 * i + 1];
        cb[i] = frame.crFirst ? second : first;
        cr[i] = frame.crFirst ? first : second;
    }
    if (std::fputs("FRAME\n", file_) < 0 || std::fwrite(frame.luma.data(), 1, lumaBytes, file_) != lumaBytes ||
        std::fwrite(cb.data(), 1, cb.size(), file_) != cb.size() ||
        std::fwrite(cr.data(), 1, cr.size(), file_) != cr.size())
        return fail("cannot write " + path_ + ": " + std::strerror(errno));
    return true;
}

bool Y4mWriter::close() {
    if (file_ == nullptr) return true;
    // fclose writes out what is buffered, so a full disk may show only here.
    const bool ok = std::fclose(file_) == 0;
    // Cleared even on failure, because the handle is invalid after fclose either way and must not
    // be closed twice.
    file_ = nullptr;
    if (!ok) return fail("cannot write " + path_ + ": " + std::strerror(errno));
    return true;
}

}  // namespace demo
