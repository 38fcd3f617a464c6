// The vectorised converters against the portable ones, on random sizes,
// strides and alignments: every form this processor has, both chroma orders
// and both ranges, byte for byte, and nothing written outside the planes (guard bytes around
// each plane, and each buffer of exactly its size so that ASan sees a read or
// write past it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "convert/conversion_forms.h"
#include "convert/rgba_to_yuv420sp.h"
#include "fuzz_input.h"

namespace {

using eglsub::convert::ChromaOrder;
using eglsub::convert::Form;
using eglsub::convert::Range;

using Converter = void (*)(const uint8_t*, uint32_t, uint32_t, uint32_t, uint8_t*, uint8_t*, uint32_t);

struct Conversion {
    ChromaOrder order;
    Range range;
    Converter portable;
    Converter vectorised;
};

const Conversion kConversions[] = {
    {ChromaOrder::CbCr, Range::Full, pxlRGBA8888toNV12C, pxlRGBA8888toYCbCr420SemiPlanar},
    {ChromaOrder::CrCb, Range::Full, pxlRGBA8888toNV21C, pxlRGBA8888toYCrCb420SemiPlanar},
    {ChromaOrder::CbCr, Range::Video, pxlRGBA8888toNV12VideoRangeC, pxlRGBA8888toYCbCr420SemiPlanarVideoRange},
    {ChromaOrder::CrCb, Range::Video, pxlRGBA8888toNV21VideoRangeC, pxlRGBA8888toYCrCb420SemiPlanarVideoRange},
};

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;

struct Planes {
    std::vector<uint8_t> bytes;  // guard, luma, guard, chroma, guard
    size_t lumaAt, chromaAt, lumaBytes, chromaBytes;
};

Planes MakePlanes(uint32_t dstStride, uint32_t height, uint32_t misalign) {
    Planes planes;
    planes.lumaBytes = size_t{dstStride} * height;
    planes.chromaBytes = size_t{dstStride} * ((height + 1) / 2);
    planes.lumaAt = kGuardBytes + misalign;
    planes.chromaAt = planes.lumaAt + planes.lumaBytes + kGuardBytes;
    planes.bytes.assign(planes.chromaAt + planes.chromaBytes + kGuardBytes, kGuard);
    return planes;
}

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const uint32_t width = input.upTo(257);
    const uint32_t height = input.upTo(41);
    const uint32_t srcStride = width * 4 + input.upTo(64);
    // The chroma pair of an odd last column sits at width - 1 and width.
    const uint32_t dstStride = ((width + 1) & ~1u) + input.upTo(48);
    const uint32_t srcMisalign = input.upTo(15);
    const uint32_t dstMisalign = input.upTo(15);

    // The source: exactly its rows, filled from the rest of the input.
    const size_t srcBytes = height == 0 ? 0 : size_t{srcStride} * (height - 1) + size_t{width} * 4;
    std::vector<uint8_t> source(srcMisalign + srcBytes + 1);
    size_t restCount = 0;
    const uint8_t* rest = input.rest(restCount);
    for (size_t i = 0; i < srcBytes; ++i)
        source[srcMisalign + i] = restCount != 0 ? static_cast<uint8_t>(rest[i % restCount] + i / restCount) : 0;
    const uint8_t* src = source.data() + srcMisalign;

    for (const Conversion& conversion : kConversions) {
        Planes reference = MakePlanes(dstStride, height, dstMisalign);
        conversion.portable(src, srcStride, width, height, reference.bytes.data() + reference.lumaAt,
                            reference.bytes.data() + reference.chromaAt, dstStride);
        Planes exported = MakePlanes(dstStride, height, dstMisalign);
        conversion.vectorised(src, srcStride, width, height, exported.bytes.data() + exported.lumaAt,
                              exported.bytes.data() + exported.chromaAt, dstStride);
        Check(exported.bytes == reference.bytes);
        for (Form form : {Form::Portable, Form::Sse2, Form::Ssse3, Form::Avx2, Form::Neon}) {
            if (!eglsub::convert::FormAvailable(form)) continue;
            Planes planes = MakePlanes(dstStride, height, dstMisalign);
            eglsub::convert::ConvertWithForm(form, conversion.order, conversion.range, src, srcStride, width, height,
                                             planes.bytes.data() + planes.lumaAt, planes.bytes.data() + planes.chromaAt,
                                             dstStride);
            Check(planes.bytes == reference.bytes);
        }
        // The guards of the reference itself: the portable code keeps to its planes.
        for (size_t i = 0; i < reference.lumaAt; ++i) Check(reference.bytes[i] == kGuard);
        for (size_t i = reference.lumaAt + reference.lumaBytes; i < reference.chromaAt; ++i)
            Check(reference.bytes[i] == kGuard);
        for (size_t i = reference.chromaAt + reference.chromaBytes; i < reference.bytes.size(); ++i)
            Check(reference.bytes[i] == kGuard);
    }
    return 0;
}
