// NEON block kernels. This file alone is built with NEON code generation, so
// it uses nothing inline of external linkage from shared headers: a copy of
// such a function emitted here could be the one the linker keeps for cores
// without NEON (the column walk's header has internal linkage).
//
// Every sum is the per-pixel code's exactly, in 16-bit lanes:
//
// Luma. Each Q15 coefficient c = 256 h + l with h, l bytes, so
//   H = 38 R + 75 G + 14 B   and   L = 70 R + 35 G + 152 B
// are exact 8x8->16-bit multiply-accumulates (L is at most 257 * 255), and
//   (9798 R + 19235 G + 3736 B + 2^14) >> 15 = (H + (L >> 8) + 2^6) >> 7,
// because the low 8 bits of L cannot carry past a multiple of 2^15.
//
// Chroma, with D1 = R - G and D2 = B - G:
//   Cr - 128 = (16384 (D1 + 1) - 2664 D2) >> 15 = (D1 + 1 + F) >> 1,
//   F = (-2664 D2) >> 14 = (2 D2 (-5328)) >> 16, a doubling high-half multiply;
// likewise Cb - 128 = (D2 + 1 + ((2 D1 (-11058)) >> 16)) >> 1. The first
// shift may drop F's fraction because D1 + 1 is a whole number. A saturating
// narrow to a signed byte and a flip of its top bit add the 128 and clamp.
#if defined(__arm__) || defined(__aarch64__)
#if !defined(__ARM_NEON)
#error "the NEON kernels must be built with NEON code generation (-mfpu=neon)"
#endif

#include <arm_neon.h>
#include <stdint.h>

#include "convert/bt601_q15.h"
#include "convert/column_walk.h"
#include "convert/vector_kernels.h"

