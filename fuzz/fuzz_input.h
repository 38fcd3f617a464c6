// The fuzz input, read a byte at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Reads the input a byte at a time; zeros once it runs out, so every input
// is a complete run.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool more() const { return position_ < size_; }
    uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
    int within(int low, int high) { return low + byte() % (high - low + 1); }
    // Four bytes, little-endian: any 32-bit value.
    uint32_t word() {
        uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8) value |= uint32_t{byte()} << shift;
        return value;
    }
    uint32_t upTo(uint32_t most) { return most == 0 ? 0 : (uint32_t{byte()} | uint32_t{byte()} << 8) % (most + 1); }
    const uint8_t* rest(size_t& count) const {
        count = size_ - position_;
        return data_ + position_;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

}  // namespace fuzz
