// The video-range converters against libyuv's limited-range BT.601
// (ABGRToNV21 and ABGRToNV12; libyuv's "ABGR" is R, G, B, A in memory, our
// RGBA): every luma byte within 1, and every chroma byte within 1 on blocks
// whose four pixels are equal (libyuv averages each 2x2 block, ours takes its
// top-left pixel). The same comparison refuses the full-range converters, so
// it cannot pass whatever the matrix.
#include <gtest/gtest.h>
#include <libyuv/convert_from_argb.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "convert/conversion_forms.h"
#include "convert/rgba_to_yuv420sp.h"

namespace {

using Converter = void (*)(const uint8_t*, uint32_t, uint32_t, uint32_t, uint8_t*, uint8_t*, uint32_t);
using Peer = int (*)(const uint8_t*, int, uint8_t*, int, uint8_t*, int, int, int);

// One chroma byte order: three of our converters with a common signature, and the libyuv function
// that writes its chroma pairs in the same order. A row with the wrong peer would compare Cr with
// Cb and fail on coloured blocks.
struct Order {
    const char* name;
    Converter portable;
    Converter vectorised;
    Converter fullRange;
    Peer peer;
};

const Order kOrders[] = {
    {"NV21", pxlRGBA8888toNV21VideoRangeC, pxlRGBA8888toYCrCb420SemiPlanarVideoRange, pxlRGBA8888toNV21C,
     libyuv::ABGRToNV21},
    {"NV12", pxlRGBA8888toNV12VideoRangeC, pxlRGBA8888toYCbCr420SemiPlanarVideoRange, pxlRGBA8888toNV12C,
     libyuv::ABGRToNV12},
};

struct Picture {
    uint32_t width;
    uint32_t height;
    std::vector<uint8_t> rgba;  // tight rows
};

// Every 2x2 block one colour: the channels in steps of 5 (0 to 255, 52^3
// colours), so each block's chroma compares too.
Picture BlocksOfOneColour() {
    constexpr uint32_t kSteps = 52;
    constexpr uint32_t kBlocksAcross = 256;
    constexpr uint32_t kColours = kSteps * kSteps * kSteps;
    // 52^3 is 140608 colours, or 549.25 rows of 256 blocks. Rounding up gives 550 block rows, so
    // the picture is 512x1100 and both sides are even, as 2x2 chroma blocks need.
    Picture picture{2 * kBlocksAcross, 2 * ((kColours + kBlocksAcross - 1) / kBlocksAcross), {}};
    // The colours fill 140608 of the 140800 blocks. The last 192 keep these zeros, so they are
    // still blocks of one colour and count as compared.
    picture.rgba.assign(size_t{4} * picture.width * picture.height, 0);
    for (uint32_t colour = 0; colour < kColours; ++colour) {
        // The index is read as a three-digit number in base 52, red changing fastest. Colour 2705
        // is 1 * 2704 + 0 * 52 + 1, which gives 5, 0, 5. The largest digit, 51, gives 255, so the
        // cast loses nothing.
        const uint8_t rgb[3] = {static_cast<uint8_t>(5 * (colour % kSteps)),
                                static_cast<uint8_t>(5 * (colour / kSteps % kSteps)),
                                static_cast<uint8_t>(5 * (colour / (kSteps * kSteps)))};
        const uint32_t x = 2 * (colour % kBlocksAcross);
        const uint32_t y = 2 * (colour / kBlocksAcross);
        for (uint32_t dy = 0; dy < 2; ++dy)
            for (uint32_t dx = 0; dx < 2; ++dx) {
                uint8_t* pixel = &picture.rgba[(size_t{y + dy} * picture.width + x + dx) * 4];
                pixel[0] = rgb[0];
                pixel[1] = rgb[1];
                pixel[2] = rgb[2];
                pixel[3] = 0xff;
            }
    }
    return picture;
}

// Every pixel its own colour, for the luma.
Picture RandomPixels() {
    Picture picture{640, 360, {}};
    picture.rgba.resize(size_t{4} * picture.width * picture.height);
    // The fixed seed makes the picture the same on each run, so a reported pixel can be found
    // again.
    std::mt19937 random(601);
    for (uint8_t& byte : picture.rgba) byte = static_cast<uint8_t>(random());
    return picture;
}

struct Planes {
    std::vector<uint8_t> y, uv;
};

// Both planes are tight. A chroma row holds width / 2 pairs, hence width bytes, and there is one
// such row for two luma rows, so the picture's sides must be even.
Planes Convert(Converter convert, const Picture& picture) {
    Planes planes{std::vector<uint8_t>(size_t{picture.width} * picture.height),
                  std::vector<uint8_t>(size_t{picture.width} * (picture.height / 2))};
    convert(picture.rgba.data(), 4 * picture.width, picture.width, picture.height, planes.y.data(), planes.uv.data(),
            picture.width);
    return planes;
}

Planes ConvertWithPeer(Peer peer, const Picture& picture) {
    Planes planes{std::vector<uint8_t>(size_t{picture.width} * picture.height),
                  std::vector<uint8_t>(size_t{picture.width} * (picture.height / 2))};
    const int width = static_cast<int>(picture.width);
    // libyuv takes strides in bytes and returns 0 on success. A failure is recorded but does not
    // stop the test, so the planes are still returned and compared.
    EXPECT_EQ(peer(picture.rgba.data(), 4 * width, planes.y.data(), width, planes.uv.data(), width, width,
                   static_cast<int>(picture.height)),
              0);
    return planes;
}

// Takes the block's top-left pixel, which must have a neighbour to the right and below. Alpha is
// left out because it does not enter the chroma, and RandomPixels fills it with noise.
bool BlockOfOneColour(const Picture& picture, uint32_t x, uint32_t y) {
    const uint8_t* topLeft = &picture.rgba[(size_t{y} * picture.width + x) * 4];
    for (uint32_t dy = 0; dy < 2; ++dy)
        for (uint32_t dx = 0; dx < 2; ++dx) {
            const uint8_t* pixel = &picture.rgba[(size_t{y + dy} * picture.width + x + dx) * 4];
            if (pixel[0] != topLeft[0] || pixel[1] != topLeft[1] || pixel[2] != topLeft[2]) return false;
        }
    return true;
}

// The first byte further than 1 from the peer's, with the chroma compared
// only on blocks of one colour; empty when there is none.
std::string FirstFarByte(const Picture& picture, const Planes& ours, const Planes& peer, uint32_t* chromaCompared) {
    std::ostringstream text;
    for (size_t at = 0; at < ours.y.size(); ++at)
        if (std::abs(ours.y[at] - peer.y[at]) > 1) {
            text << "luma of pixel " << at % picture.width << "," << at / picture.width << ": ours " << int{ours.y[at]}
                 << ", the peer's " << int{peer.y[at]};
            return text.str();
        }
    *chromaCompared = 0;
    for (uint32_t row = 0; row < picture.height / 2; ++row)
        for (uint32_t x = 0; x < picture.width; x += 2) {
            if (!BlockOfOneColour(picture, x, 2 * row)) continue;
            ++*chromaCompared;
            for (uint32_t byte = 0; byte < 2; ++byte) {
                // A block is two pixels wide and has two chroma bytes, so its luma column is also
                // its offset in the chroma row. In a picture 512 wide, block 4,6 is on chroma row
                // 3 and has bytes 1540 and 1541.
                const size_t at = size_t{row} * picture.width + x + byte;
                if (std::abs(ours.uv[at] - peer.uv[at]) > 1) {
                    text << "chroma byte " << byte << " of block " << x << "," << 2 * row << ": ours "
                         << int{ours.uv[at]} << ", the peer's " << int{peer.uv[at]};
                    return text.str();
                }
            }
        }
    return {};
}

TEST(VideoRangeAgainstPeer, EveryFormWithinOneOfLibyuvLimitedRange) {
    // The picture of one-colour blocks must stay first, since the count check below recognises it
    // by its address.
    const Picture pictures[] = {BlocksOfOneColour(), RandomPixels()};
    for (const Order& order : kOrders) {
        SCOPED_TRACE(order.name);
        for (const Picture& picture : pictures) {
            SCOPED_TRACE(std::to_string(picture.width) + "x" + std::to_string(picture.height));
            const Planes peer = ConvertWithPeer(order.peer, picture);
            uint32_t compared = 0;
            EXPECT_EQ(FirstFarByte(picture, Convert(order.portable, picture), peer, &compared), "") << "portable";
            EXPECT_EQ(FirstFarByte(picture, Convert(order.vectorised, picture), peer, &compared), "") << "vectorised";
            // Guards against a pass in which chroma was skipped: all 256 * 550 = 140800 blocks
            // must have been compared. The count is the one left by the vectorised run. Random
            // pixels seldom form a block of one colour, so no count is asked of them.
            if (&picture == &pictures[0]) {
                EXPECT_EQ(compared, picture.width / 2 * (picture.height / 2));
            }
        }
    }
}

// The control for the test above, with the same picture, peer and tolerance. Limited range puts
// black at luma 16 and full range puts it at 0, so the black first block is enough to tell them
// apart.
TEST(VideoRangeAgainstPeer, TheFullRangeIsNotWithinOneOfIt) {
    const Picture picture = BlocksOfOneColour();
    for (const Order& order : kOrders) {
        uint32_t compared = 0;
        EXPECT_NE(
            FirstFarByte(picture, Convert(order.fullRange, picture), ConvertWithPeer(order.peer, picture), &compared),
            "")
            << order.name;
    }
}

}  // namespace
