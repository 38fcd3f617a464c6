/*
 * Produces a moving test picture, writes it into buffers of many pixel formats, and predicts what
 * a GPU sample of such a buffer holds. pictureYuv is the one source of pixels: writePicture stores
 * its values and expectedSample computes them again, so the two must quantise, subsample and order
 * chroma alike. The tiled format is the exception, as its expected sample is copied from the
 * buffer's memory and needs writePicture to have run first. coloursOf turns a sample back into RGB
 * for display through shade, which also makes the colours of the RGB formats.
 */
#include "demo/image_source.h"

#include <algorithm>
#include <cstring>

#include "platform/gralloc.h"
#include "platform/hal.h"
#include "sim/genlock.h"
#include "sim/gralloc.h"

namespace demo {
namespace {

constexpr int kProducerTimeoutMs = 1000;

// Where the chroma pairs of a semi-planar format put Cr (the tiled format's
// pairs are Cb first).
bool crFirst(int format) { return format == hal::PIXEL_FORMAT_YCrCb_420_SP; }

bool isTiled(int format) { return format == hal::PIXEL_FORMAT_GPU_NV12_TILED; }

bool isThreePlane(int format) { return format == hal::PIXEL_FORMAT_YV12; }

// A plain cast would wrap, turning 256 into 0; the clamp keeps overshoot from the colour
// arithmetic at the nearest end.
uint8_t clampByte(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// An RGB pixel word of the format, little-endian in its bytes.
void storeRgb(uint8_t* pixel, Colour c, int format) {
    switch (format) {
        case hal::PIXEL_FORMAT_RGBA_8888: pixel[0] = c.r, pixel[1] = c.g, pixel[2] = c.b, pixel[3] = 0xff; break;
        case hal::PIXEL_FORMAT_RGBX_8888:
            // The filler differs from the 0xff alpha that sampleRgb expects, so a sample that
            // passed X through as alpha would not compare equal.
            pixel[0] = c.r, pixel[1] = c.g, pixel[2] = c.b, pixel[3] = 0x5a;
            break;  // X: any byte
        case hal::PIXEL_FORMAT_BGRA_8888: pixel[0] = c.b, pixel[1] = c.g, pixel[2] = c.r, pixel[3] = 0xff; break;
        case hal::PIXEL_FORMAT_RGB_565: {
            // Red takes the top five bits, green the middle six, blue the low five: (255, 128, 0)
            // gives 0xf800 | 0x0400 = 0xfc00, stored as the bytes 00, fc.
            const unsigned v = ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3);
            pixel[0] = static_cast<uint8_t>(v);
            pixel[1] = static_cast<uint8_t>(v >> 8);
            break;
        }
        case hal::PIXEL_FORMAT_R_8: pixel[0] = c.r; break;
        case hal::PIXEL_FORMAT_RG_88: pixel[0] = c.r, pixel[1] = c.g; break;
        default: break;
    }
}

// Must agree with the number of bytes storeRgb writes, since it is the step from one pixel to the
// next. A format not named here counts as four bytes.
int rgbBytes(int format) {
    switch (format) {
        case hal::PIXEL_FORMAT_RGB_565:
        case hal::PIXEL_FORMAT_RG_88: return 2;
        case hal::PIXEL_FORMAT_R_8: return 1;
        default: return 4;
    }
}

// Widens a component to eight bits by repeating its top bits below it, so that full scale stays
// full scale: five bits of 31 give 248 | 7 = 255, and 16 gives 128 | 4 = 132. The value must fit
// in `bits`, and `bits` must be 4 to 8 or a shift count goes negative.
uint8_t replicate(unsigned value, int bits) {
    return static_cast<uint8_t>((value << (8 - bits)) | (value >> (2 * bits - 8)));
}

// What the texture unit makes of the pixel word: components the format lacks
// read as 0, a missing alpha as opaque.
void sampleRgb(Colour c, int format, uint8_t* rgba) {
    switch (format) {
        case hal::PIXEL_FORMAT_RGB_565:
            // Drops the same low bits as storeRgb before widening: green 129 is stored as 32 and
            // reads back as 128 | 2 = 130.
            rgba[0] = replicate(c.r >> 3, 5), rgba[1] = replicate(c.g >> 2, 6), rgba[2] = replicate(c.b >> 3, 5);
            break;
        case hal::PIXEL_FORMAT_R_8: rgba[0] = c.r, rgba[1] = 0, rgba[2] = 0; break;
        case hal::PIXEL_FORMAT_RG_88: rgba[0] = c.r, rgba[1] = c.g, rgba[2] = 0; break;
        default: rgba[0] = c.r, rgba[1] = c.g, rgba[2] = c.b; break;
    }
    rgba[3] = 0xff;
}

}  // namespace

// A format not listed is handled as RGB by the functions below.
bool isYuvFormat(int format) {
    switch (format) {
        case hal::PIXEL_FORMAT_YCrCb_420_SP:
        case hal::PIXEL_FORMAT_NV12_ENCODEABLE:
        case hal::PIXEL_FORMAT_YCbCr_420_SP:
        case hal::PIXEL_FORMAT_YV12:
        case hal::PIXEL_FORMAT_GPU_NV12:
        case hal::PIXEL_FORMAT_GPU_NV12_TILED: return true;
        default: return false;
    }
}

const char* formatName(int format) {
    switch (format) {
        case hal::PIXEL_FORMAT_RGBA_8888: return "RGBA_8888";
        case hal::PIXEL_FORMAT_RGBX_8888: return "RGBX_8888";
        case hal::PIXEL_FORMAT_RGB_565: return "RGB_565";
        case hal::PIXEL_FORMAT_BGRA_8888: return "BGRA_8888";
        case hal::PIXEL_FORMAT_R_8: return "R_8";
        case hal::PIXEL_FORMAT_RG_88: return "RG_88";
        case hal::PIXEL_FORMAT_YCrCb_420_SP: return "YCrCb_420_SP";
        case hal::PIXEL_FORMAT_NV12_ENCODEABLE: return "NV12_ENCODEABLE";
        case hal::PIXEL_FORMAT_YCbCr_420_SP: return "YCbCr_420_SP";
        case hal::PIXEL_FORMAT_YV12: return "YV12";
        case hal::PIXEL_FORMAT_GPU_NV12: return "GPU NV12";
        case hal::PIXEL_FORMAT_GPU_NV12_TILED: return "NV12 Tiled";
        default: return "unknown";
    }
}

const std::vector<int>& imageFormats() {
    static const std::vector<int> formats = {hal::PIXEL_FORMAT_RGBA_8888,    hal::PIXEL_FORMAT_RGBX_8888,
                                             hal::PIXEL_FORMAT_RGB_565,      hal::PIXEL_FORMAT_BGRA_8888,
                                             hal::PIXEL_FORMAT_R_8,          hal::PIXEL_FORMAT_RG_88,
                                             hal::PIXEL_FORMAT_YCrCb_420_SP, hal::PIXEL_FORMAT_NV12_ENCODEABLE,
                                             hal::PIXEL_FORMAT_YCbCr_420_SP, hal::PIXEL_FORMAT_YV12,
                                             hal::PIXEL_FORMAT_GPU_NV12,     hal::PIXEL_FORMAT_GPU_NV12_TILED};
    return formats;
}

YuvSample pictureYuv(int frame, int x, int y, int width, int height) {
    // Cb and Cr of eight bars: white, yellow, cyan, green, magenta, red, blue, black.
    static constexpr uint8_t kCb[8] = {128, 0, 171, 43, 213, 85, 255, 128};
    static constexpr uint8_t kCr[8] = {128, 149, 0, 21, 235, 255, 107, 128};
    // The bars move by width / 48 pixels a frame, at least one so that narrow pictures move too.
    // At width 160 the step is 3, so frame 5 is shifted by 15: x = 4 gives 19 * 8 / 160 = 0, x = 5
    // gives 20 * 8 / 160 = 1. The remainder wraps the pattern round.
    const int bar = ((x + frame * std::max(1, width / 48)) * 8 / std::max(1, width)) % 8;
    // The top row's luma falls from 235 in bar 0 to 95 in bar 7. The ramp below takes off up to
    // nearly 120 more, so the darkest bars reach the clamp at 0 before the bottom.
    const int top = 235 - bar * 20;
    return {clampByte(top - 120 * y / std::max(1, height)), kCb[bar], kCr[bar]};
}

Colour pictureColour(int frame, int x, int y, int width, int height) {
    const YuvSample sample = pictureYuv(frame, x, y, width, height);
    // Full-range luma of the bars, darker down the picture.
    return shade(sample);
}

Colour shade(YuvSample s) {
    // Chroma is centred on 128, so neutral samples come out grey. The factors are fixed point with
    // 16 fraction bits (91881 / 65536 is about 1.402), and 32768 is the rounding half. The second
    // bar's top row, Y 215, Cb 0, Cr 149, gives red 215 + 29 = 244, green 215 + 28 = 243 and blue
    // 215 - 226, clamped to 0.
    const int y = s.y, cb = s.cb - 128, cr = s.cr - 128;
    return {clampByte(y + (91881 * cr + 32768) / 65536), clampByte(y - (22554 * cb + 46802 * cr + 32768) / 65536),
            clampByte(y + (116130 * cb + 32768) / 65536)};
}

bool writePicture(ANativeWindowBuffer* buffer, int frame) {
    // Nothing has been written when the lock is refused, so the buffer keeps its old contents.
    if (!sim::foreignWriteLock(buffer->handle, kProducerTimeoutMs)) return false;
    uint8_t* memory = sim::bufferMemory(buffer);
    const int w = buffer->width, h = buffer->height, format = buffer->format;
    const sim::BufferLayout layout = sim::bufferLayout(format, w, h);
    // The fill covers the whole buffer, so it has to come before the planes, which then overwrite
    // their own pixels and leave the pattern in the padding.
    if (isTiled(format)) {
        // The padding past each row and plane is the producer's too, and is
        // sampled with the planes' whole extents: a pattern, not zeros, so
        // that a sample reading the wrong bytes shows.
        for (size_t i = 0; i < sim::bufferBytes(buffer); ++i)
            memory[i] = static_cast<uint8_t>(i * 7 + frame * 13 + i / 4096);
    }
    if (!isYuvFormat(format)) {
        const int bpp = rgbBytes(format);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                storeRgb(memory + layout.planes[0].offset + y * layout.planes[0].pitch + static_cast<size_t>(x) * bpp,
                         pictureColour(frame, x, y, w, h), format);
    } else {
        // Rows are stepped by the layout's pitch, not by the width, because a row may be followed
        // by padding.
        const sim::BufferPlane& luma = layout.planes[0];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) memory[luma.offset + y * luma.pitch + x] = pictureYuv(frame, x, y, w, h).y;
        for (int cy = 0; cy < h / 2; ++cy)
            for (int cx = 0; cx < w / 2; ++cx) {
                // Chroma is taken from the top left pixel of each 2 by 2 block, not averaged;
                // expectedSample relies on the same choice.
                const YuvSample s = pictureYuv(frame, 2 * cx, 2 * cy, w, h);
                // In the three-plane format Cr comes first, in plane 1, and Cb follows in plane 2,
                // each with a pitch of its own.
                if (isThreePlane(format)) {
                    memory[layout.planes[1].offset + cy * layout.planes[1].pitch + cx] = s.cr;
                    memory[layout.planes[2].offset + cy * layout.planes[2].pitch + cx] = s.cb;
                } else {
                    uint8_t* pair = memory + layout.planes[1].offset + cy * layout.planes[1].pitch + 2 * cx;
                    pair[0] = crFirst(format) ? s.cr : s.cb;
                    pair[1] = crFirst(format) ? s.cb : s.cr;
                }
            }
    }
    sim::foreignWriteUnlock(buffer->handle);
    return true;
}

