// The bandwidth bound of the converters: a pass with a converter's loads and
// stores (every RGBA byte of a pair of rows read, a luma byte a pixel and a
// chroma pair a 2x2 block written) and trivial arithmetic between them, in
// AVX2, 32 pixels of each row a step with the converters' prefetches. With
// `stream` its stores are non-temporal where the planes are 16-byte aligned,
// as the converters' are for frames larger than the core's cache. In cache
// nothing converts faster; from memory the converters have run up to half as
// fast again as this pass, which gained nothing from asking for lines
// further ahead (2 to 12 KiB) where they did.
#pragma once

#include <cstdint>

namespace bench {

// The width a multiple of kBandwidthBoundBlock, the height even.
constexpr uint32_t kBandwidthBoundBlock = 32;

// Only where the processor has AVX2 (see Avx2Available).
void BandwidthBoundAvx2(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height, uint8_t* dstY,
                        uint8_t* dstUV, uint32_t dstStride, bool stream);

bool Avx2Available();

}  // namespace bench
