/*
 * Computes the animated scene from the frame number alone: box, inset, colours and tiles are pure
 * functions of frame and size, so drawing a frame and checking it later give the same answer.
 * Scene::at layers inset over box over background. Orientation maps pixels between the scene and a
 * turned or mirrored buffer, and the pixel functions translate colours to and from a window
 * format's bytes.
 */
#include "demo/scene.h"

#include <algorithm>
#include <cmath>

#include "platform/hal.h"

namespace demo {

Rect Rect::intersect(const Rect& other) const {
    Rect result{std::max(l, other.l), std::max(t, other.t), std::min(r, other.r), std::min(b, other.b)};
    // Disjoint rectangles give a right edge left of the left one; all of them become the zero
    // Rect, so empty results compare equal.
    return result.empty() ? Rect{} : result;
}

Rect Rect::unite(const Rect& other) const {
    // An empty side is ignored. A zero Rect would otherwise stretch the bounds to the origin.
    if (empty()) return other;
    if (other.empty()) return *this;
    return {std::min(l, other.l), std::min(t, other.t), std::max(r, other.r), std::max(b, other.b)};
}

// Mirrors in buffer coordinates first, then turns. For a 1280x720 scene and transform 4 the buffer
// is 720x1280, and its pixel (0, 0) lands at scene (1279, 0).
void Orientation::toScene(int bx, int by, int* sx, int* sy) const {
    int x = bx, y = by;
    if ((transform_ & 1) != 0) x = bufferWidth() - 1 - x;
    if ((transform_ & 2) != 0) y = bufferHeight() - 1 - y;
    if (quarterTurn()) {
        const int turned = bufferHeight() - 1 - y;
        y = x;
        x = turned;
    }
    *sx = x;
    *sy = y;
}

// Undoes toScene step by step in reverse order: the turn first, then the mirrors. Changing one of
// the two means changing the other.
void Orientation::toBuffer(int sx, int sy, int* bx, int* by) const {
    int x = sx, y = sy;
    if (quarterTurn()) {
        const int unturned = bufferHeight() - 1 - x;
        x = y;
        y = unturned;
    }
    if ((transform_ & 2) != 0) y = bufferHeight() - 1 - y;
    if ((transform_ & 1) != 0) x = bufferWidth() - 1 - x;
    *bx = x;
    *by = y;
}

Rect Orientation::toBuffer(const Rect& sceneRect) const {
    if (sceneRect.empty()) return {};
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Maps the first and last pixel inside, as r and b are exclusive. In a 10 wide scene with
    // transform 1, columns 0 to 1 map to 9 and 8; sorting and adding 1 gives l = 8, r = 10.
    toBuffer(sceneRect.l, sceneRect.t, &x0, &y0);
    toBuffer(sceneRect.r - 1, sceneRect.b - 1, &x1, &y1);
    return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + 1, std::max(y0, y1) + 1};
}

// Flipping both mirror bits swaps 4 and 7, the two opposite quarter turns; a half turn, 3, is its
// own inverse and stays.
int buffersTransformOf(int preRotation) { return (preRotation & 4) != 0 ? (preRotation ^ 3) : preRotation; }

namespace {

// A colour wheel position (0 to 1535) as a saturated colour.
Colour hue(int position) {
    // Six stretches of 256 steps, each starting at the colour where the one before ended. Position
    // 300 is step 44 of the second and gives {211, 255, 0}.
    position %= 1536;
    const auto ramp = static_cast<uint8_t>(position % 256);
    switch (position / 256) {
        case 0: return {255, ramp, 0};
        case 1: return {static_cast<uint8_t>(255 - ramp), 255, 0};
        case 2: return {0, 255, ramp};
        case 3: return {0, static_cast<uint8_t>(255 - ramp), 255};
        case 4: return {ramp, 0, 255};
        default: return {255, 0, static_cast<uint8_t>(255 - ramp)};
    }
}

// Back and forth over [0, span].
int bounce(long long travelled, int span) {
    // A box that fills the width has nowhere to go; this also avoids a modulo by zero. With a span
    // of 10, 13 travelled comes back to 7.
    if (span <= 0) return 0;
    const long long period = 2LL * span;
    const long long at = travelled % period;
    return static_cast<int>(at <= span ? at : period - at);
}

}  // namespace