namespace {

// Columns converted by one pass of the main loop; narrower rests go 8 at a time.
constexpr uint32_t kWideBlock = 32;

struct LumaWeights {
    uint8x8_t rHigh, gHigh, bHigh, rLow, gLow, bLow;
};

inline LumaWeights MakeLumaWeights() {
    return LumaWeights{vdup_n_u8(38), vdup_n_u8(75), vdup_n_u8(14), vdup_n_u8(70), vdup_n_u8(35), vdup_n_u8(152)};
}

inline uint8x8_t Luma8(uint8x8_t r, uint8x8_t g, uint8x8_t b, const LumaWeights& w) {
    uint16x8_t high = vmull_u8(r, w.rHigh);
    high = vmlal_u8(high, g, w.gHigh);
    high = vmlal_u8(high, b, w.bHigh);
    uint16x8_t low = vmull_u8(r, w.rLow);
    low = vmlal_u8(low, g, w.gLow);
    low = vmlal_u8(low, b, w.bLow);
    return vqrshrn_n_u16(vsraq_n_u16(high, low, 8), 7);
}

struct ChromaBytes {
    int8x8_t cb, cr;  // each minus 128, clamped
};

// The chroma of 8 pixels.
inline ChromaBytes Chroma8(uint8x8_t r, uint8x8_t g, uint8x8_t b) {
    const int16x8_t d1 = vreinterpretq_s16_u16(vsubl_u8(r, g));
    const int16x8_t d2 = vreinterpretq_s16_u16(vsubl_u8(b, g));
    const int16x8_t cr = vrhaddq_s16(d1, vqdmulhq_n_s16(d2, -5328));
    const int16x8_t cb = vrhaddq_s16(d2, vqdmulhq_n_s16(d1, -11058));
    return ChromaBytes{vqmovn_s16(cb), vqmovn_s16(cr)};
}

inline uint8x16_t Offset(int8x8_t low, int8x8_t high) {
    return veorq_u8(vreinterpretq_u8_s8(vcombine_s8(low, high)), vdupq_n_u8(0x80));
}

// The main loop on 32-bit ARM, 32 columns of both rows a pass (four passes a
// turn of the loop), in assembly so that every value stays in a register and
// every pointer moves with its own load or store. NEON on the smaller cores
// issues in order: an instruction whose operand is still in flight stalls all
// that follow, and a multiply-accumulate chain (multiply, two accumulates,
// shift-accumulate, narrow) waits on every step. So each pass keeps three or
// four such chains and the chroma in flight at once, ordered so that an
// instruction's operands are ready when it issues, with the loads of the top
// row among the bottom row's arithmetic. Registers:
//   d30 d31 d28 / d29 d26 d27   the luma weights 38 75 14 / 70 35 152
//   d7        -5328 and -11058 for the chroma's high-half multiplies
//   q12       0x80 in every byte
//   q4-q11    the top row's channels as loaded (q7, q11 alpha); after the
//             unzips q4-q6 hold the even pixels' R, G, B, q8-q10 the odd
//   the rest  the bottom row, 8 pixels a load, and the products, differences
//             and narrowed results, each register reused once its value is read
// The chroma of the block's 16 even pixels ends in q0 and q1, the one the
// order names first in q0, for a store that interleaves them; the schedule
// is the same for either order.
#if defined(__arm__)
// clang-format off
// The full range's loop: its constants, then the walk of its passes.
#define EGLSUB_WIDE_LOOP(crLow, crHigh, cbLow, cbHigh, crQ, cbQ)                              \
    EGLSUB_WIDE_CONSTANTS                                                                     \
    EGLSUB_ROW_PAIRS_WALK(EGLSUB_WIDE_PASS(crLow, crHigh, cbLow, cbHigh, crQ, cbQ))

#define EGLSUB_WIDE_CONSTANTS                                                                 \
    "vmov.i8     d30, #38\n\t"                                                                \
    "vmov.i8     d31, #75\n\t"                                                                \
    "vmov.i8     d28, #14\n\t"                                                                \
    "vmov.i8     d29, #70\n\t"                                                                \
    "vmov.i8     d26, #35\n\t"                                                                \
    "vmov.i8     d27, #152\n\t"                                                               \
    /* -5328 in the low half, -11058 in the high half */                                      \
    "movw        %[turns], #0xeb30\n\t"                                                       \
    "movt        %[turns], #0xd4ce\n\t"                                                       \
    "vmov        d7, %[turns], %[turns]\n\t"                                                  \
    "vmov.i8     q12, #0x80\n\t"

// Every pair of rows: the passes of the row, four a turn of the loop (a
// count that is no multiple of four enters the first turn part way), then
// each pointer skips to the next pair.
#define EGLSUB_ROW_PAIRS_WALK(pass)                                                            \
    "8:\n\t"                                                                                  \
    "add         %[turns], %[passes], #3\n\t"                                                 \
    "lsr         %[turns], %[turns], #2\n\t"                                                  \
    /* passes % 4: 0 enters at the first pass, 3 at the second, 2 at the third, 1 at the last */\
    "tst         %[passes], #2\n\t"                                                           \
    "beq         5f\n\t"                                                                      \
    "tst         %[passes], #1\n\t"                                                           \
    "bne         2f\n\t"                                                                      \
    "b           3f\n\t"                                                                      \
    "5:\n\t"                                                                                  \
    "tst         %[passes], #1\n\t"                                                           \
    "bne         4f\n\t"                                                                      \
    "1:\n\t"                                                                                  \
    pass                                                                                      \
    "2:\n\t"                                                                                  \
    pass                                                                                      \
    "3:\n\t"                                                                                  \
    pass                                                                                      \
    "4:\n\t"                                                                                  \
    pass                                                                                      \
    "subs        %[turns], %[turns], #1\n\t"                                                  \
    "bne         1b\n\t"                                                                      \
    "add         %[top], %[top], %[srcSkip]\n\t"                                              \
    "add         %[bottom], %[bottom], %[srcSkip]\n\t"                                        \
    "add         %[yTop], %[yTop], %[ySkip]\n\t"                                              \
    "add         %[yBottom], %[yBottom], %[ySkip]\n\t"                                        \
    "add         %[uv], %[uv], %[uvSkip]\n\t"                                                 \
    "subs        %[rows], %[rows], #1\n\t"                                                    \
    "bne         8b\n\t"

#define EGLSUB_WIDE_PASS(crLow, crHigh, cbLow, cbHigh, crQ, cbQ)                              \
    "vld4.8      {d8, d9, d10, d11}, [%[bottom]]!\n\t"                                        \
    "vld4.8      {d18, d19, d20, d21}, [%[bottom]]!\n\t"                                      \
    "vld4.8      {d0, d1, d2, d3}, [%[bottom]]!\n\t"                                          \
    "vmull.u8    q11, d8, d30\n\t"                                                            \
    "vmull.u8    q2, d8, d29\n\t"                                                             \
    "vmull.u8    q7, d0, d30\n\t"                                                             \
    "vmull.u8    q6, d0, d29\n\t"                                                             \
    "vmlal.u8    q11, d9, d31\n\t"                                                            \
    "vmlal.u8    q2, d9, d26\n\t"                                                             \
    "vmlal.u8    q7, d1, d31\n\t"                                                             \
    "vmlal.u8    q6, d1, d26\n\t"                                                             \
    "vmlal.u8    q11, d10, d28\n\t"                                                           \
    "vmlal.u8    q2, d10, d27\n\t"                                                            \
    "vmlal.u8    q7, d2, d28\n\t"                                                             \
    "vmlal.u8    q6, d2, d27\n\t"                                                             \
    "vmull.u8    q5, d18, d30\n\t"                                                            \
    "vmull.u8    q4, d18, d29\n\t"                                                            \
    "vsra.u16    q11, q2, #8\n\t"                                                             \
    "vmlal.u8    q5, d19, d31\n\t"                                                            \
    "vsra.u16    q7, q6, #8\n\t"                                                              \
    "vmlal.u8    q4, d19, d26\n\t"                                                            \
    "vmlal.u8    q5, d20, d28\n\t"                                                            \
    "vqrshrn.u16 d0, q11, #7\n\t"                                                             \
    "vmlal.u8    q4, d20, d27\n\t"                                                            \
    "vld4.8      {d18, d19, d20, d21}, [%[bottom]]!\n\t"                                      \
    "vmull.u8    q11, d18, d30\n\t"                                                           \
    "vmull.u8    q2, d18, d29\n\t"                                                            \
    "vqrshrn.u16 d2, q7, #7\n\t"                                                              \
    "vmlal.u8    q11, d19, d31\n\t"                                                           \
    "vmlal.u8    q2, d19, d26\n\t"                                                            \
    "vsra.u16    q5, q4, #8\n\t"                                                              \
    "vmlal.u8    q11, d20, d28\n\t"                                                           \
    "vmlal.u8    q2, d20, d27\n\t"                                                            \
    "vqrshrn.u16 d1, q5, #7\n\t"                                                              \
    "vld4.8      {d8, d10, d12, d14}, [%[top]]!\n\t"                                          \
    "vld4.8      {d9, d11, d13, d15}, [%[top]]!\n\t"                                          \
    "vsra.u16    q11, q2, #8\n\t"                                                             \
    "vqrshrn.u16 d3, q11, #7\n\t"                                                             \
    "vld4.8      {d16, d18, d20, d22}, [%[top]]!\n\t"                                         \
    "vld4.8      {d17, d19, d21, d23}, [%[top]]!\n\t"                                         \
    "vuzp.8      q4, q8\n\t"                                                                  \
    "vmull.u8    q11, d8, d30\n\t"                                                            \
    "vst1.8      {d0, d1, d2, d3}, [%[yBottom]]!\n\t"                                         \
    "vmull.u8    q2, d8, d29\n\t"                                                             \
    "vmull.u8    q7, d16, d30\n\t"                                                            \
    "vmull.u8    q1, d16, d29\n\t"                                                            \
    "vmull.u8    q0, d17, d30\n\t"                                                            \
    "vmull.u8    q8, d17, d29\n\t"                                                            \
    "vuzp.8      q5, q9\n\t"                                                                  \
    "vmlal.u8    q11, d10, d31\n\t"                                                           \
    "vmlal.u8    q2, d10, d26\n\t"                                                            \
    "vmlal.u8    q7, d18, d31\n\t"                                                            \
    "vmlal.u8    q1, d18, d26\n\t"                                                            \
    "vmlal.u8    q0, d19, d31\n\t"                                                            \
    "vmlal.u8    q8, d19, d26\n\t"                                                            \
    "vuzp.8      q6, q10\n\t"                                                                 \
    "vmlal.u8    q11, d12, d28\n\t"                                                           \
    "vmlal.u8    q2, d12, d27\n\t"                                                            \
    "vmlal.u8    q7, d20, d28\n\t"                                                            \
    "vmlal.u8    q1, d20, d27\n\t"                                                            \
    "vmlal.u8    q0, d21, d28\n\t"                                                            \
    "vmlal.u8    q8, d21, d27\n\t"                                                            \
    "vsra.u16    q11, q2, #8\n\t"                                                             \
    "vsubl.u8    q2, d8, d10\n\t"                                                             \
    "vsra.u16    q7, q1, #8\n\t"                                                              \
    "vsubl.u8    q9, d12, d10\n\t"                                                            \
    "vsra.u16    q0, q8, #8\n\t"                                                              \
    "vqrshrn.u16 d12, q11, #7\n\t"                                                            \
    "vsubl.u8    q11, d9, d11\n\t"                                                            \
    "vqrshrn.u16 d14, q7, #7\n\t"                                                             \
    "vsubl.u8    q10, d13, d11\n\t"                                                           \
    "vqrshrn.u16 d15, q0, #7\n\t"                                                             \
    "vmull.u8    q8, d9, d30\n\t"                                                             \
    "vmull.u8    q4, d9, d29\n\t"                                                             \
    "vqdmulh.s16 q1, q9, d7[0]\n\t"                                                           \
    "vqdmulh.s16 q0, q2, d7[1]\n\t"                                                           \
    "vmlal.u8    q8, d11, d31\n\t"                                                            \
    "vmlal.u8    q4, d11, d26\n\t"                                                            \
    "vqdmulh.s16 q5, q10, d7[0]\n\t"                                                          \
    "vrhadd.s16  q2, q2, q1\n\t"                                                              \
    "vqdmulh.s16 q1, q11, d7[1]\n\t"                                                          \
    "vrhadd.s16  q9, q9, q0\n\t"                                                              \
    "vmlal.u8    q8, d13, d28\n\t"                                                            \
    "vrhadd.s16  q5, q11, q5\n\t"                                                             \
    "vmlal.u8    q4, d13, d27\n\t"                                                            \
    "vrhadd.s16  q11, q10, q1\n\t"                                                            \
    "vqmovn.s16  " crLow ", q2\n\t"                                                           \
    "vqmovn.s16  " cbLow ", q9\n\t"                                                           \
    "vqmovn.s16  " crHigh ", q5\n\t"                                                          \
    "vqmovn.s16  " cbHigh ", q11\n\t"                                                         \
    "vsra.u16    q8, q4, #8\n\t"                                                              \
    "veor        " crQ ", " crQ ", q12\n\t"                                                   \
    "veor        " cbQ ", " cbQ ", q12\n\t"                                                   \
    "vst2.8      {d0, d1, d2, d3}, [%[uv]]!\n\t"                                              \
    "vqrshrn.u16 d13, q8, #7\n\t"                                                             \
    "vst2.8      {d12, d13, d14, d15}, [%[yTop]]!\n\t"
// clang-format on

// The operands of either loop, in the caller's names.
#define EGLSUB_ROW_PAIRS_OPERANDS                                                                \
    : [top] "+r"(top), [bottom] "+r"(bottom), [yTop] "+r"(yTop), [yBottom] "+r"(yBottom),     \
      [uv] "+r"(uv), [rows] "+r"(rows), [turns] "=&r"(turns)                                  \
    : [passes] "r"(passes), [srcSkip] "r"(srcSkip), [ySkip] "r"(ySkip), [uvSkip] "r"(uvSkip)  \
    : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11",\
      "d12", "d13", "d14", "d15", "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24",\
      "d25", "d26", "d27", "d28", "d29", "d30", "d31"

// `passes` (at least 1) passes of 32 columns in each of `rows` (at least 1)
// pairs of rows; after a pair each pointer moves on by its skip.
template <bool crFirst>
void WidePasses(const uint8_t* top, const uint8_t* bottom, uint8_t* yTop, uint8_t* yBottom, uint8_t* uv,
                uint32_t passes, uint32_t rows, uint32_t srcSkip, uint32_t ySkip, uint32_t uvSkip) {
    uint32_t turns = 0;
    if constexpr (crFirst) {
        asm volatile(EGLSUB_WIDE_LOOP("d0", "d1", "d2", "d3", "q0", "q1") EGLSUB_ROW_PAIRS_OPERANDS);
    } else {
        asm volatile(EGLSUB_WIDE_LOOP("d2", "d3", "d0", "d1", "q1", "q0") EGLSUB_ROW_PAIRS_OPERANDS);
    }
}

// The video range's loop: the same walk, four passes a turn, with the
// video matrix. Its luma weights split at bit 7, c = 128 h + l (the low
// bytes 94, 7 and 8 keep L under 2^16, where a split at bit 8 would not), so
//   (S + 2^14) >> 15 = (H + (L >> 7) + 2^7) >> 8,
// and a rounding narrow of the high halves against 16 * 256 adds the offset:
//   d30 d31 d28 / d29 d26 d27   65 129 25 / 94 7 8
//   q2        16 * 256 in every 16-bit lane
// Its chroma terms have no power of two to halve with, so each is
// (256 A + B + 2^14) >> 15 = (A + (B >> 8) + 2^6) >> 7 on D1 = R - G and
// D2 = B - G, with A and B 16-bit multiply-accumulates:
//   Cr: A = 56 D1 - 9 D2, B = 56 D1 - 36 D2;  Cb: A = 56 D2 - 19 D1, B = 56 D2 + 7 D1
// (each pair's common first product computed once and copied: a copy spares
// the multiply pipe of the wider cores)
//   d6        56 -9 -36 -19, d7  7 in every lane
//   q12       0x80 in every byte
// The top row's lumas end in q0 (even pixels) and q1 (odd), its chroma in q6
// and q7, the one the order names first in q6.
// clang-format off
#define EGLSUB_VIDEO_LOOP(crLow, crHigh, cbLow, cbHigh, crQ, cbQ)                             \
    EGLSUB_VIDEO_CONSTANTS                                                                    \
    EGLSUB_ROW_PAIRS_WALK(EGLSUB_VIDEO_PASS(crLow, crHigh, cbLow, cbHigh, crQ, cbQ))

#define EGLSUB_VIDEO_CONSTANTS                                                                \
    "vmov.i8     d30, #65\n\t"                                                                \
    "vmov.i8     d31, #129\n\t"                                                               \
    "vmov.i8     d28, #25\n\t"                                                                \
    "vmov.i8     d29, #94\n\t"                                                                \
    "vmov.i8     d26, #7\n\t"                                                                 \
    "vmov.i8     d27, #8\n\t"                                                                 \
    /* 56 and -9 in the low word, -36 and -19 in the high word */                             \
    "movw        %[turns], #0x0038\n\t"                                                       \
    "movt        %[turns], #0xfff7\n\t"                                                       \
    "vmov.32     d6[0], %[turns]\n\t"                                                         \
    "movw        %[turns], #0xffdc\n\t"                                                       \
    "movt        %[turns], #0xffed\n\t"                                                       \
    "vmov.32     d6[1], %[turns]\n\t"                                                         \
    "vmov.i16    d7, #7\n\t"                                                                  \
    "vmov.i16    q2, #0x1000\n\t"                                                             \
    "vmov.i8     q12, #0x80\n\t"

#define EGLSUB_VIDEO_PASS(crLow, crHigh, cbLow, cbHigh, crQ, cbQ)                             \
    "vld4.8      {d8, d9, d10, d11}, [%[bottom]]!\n\t"                                        \
    "vld4.8      {d18, d19, d20, d21}, [%[bottom]]!\n\t"                                      \
    "vld4.8      {d0, d1, d2, d3}, [%[bottom]]!\n\t"                                          \
    "vmull.u8    q11, d8, d30\n\t"                                                            \
    "vmull.u8    q8, d8, d29\n\t"                                                             \
    "vmull.u8    q7, d0, d30\n\t"                                                             \
    "vmull.u8    q6, d0, d29\n\t"                                                             \
    "vmlal.u8    q11, d9, d31\n\t"                                                            \
    "vmlal.u8    q8, d9, d26\n\t"                                                             \
    "vmlal.u8    q7, d1, d31\n\t"                                                             \
    "vmlal.u8    q6, d1, d26\n\t"                                                             \
    "vmlal.u8    q11, d10, d28\n\t"                                                           \
    "vmlal.u8    q8, d10, d27\n\t"                                                            \
    "vmlal.u8    q7, d2, d28\n\t"                                                             \
    "vmlal.u8    q6, d2, d27\n\t"                                                             \
    "vmull.u8    q5, d18, d30\n\t"                                                            \
    "vmull.u8    q4, d18, d29\n\t"                                                            \
    "vsra.u16    q11, q8, #7\n\t"                                                             \
    "vmlal.u8    q5, d19, d31\n\t"                                                            \
    "vsra.u16    q7, q6, #7\n\t"                                                              \
    "vmlal.u8    q4, d19, d26\n\t"                                                            \
    "vmlal.u8    q5, d20, d28\n\t"                                                            \
    "vraddhn.i16 d0, q11, q2\n\t"                                                             \
    "vmlal.u8    q4, d20, d27\n\t"                                                            \
    "vld4.8      {d18, d19, d20, d21}, [%[bottom]]!\n\t"                                      \
    "vmull.u8    q11, d18, d30\n\t"                                                           \
    "vmull.u8    q8, d18, d29\n\t"                                                            \
    "vraddhn.i16 d2, q7, q2\n\t"                                                              \
    "vmlal.u8    q11, d19, d31\n\t"                                                           \
    "vmlal.u8    q8, d19, d26\n\t"                                                            \
    "vsra.u16    q5, q4, #7\n\t"                                                              \
    "vmlal.u8    q11, d20, d28\n\t"                                                           \
    "vmlal.u8    q8, d20, d27\n\t"                                                            \
    "vraddhn.i16 d1, q5, q2\n\t"                                                              \
    "vld4.8      {d8, d10, d12, d14}, [%[top]]!\n\t"                                          \
    "vld4.8      {d9, d11, d13, d15}, [%[top]]!\n\t"                                          \
    "vsra.u16    q11, q8, #7\n\t"                                                             \
    "vraddhn.i16 d3, q11, q2\n\t"                                                             \
    "vld4.8      {d16, d18, d20, d22}, [%[top]]!\n\t"                                         \
    "vld4.8      {d17, d19, d21, d23}, [%[top]]!\n\t"                                         \
    "vuzp.8      q4, q8\n\t"                                                                  \
    "vst1.8      {d0, d1, d2, d3}, [%[yBottom]]!\n\t"                                         \
    "vuzp.8      q5, q9\n\t"                                                                  \
    "vuzp.8      q6, q10\n\t"                                                                 \
    "vmull.u8    q1, d16, d30\n\t"                                                            \
    "vmull.u8    q7, d16, d29\n\t"                                                            \
    "vmull.u8    q11, d17, d30\n\t"                                                           \
    "vmull.u8    q0, d17, d29\n\t"                                                            \
    "vmlal.u8    q1, d18, d31\n\t"                                                            \
    "vmlal.u8    q7, d18, d26\n\t"                                                            \
    "vmlal.u8    q11, d19, d31\n\t"                                                           \
    "vmlal.u8    q0, d19, d26\n\t"                                                            \
    "vmlal.u8    q1, d20, d28\n\t"                                                            \
    "vmlal.u8    q7, d20, d27\n\t"                                                            \
    "vmlal.u8    q11, d21, d28\n\t"                                                           \
    "vmlal.u8    q0, d21, d27\n\t"                                                            \
    "vsubl.u8    q8, d8, d10\n\t"                                                             \
    "vsra.u16    q1, q7, #7\n\t"                                                              \
    "vsubl.u8    q9, d12, d10\n\t"                                                            \
    "vsra.u16    q11, q0, #7\n\t"                                                             \
    "vmull.u8    q0, d8, d30\n\t"                                                             \
    "vmull.u8    q7, d8, d29\n\t"                                                             \
    "vraddhn.i16 d2, q1, q2\n\t"                                                              \
    "vmull.u8    q10, d9, d30\n\t"                                                            \
    "vraddhn.i16 d3, q11, q2\n\t"                                                             \
    "vmull.u8    q11, d9, d29\n\t"                                                            \
    "vmlal.u8    q0, d10, d31\n\t"                                                            \
    "vmlal.u8    q7, d10, d26\n\t"                                                            \
    "vmlal.u8    q10, d11, d31\n\t"                                                           \
    "vmlal.u8    q11, d11, d26\n\t"                                                           \
    "vmlal.u8    q0, d12, d28\n\t"                                                            \
    "vmlal.u8    q7, d12, d27\n\t"                                                            \
    "vmlal.u8    q10, d13, d28\n\t"                                                           \
    "vmlal.u8    q11, d13, d27\n\t"                                                           \
    "vsubl.u8    q4, d9, d11\n\t"                                                             \
    "vsubl.u8    q5, d13, d11\n\t"                                                            \
    "vmul.i16    q6, q8, d6[0]\n\t"                                                           \
    "vsra.u16    q0, q7, #7\n\t"                                                              \
    "vsra.u16    q10, q11, #7\n\t"                                                            \
    "vmul.i16    q11, q4, d6[0]\n\t"                                                          \
    "vraddhn.i16 d0, q0, q2\n\t"                                                              \
    "vraddhn.i16 d1, q10, q2\n\t"                                                             \
    "vst2.8      {d0, d1, d2, d3}, [%[yTop]]!\n\t"                                            \
    "vmul.i16    q0, q9, d6[0]\n\t"                                                           \
    "vmul.i16    q1, q5, d6[0]\n\t"                                                           \
    "vmov        q7, q6\n\t"                                                                  \
    "vmov        q10, q11\n\t"                                                                \
    "vmla.i16    q6, q9, d6[1]\n\t"                                                           \
    "vmla.i16    q11, q5, d6[1]\n\t"                                                          \
    "vmla.i16    q7, q9, d6[2]\n\t"                                                           \
    "vmla.i16    q10, q5, d6[2]\n\t"                                                          \
    "vmov        q9, q0\n\t"                                                                  \
    "vmov        q5, q1\n\t"                                                                  \
    "vmla.i16    q0, q8, d6[3]\n\t"                                                           \
    "vmla.i16    q1, q4, d6[3]\n\t"                                                           \
    "vmla.i16    q9, q8, d7[0]\n\t"                                                           \
    "vmla.i16    q5, q4, d7[0]\n\t"                                                           \
    "vsra.s16    q6, q7, #8\n\t"                                                              \
    "vsra.s16    q11, q10, #8\n\t"                                                            \
    "vqrshrn.s16 " crLow ", q6, #7\n\t"                                                       \
    "vqrshrn.s16 " crHigh ", q11, #7\n\t"                                                     \
    "vsra.s16    q0, q9, #8\n\t"                                                              \
    "vsra.s16    q1, q5, #8\n\t"                                                              \
    "veor        " crQ ", " crQ ", q12\n\t"                                                   \
    "vqrshrn.s16 " cbLow ", q0, #7\n\t"                                                       \
    "vqrshrn.s16 " cbHigh ", q1, #7\n\t"                                                      \
    "veor        " cbQ ", " cbQ ", q12\n\t"                                                   \
    "vst2.8      {d12, d13, d14, d15}, [%[uv]]!\n\t"
// clang-format on

// The same for the video range's matrix.
template <bool crFirst>
void VideoPasses(const uint8_t* top, const uint8_t* bottom, uint8_t* yTop, uint8_t* yBottom, uint8_t* uv,
                 uint32_t passes, uint32_t rows, uint32_t srcSkip, uint32_t ySkip, uint32_t uvSkip) {
    uint32_t turns = 0;
    if constexpr (crFirst) {
        asm volatile(EGLSUB_VIDEO_LOOP("d12", "d13", "d14", "d15", "q6", "q7") EGLSUB_ROW_PAIRS_OPERANDS);
    } else {
        asm volatile(EGLSUB_VIDEO_LOOP("d14", "d15", "d12", "d13", "q7", "q6") EGLSUB_ROW_PAIRS_OPERANDS);
    }
}

#undef EGLSUB_ROW_PAIRS_OPERANDS
#undef EGLSUB_ROW_PAIRS_WALK
#undef EGLSUB_VIDEO_LOOP
#undef EGLSUB_VIDEO_CONSTANTS
#undef EGLSUB_VIDEO_PASS
#undef EGLSUB_WIDE_CONSTANTS
#undef EGLSUB_WIDE_LOOP
#undef EGLSUB_WIDE_PASS
#endif

// The kernels above hold the matrix (convert/bt601_q15.h) as immediates: each
// luma coefficient split into its high and low bytes, and twice the small
// chroma terms for the doubling multiplies. A change of the matrix must
// change them too.
static_assert(38 * 256 + 70 == eglsub::convert::kFullRange.yR && 75 * 256 + 35 == eglsub::convert::kFullRange.yG &&
                  14 * 256 + 152 == eglsub::convert::kFullRange.yB,
              "the luma weights are the matrix's bytes");
static_assert(-5328 == 2 * eglsub::convert::kFullRange.crB && -11058 == 2 * eglsub::convert::kFullRange.cbR &&
                  eglsub::convert::kFullRange.crR == 16384 && eglsub::convert::kFullRange.cbB == 16384,
              "the chroma multipliers are the matrix's small terms");
// The video range's loop: luma weights split at bit 7, chroma terms at bit 8
// against D1 = R - G and D2 = B - G (the G terms are minus the others' sum),
// and 16 * 256 added before the luma's last shift.
static_assert(65 * 128 + 94 == eglsub::convert::kVideoRange.yR && 129 * 128 + 7 == eglsub::convert::kVideoRange.yG &&
                  25 * 128 + 8 == eglsub::convert::kVideoRange.yB && eglsub::convert::kVideoRange.yOffset == 16,
              "the video luma weights are the matrix's split at bit 7");
static_assert(56 * 256 + 56 == eglsub::convert::kVideoRange.crR && -9 * 256 - 36 == eglsub::convert::kVideoRange.crB &&
                  -19 * 256 + 7 == eglsub::convert::kVideoRange.cbR &&
                  56 * 256 + 56 == eglsub::convert::kVideoRange.cbB,
              "the video chroma multipliers are the matrix's split at bit 8");

// Blocks of 8 columns, for what is left of a row after the passes of 32.
template <bool crFirst>
struct Blocks8 {
    static constexpr uint32_t kColumns = 8;
    static constexpr Write kWidestWrite = Write::Cached;

