// NEON block kernels. This file alone is built with NEON code generation, so
// it uses nothing inline from shared headers: a copy of such a function
// emitted here could be the one the linker keeps for cores without NEON.
#if defined(__arm__) || defined(__aarch64__)
#if !defined(__ARM_NEON)
#error "the NEON kernels must be built with NEON code generation (-mfpu=neon)"
#endif

#include <arm_neon.h>
#include <stdint.h>

#include "convert/vector_kernels.h"

namespace {

// Prefetch distance ahead of the block being converted.
constexpr int kPrefetchBytes = 128;

// Luma of 8 pixels: 16x16-bit products summed in 32 bits, rounded by 2^14
// and shifted by 15, narrowed with unsigned saturation.
inline uint8x8_t Luma8(const uint8x8x4_t& pixels) {
    const uint16x8_t r = vmovl_u8(pixels.val[0]);
    const uint16x8_t g = vmovl_u8(pixels.val[1]);
    const uint16x8_t b = vmovl_u8(pixels.val[2]);
    uint32x4_t low = vmull_n_u16(vget_low_u16(r), 9798);
    low = vmlal_n_u16(low, vget_low_u16(g), 19235);
    low = vmlal_n_u16(low, vget_low_u16(b), 3736);
    uint32x4_t high = vmull_n_u16(vget_high_u16(r), 9798);
    high = vmlal_n_u16(high, vget_high_u16(g), 19235);
    high = vmlal_n_u16(high, vget_high_u16(b), 3736);
    return vqmovn_u16(vcombine_u16(vrshrn_n_u32(low, 15), vrshrn_n_u32(high, 15)));
}

// The even lanes of 8 signed 16-bit values: the low half of each 32-bit lane.
inline int16x4_t EvenLanes(int16x8_t values) { return vmovn_s32(vreinterpretq_s32_s16(values)); }

// Four chroma pairs from the even pixels of the block's top row, in the
// order the template names. 16384(R-G) - 2664(B-G) and 16384(B-G) - 5529(R-G)
// are exactly the sums of the per-pixel formulas.
template <bool crFirst>
inline uint8x8_t Chroma8(const uint8x8x4_t& pixels) {
    const int16x8_t r = vreinterpretq_s16_u16(vmovl_u8(pixels.val[0]));
    const int16x8_t g = vreinterpretq_s16_u16(vmovl_u8(pixels.val[1]));
    const int16x8_t b = vreinterpretq_s16_u16(vmovl_u8(pixels.val[2]));
    const int16x4_t rg = EvenLanes(vsubq_s16(r, g));
    const int16x4_t bg = EvenLanes(vsubq_s16(b, g));
    const int32x4_t crSum = vmlsl_n_s16(vmull_n_s16(rg, 16384), bg, 2664);
    const int32x4_t cbSum = vmlsl_n_s16(vmull_n_s16(bg, 16384), rg, 5529);
    const int16x4_t bias = vdup_n_s16(128);
    const int16x4_t cr = vadd_s16(vrshrn_n_s32(crSum, 15), bias);
    const int16x4_t cb = vadd_s16(vrshrn_n_s32(cbSum, 15), bias);
    const int16x4x2_t pairs = crFirst ? vzip_s16(cr, cb) : vzip_s16(cb, cr);
    // 256 saturates to 255; nothing lies below 1.
    return vqmovun_s16(vcombine_s16(pairs.val[0], pairs.val[1]));
}

template <bool crFirst>
void Blocks(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
            uint8_t* uv) {
    for (uint32_t x = 0; x < blockWidth; x += 8) {
        const uint8_t* t = top + 4 * x;
        const uint8_t* b = bottom + 4 * x;
        __builtin_prefetch(t + kPrefetchBytes);
        __builtin_prefetch(b + kPrefetchBytes);
        const uint8x8x4_t topPixels = vld4_u8(t);
        const uint8x8x4_t bottomPixels = vld4_u8(b);
        vst1_u8(yTop + x, Luma8(topPixels));
        vst1_u8(yBottom + x, Luma8(bottomPixels));
        vst1_u8(uv + x, Chroma8<crFirst>(topPixels));
    }
}

}  // namespace

namespace eglsub::convert {

void VectorBlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                      uint8_t* uv) {
    Blocks<false>(top, bottom, blockWidth, yTop, yBottom, uv);
}

void VectorBlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                      uint8_t* uv) {
    Blocks<true>(top, bottom, blockWidth, yTop, yBottom, uv);
}

}  // namespace eglsub::convert

#endif
