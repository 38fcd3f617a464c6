// The blitter's pixel work. Copies move whole samples plane by plane; RGB to
// YUV 4:2:0 uses full-range BT.601 in Q15 fixed point with each chroma pair
// taken from the average of its 2x2 block, as a 2D engine filters.
#include <algorithm>
#include <cstring>

#include "platform/hal.h"
#include "sim/src/copybit/internal.h"

namespace sim::copybit::detail {
namespace {

using gralloc::detail::PixelLayout;
using gralloc::detail::Plane;

bool isRgb32(int format) {
    return format == hal::PIXEL_FORMAT_RGBA_8888 || format == hal::PIXEL_FORMAT_RGBX_8888 ||
           format == hal::PIXEL_FORMAT_BGRA_8888;
}

// Semi-planar 4:2:0 destinations the device converts into; true when Cr
// comes first in each chroma pair.
bool isConvertibleYuv(int format, bool* crFirst) {
    switch (format) {
        case hal::PIXEL_FORMAT_YCrCb_420_SP: *crFirst = true; return true;
        case hal::PIXEL_FORMAT_NV12_ENCODEABLE:
        case hal::PIXEL_FORMAT_YCbCr_420_SP:
        case hal::PIXEL_FORMAT_GPU_NV12: *crFirst = false; return true;
        default: return false;
    }
}

// Half-open ranges: x1 and y1 lie one past the last column and row, so x1 - x0 is a width and
// equal edges mean nothing to do.
struct Span {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// The sizes and the signed rectangle edges are compared as 64-bit values, so a negative edge is
// not turned into a huge unsigned one. No edge of the result is negative, which sampleAt relies
// on. A rectangle from -5 to 10 over widths 8 and 20 gives columns 0 to 8; an inverted rectangle
// stays inverted and counts as empty.
Span clip(const CopybitRect& rect, const CopybitImage& a, const CopybitImage& b) {
    int64_t right = std::min({static_cast<int64_t>(rect.r), static_cast<int64_t>(a.w), static_cast<int64_t>(b.w)});
    int64_t bottom = std::min({static_cast<int64_t>(rect.b), static_cast<int64_t>(a.h), static_cast<int64_t>(b.h)});
    return Span{std::max(rect.l, 0), std::max(rect.t, 0), static_cast<int>(std::max<int64_t>(right, 0)),
                static_cast<int>(std::max<int64_t>(bottom, 0))};
}

// sx and sy count samples of this plane, not pixels, so callers shift chroma positions first. Both
// must be non-negative, because the casts to size_t would turn a negative one into a far offset.
uint8_t* sampleAt(const ImageView& view, const Plane& plane, int sx, int sy) {
    return view.pixels + plane.offset + static_cast<size_t>(sy) * plane.pitch +
           static_cast<size_t>(sx) * static_cast<size_t>(plane.sampleBytes);
}

// The samples of a plane that the pixels of `span` touch.
Span planeSpan(const Span& span, const Plane& plane) {
    // The start rounds down and the end rounds up, so a sample shared by several pixels is
    // included when the span touches one of them. With shiftX 1, pixels 1 to 3 become samples 0 to
    // (3 + 1) >> 1 = 2.
    int stepX = 1 << plane.shiftX;
    int stepY = 1 << plane.shiftY;
    return Span{span.x0 >> plane.shiftX, span.y0 >> plane.shiftY, (span.x1 + stepX - 1) >> plane.shiftX,
                (span.y1 + stepY - 1) >> plane.shiftY};
}

// Plane count and sample size come from the source alone, so both layouts must agree on them.
// canBlit sees to that by admitting equal formats, or two 4-byte RGB formats, for the pairs that
// end up here.
size_t copyPlanes(const ImageView& dst, const ImageView& src, const Span& span, bool swapRedBlue) {
    size_t written = 0;
    for (int p = 0; p < src.layout.planeCount; ++p) {
        const Plane& from = src.layout.planes[p];
        const Plane& to = dst.layout.planes[p];
        Span samples = planeSpan(span, from);
        // Rounding the end up can reach a row that one of the planes does not have, so the rows
        // are held to the shorter plane.
        samples.y1 = std::min(samples.y1, static_cast<int>(std::min(from.rows, to.rows)));
        size_t bytes = static_cast<size_t>(samples.x1 - samples.x0) * static_cast<size_t>(from.sampleBytes);
        // The clamp above may leave y1 below y0; cast to size_t, that negative height would add a
        // huge count.
        if (samples.y1 > samples.y0) written += bytes * static_cast<size_t>(samples.y1 - samples.y0);
        for (int y = samples.y0; y < samples.y1; ++y) {
            uint8_t* out = sampleAt(dst, to, samples.x0, y);
            const uint8_t* in = sampleAt(src, from, samples.x0, y);
            // Source and destination may be the same memory or overlap within a row, which memcpy
            // does not allow.
            std::memmove(out, in, bytes);
            if (!swapRedBlue) continue;
            // Bytes 0 and 2 of each 4-byte pixel trade places in the copy just written; bytes 1
            // and 3 stay as they are.
            for (size_t i = 0; i + 3 < bytes; i += 4) std::swap(out[i], out[i + 2]);
        }
    }
    return written;
}

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// Expects a 4-byte RGB view. The fourth byte is ignored, so alpha has no effect on the converted
// colour.
Rgb readRgb(const ImageView& view, int x, int y) {
    const uint8_t* p = sampleAt(view, view.layout.planes[0], x, y);
    if (view.image->format == hal::PIXEL_FORMAT_BGRA_8888) return Rgb{p[2], p[1], p[0]};
    return Rgb{p[0], p[1], p[2]};
}

uint8_t clampByte(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// Adding 16384, half of 1 << 15, rounds to nearest. The weights add up to 32769, one over unity,
// yet white still gives (32769 * 255 + 16384) >> 15 = 255.
uint8_t luma(const Rgb& c) { return clampByte((9798 * c.r + 19235 * c.g + 3736 * c.b + 16384) >> 15); }
// The weights add up to zero, so any grey gives exactly 128. The clamp is needed at the top end:
// pure blue gives (16384 * 255 + 16384) >> 15 = 128, and 128 more makes 256, stored as 255.
uint8_t blueDifference(const Rgb& c) {
    return clampByte(((-5529 * c.r - 10855 * c.g + 16384 * c.b + 16384) >> 15) + 128);
}
uint8_t redDifference(const Rgb& c) {
    return clampByte(((16384 * c.r - 13720 * c.g - 2664 * c.b + 16384) >> 15) + 128);
}

// Luma is written for the span's own pixels, while chroma is written for whole 2x2 blocks the span
// touches. A rectangle with odd edges therefore also changes the chroma shared with pixels just
// outside it.
size_t convertToYuv(const ImageView& dst, const ImageView& src, const Span& span, bool crFirst) {
    const Plane& lumaPlane = dst.layout.planes[0];
    size_t written = static_cast<size_t>(span.x1 - span.x0) * static_cast<size_t>(span.y1 - span.y0);
    for (int y = span.y0; y < span.y1; ++y)
        for (int x = span.x0; x < span.x1; ++x) *sampleAt(dst, lumaPlane, x, y) = luma(readRgb(src, x, y));

    // Each chroma pair the span touches, from the pixels of its block that
    // lie in both images.
    const Plane& chromaPlane = dst.layout.planes[1];
    // The averages are bounded by the images and not by the span, so a block cut by the rectangle
    // still gets the mean of its whole 2x2 area.
    const int width = static_cast<int>(std::min(dst.image->w, src.image->w));
    const int height = static_cast<int>(std::min(dst.image->h, src.image->h));
    Span pairs = planeSpan(span, chromaPlane);
    pairs.y1 = std::min(pairs.y1, static_cast<int>(chromaPlane.rows));
    for (int cy = pairs.y0; cy < pairs.y1; ++cy) {
        for (int cx = pairs.x0; cx < pairs.x1; ++cx) {
            Rgb sum;
            int count = 0;
            // A block at an odd edge has fewer pixels: with width 5, pair 2 averages column 4
            // alone. count cannot be zero, because the span lies inside both images and so each
            // pair's first pixel does too.
            for (int y = 2 * cy; y < std::min(2 * cy + 2, height); ++y) {
                for (int x = 2 * cx; x < std::min(2 * cx + 2, width); ++x) {
                    Rgb c = readRgb(src, x, y);
                    sum.r += c.r;
                    sum.g += c.g;
                    sum.b += c.b;
                    ++count;
                }
            }
            // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives (10 + 2) /
            // 4 = 3.
            Rgb mean{(sum.r + count / 2) / count, (sum.g + count / 2) / count, (sum.b + count / 2) / count};
            uint8_t* pair = sampleAt(dst, chromaPlane, cx, cy);
            pair[crFirst ? 0 : 1] = redDifference(mean);
            pair[crFirst ? 1 : 0] = blueDifference(mean);
            written += 2;
        }
    }
    return written;
}

}  // namespace

PixelLayout imageLayout(const CopybitImage& image) {
    // The upper limit also keeps the casts to int below in range.
    if (image.w == 0 || image.h == 0 || image.w > 0x8000 || image.h > 0x8000) return {};
    int width = static_cast<int>(image.w);
    int height = static_cast<int>(image.h);
    PixelLayout layout = gralloc::detail::pixelLayout(image.format, width, height);
    // YUV layouts are returned as gralloc computed them, so horizontalPadding has no effect on
    // them.
    if (!layout.known || layout.yuv) return layout;
    // RGB rows: as wide as the image plus its padding.
    Plane& plane = layout.planes[0];
    // Pitch, stride and total size must change together. A 4-byte image 100 pixels wide with a
    // padding of 28 has a stride of 128 pixels and a pitch of 512 bytes.
    plane.pitch = (static_cast<size_t>(image.w) + image.horizontalPadding) * static_cast<size_t>(plane.sampleBytes);
    layout.stride = static_cast<int>(image.w + image.horizontalPadding);
    layout.bytes = plane.pitch * plane.rows;
    return layout;
}

bool canBlit(const PixelLayout& dst, int dstFormat, const PixelLayout& src, int srcFormat) {
    if (!dst.known || !src.known || !dst.linear || !src.linear) return false;
    // Equal formats pass whatever they are, as long as both layouts are known and linear; they are
    // then copied plane by plane without conversion.
    if (dstFormat == srcFormat) return true;
    if (isRgb32(srcFormat) && isRgb32(dstFormat)) return true;
    bool crFirst = false;
    return isRgb32(srcFormat) && isConvertibleYuv(dstFormat, &crFirst);
}

// Does not check the formats itself: the pair must be one that canBlit accepts, or the source
// could be read with the wrong sample size.
size_t blitRect(const ImageView& dst, const ImageView& src, const CopybitRect& rect) {
    Span span = clip(rect, *dst.image, *src.image);
    if (span.empty()) return 0;
    const int dstFormat = dst.image->format;
    const int srcFormat = src.image->format;
    bool crFirst = false;
    // The inequality matters: a copy between equal YUV formats must go to copyPlanes, since
    // convertToYuv reads its source as RGB.
    if (dstFormat != srcFormat && isConvertibleYuv(dstFormat, &crFirst)) {
        return convertToYuv(dst, src, span, crFirst);
    }
    // With differing formats at most one side is BGRA, and then red and blue must trade places.
    // RGBA to RGBX needs no swap.
    bool swap = dstFormat != srcFormat &&
                (dstFormat == hal::PIXEL_FORMAT_BGRA_8888 || srcFormat == hal::PIXEL_FORMAT_BGRA_8888);
    return copyPlanes(dst, src, span, swap);
}

}  // namespace sim::copybit::detail