    template <Write>
    void Block(const RowPair& rows, intptr_t) const {
        const LumaWeights w = MakeLumaWeights();
        const uint8x8x4_t t = vld4_u8(rows.top);
        const uint8x8x4_t p = vld4_u8(rows.bottom);
        vst1_u8(rows.yTop, Luma8(t.val[0], t.val[1], t.val[2], w));
        vst1_u8(rows.yBottom, Luma8(p.val[0], p.val[1], p.val[2], w));
        // Lanes 0 to 3 of each hold the even pixels.
        const ChromaBytes c = Chroma8(vuzp_u8(t.val[0], t.val[0]).val[0], vuzp_u8(t.val[1], t.val[1]).val[0],
                                      vuzp_u8(t.val[2], t.val[2]).val[0]);
        const uint8x16_t both = Offset(crFirst ? c.cr : c.cb, crFirst ? c.cb : c.cr);
        vst1_u8(rows.uv, vzip_u8(vget_low_u8(both), vget_high_u8(both)).val[0]);
    }
};

#if defined(__arm__)
// Passes of 32 columns, all of a row's in one call of the loop.
template <bool crFirst>
struct WideBlocks {
    static constexpr uint32_t kColumns = kWideBlock;
    static constexpr Write kWidestWrite = Write::Cached;

