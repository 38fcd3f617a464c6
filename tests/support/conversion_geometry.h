// Pictures for the conversion tests: sizes and pitches, planes that end at
// an inaccessible page, random sources, and the comparison of two outputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/guarded_bytes.h"

namespace conversion {

struct Geometry {
    uint32_t width;
    uint32_t height;
    uint32_t srcStride;  // bytes
    uint32_t dstStride;  // bytes, both planes

    uint32_t evenWidth() const { return (width + 1) & ~1u; }
    uint32_t chromaRows() const { return (height + 1) / 2; }
    // Up to the last byte each plane may touch, so a byte beyond faults.
    size_t sourceBytes() const {
        return height == 0 ? 4 : size_t{srcStride} * (height - 1) + 4 * size_t{width} + (width == 0 ? 4 : 0);
    }
    size_t lumaBytes() const { return height == 0 ? 1 : size_t{dstStride} * (height - 1) + width + (width == 0); }
    size_t chromaBytes() const {
        return height == 0 ? 2 : size_t{dstStride} * (chromaRows() - 1) + evenWidth() + 2 * (width == 0);
    }
    // Columns of the chroma plane the conversion writes in each row.
    uint32_t chromaColumns() const { return width == 0 ? 0 : evenWidth(); }
    std::string describe() const {
        std::ostringstream text;
        text << width << "x" << height << " srcStride " << srcStride << " dstStride " << dstStride;
        return text.str();
    }
};

inline uint32_t AlignUp(uint32_t value, uint32_t to) { return (value + to - 1) / to * to; }

// Every width up to 40 on short pictures, each with tight rows, the shadow
// and encoder layouts, and odd pitches that put rows off any alignment.
inline std::vector<Geometry> EveryWidthUpTo40() {
    std::vector<Geometry> cases;
    const uint32_t heights[] = {1, 2, 3, 4, 5, 8};
    for (uint32_t width = 1; width <= 40; ++width) {
        const uint32_t even = (width + 1) & ~1u;
        const uint32_t pitches[][2] = {
            {4 * width, even},
            {4 * AlignUp(width, 32), AlignUp(width, 16)},
            {4 * width + 12, even + 3},
        };
        for (uint32_t height : heights)
            for (const auto& pitch : pitches) cases.push_back(Geometry{width, height, pitch[0], pitch[1]});
    }
    return cases;
}

// Large pictures, around the block sizes and at the recorded sizes.
inline std::vector<Geometry> LargeImages() {
    return {
        {63, 7, 4 * 63, 64},       {64, 9, 4 * 64, 64},
        {65, 2, 4 * 96, 80},       {127, 3, 4 * 128, 128},
        {1283, 5, 4 * 1312, 1296}, {1280, 720, 4 * 1280, 1280},
        {176, 144, 4 * 192, 176},  {1919, 33, 4 * 1919 + 4, 1921},
    };
}

inline std::vector<Geometry> ZeroSizes() { return {{0, 4, 64, 16}, {8, 0, 64, 16}, {0, 0, 64, 16}}; }

// Both output planes, every byte starting as `initial`.
struct Planes {
    Planes(const Geometry& geometry, uint8_t initial)
        : y(geometry.lumaBytes(), initial), uv(geometry.chromaBytes(), initial), fill(initial) {}
    bool valid() const { return y.valid() && uv.valid(); }
    GuardedBytes y;
    GuardedBytes uv;
    uint8_t fill;
};

// Random pixels, a quarter of the channels at 0 or 255 so that the clamps and
// the extreme sums come up.
inline void FillSource(GuardedBytes& source, uint32_t seed) {
    std::mt19937 random(seed);
    for (size_t i = 0; i < source.size(); ++i) {
        const uint32_t value = random();
        source.data()[i] = (value & 3u) == 0 ? ((value & 4u) != 0 ? 255 : 0) : static_cast<uint8_t>(value >> 8);
    }
}

// The first byte of the picture part of a plane in which two outputs differ;
// empty when there is none.
inline std::string FirstDifference(const GuardedBytes& a, const GuardedBytes& b, const Geometry& geometry,
                                   uint32_t rows, uint32_t columns, const char* plane, const char* nameA = "portable",
                                   const char* nameB = "vectorised") {
    for (uint32_t row = 0; row < rows; ++row) {
        for (uint32_t column = 0; column < columns; ++column) {
            const size_t at = size_t{row} * geometry.dstStride + column;
            if (a[at] != b[at]) {
                std::ostringstream text;
                text << plane << " byte " << column << " of row " << row << ": " << nameA << " " << int{a[at]} << ", "
                     << nameB << " " << int{b[at]};
                return text.str();
            }
        }
    }
    return {};
}

// The first byte outside the picture that no longer holds the fill.
inline std::string FirstWriteOutside(const Planes& planes, const Geometry& geometry) {
    const struct {
        const GuardedBytes& bytes;
        uint32_t rows, columns;
        const char* name;
    } planeList[] = {{planes.y, geometry.height, geometry.width, "luma"},
                     {planes.uv, geometry.chromaRows(), geometry.chromaColumns(), "chroma"}};
    for (const auto& plane : planeList) {
        for (size_t at = 0; at < plane.bytes.size(); ++at) {
            const size_t row = at / geometry.dstStride;
            const size_t column = at % geometry.dstStride;
            if ((row < plane.rows && column < plane.columns) || plane.bytes[at] == planes.fill) continue;
            std::ostringstream text;
            text << plane.name << " byte " << column << " of row " << row
                 << " outside the picture: " << int{plane.bytes[at]};
            return text.str();
        }
    }
    return {};
}

}  // namespace conversion
