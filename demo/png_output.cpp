/*
 * Writes RGB pictures as PNG files when built with libpng, and lays several pictures out on one
 * sheet. A build without libpng gets a writePng() that fails with a reason, so callers need no
 * conditional code. contactSheet() does not depend on libpng: it returns an ordinary Picture that
 * can go to writePng() like any other.
 */
#include "demo/png_output.h"

#if EGLSUB_DEMO_WITH_PNG
#include <png.h>
#endif

#include <algorithm>
#include <cstdio>
#include <memory>

#include "demo/text.h"

#ifndef EGLSUB_DEMO_WITH_PNG
// An undefined macro counts as 0 in the #if above, but pngSupported() needs it as a real value.
#define EGLSUB_DEMO_WITH_PNG 0
#endif

namespace demo {

bool pngSupported() { return EGLSUB_DEMO_WITH_PNG != 0; }

#if EGLSUB_DEMO_WITH_PNG
// The picture's rgb must hold width * height * 3 bytes; the row loop does not check it.
bool writePng(const std::string& path, const Picture& picture, std::string* error) {
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) {
        *error = "cannot create " + path;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        *error = "libpng could not start";
        return false;
    }
    // libpng reports its failures by jumping back here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *error = "libpng failed writing " + path;
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    for (int row = 0; row < picture.height; ++row)
        png_write_row(png, &picture.rgb[static_cast<size_t>(row) * picture.width * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
#else
bool writePng(const std::string& path, const Picture&, std::string* error) {
    *error = "no picture written to " + path + ": this build has no libpng for its target";
    return false;
}
#endif

Picture contactSheet(const std::vector<Picture>& pictures, int columns, int scale,
                     const std::vector<std::string>& labels) {
    Picture sheet;
    // Nothing to lay out, or a division by zero below: the caller gets a sheet of width and height
    // 0.
    if (pictures.empty() || columns < 1 || scale < 1) return sheet;
    constexpr int kGap = 8;
    const int cellWidth = pictures[0].width / scale;
    const int cellHeight = pictures[0].height / scale;
    const bool labelled = !labels.empty() && labelFont().usable();
    const int labelHeight = labelled ? labelFont().measure("frame 0", kLabelPixels).height : 0;
    const int rowHeight = cellHeight + (labelled ? labelHeight + kGap / 2 : 0);
    // Rounds up: 5 pictures in 3 columns make (5 + 2) / 3 = 2 rows.
    const int rows = (static_cast<int>(pictures.size()) + columns - 1) / columns;
    const int shown = std::min(columns, static_cast<int>(pictures.size()));
    // A gap on the left and one after each cell: 3 cells of 80 pixels give 8 + 3 * 88 = 272.
    sheet.width = kGap + shown * (cellWidth + kGap);
    sheet.height = kGap + rows * (rowHeight + kGap);
    sheet.rgb.assign(static_cast<size_t>(sheet.width) * sheet.height * 3, 24);
    for (size_t i = 0; i < pictures.size(); ++i) {
        const Picture& picture = pictures[i];
        const int left = kGap + static_cast<int>(i % columns) * (cellWidth + kGap);
        const int top = kGap + static_cast<int>(i / columns) * (rowHeight + kGap);
        // Limits the copy both ways: a larger picture is cut to its cell, a smaller one is not
        // read past its edge.
        const int width = std::min(cellWidth, picture.width / scale);
        const int height = std::min(cellHeight, picture.height / scale);
        // A picture with too few bytes leaves its cell dark and also goes without its label.
        if (picture.rgb.size() < static_cast<size_t>(picture.width) * picture.height * 3) continue;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Takes the top left pixel of each scale by scale block: at scale 4, sheet column
                // 10 of the cell reads picture column 40.
                const uint8_t* from =
                    &picture.rgb[(static_cast<size_t>(y * scale) * picture.width + static_cast<size_t>(x * scale)) * 3];
                uint8_t* to = &sheet.rgb[(static_cast<size_t>(top + y) * sheet.width + left + x) * 3];
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
            }
        if (labelled && i < labels.size() && !labels[i].empty())
            labelFont().draw(sheet, left, top + cellHeight + kGap / 2, labels[i], kLabelPixels,
                             TextBox{left, 0, cellWidth, sheet.height});
    }
    return sheet;
}

}  // namespace demo
