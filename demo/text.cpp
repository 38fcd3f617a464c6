/*
 * Turns one line of UTF-8 text into pixels of an RGB picture with FreeType; without FreeType the
 * same functions exist but give empty boxes. Drawing first measures the line, cuts the resulting
 * box to the picture and the clip, fills what is left with the backing shade, then lays each glyph
 * over it. Measuring and drawing decode the text and round the advances alike, so the pen ends
 * where the measured text does. A font that failed to load keeps a null face_, and every later
 * call on it ends early. Both operations change the size and glyph slot of one shared face
 * although they are const, so calls on one Font must not run at the same time.
 */
#include "demo/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#if EGLSUB_DEMO_WITH_TEXT
#include <ft2build.h>
#include FT_FREETYPE_H
#endif

namespace demo {
namespace {

constexpr uint8_t kBacking = 20;  // the box behind the text
constexpr uint8_t kInk = 255;

// Code points of UTF-8 text; a byte that starts no valid sequence stands for
// U+FFFD, so that a bad name still shows where it went wrong.
[[maybe_unused]] std::vector<uint32_t> codePoints(std::string_view text) {
    std::vector<uint32_t> points;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        // The lead byte's high bits give the length: 0xc3 >> 5 is 6, so two bytes. Continuation
        // bytes (0x80 to 0xbf) and bytes from 0xf8 up match no case and get 0.
        const int length = lead < 0x80           ? 1
                           : (lead >> 5) == 0x6  ? 2
                           : (lead >> 4) == 0xe  ? 3
                           : (lead >> 3) == 0x1e ? 4
                                                 : 0;
        // Keeps the lead's payload bits; each continuation byte then adds six. For 0xc3 0xa9 that
        // is 3, then (3 << 6) | 0x29 = 0xe9.
        uint32_t point = length == 1 ? lead : length == 2 ? lead & 0x1fu : length == 3 ? lead & 0x0fu : lead & 0x07u;
        // The length test comes first so that a sequence cut off by the end of the text is never
        // read past it.
        bool valid = length > 0 && i + static_cast<size_t>(length) <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
            valid = (next >> 6) == 0x2;
            point = (point << 6) | (next & 0x3fu);
        }
        points.push_back(valid ? point : 0xfffd);
        // After a bad sequence only one byte is skipped, since the next may start a good one: 0xe2
        // 0x82 at the end of the text gives two U+FFFD.
        i += valid ? static_cast<size_t>(length) : 1;
    }
    return points;
}

// The part of `box` inside the picture and inside `clip` when it is not empty.
[[maybe_unused]] TextBox clipped(TextBox box, const Picture& picture, TextBox clip) {
    int left = std::max(box.left, 0), top = std::max(box.top, 0);
    int right = std::min(box.left + box.width, picture.width), bottom = std::min(box.top + box.height, picture.height);
    if (!clip.empty()) {
        left = std::max(left, clip.left), top = std::max(top, clip.top);
        right = std::min(right, clip.left + clip.width), bottom = std::min(bottom, clip.top + clip.height);
    }
    // Rectangles that do not meet would give a negative size; they become the default box, which
    // is empty().
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

}  // namespace

#if EGLSUB_DEMO_WITH_TEXT

// Owns both FreeType handles. The face goes first, because closing the library would destroy it
// too; the null tests cover a load that stopped halfway.
struct Font::Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~Face() {
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

Font::Font(const std::string& path) {
    // Held locally until both steps succeed, so face_ is set only for a usable face and an early
    // return releases what was opened.
    auto face = std::make_unique<Face>();
    if (FT_Init_FreeType(&face->library) != 0) {
        face->library = nullptr;
        problem_ = "FreeType could not start";
        return;
    }
    if (FT_New_Face(face->library, path.c_str(), 0, &face->face) != 0) {
        face->face = nullptr;
        problem_ = "cannot load the face " + path;
        return;
    }
    face_ = std::move(face);
}

namespace {

struct LineMetrics {
    int padding = 0, ascent = 0, lineHeight = 0;
};

// Sets the size; false when the face has no such size.
bool sized(FT_Face face, int pixelSize, LineMetrics* metrics) {
    // The range test precedes the cast, which would turn a negative size into a huge unsigned one.
    // Width 0 tells FreeType to use the height for both.
    if (pixelSize < 1 || FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize)) != 0) return false;
    metrics->padding = std::max(1, pixelSize / 4);
    // FreeType gives these in 1/64 pixel; adding 63 rounds up, so 717 (11.2 pixels) becomes 12.
    // The descender is negative below the baseline, hence its sign change before rounding.
    metrics->ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
    metrics->lineHeight = metrics->ascent + static_cast<int>((-face->size->metrics.descender + 63) >> 6);
    return true;
}

}  // namespace

