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

// How a buffer's pixels lie against the scene the compositor shows: the
// buffers transform, which the compositor applies to the buffer as the HAL
// numbers it (mirror left-right 1, top-bottom 2, then a quarter turn
// clockwise 4). A host that pre-rotates renders the scene through its
// inverse, so that what is shown is the scene upright.
class Orientation {
public:
    Orientation(int buffersTransform, int sceneWidth, int sceneHeight)
        : transform_(buffersTransform & 7), sceneWidth_(sceneWidth), sceneHeight_(sceneHeight) {}

    int transform() const { return transform_; }
    bool quarterTurn() const { return (transform_ & 4) != 0; }
    int bufferWidth() const { return quarterTurn() ? sceneHeight_ : sceneWidth_; }
    int bufferHeight() const { return quarterTurn() ? sceneWidth_ : sceneHeight_; }
    // The scene pixel shown where the buffer has (bx, by), and back.
    void toScene(int bx, int by, int* sx, int* sy) const;
    void toBuffer(int sx, int sy, int* bx, int* by) const;
    Rect toBuffer(const Rect& sceneRect) const;

private:
    int transform_;
    int sceneWidth_;
    int sceneHeight_;
};

// The buffers transform the library posts for the pre-rotation it recorded
// for a back buffer (what GetTransformHint tells): a quarter turn is sent as
// its inverse, a mirroring as itself.
int buffersTransformOf(int preRotation);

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
