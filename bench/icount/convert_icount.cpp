// Converts one RGBA frame to 4:2:0 semi-planar with the named form, `count`
// times, and nothing else that depends on `count`: the difference between the
// instructions of a run with count n and of one with count 0 is the cost of n
// conversions.
//
//   eglsub_convert_icount FORM COUNT [WIDTH HEIGHT]
//
// FORM is one of the names `eglsub_convert_icount --forms` prints.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "convert/rgba_to_yuv420sp.h"

namespace {

using Converter = void (*)(const uint8_t*, uint32_t, uint32_t, uint32_t, uint8_t*, uint8_t*, uint32_t);

struct Form {
    const char* name;
    Converter convert;
};

constexpr Form kForms[] = {
    {"portable-nv12", pxlRGBA8888toNV12C},
    {"portable-nv21", pxlRGBA8888toNV21C},
    {"vector-nv12", pxlRGBA8888toYCbCr420SemiPlanar},
    {"vector-nv21", pxlRGBA8888toYCrCb420SemiPlanar},
    {"portable-nv21-video", pxlRGBA8888toNV21VideoRangeC},
    {"vector-nv21-video", pxlRGBA8888toYCrCb420SemiPlanarVideoRange},
};

const Form* FindForm(const char* name) {
    for (const Form& form : kForms)
        if (std::strcmp(form.name, name) == 0) return &form;
    return nullptr;
}

bool ParseCount(const char* text, unsigned long& value) {
    char* end = nullptr;
    value = std::strtoul(text, &end, 10);
    return end != text && *end == '\0';
}

int Usage() {
    std::fprintf(stderr, "usage: eglsub_convert_icount FORM COUNT [WIDTH HEIGHT] | --forms\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--forms") == 0) {
        for (const Form& form : kForms) std::printf("%s\n", form.name);
        return 0;
    }
    if (argc != 3 && argc != 5) return Usage();
    const Form* form = FindForm(argv[1]);
    unsigned long count = 0;
    unsigned long width = 1280;
    unsigned long height = 720;
    if (form == nullptr || !ParseCount(argv[2], count)) return Usage();
    if (argc == 5 && (!ParseCount(argv[3], width) || !ParseCount(argv[4], height))) return Usage();
    if (width == 0 || height == 0 || width > 8192 || height > 8192) return Usage();

    // The encoder's layout: both planes share a pitch of the even width.
    const auto w = static_cast<uint32_t>(width);
    const auto h = static_cast<uint32_t>(height);
    const uint32_t dstStride = (w + 1) & ~1u;
    std::vector<uint8_t> source(size_t{4} * w * h);
    std::vector<uint8_t> luma(size_t{dstStride} * h);
    std::vector<uint8_t> chroma(size_t{dstStride} * ((h + 1) / 2));
    uint32_t state = 12345;
    for (uint8_t& byte : source) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }

    for (unsigned long i = 0; i < count; ++i)
        form->convert(source.data(), 4 * w, w, h, luma.data(), chroma.data(), dstStride);

    // Reading the output keeps every conversion's stores live.
    uint32_t sum = 0;
    for (uint8_t byte : luma) sum += byte;
    for (uint8_t byte : chroma) sum += byte;
    std::printf("%s %lu x %lu, %lu conversions, output sum %u\n", form->name, width, height, count,
                static_cast<unsigned>(sum));
    return 0;
}
