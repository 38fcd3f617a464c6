// Pictures of what the consumers received, as PNG files (libpng).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

// 8-bit RGB, tightly packed rows.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Whether this build writes PNG files (it has libpng for its target).
bool pngSupported();

// False with the reason in *error.
bool writePng(const std::string& path, const Picture& picture, std::string* error);

// Pictures side by side in rows of `columns`, each scaled down by `scale`
// (nearest pixel), on a dark ground with a gap between them. Each cell is as
// large as the first picture; a smaller picture leaves the rest of its cell
// dark. With labels (one per picture, "" for none) each cell gets its label
// on a line below it, cut to the cell's width; without them, or when no label
// can be drawn, the sheet has no such lines.
Picture contactSheet(const std::vector<Picture>& pictures, int columns, int scale,
                     const std::vector<std::string>& labels = {});

}  // namespace demo