TextBox Font::measure(std::string_view utf8, int pixelSize) const {
    LineMetrics metrics;
    if (!usable() || !sized(face_->face, pixelSize, &metrics)) return {};
    int advance = 0;
    // A glyph that cannot be loaded adds no width, just as draw() skips it without moving the pen.
    for (uint32_t point : codePoints(utf8))
        if (FT_Load_Char(face_->face, point, FT_LOAD_DEFAULT) == 0)
            advance += static_cast<int>((face_->face->glyph->advance.x + 63) >> 6);
    return {0, 0, advance + 2 * metrics.padding, metrics.lineHeight + 2 * metrics.padding};
}

TextBox Font::draw(Picture& picture, int left, int top, std::string_view utf8, int pixelSize, TextBox clip) const {
    TextBox box = measure(utf8, pixelSize);
    box.left = left, box.top = top;
    const TextBox shown = clipped(box, picture, clip);
    LineMetrics metrics;
    if (shown.empty() || !sized(face_->face, pixelSize, &metrics)) return {};
    // The address of a pixel's three bytes, with rows packed without gaps. It checks nothing: x
    // and y must already lie in the picture, which `shown` ensures.
    const auto pixel = [&](int x, int y) {
        return &picture.rgb[(static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x)) * 3];
    };
    for (int y = shown.top; y < shown.top + shown.height; ++y)
        std::fill_n(pixel(shown.left, y), static_cast<size_t>(shown.width) * 3, kBacking);
    int penX = left + metrics.padding;
    const int baseline = top + metrics.padding + metrics.ascent;
    for (uint32_t point : codePoints(utf8)) {
        if (FT_Load_Char(face_->face, point, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot glyph = face_->face->glyph;
        const FT_Bitmap& bitmap = glyph->bitmap;
        for (unsigned row = 0; row < bitmap.rows; ++row)
            for (unsigned column = 0; column < bitmap.width; ++column) {
                // bitmap_left counts rightwards from the pen and bitmap_top upwards from the
                // baseline, while picture rows grow downwards.
                const int x = penX + glyph->bitmap_left + static_cast<int>(column);
                const int y = baseline - glyph->bitmap_top + static_cast<int>(row);
                // A glyph can reach beyond its advance or the clip; without this test it would
                // write outside the box, even outside the picture.
                if (!shown.contains(x, y)) continue;
                const unsigned coverage = bitmap.buffer[static_cast<ptrdiff_t>(row) * bitmap.pitch + column];
                // Blends from backing to ink, rounded to the nearest: coverage 0 gives 20, 128
                // gives 20 + 118 = 138, and 255 gives 255.
                const auto ink = static_cast<uint8_t>(kBacking + ((kInk - kBacking) * coverage + 127) / 255);
                std::fill_n(pixel(x, y), 3, ink);
            }
        penX += static_cast<int>((glyph->advance.x + 63) >> 6);
    }
    return shown;
}

#else

struct Font::Face {};

Font::Font(const std::string&) {
    problem_ = "this build has no FreeType or no DejaVuSans.ttf (scripts/setup.sh installs them)";
}

TextBox Font::measure(std::string_view, int) const { return {}; }

TextBox Font::draw(Picture&, int, int, std::string_view, int, TextBox) const { return {}; }

#endif

Font::~Font() = default;

const Font& labelFont() {
#if EGLSUB_DEMO_WITH_TEXT
    static const Font font(EGLSUB_DEMO_FONT);
#else
    static const Font font("labels");
#endif
    // The initialiser of a function-local static runs once, which limits the message to the first
    // call.
    static const bool told = [] {
        if (!font.usable()) std::fprintf(stderr, "demo: pictures carry no labels: %s\n", font.problem().c_str());
        return true;
    }();
    (void)told;
    return font;
}

TextBox label(Picture& picture, int left, int top, std::string_view utf8, int pixelSize) {
    return labelFont().draw(picture, left, top, utf8, pixelSize);
}

}  // namespace demo
