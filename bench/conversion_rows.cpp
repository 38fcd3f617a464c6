/*
 * Supplies the tables of converters that the benchmark times and checks: the library's entry
 * points, and single instruction-set forms called directly. Each table is built on its first call,
 * which lets the benchmarks be registered during static initialisation. It then stays unchanged
 * until the program ends, and callers rely on this by keeping references and pointers to its rows.
 */
#include "bench/conversion_rows.h"

#include <iterator>

#include "convert/conversion_forms.h"
#include "convert/rgba_to_yuv420sp.h"

namespace bench {

// The first flag says that Cr precedes Cb in each pair, the last that the output is video range.
// The check picks its libyuv peer and reads the chroma bytes by them, so a wrong flag makes a
// correct converter appear to disagree.
const std::vector<ConverterRow>& EntryPointRows() {
    static const std::vector<ConverterRow> rows = {
        {"pxlRGBA8888toNV12C", pxlRGBA8888toNV12C, false, ConverterKind::Portable, false},
        {"pxlRGBA8888toNV21C", pxlRGBA8888toNV21C, true, ConverterKind::Portable, false},
        {"pxlRGBA8888toYCbCr420SemiPlanar", pxlRGBA8888toYCbCr420SemiPlanar, false, ConverterKind::Vectorised, false},
        {"pxlRGBA8888toYCrCb420SemiPlanar", pxlRGBA8888toYCrCb420SemiPlanar, true, ConverterKind::Vectorised, false},
        {"pxlRGBA8888toYCbCr420SemiPlanarVideoRange", pxlRGBA8888toYCbCr420SemiPlanarVideoRange, false,
         ConverterKind::Vectorised, true},
        {"pxlRGBA8888toYCrCb420SemiPlanarVideoRange", pxlRGBA8888toYCrCb420SemiPlanarVideoRange, true,
         ConverterKind::Vectorised, true},
    };
    return rows;
}

namespace {

using eglsub::convert::ChromaOrder;
using eglsub::convert::Form;
using eglsub::convert::Range;

// One form forced through the convert layer's own interface, which the
// library does not export: this program links the layer's objects.
template <Form form, ChromaOrder order, Range range = Range::Full>
void Forced(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height, uint8_t* dstY, uint8_t* dstUV,
            uint32_t dstStride) {
    // Form, order and range are template arguments so that each combination is a plain function
    // with the same parameters as the entry points, and fits in the same kind of row.
    eglsub::convert::ConvertWithForm(form, order, range, src, srcStride, width, height, dstY, dstUV, dstStride);
}

}  // namespace

// One row per instruction-set form this processor runs, both chroma orders.
const std::vector<ConverterRow>& FormRows() {
    // The lambda runs once, so the processor's forms are queried a single time.
    static const std::vector<ConverterRow> rows = [] {
        const ConverterRow all[] = {
            {"form SSE2, Cb first", Forced<Form::Sse2, ChromaOrder::CbCr>, false, ConverterKind::Form128, false},
            {"form SSE2, Cr first", Forced<Form::Sse2, ChromaOrder::CrCb>, true, ConverterKind::Form128, false},
            {"form SSSE3, Cb first", Forced<Form::Ssse3, ChromaOrder::CbCr>, false, ConverterKind::Form128, false},
            {"form SSSE3, Cr first", Forced<Form::Ssse3, ChromaOrder::CrCb>, true, ConverterKind::Form128, false},
            {"form AVX2, Cb first", Forced<Form::Avx2, ChromaOrder::CbCr>, false, ConverterKind::FormAvx2, false},
            {"form AVX2, Cr first", Forced<Form::Avx2, ChromaOrder::CrCb>, true, ConverterKind::FormAvx2, false},
            {"form SSE2, Cr first, video range", Forced<Form::Sse2, ChromaOrder::CrCb, Range::Video>, true,
             ConverterKind::Form128, true},
            {"form SSSE3, Cr first, video range", Forced<Form::Ssse3, ChromaOrder::CrCb, Range::Video>, true,
             ConverterKind::Form128, true},
            {"form AVX2, Cr first, video range", Forced<Form::Avx2, ChromaOrder::CrCb, Range::Video>, true,
             ConverterKind::FormAvx2, true},
        };
        // Parallel to the array above: entry i names the form that row i needs. A row added,
        // removed or moved there needs the same change here, or the wrong form is tested for it.
        const Form forms[] = {Form::Sse2, Form::Sse2, Form::Ssse3, Form::Ssse3, Form::Avx2,
                              Form::Avx2, Form::Sse2, Form::Ssse3, Form::Avx2};
        std::vector<ConverterRow> available;
        // Forms the processor lacks are left out, as executing their instructions would fault.
        // Without AVX2, rows 4, 5 and 8 drop out and six remain.
        for (size_t i = 0; i < std::size(all); ++i)
            if (eglsub::convert::FormAvailable(forms[i])) available.push_back(all[i]);
        return available;
    }();
    return rows;
}

}  // namespace bench
