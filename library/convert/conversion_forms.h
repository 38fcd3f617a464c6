// The forms of the vectorised conversion, for the library's own use, its
// tests and its benchmarks: nothing here is exported. The exported entry
// points convert with BestForm().
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "convert/yuv_pixel.h"

namespace eglsub::convert {

enum class Form {
    Portable,  // the per-pixel code alone
    Sse2,      // x86-64
    Ssse3,     // x86-64, the 128-bit form
    Avx2,      // x86-64
    Neon,      // 32-bit ARM
};

using BlockKernel = void (*)(const uint8_t* top, const uint8_t* bottom, uint32_t blockWidth, uint8_t* yTop,
                             uint8_t* yBottom, uint8_t* uv);

// Columns [0, width) of `rowPairs` pairs of rows from `src` on, width a
// multiple of kRowPairsColumns: a form whose kernel walks the rows itself,
// where a call for each pair costs more than its columns are worth.
using RowPairsKernel = void (*)(const uint8_t* src, uint32_t srcStride, uint32_t rowPairs, uint32_t width,
                                uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride);
constexpr uint32_t kRowPairsColumns = 32;

// How a kernel writes its rows.
enum class Stores {
    Cached,
    // Non-temporal stores where a row's planes are 16-byte aligned: they
    // skip reading each destination line first, for frames that leave the
    // core's cache anyway. A form without them writes as Cached.
    Streaming,
};

// Streaming for a frame whose planes span more than the core's own cache.
Stores StoresFor(size_t outputBytes);

// Orders a frame's non-temporal stores before whatever follows; called once
// a frame, because a fence after every pair of rows waited each time for
// the write-combining buffers to drain.
void FenceStreamingStores();

// Whether this build has the form and this processor can run it.
bool FormAvailable(Form form);
// The fastest available form; asked of the processor once.
Form BestForm();
// The block kernel of an available form for the range's matrix; null for the
// portable form and for one that is not available.
BlockKernel KernelOf(Form form, ChromaOrder order, Stores stores = Stores::Cached, Range range = Range::Full);
// The rows kernel of an available form that has one (NEON on 32-bit ARM);
// null otherwise.
RowPairsKernel RowPairsKernelOf(Form form, ChromaOrder order, Range range = Range::Full);

// Converts as the exported entry points do, with the given form's kernel
// (the per-pixel code alone where the form is not available) and stores (by
// default those StoresFor chooses for the frame).
void ConvertWithForm(Form form, ChromaOrder order, const uint8_t* src, uint32_t srcStride, uint32_t width,
                     uint32_t height, uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride);
void ConvertWithForm(Form form, ChromaOrder order, Stores stores, const uint8_t* src, uint32_t srcStride,
                     uint32_t width, uint32_t height, uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride);
// The same for either range's matrix.
void ConvertWithForm(Form form, ChromaOrder order, Range range, const uint8_t* src, uint32_t srcStride, uint32_t width,
                     uint32_t height, uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride);
void ConvertWithForm(Form form, ChromaOrder order, Range range, Stores stores, const uint8_t* src, uint32_t srcStride,
                     uint32_t width, uint32_t height, uint8_t* dstY, uint8_t* dstUV, uint32_t dstStride);

}  // namespace eglsub::convert