sim::gpu::SampledImage expectedSample(const ANativeWindowBuffer* buffer, int frame) {
    sim::gpu::SampledImage sample;
    const int w = buffer->width, h = buffer->height, format = buffer->format;
    sample.done = true;
    sample.width = w;
    sample.height = h;
    // RGB samples fill rgba and leave the planes empty; YUV ones do the reverse. A comparison of
    // whole samples therefore also catches data in the wrong member.
    if (!isYuvFormat(format)) {
        sample.rgba.resize(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                sampleRgb(pictureColour(frame, x, y, w, h), format, &sample.rgba[(static_cast<size_t>(y) * w + x) * 4]);
        return sample;
    }
    if (isTiled(format)) {
        // The GPU reads the buffer's own memory in two extents.
        const auto align = [](size_t v, size_t to) { return (v + to - 1) / to * to; };
        // Luma rows are padded to 128 bytes and their number to 32, then the plane to 8192 bytes:
        // 160 by 96 gives 256 * 96 = 24576, already a multiple of 8192.
        const size_t lumaBytes = align(align(w, 128) * align(h, 32), 8192);
        // The chroma extent starts where luma ends: for 160 by 96 its 48 rows round up to 64, so
        // 256 * 64 = 16384 bytes bring the total to 40960.
        const size_t total = align(lumaBytes + align(w, 128) * align(h / 2, 32), 8192);
        const uint8_t* memory = sim::bufferMemory(buffer);
        sample.planes[0].assign(memory, memory + lumaBytes);
        // The buffer may end before the rounded total, and the copy must not read past it.
        sample.planes[1].assign(memory + lumaBytes, memory + std::min(total, sim::bufferBytes(buffer)));
        return sample;
    }
    // These planes are expected tightly packed, without the buffer's row padding: 160 by 96 gives
    // 15360 luma bytes and 7680 bytes of chroma.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) sample.planes[0].push_back(pictureYuv(frame, x, y, w, h).y);
    for (int cy = 0; cy < h / 2; ++cy)
        for (int cx = 0; cx < w / 2; ++cx) {
            const YuvSample s = pictureYuv(frame, 2 * cx, 2 * cy, w, h);
            if (isThreePlane(format)) {
                sample.planes[1].push_back(s.cr);
                sample.planes[2].push_back(s.cb);
            } else {
                sample.planes[1].push_back(crFirst(format) ? s.cr : s.cb);
                sample.planes[1].push_back(crFirst(format) ? s.cb : s.cr);
            }
        }
    return sample;
}

namespace {

// The tiled format's sample holds each plane's whole extent; its pixels lie
// where the platform lays the format out (sim::bufferLayout): luma rows at
// the plane's pitch from the start of plane 0, rows of Cb, Cr pairs at theirs
// from the start of plane 1 (the luma extent's end). Empty when the extents
// are too short for the picture.
std::vector<Colour> tiledColours(const sim::gpu::SampledImage& sample, int format) {
    std::vector<Colour> colours;
    const int w = sample.width, h = sample.height;
    const sim::BufferLayout layout = sim::bufferLayout(format, w, h);
    // Below two pixels either way there is no chroma pair to read, and w / 2 - 1 or h / 2 - 1
    // would be negative.
    if (layout.planeCount != 2 || w < 2 || h < 2) return colours;
    const uint64_t lumaPitch = layout.planes[0].pitch, chromaPitch = layout.planes[1].pitch;
    // The last row is needed only up to its last pixel, so an extent that ends without that row's
    // padding still passes.
    const uint64_t lastLuma = static_cast<uint64_t>(h - 1) * lumaPitch + static_cast<uint64_t>(w);
    const uint64_t lastChroma = static_cast<uint64_t>(h / 2 - 1) * chromaPitch + 2 * static_cast<uint64_t>(w / 2);
    if (sample.planes[0].size() < lastLuma || sample.planes[1].size() < lastChroma) return colours;
    colours.reserve(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // An odd last row or column takes the chroma of the one before it.
            const uint64_t cx = static_cast<uint64_t>(std::min(x / 2, w / 2 - 1));
            const uint64_t cy = static_cast<uint64_t>(std::min(y / 2, h / 2 - 1));
            const uint8_t* pair = &sample.planes[1][cy * chromaPitch + 2 * cx];
            colours.push_back(shade(
                {sample.planes[0][static_cast<uint64_t>(y) * lumaPitch + static_cast<uint64_t>(x)], pair[0], pair[1]}));
        }
    return colours;
}

}  // namespace

std::vector<Colour> coloursOf(const sim::gpu::SampledImage& sample, int format) {
    std::vector<Colour> colours;
    const int w = sample.width, h = sample.height;
    if (sample.faulted) return colours;
    if (isTiled(format)) return tiledColours(sample, format);
    if (!isYuvFormat(format)) {
        if (sample.rgba.size() < static_cast<size_t>(w) * h * 4) return colours;
        for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
            colours.push_back({sample.rgba[4 * i], sample.rgba[4 * i + 1], sample.rgba[4 * i + 2]});
        return colours;
    }
    const size_t chromaWidth = static_cast<size_t>(w / 2);
    // A chroma width of 0 must leave here, or chromaWidth - 1 below would wrap to a huge unsigned
    // index.
    if (sample.planes[0].size() < static_cast<size_t>(w) * h || chromaWidth == 0) return colours;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // An odd last row or column takes the chroma of the one before it.
            const size_t cx = std::min(static_cast<size_t>(x / 2), chromaWidth - 1);
            // The maximum keeps a picture one row high at chroma row 0 instead of -1 turned
            // unsigned. With five rows, y = 4 gives 2 and is held at row 1.
            const size_t cy = std::min(static_cast<size_t>(y / 2), static_cast<size_t>(std::max(0, h / 2 - 1)));
            // Starts from neutral chroma, so a pixel whose chroma lies past the end of the sample
            // shows as grey and the picture keeps its full size.
            YuvSample s{sample.planes[0][static_cast<size_t>(y) * w + x], 128, 128};
            if (isThreePlane(format)) {
                if (sample.planes[2].size() > cy * chromaWidth + cx) {
                    s.cr = sample.planes[1][cy * chromaWidth + cx];
                    s.cb = sample.planes[2][cy * chromaWidth + cx];
                }
            } else if (sample.planes[1].size() > (cy * chromaWidth + cx) * 2 + 1) {
                const uint8_t* pair = &sample.planes[1][(cy * chromaWidth + cx) * 2];
                s.cb = crFirst(format) ? pair[1] : pair[0];
                s.cr = crFirst(format) ? pair[0] : pair[1];
            }
            colours.push_back(shade(s));
        }
    return colours;
}

}  // namespace demo
