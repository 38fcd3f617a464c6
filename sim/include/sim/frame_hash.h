// The hash the platform keeps of a frame's bytes (PostedFrame::checksum) and
// that the GPU's checksum job stores: 64-bit FNV-1a.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

inline constexpr uint64_t kFrameHashStart = 0xcbf29ce484222325u;

// One byte more of a hash, from kFrameHashStart on.
constexpr uint64_t frameHashStep(uint64_t hash, uint8_t byte) { return (hash ^ byte) * 0x100000001b3u; }

constexpr uint64_t frameHash(const uint8_t* bytes, size_t count) {
    uint64_t hash = kFrameHashStart;
    for (size_t i = 0; i < count; ++i) hash = frameHashStep(hash, bytes[i]);
    return hash;
}

inline uint64_t frameHash(const std::vector<uint8_t>& bytes) { return frameHash(bytes.data(), bytes.size()); }

}  // namespace sim
