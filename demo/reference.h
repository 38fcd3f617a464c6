// What a consumer must have received for a frame: the scene's pixels as the
// window's format holds them, and for a recording the YUV 4:2:0 frame that
// the conversion path makes of them.
#pragma once

#include <cstdint>
#include <vector>

#include "demo/library.h"
#include "demo/scene.h"

namespace demo {

// The back buffer of a frame pre-rotated by `transform` (as GetTransformHint
// tells it): tightly packed rows of bytesPerPixel(format) bytes a pixel.
std::vector<uint8_t> expectedPixels(const Scene& scene, int frame, int transform, int format,
                                    const Scene::InsetPixel& inset = {});

// A YUV 4:2:0 frame as planes: the luma plane (width bytes a row, height
// rows), then the chroma pairs in the order the path wrote them ((width + 1)
// / 2 pairs a row, (height + 1) / 2 rows).
struct YuvFrame {
    int width = 0, height = 0;
    bool crFirst = false;
    std::vector<uint8_t> luma;
    std::vector<uint8_t> chroma;
    bool operator==(const YuvFrame&) const = default;
};

// The CPU path: the library's portable Cr-first converter on RGBA rows.
YuvFrame convertOnCpu(const std::vector<uint8_t>& rgba, int width, int height, ConvertFunction convert);
// The copybit path: the platform's copybit device converting RGBA rows into a
// buffer of the encoder's format. Empty (width 0) when the device fails.
YuvFrame convertByCopybit(const std::vector<uint8_t>& rgba, int width, int height);

// The picture part of a received buffer of the encoder's format (luma rows
// 16-pixel aligned, chroma at the next 2 KiB boundary).
YuvFrame receivedYuv(const std::vector<uint8_t>& bytes, int width, int height, bool crFirst);

}  // namespace demo