    template <Write>
    void Block(const RowPair& rows, intptr_t) const {
        Run(rows, 1);
    }

    void Run(const RowPair& rows, uint32_t blocks) const {
        WidePasses<crFirst>(rows.top, rows.bottom, rows.yTop, rows.yBottom, rows.uv, blocks, 1, 0, 0, 0);
    }

    Blocks8<crFirst> Narrower() const { return {}; }
};
#endif

// Columns [0, blockWidth) of one pair of rows, blockWidth a multiple of 8.
template <bool crFirst>
void Blocks(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
            uint8_t* uv) {
    const RowPair rows{top, bottom, yTop, yBottom, uv};
#if defined(__arm__)
    WalkColumns(WideBlocks<crFirst>{}, rows, 0, blockWidth, false);
#else
    WalkColumns(Blocks8<crFirst>{}, rows, 0, blockWidth, false);
#endif
}

// The video range's matrix, 8 columns a block. Its luma weights split into
// bytes whose low sums pass 16 bits, so each luma is a 32-bit sum of 16-bit
// products, (S + 2^14 + 2^15 yOffset) >> 15; each chroma likewise from
// D1 = R - G and D2 = B - G against the R and B terms (the G term is minus
// their sum), (sum + 2^14 + 2^15 128) >> 15, in 16..240 with no clamp due.
template <bool crFirst>
struct VideoBlocks8 {
    static constexpr uint32_t kColumns = 8;
    static constexpr Write kWidestWrite = Write::Cached;
    static constexpr const eglsub::convert::Q15Matrix& kVideo = eglsub::convert::kVideoRange;

