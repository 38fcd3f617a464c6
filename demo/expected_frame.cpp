/*
 * Builds the pixels a correct frame should have, for the checkers to compare with. frame() copies
 * the cached background of its orientation into frame_, then paints the box and after it the
 * inset, which must come last to stay visible. The scene's shapes are in scene coordinates, and
 * Orientation maps them to the buffer and back.
 */
#include "demo/expected_frame.h"

#include <algorithm>
#include <cstring>

namespace demo {

// Only a reference to the scene is kept, so the scene must outlive this object.
ExpectedFrames::ExpectedFrames(const Scene& scene, int format)
    : scene_(scene), format_(format), bpp_(bytesPerPixel(format)) {}

const std::vector<uint8_t>& ExpectedFrames::background(const Orientation& orientation) {
    auto [at, made] = backgrounds_.try_emplace(orientation.transform());
    std::vector<uint8_t>& bytes = at->second;
    // Already painted for this transform. The key needs no size, since the scene is the same for
    // every call.
    if (!made) return bytes;
    const int w = orientation.bufferWidth(), h = orientation.bufferHeight();
    bytes.resize(static_cast<size_t>(w) * h * bpp_);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sx = 0, sy = 0;
            orientation.toScene(x, y, &sx, &sy);
            const uint32_t value = encodePixel(scene_.background(sx, sy), format_);
            std::memcpy(&bytes[(static_cast<size_t>(y) * w + x) * bpp_], &value, static_cast<size_t>(bpp_));
        }
    return bytes;
}

void ExpectedFrames::fill(const Orientation& orientation, const Rect& sceneRect, Colour colour) {
    // Clipping to the scene comes before the mapping, so the writes below stay inside frame_.
    const Rect r = orientation.toBuffer(sceneRect.intersect(scene_.bounds()));
    if (r.empty()) return;
    const uint32_t value = encodePixel(colour, format_);
    const size_t rowBytes = static_cast<size_t>(orientation.bufferWidth()) * bpp_;
    // Only the top row is written pixel by pixel; the rows below copy its span whole.
    for (int x = r.l; x < r.r; ++x) std::memcpy(&frame_[static_cast<size_t>(r.t) * rowBytes + x * bpp_], &value, bpp_);
    const size_t spanBytes = static_cast<size_t>(r.width()) * bpp_;
    const uint8_t* first = &frame_[static_cast<size_t>(r.t) * rowBytes + static_cast<size_t>(r.l) * bpp_];
    for (int y = r.t + 1; y < r.b; ++y)
        std::memcpy(&frame_[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(r.l) * bpp_], first, spanBytes);
}

const std::vector<uint8_t>& ExpectedFrames::frame(int frame, int transform, const Scene::InsetPixel& inset) {
    const Orientation orientation(buffersTransformOf(transform), scene_.width(), scene_.height());
    frame_ = background(orientation);
    fill(orientation, scene_.box(frame), scene_.boxColour(frame));
    const Rect insetRect = scene_.inset(frame).intersect(scene_.bounds());
    // Without a callback the inset is one flat colour and takes the fast path.
    if (!inset) {
        fill(orientation, insetRect, scene_.insetColour(frame));
        return frame_;
    }
    const Rect r = orientation.toBuffer(insetRect);
    const size_t rowBytes = static_cast<size_t>(orientation.bufferWidth()) * bpp_;
    for (int y = r.t; y < r.b; ++y)
        for (int x = r.l; x < r.r; ++x) {
            int sx = 0, sy = 0;
            // The callback works in scene coordinates, so each buffer pixel is mapped back before
            // it is asked for.
            orientation.toScene(x, y, &sx, &sy);
            const uint32_t value = encodePixel(inset(frame, sx, sy), format_);
            std::memcpy(&frame_[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) * bpp_], &value,
                        static_cast<size_t>(bpp_));
        }
    return frame_;
}

}  // namespace demo
