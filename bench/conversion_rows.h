// The converters the conversion benchmark times: the library's exported entry
// points, and the table of per-form rows (each instruction-set form run on
// its own), with what the summary compares each against.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

// The exported converters' signature.
using Converter = void (*)(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height, uint8_t* dstY,
                           uint8_t* dstUV, uint32_t dstStride);

enum class ConverterKind {
    Portable,    // the reference code
    Vectorised,  // the entry points that choose a form at run time
    Form128,     // a 128-bit form, forced
    FormAvx2,    // the AVX2 form, forced
};

struct ConverterRow {
    const char* name;
    Converter convert;
    bool crFirst;  // Cr before Cb in each chroma pair (NV21's order)
    ConverterKind kind;
    bool videoRange;  // the video range's matrix (luma 16..235, chroma 16..240)
};

// The exported converters.
const std::vector<ConverterRow>& EntryPointRows();
// One row per instruction-set form this processor runs, forced.
const std::vector<ConverterRow>& FormRows();

}  // namespace bench