    static uint32x4_t LumaSum(uint16x4_t r, uint16x4_t g, uint16x4_t b) {
        const uint32x4_t bias = vdupq_n_u32((1u << 14) + (static_cast<uint32_t>(kVideo.yOffset) << 15));
        return vmlal_n_u16(vmlal_n_u16(vmlal_n_u16(bias, r, kVideo.yR), g, kVideo.yG), b, kVideo.yB);
    }

    static uint8x8_t Luma(uint8x8_t r, uint8x8_t g, uint8x8_t b) {
        const uint16x8_t r16 = vmovl_u8(r), g16 = vmovl_u8(g), b16 = vmovl_u8(b);
        const uint32x4_t low = LumaSum(vget_low_u16(r16), vget_low_u16(g16), vget_low_u16(b16));
        const uint32x4_t high = LumaSum(vget_high_u16(r16), vget_high_u16(g16), vget_high_u16(b16));
        return vmovn_u16(vcombine_u16(vshrn_n_u32(low, 15), vshrn_n_u32(high, 15)));
    }

    static int16x4_t Chroma(int16x4_t d1, int16x4_t d2, int32_t ofD1, int32_t ofD2) {
        const int32x4_t bias = vdupq_n_s32((1 << 14) + (128 << 15));
        return vshrn_n_s32(
            vmlal_n_s16(vmlal_n_s16(bias, d1, static_cast<int16_t>(ofD1)), d2, static_cast<int16_t>(ofD2)), 15);
    }

