// Frames for the conversion benchmark: RGBA input and a destination slot for
// each, either one pair that stays in cache ("hot") or a ring of pairs
// spanning far more memory than the last-level cache ("DRAM"), so that each
// conversion reads its input from memory and its output lines are not
// already cached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace bench {

struct Geometry {
    uint32_t width = 0;
    uint32_t height = 0;

    size_t pixels() const { return static_cast<size_t>(width) * height; }
    uint32_t srcStride() const { return 4 * width; }
    size_t srcBytes() const { return 4 * pixels(); }
    // Luma, then interleaved chroma rows, both width bytes apart.
    size_t semiPlanarBytes() const { return pixels() + pixels() / 2; }
};

enum class Residence {
    Hot,
    Dram,
};

struct Frame {
    const uint8_t* src;
    uint8_t* dst;  // srcBytes() long, so that a copy of the input fits too
};

class FramePool {
public:
    // Every input holds the same image: random colours, one per 2x2 block
    // (so that a converter that averages each block for its chroma and one
    // that takes a single pixel of it compute the same colour).
    FramePool(const Geometry& geometry, Residence residence);

    const Geometry& geometry() const { return geometry_; }
    size_t count() const { return count_; }
    size_t bytes() const { return count_ * 2 * slotBytes_; }
    Frame frame(size_t index) const;

private:
    struct Free {
        void operator()(uint8_t* memory) const;
    };

    Geometry geometry_;
    size_t slotBytes_ = 0;
    size_t count_ = 0;
    std::unique_ptr<uint8_t, Free> memory_;
};

// The least memory a DRAM ring spans.
size_t DramRingBytes();

// The largest data cache's size, or 32 MiB when the system does not say.
size_t LastLevelCacheBytes();

}  // namespace bench
