/*
 * Lays out the benchmark's frames in one page-aligned block whose size follows the machine's
 * cache. The constructor chooses the number of pairs, draws the first input and copies it to the
 * others; after that frame() is plain address arithmetic. Inputs and destinations alternate in
 * slots of slotBytes_, so pair i starts at 2 * i * slotBytes_.
 */
#include "bench/conversion_frames.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

namespace bench {
namespace {

constexpr size_t kAlignment = 4096;
// The ring spans this many times the last-level cache, and never less than
// kMinimumRingBytes.
constexpr size_t kCacheMultiple = 8;
constexpr size_t kMinimumRingBytes = size_t{256} << 20;

size_t RoundUp(size_t value, size_t to) { return (value + to - 1) / to * to; }

void FillImage(const Geometry& g, uint8_t* src) {
    // The fixed seed makes the image repeatable from run to run.
    std::mt19937 random(0x5eed);
    for (uint32_t y = 0; y < g.height; y += 2) {
        uint8_t* top = src + static_cast<size_t>(y) * g.srcStride();
        for (uint32_t x = 0; x < g.width; x += 2) {
            const uint32_t colour = static_cast<uint32_t>(random());
            for (uint32_t dx = 0; dx < 2 && x + dx < g.width; ++dx) std::memcpy(top + 4 * (x + dx), &colour, 4);
        }
        // The block's lower row is a copy of its upper one; with an odd height the last row has no
        // partner.
        if (y + 1 < g.height) std::memcpy(top + g.srcStride(), top, g.srcStride());
    }
}

}  // namespace

// The kernel's cache description of the first processor (the C library's
// figure can be a whole package's or a guess in a virtual machine).
size_t LastLevelCacheBytes() {
    size_t largest = 0;
    for (int index = 0; index < 16; ++index) {
        const std::string folder = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
        std::ifstream type(folder + "type");
        std::ifstream size(folder + "size");
        std::string kind;
        size_t amount = 0;
        std::string unit;
        if (!(type >> kind) || !(size >> amount)) continue;
        if (kind == "Instruction") continue;
        size >> unit;
        // "32768K" becomes 32768 * 1024, or 32 MiB; a figure without a unit is taken as bytes.
        const size_t scale = unit == "K" ? size_t{1} << 10 : unit == "M" ? size_t{1} << 20 : 1;
        largest = std::max(largest, amount * scale);
    }
    if (largest > 0) return largest;
    const long level3 = sysconf(_SC_LEVEL3_CACHE_SIZE);
    if (level3 > 0) return static_cast<size_t>(level3);
    return size_t{32} << 20;
}

size_t DramRingBytes() { return std::max(kCacheMultiple * LastLevelCacheBytes(), kMinimumRingBytes); }

void FramePool::Free::operator()(uint8_t* memory) const { std::free(memory); }

FramePool::FramePool(const Geometry& geometry, Residence residence)
    : geometry_(geometry), slotBytes_(RoundUp(geometry.srcBytes(), kAlignment)) {
    const size_t ring = DramRingBytes();
    // A pair takes two slots, and the count is rounded up to cover the ring: at 1920x1080 a pair
    // is 16588800 bytes, so a 256 MiB ring needs 17. The minimum of two keeps successive DRAM
    // frames on different memory.
    count_ = residence == Residence::Hot ? 1 : std::max<size_t>(2, RoundUp(ring, 2 * slotBytes_) / (2 * slotBytes_));
    // The size is a multiple of kAlignment because slotBytes_ is, as aligned_alloc expects; its
    // memory is released with free, hence the custom deleter.
    memory_.reset(static_cast<uint8_t*>(std::aligned_alloc(kAlignment, bytes())));
    if (!memory_) std::abort();
    // Every page is touched here, so that no page fault lands in the timing.
    uint8_t* first = memory_.get();
    FillImage(geometry_, first);
    for (size_t i = 0; i < count_; ++i) {
        uint8_t* slot = first + 2 * i * slotBytes_;
        if (i > 0) std::memcpy(slot, first, slotBytes_);
        std::memset(slot + slotBytes_, 0x5a, slotBytes_);
    }
}

Frame FramePool::frame(size_t index) const {
    // The index wraps, so a caller can pass a running counter.
    uint8_t* slot = memory_.get() + 2 * (index % count_) * slotBytes_;
    return Frame{slot, slot + slotBytes_};
}

}  // namespace bench
