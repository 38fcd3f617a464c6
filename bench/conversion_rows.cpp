#include "bench/conversion_rows.h"

#include "convert/rgba_to_yuv420sp.h"

namespace bench {

const std::vector<ConverterRow>& EntryPointRows() {
    static const std::vector<ConverterRow> rows = {
        {"pxlRGBA8888toNV12C", pxlRGBA8888toNV12C, false, ConverterKind::Portable},
        {"pxlRGBA8888toNV21C", pxlRGBA8888toNV21C, true, ConverterKind::Portable},
        {"pxlRGBA8888toYCbCr420SemiPlanar", pxlRGBA8888toYCbCr420SemiPlanar, false, ConverterKind::Vectorised},
        {"pxlRGBA8888toYCrCb420SemiPlanar", pxlRGBA8888toYCrCb420SemiPlanar, true, ConverterKind::Vectorised},
    };
    return rows;
}

// ---------------------------------------------------------------------------
// Per-form rows go here, one per form and chroma order, e.g.
//   {"form 128-bit, Cr first", <converter forcing the 128-bit form>, true, ConverterKind::Form128},
//   {"form AVX2, Cr first", <converter forcing the AVX2 form>, true, ConverterKind::FormAvx2},
// (a row whose form this processor lacks must be left out). The library
// exports only the entry points, so such rows reach the convert layer's own
// interface, linked into this program. The summary compares Form128 rows
// against libyuv with its AVX2 masked off.
// ---------------------------------------------------------------------------
const std::vector<ConverterRow>& FormRows() {
    static const std::vector<ConverterRow> rows = {};
    return rows;
}

}  // namespace bench
