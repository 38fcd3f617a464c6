/*
 * Streams frames to one file: open creates it and writes the stream header, write appends a FRAME
 * line and three planes per call, and close, which the destructor also runs, ends it. They share
 * file_, where null means nothing is open.
 */
#include "demo/y4m_output.h"

#include <vector>

namespace demo {

Y4mWriter::~Y4mWriter() { close(); }

bool Y4mWriter::open(const std::string& path, int width, int height, int framesPerSecond) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) return false;
    return std::fprintf(file_, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg XCOLORRANGE=FULL\n", width, height,
                        framesPerSecond) > 0;
}

bool Y4mWriter::write(const YuvFrame& frame) {
    if (file_ == nullptr) return false;
    // Odd sizes round up: a 5x3 frame has 3 pairs in each of 2 rows, so 6 Cb and 6 Cr bytes.
    const size_t pairs = static_cast<size_t>(frame.width + 1) / 2;
    const size_t rows = static_cast<size_t>(frame.height + 1) / 2;
    std::vector<uint8_t> cb(pairs * rows), cr(pairs * rows);
    for (size_t i = 0; i < pairs * rows; ++i) {
        const uint8_t first = frame.chroma[2 * i];
        const uint8_t second = frame.chroma[2 * i + 1];
        cb[i] = frame.crFirst ? second : first;
        cr[i] = frame.crFirst ? first : second;
    }
    return std::fputs("FRAME\n", file_) >= 0 &&
           std::fwrite(frame.luma.data(), 1, frame.luma.size(), file_) == frame.luma.size() &&
           std::fwrite(cb.data(), 1, cb.size(), file_) == cb.size() &&
           std::fwrite(cr.data(), 1, cr.size(), file_) == cr.size();
}

bool Y4mWriter::close() {
    if (file_ == nullptr) return true;
    // fclose writes out what is still buffered, so a full disk may show only here; the destructor
    // drops this result.
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
}

}  // namespace demo