    template <Write>
    void Block(const RowPair& rows, intptr_t) const {
        const uint8x8x4_t t = vld4_u8(rows.top);
        const uint8x8x4_t p = vld4_u8(rows.bottom);
        vst1_u8(rows.yTop, Luma(t.val[0], t.val[1], t.val[2]));
        vst1_u8(rows.yBottom, Luma(p.val[0], p.val[1], p.val[2]));
        // Lanes 0 to 3 hold the even pixels.
        const uint8x8_t r = vuzp_u8(t.val[0], t.val[0]).val[0];
        const uint8x8_t g = vuzp_u8(t.val[1], t.val[1]).val[0];
        const uint8x8_t b = vuzp_u8(t.val[2], t.val[2]).val[0];
        const int16x4_t d1 = vget_low_s16(vreinterpretq_s16_u16(vsubl_u8(r, g)));
        const int16x4_t d2 = vget_low_s16(vreinterpretq_s16_u16(vsubl_u8(b, g)));
        const int16x4_t cr = Chroma(d1, d2, kVideo.crR, kVideo.crB);
        const int16x4_t cb = Chroma(d1, d2, kVideo.cbR, kVideo.cbB);
        const int16x4x2_t pairs = crFirst ? vzip_s16(cr, cb) : vzip_s16(cb, cr);
        vst1_u8(rows.uv, vqmovun_s16(vcombine_s16(pairs.val[0], pairs.val[1])));
    }
};

#if defined(__arm__)
// The video range's passes of 32 columns, all of a row's in one call of its loop.
template <bool crFirst>
struct VideoWideBlocks {
    static constexpr uint32_t kColumns = kWideBlock;
    static constexpr Write kWidestWrite = Write::Cached;

