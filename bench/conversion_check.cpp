/*
 * Converts one frame twice, by libyuv into planar buffers of its own and by the row under test
 * into the frame's destination, and compares the two results. Luma is compared before chroma, and
 * the first byte out of tolerance ends the search with a message. An empty string is the only sign
 * of agreement. Whatever the frame's destination held is overwritten.
 */
#include "bench/conversion_check.h"

#include <libyuv/convert.h>
#include <libyuv/convert_from_argb.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {
namespace {

// Inclusive: 128 against 129 agrees, 128 against 130 does not.
constexpr int kTolerance = 1;

// The position counts samples of the named plane, so Cb at (3, 2) belongs to pixels 6 and 7 of
// rows 4 and 5.
std::string Describe(const char* peer, const char* plane, uint32_t x, uint32_t y, int ours, int theirs) {
    char line[160];
    std::snprintf(line, sizeof line, "%s at (%u, %u): ours %d, libyuv %s %d (more than %d apart)", plane, x, y, ours,
                  peer, theirs, kTolerance);
    return line;
}

}  // namespace

std::string DisagreementWithLibyuv(const ConverterRow& row, const Geometry& g, const Frame& frame) {
    const uint32_t w = g.width;
    const uint32_t chromaWidth = (w + 1) / 2;
    const uint32_t chromaHeight = (g.height + 1) / 2;
    std::vector<uint8_t> y(g.pixels());
    std::vector<uint8_t> u(static_cast<size_t>(chromaWidth) * chromaHeight);
    std::vector<uint8_t> v(u.size());
    // The full range against libyuv's full-range matrix, the video range
    // against its limited-range one.
    const auto peer = row.videoRange ? libyuv::ABGRToI420 : libyuv::ABGRToJ420;
    const char* peerName = row.videoRange ? "ABGRToI420" : "ABGRToJ420";
    if (peer(frame.src, static_cast<int>(g.srcStride()), y.data(), static_cast<int>(w), u.data(),
             static_cast<int>(chromaWidth), v.data(), static_cast<int>(chromaWidth), static_cast<int>(w),
             static_cast<int>(g.height)) != 0)
        return std::string("libyuv ") + peerName + " refused the frame";

    uint8_t* ourY = frame.dst;
    uint8_t* ourUV = frame.dst + g.pixels();
    row.convert(frame.src, g.srcStride(), w, g.height, ourY, ourUV, w);
    for (uint32_t r = 0; r < g.height; ++r)
        for (uint32_t x = 0; x < w; ++x) {
            const size_t at = static_cast<size_t>(r) * w + x;
            if (std::abs(ourY[at] - y[at]) > kTolerance) return Describe(peerName, "luma", x, r, ourY[at], y[at]);
        }
    for (uint32_t r = 0; r < chromaHeight; ++r)
        for (uint32_t x = 0; x < chromaWidth; ++x) {
            // Chroma rows are w bytes apart, like luma rows. At w = 1280, sample (3, 1) is the
            // pair at offsets 1286 and 1287, and crFirst decides which of the two is Cr.
            const uint8_t* pair = ourUV + static_cast<size_t>(r) * w + 2 * x;
            const int cb = row.crFirst ? pair[1] : pair[0];
            const int cr = row.crFirst ? pair[0] : pair[1];
            const size_t at = static_cast<size_t>(r) * chromaWidth + x;
            if (std::abs(cb - u[at]) > kTolerance) return Describe(peerName, "Cb", x, r, cb, u[at]);
            if (std::abs(cr - v[at]) > kTolerance) return Describe(peerName, "Cr", x, r, cr, v[at]);
        }
    return "";
}

}  // namespace bench
