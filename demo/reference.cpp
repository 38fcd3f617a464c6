/*
 * Computes the frames that received output is compared with, and brings received YUV buffers into
 * the same form. Both conversion paths and receivedYuv() end in a YuvFrame without row padding, so
 * frames can be compared with ==. That comparison includes crFirst, so frames with a different
 * chroma order never match.
 */
#include "demo/reference.h"

#include <cstring>
#include <memory>

#include "demo/expected_frame.h"
#include "platform/copybit.h"
#include "platform/hal.h"
#include "sim/copybit.h"

namespace demo {
namespace {

size_t align(size_t value, size_t to) { return (value + to - 1) / to * to; }

// Bytes in a row of chroma pairs, with an odd width rounded up: width 5 has 3 pairs, so 6 bytes.
int chromaRowBytes(int width) { return (width + 1) / 2 * 2; }
int chromaRows(int height) { return (height + 1) / 2; }

}  // namespace

std::vector<uint8_t> expectedPixels(const Scene& scene, int frame, int transform, int format,
                                    const Scene::InsetPixel& inset) {
    ExpectedFrames frames(scene, format);
    return frames.frame(frame, transform, inset);
}

// rgba must hold height rows of width * 4 bytes with no padding.
YuvFrame convertOnCpu(const std::vector<uint8_t>& rgba, int width, int height, ConvertFunction convert) {
    YuvFrame frame{width, height, true, {}, {}};
    frame.luma.resize(static_cast<size_t>(width) * height);
    frame.chroma.resize(static_cast<size_t>(chromaRowBytes(width)) * chromaRows(height));
    // The converter's chroma rows are as long as its luma rows; one more
    // byte of room for an odd width's last pair.
    const auto pitch = static_cast<uint32_t>(chromaRowBytes(width));
    std::vector<uint8_t> y(static_cast<size_t>(pitch) * height), uv(static_cast<size_t>(pitch) * chromaRows(height));
    convert(rgba.data(), static_cast<uint32_t>(width) * 4, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
            y.data(), uv.data(), pitch);
    // Drops the padding byte that an odd width leaves at the end of each luma row.
    for (int row = 0; row < height; ++row)
        std::memcpy(&frame.luma[static_cast<size_t>(row) * width], &y[static_cast<size_t>(row) * pitch],
                    static_cast<size_t>(width));
    // One copy will do, since the pitch equals the chroma row length.
    std::memcpy(frame.chroma.data(), uv.data(), frame.chroma.size());
    return frame;
}

YuvFrame convertByCopybit(const std::vector<uint8_t>& rgba, int width, int height) {
    // The device's own conversion worked on this memory: no call of the
    // platform, so a fault armed for the run cannot reach the check.
    const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    // The images carry only size and format; the pixels travel in the vectors passed beside them.
    const CopybitImage src{w, h, hal::PIXEL_FORMAT_RGBA_8888, nullptr, nullptr, 0, 0};
    const CopybitImage dst{w, h, hal::PIXEL_FORMAT_NV12_ENCODEABLE, nullptr, nullptr, 0, 0};
    std::vector<uint8_t> converted;
    if (!sim::copybitReference(dst, converted, src, rgba)) return {};
    return receivedYuv(converted, width, height, false);
}

YuvFrame receivedYuv(const std::vector<uint8_t>& bytes, int width, int height, bool crFirst) {
    YuvFrame frame{width, height, crFirst, {}, {}};
    const size_t pitch = align(static_cast<size_t>(width), 16);
    // For 100 by 50 the pitch is 112, the luma takes 5600 bytes and the chroma starts at 6144.
    const size_t chromaOffset = align(pitch * height, 2048);
    const size_t rowBytes = static_cast<size_t>(chromaRowBytes(width));
    // The last chroma row need not be padded to the pitch: 100 by 50 needs 6144 + 112 * 24 + 100 =
    // 8932 bytes. A shorter buffer gives an empty frame.
    if (bytes.size() < chromaOffset + pitch * (chromaRows(height) - 1) + rowBytes) return {};
    frame.luma.resize(static_cast<size_t>(width) * height);
    for (int row = 0; row < height; ++row)
        std::memcpy(&frame.luma[row * static_cast<size_t>(width)], &bytes[row * pitch], static_cast<size_t>(width));
    frame.chroma.resize(rowBytes * chromaRows(height));
    for (int row = 0; row < chromaRows(height); ++row)
        std::memcpy(&frame.chroma[row * rowBytes], &bytes[chromaOffset + row * pitch], rowBytes);
    return frame;
}

}  // namespace demo
