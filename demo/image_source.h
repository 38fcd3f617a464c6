// Buffers that images are made from, with a picture their producer (a camera
// or a decoder: another process) writes into them under its own write lock,
// in the format's own layout. The same functions tell what the GPU must see
// when it samples the image, and turn a sample into colours as the host's
// shader does.
#pragma once

#include <cstdint>
#include <vector>

#include "demo/scene.h"
#include "platform/native_window.h"
#include "sim/gpu.h"

namespace demo {

bool isYuvFormat(int format);
const char* formatName(int format);
// Every format an image can be made from, RGB first.
const std::vector<int>& imageFormats();

// The picture of frame `frame`: colour bars that move, over a luma ramp.
struct YuvSample {
    uint8_t y = 0, cb = 128, cr = 128;
};
YuvSample pictureYuv(int frame, int x, int y, int width, int height);
Colour pictureColour(int frame, int x, int y, int width, int height);

// Writes frame `frame` of the picture into the buffer as its producer does;
// false when the producer could not get its write lock.
bool writePicture(ANativeWindowBuffer* buffer, int frame);

// What a sample of an image of that buffer must hold (sim::gpu::SampledImage's
// layout): the picture's RGBA for RGB formats, its planes for YUV ones, the
// whole plane extents of the buffer's memory for the tiled format.
sim::gpu::SampledImage expectedSample(const ANativeWindowBuffer* buffer, int frame);

// The host's shader: full-range BT.601 YUV to RGB.
Colour shade(YuvSample sample);
// A sample as colours, row after row; for the tiled format, the picture its
// planes' extents hold where the platform lays the format out. Empty for a
// faulted sample or one too short for its size.
std::vector<Colour> coloursOf(const sim::gpu::SampledImage& sample, int format);

}  // namespace demo