    template <Write>
    void Block(const RowPair& rows, intptr_t) const {
        Run(rows, 1);
    }

    void Run(const RowPair& rows, uint32_t blocks) const {
        VideoPasses<crFirst>(rows.top, rows.bottom, rows.yTop, rows.yBottom, rows.uv, blocks, 1, 0, 0, 0);
    }

    VideoBlocks8<crFirst> Narrower() const { return {}; }
};
#endif

template <bool crFirst>
void VideoBlocks(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop, uint8_t* yBottom,
                 uint8_t* uv) {
    const RowPair rows{top, bottom, yTop, yBottom, uv};
#if defined(__arm__)
    WalkColumns(VideoWideBlocks<crFirst>{}, rows, 0, blockWidth, false);
#else
    WalkColumns(VideoBlocks8<crFirst>{}, rows, 0, blockWidth, false);
#endif
}

#if defined(__arm__)
// Columns [0, width) of `rowPairs` pairs of rows, width a multiple of 32.
template <bool crFirst, bool video = false>
void RowPairs(const uint8_t* src, uint32_t srcStride, uint32_t rowPairs, uint32_t width, uint8_t* dstY, uint8_t* dstUV,
              uint32_t dstStride) {
    if (rowPairs == 0 || width < kWideBlock) return;
    // The pointers end a pair's passes 4 * width and width bytes on.
    constexpr auto passes = video ? VideoPasses<crFirst> : WidePasses<crFirst>;
    passes(src, src + srcStride, dstY, dstY + dstStride, dstUV, width / kWideBlock, rowPairs, 2 * srcStride - 4 * width,
           2 * dstStride - width, dstStride - width);
}
#endif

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

void VectorVideoBlocksCbCr(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                           uint8_t* yBottom, uint8_t* uv) {
    VideoBlocks<false>(top, bottom, blockWidth, yTop, yBottom, uv);
}

void VectorVideoBlocksCrCb(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                           uint8_t* yBottom, uint8_t* uv) {
    VideoBlocks<true>(top, bottom, blockWidth, yTop, yBottom, uv);
}

#if defined(__arm__)
void VectorRowPairsCbCr(const uint8_t* src, uint32_t srcStride, uint32_t rowPairs, uint32_t width, uint8_t* dstY,
                        uint8_t* dstUV, uint32_t dstStride) {
    RowPairs<false>(src, srcStride, rowPairs, width, dstY, dstUV, dstStride);
}

void VectorRowPairsCrCb(const uint8_t* src, uint32_t srcStride, uint32_t rowPairs, uint32_t width, uint8_t* dstY,
                        uint8_t* dstUV, uint32_t dstStride) {
    RowPairs<true>(src, srcStride, rowPairs, width, dstY, dstUV, dstStride);
}

void VectorVideoRowPairsCbCr(const uint8_t* src, uint32_t srcStride, uint32_t rowPairs, uint32_t width, uint8_t* dstY,
                             uint8_t* dstUV, uint32_t dstStride) {
    RowPairs<false, true>(src, srcStride, rowPairs, width, dstY, dstUV, dstStride);
}

void VectorVideoRowPairsCrCb(const uint8_t* src, uint32_t srcStride, uint32_t rowPairs, uint32_t width, uint8_t* dstY,
                             uint8_t* dstUV, uint32_t dstStride) {
    RowPairs<true, true>(src, srcStride, rowPairs, width, dstY, dstUV, dstStride);
}
#endif

}  // namespace eglsub::convert

#endif
