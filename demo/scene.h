// The animated scene: a still background of coloured tiles and one box that
// moves and changes colour every frame, so that only the region the box left
// and the region it entered change from one frame to the next. The same
// model renders a frame (as rectangles for the GPU) and tells which pixel a
// consumer must have received.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace demo {

struct Rect {
    int l = 0, t = 0, r = 0, b = 0;  // right and bottom exclusive

    int width() const { return r - l; }
    int height() const { return b - t; }
    bool empty() const { return r <= l || b <= t; }
    bool contains(int x, int y) const { return x >= l && x < r && y >= t && y < b; }
    Rect intersect(const Rect& other) const;
    Rect unite(const Rect& other) const;  // the bounding rectangle
    bool operator==(const Rect&) const = default;
};

struct Colour {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Colour&) const = default;
};

// Transforms without a quarter turn, as the HAL numbers them: 1 mirrors
// left-right, 2 top-bottom, 3 both (half a turn).
Rect transformRect(const Rect& rect, int transform, int width, int height);

class Scene {
public:
    Scene(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    Rect bounds() const { return {0, 0, width_, height_}; }

    // The moving box of a frame, and the inset rectangle inside it where the
    // picture-in-picture goes.
    Rect box(int frame) const;
    Rect inset(int frame) const;
    Colour boxColour(int frame) const;
    Colour insetColour(int frame) const;

    struct Tile {
        Rect rect;
        Colour colour;
    };
    const std::vector<Tile>& tiles() const { return tiles_; }
    Colour background(int x, int y) const;

    // The scene's colour at (x, y) of a frame; the inset's pixels come from
    // `insetPixel` when given (the picture-in-picture), else its colour.
    using InsetPixel = std::function<Colour(int frame, int x, int y)>;
    Colour at(int frame, int x, int y, const InsetPixel& insetPixel = {}) const;

private:
    int width_;
    int height_;
    int tileSize_;
    std::vector<Tile> tiles_;
};

// A pixel's bytes in a window format (1 RGBA_8888, 2 RGBX_8888, 4 RGB_565),
// as a little-endian word, and the number of bytes.
uint32_t encodePixel(Colour colour, int format);
int bytesPerPixel(int format);
Colour decodePixel(const uint8_t* bytes, int format);

}  // namespace demo
