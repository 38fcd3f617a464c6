// The texture unit's reading of an image record: RGB pixel words by their
// component sizes and shifts, YUV planes at the pitches of the GPU's own
// layouts, which follow from the width (the record's stride is not read for
// YUV).
#include "sim/src/gpu/sampler.h"

#include <algorithm>
#include <cinttypes>

#include "sim/gpu.h"
#include "sim/src/core/internal.h"

namespace sim::gpu::detail {
namespace {

// Turns an image record into byte ranges to read, then turns fetched RGB words into four bytes per
// pixel. planSample checks the size, lets planRgb or planYuv fill in the planes, and holds every
// plane to the same address bound before it sets valid. decodeRgbRow relies on the word size and
// components that planRgb stored, so it needs a valid plan with rgb set. Nothing here reads GPU
// memory or keeps state between calls.
constexpr uint64_t kAddressLimit = 0x100000000;

// Rounds up to a multiple of `to`, which must not be zero but need not be a power of two:
// align(100, 32) is 131 / 32 * 32 = 128.
uint64_t align(uint64_t value, uint64_t to) { return (value + to - 1) / to * to; }

using sim::detail::format;

bool planRgb(const ImageAttributes& a, SamplePlan& plan, std::string* problem) {
    const EGLint sizes[4] = {a.redSize, a.greenSize, a.blueSize, a.alphaSize};
    const EGLint shifts[4] = {a.redShift, a.greenShift, a.blueShift, a.alphaShift};
    const char* const names[4] = {"red", "green", "blue", "alpha"};
    int highestBit = 0;
    for (int i = 0; i < 4; ++i) {
        if (sizes[i] == 0) continue;  // absent: its shift means nothing
        // The sum is taken in 64 bits because two large ints would overflow; once it passes, the
        // int sum below is at most 32.
        if (sizes[i] < 0 || shifts[i] < 0 || static_cast<int64_t>(sizes[i]) + shifts[i] > 32) {
            *problem =
                format("%s of %d bits at bit %d does not fit a 32-bit pixel word", names[i], sizes[i], shifts[i]);
            return false;
        }
        plan.components[i] = Component{sizes[i], shifts[i]};
        highestBit = std::max(highestBit, sizes[i] + shifts[i]);
    }
    if (highestBit == 0) {
        *problem = "an RGB layout with no component";
        return false;
    }
    // The highest used bit decides, not the sum of the sizes, and there is no 3-byte word: 5 bits
    // at bit 11 end at 16 and give 2 bytes, 8 bits at bit 16 end at 24 and give 4.
    plan.wordBytes = highestBit <= 8 ? 1 : highestBit <= 16 ? 2 : 4;
    const uint64_t rowBytes = static_cast<uint64_t>(a.width) * static_cast<uint64_t>(plan.wordBytes);
    if (a.stride <= 0 || static_cast<uint64_t>(a.stride) < rowBytes) {
        *problem =
            format("stride %d bytes is less than a row of %d pixels of %d bytes", a.stride, a.width, plan.wordBytes);
        return false;
    }
    plan.planeCount = 1;
    plan.planes[0] = PlaneRead{a.gpuaddr, static_cast<uint64_t>(a.stride), static_cast<uint64_t>(a.height), rowBytes};
    return true;
}

void planYuv(const ImageAttributes& a, SamplePlan& plan) {
    const uint64_t w = static_cast<uint64_t>(a.width);
    const uint64_t h = static_cast<uint64_t>(a.height);
    switch (a.yuvLayout) {
        case kYuvLayoutSemiPlanar:
        case kYuvLayoutSemiPlanarYCbCr:
            plan.planeCount = 2;
            plan.planes[0] = PlaneRead{a.planeGpuaddr[0], align(w, 32), h, w};
            // Chroma pairs are aligned before doubling, so this pitch can differ from luma's:
            // width 70 gives 96 for luma but 2 * align(35, 32) = 128 here. Odd sizes round down,
            // and a width or height of 1 leaves an empty plane.
            plan.planes[1] = PlaneRead{a.planeGpuaddr[1], 2 * align(w / 2, 32), h / 2, 2 * (w / 2)};
            break;
        case kYuvLayoutThreePlane:
            plan.planeCount = 3;
            plan.planes[0] = PlaneRead{a.planeGpuaddr[0], align(w, 32), h, w};
            plan.planes[1] = PlaneRead{a.planeGpuaddr[1], align(w / 2, 32), h / 2, w / 2};
            plan.planes[2] = PlaneRead{a.planeGpuaddr[2], align(w / 2, 32), h / 2, w / 2};
            break;
        case kYuvLayoutTiled: {
            // Whole extents: the tiles are not addressed pixel by pixel here.
            const uint64_t pitch = align(w, 128);
            const uint64_t luma = align(pitch * align(h, 32), 8192);
            // Chroma gets what remains of the aligned total, padding included. For 1920x1080, luma
            // is 1920 * 1088 = 2088960, the total rounds up from 3133440 to 3137536, and chroma is
            // 1048576.
            const uint64_t total = align(luma + pitch * align(h / 2, 32), 8192);
            plan.planeCount = 2;
            plan.planes[0] = PlaneRead{a.planeGpuaddr[0], luma, 1, luma};
            plan.planes[1] = PlaneRead{a.planeGpuaddr[1], total - luma, 1, total - luma};
            break;
        }
    }
}

}  // namespace

SamplePlan planSample(const ImageAttributes& a, std::string* problem) {
    SamplePlan plan;
    plan.width = a.width;
    plan.height = a.height;
    // Must precede the planners, which cast both sizes to unsigned: a negative one would become
    // huge.
    if (a.width <= 0 || a.height <= 0) {
        *problem = format("a %dx%d image", a.width, a.height);
        return plan;
    }
    switch (a.yuvLayout) {
        case 0:
            plan.rgb = true;
            if (!planRgb(a, plan, problem)) return plan;
            break;
        case kYuvLayoutSemiPlanar:
        case kYuvLayoutSemiPlanarYCbCr:
        case kYuvLayoutThreePlane:
        case kYuvLayoutTiled: planYuv(a, plan); break;
        default: *problem = format("yuvLayout %d is none the GPU knows (0, 3, 4, 5, 6)", a.yuvLayout); return plan;
    }
    for (int i = 0; i < plan.planeCount; ++i) {
        const PlaneRead& read = plan.planes[i];
        // The end is exclusive, so a range that stops exactly at the limit passes.
        if (read.gpuaddr + read.extent() > kAddressLimit) {
            *problem = format("plane %d: %" PRIu64 " bytes from 0x%08" PRIx64 " reach past the 32-bit address space", i,
                              read.extent(), read.gpuaddr);
            return plan;
        }
    }
    plan.valid = true;
    return plan;
}

// Expects `value` to have no bits above `size`, and `size` to be positive: at 0 the loop would
// never advance. Five bits 10110 (22) give 22 << 3 = 176, then 22 >> 2 = 5 fills the low bits,
// making 181.
uint8_t widenToEightBits(uint32_t value, int size) {
    if (size >= 8) return static_cast<uint8_t>(value >> (size - 8));
    // The bits repeated from the top down, so that all ones stays all ones.
    uint32_t wide = 0;
    for (int filled = 0; filled < 8; filled += size) {
        int shift = 8 - filled - size;
        wide |= shift >= 0 ? value << shift : value >> -shift;
    }
    return static_cast<uint8_t>(wide);
}

void decodeRgbRow(const SamplePlan& plan, const uint8_t* words, uint8_t* rgba) {
    const size_t width = static_cast<size_t>(plan.width);
    const size_t wordBytes = static_cast<size_t>(plan.wordBytes);
    for (size_t x = 0; x < width; ++x) {
        uint32_t word = 0;
        // Builds the word with the lowest address as the least significant byte, whatever the
        // host's byte order or the row's alignment.
        for (size_t i = 0; i < wordBytes; ++i) word |= static_cast<uint32_t>(words[x * wordBytes + i]) << (8 * i);
        uint8_t* pixel = rgba + 4 * x;
        for (int c = 0; c < 4; ++c) {
            const Component& component = plan.components[c];
            if (component.size == 0) {
                pixel[c] = c == 3 ? 0xff : 0;  // a texture unit's fill for what a format lacks
                continue;
            }
            // Shifting a 32-bit one by 32 is undefined, so a full-word component gets its mask
            // spelled out.
            const uint32_t mask = component.size == 32 ? 0xffffffffu : (1u << component.size) - 1;
            pixel[c] = widenToEightBits((word >> component.shift) & mask, component.size);
        }
    }
}

}  // namespace sim::gpu::detail