Scene::Scene(int width, int height) : width_(width), height_(height) {
    tileSize_ = std::max(8, std::min(width, height) / 9);
    // Rounded up so that a partial tile covers the edge, then clipped to the scene. 1280x720 gives
    // tiles of 80 in 16 columns and 9 rows.
    const int columns = (width + tileSize_ - 1) / tileSize_;
    const int rows = (height + tileSize_ - 1) / tileSize_;
    for (int ty = 0; ty < rows; ++ty)
        for (int tx = 0; tx < columns; ++tx) {
            Rect rect{tx * tileSize_, ty * tileSize_, std::min(width, (tx + 1) * tileSize_),
                      std::min(height, (ty + 1) * tileSize_)};
            const bool dark = ((tx + ty) & 1) != 0;
            const auto shade = [&](int base, int index, int count) {
                // Channels stay between 20 and 160, so neither the gradient nor the dark step can
                // wrap. A single row or column has no gradient, which avoids dividing by zero.
                return static_cast<uint8_t>(base + (count > 1 ? 90 * index / (count - 1) : 0) - (dark ? 30 : 0));
            };
            // Stored row by row; background() computes its index from that order.
            tiles_.push_back({rect, Colour{shade(50, tx, columns), shade(70, ty, rows), shade(140, 0, 1)}});
        }
}

Rect Scene::box(int frame) const {
    const int boxWidth = std::max(2, width_ / 5);
    const int boxHeight = std::max(2, height_ / 4);
    const int step = std::max(1, width_ / 80);
    const int x = bounce(static_cast<long long>(frame) * step, width_ - boxWidth);
    const int travelY = height_ - boxHeight;
    const double wave = 0.5 + 0.45 * std::sin(frame * 0.13);
    // The upper limit is kept at 0 or more because clamp needs its bounds in order, even when the
    // box is taller than the scene.
    const int y = std::clamp(static_cast<int>(wave * travelY), 0, std::max(0, travelY));
    return {x, y, x + boxWidth, y + boxHeight};
}

Rect Scene::inset(int frame) const {
    const Rect outer = box(frame);
    const int margin = std::max(1, std::min(outer.width(), outer.height()) / 12);
    return {outer.l + margin, outer.t + margin, outer.r - margin, outer.b - margin};
}

Colour Scene::boxColour(int frame) const { return hue(frame * 24); }

Colour Scene::insetColour(int frame) const {
    // 768 is half the wheel, so the inset has the hue opposite the box's. Halving and adding 40
    // keeps channels within 40 to 167.
    const Colour c = hue(frame * 24 + 768);
    return {static_cast<uint8_t>(c.r / 2 + 40), static_cast<uint8_t>(c.g / 2 + 40), static_cast<uint8_t>(c.b / 2 + 40)};
}

Colour Scene::background(int x, int y) const {
    const int columns = (width_ + tileSize_ - 1) / tileSize_;
    // Needs (x, y) inside the scene; there is no bounds check.
    return tiles_[static_cast<size_t>((y / tileSize_) * columns + x / tileSize_)].colour;
}

Colour Scene::at(int frame, int x, int y, const InsetPixel& insetPixel) const {
    // Tested before the box, which contains the inset and would otherwise hide it.
    if (inset(frame).contains(x, y)) return insetPixel ? insetPixel(frame, x, y) : insetColour(frame);
    if (box(frame).contains(x, y)) return boxColour(frame);
    return background(x, y);
}

uint32_t encodePixel(Colour c, int format) {
    if (format == hal::PIXEL_FORMAT_RGB_565)
        return static_cast<uint32_t>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
    return static_cast<uint32_t>(c.r) | static_cast<uint32_t>(c.g) << 8 | static_cast<uint32_t>(c.b) << 16 |
           0xff000000u;
}

int bytesPerPixel(int format) { return format == hal::PIXEL_FORMAT_RGB_565 ? 2 : 4; }

Colour decodePixel(const uint8_t* bytes, int format) {
    if (format == hal::PIXEL_FORMAT_RGB_565) {
        const unsigned v = bytes[0] | bytes[1] << 8;
        const auto expand = [](unsigned value, int bits) {
            // Repeats the top bits in the low ones, so that 31 becomes 255 and not 248. Low bits
            // lost in encoding do not return: 200 is stored as 25 and read back as 206.
            return static_cast<uint8_t>((value << (8 - bits)) | (value >> (2 * bits - 8)));
        };
        return {expand(v >> 11, 5), expand((v >> 5) & 63, 6), expand(v & 31, 5)};
    }
    return {bytes[0], bytes[1], bytes[2]};
}

}  // namespace demo
