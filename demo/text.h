// Lines of text on pictures: labels drawn with FreeType from one face, white
// on a dark backing box so that they read on any picture. A build without
// FreeType or without the face, or a face that cannot be loaded, draws
// nothing and says why.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "demo/png_output.h"

namespace demo {

// A rectangle of a picture, in pixels; empty when width or height is 0.
struct TextBox {
    int left = 0, top = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    bool contains(int x, int y) const { return x >= left && x < left + width && y >= top && y < top + height; }
};

// The pixel size labels are drawn at unless a caller asks for another.
constexpr int kLabelPixels = 12;

class Font {
public:
    // Loads the face in the file; see usable() and problem().
    explicit Font(const std::string& path);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    bool usable() const { return face_ != nullptr; }
    // Why the face cannot be used ("" when it can).
    const std::string& problem() const { return problem_; }

    // The box that draw() fills for the line, backing box included, with its
    // top-left corner at (0, 0); empty when the face is not usable.
    TextBox measure(std::string_view utf8, int pixelSize) const;
    // Draws the line with the backing box's top-left corner at (left, top),
    // clipped to the picture and to `clip` (when not empty). Returns what it
    // changed: the drawn box clipped, empty when nothing was drawn.
    TextBox draw(Picture& picture, int left, int top, std::string_view utf8, int pixelSize, TextBox clip = {}) const;

private:
    struct Face;
    std::unique_ptr<Face> face_;
    std::string problem_;
};

// The labels' face: DejaVu Sans as found when the demo was configured. When
// it cannot be had, the first call says so once on the standard error.
const Font& labelFont();

// Labels a picture with labelFont(): the line's backing box at (left, top).
TextBox label(Picture& picture, int left, int top, std::string_view utf8, int pixelSize = kLabelPixels);

}  // namespace demo
