// What the GPU's texture unit makes of an image record: the byte ranges it
// reads through GPU addresses and how an RGB pixel word turns into R, G, B,
// A bytes. Pure arithmetic; the job queue does the reading.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host.h"

namespace sim::gpu::detail {

// `rows` rows of `rowBytes` bytes, `pitch` bytes apart, from `gpuaddr`.
struct PlaneRead {
    uint64_t gpuaddr = 0;
    uint64_t pitch = 0;
    uint64_t rows = 0;
    uint64_t rowBytes = 0;

    uint64_t bytes() const { return rows * rowBytes; }
    // From the first byte read to one past the last; 0 when nothing is read.
    uint64_t extent() const { return rows == 0 || rowBytes == 0 ? 0 : (rows - 1) * pitch + rowBytes; }
};

struct Component {
    int size = 0;  // bits; 0: the format lacks it
    int shift = 0;
};

struct SamplePlan {
    bool valid = false;
    bool rgb = false;
    int width = 0;
    int height = 0;
    int wordBytes = 0;        // RGB: 1, 2 or 4
    Component components[4];  // RGB: red, green, blue, alpha
    int planeCount = 0;
    PlaneRead planes[3];
};

// The reads the record asks for. An invalid plan carries why in *problem.
SamplePlan planSample(const ImageAttributes& attributes, std::string* problem);

// One RGB row of plan.width pixel words into plan.width R, G, B, A quads.
void decodeRgbRow(const SamplePlan& plan, const uint8_t* words, uint8_t* rgba);

// A component of `size` bits widened to 8 by bit replication (a wider one
// keeps its top 8 bits).
uint8_t widenToEightBits(uint32_t value, int size);

}  // namespace sim::gpu::detail
