/*
 * Turns a scene frame into GPU jobs, painted back to front: damaged tiles, then the box, then the
 * inset. Rectangles are worked out in scene coordinates and mapped to the buffer just before they
 * are submitted. The simulated GPU's job duration is a setting shared between calls, so it is zero
 * for all but the last job and put back to zero at the end.
 */
#include "demo/render.h"

#include "sim/gpu.h"

namespace demo {

RenderedFrame renderFrame(const Scene& scene, int frame, const Rect& damage, int transform, const RenderTarget& target,
                          std::chrono::microseconds gpuTime, const InsetPicture& inset) {
    RenderedFrame rendered;
    const Orientation orientation(buffersTransformOf(transform), scene.width(), scene.height());
    const auto bpp = static_cast<uint32_t>(bytesPerPixel(target.format));
    auto fill = [&](const Rect& sceneRect, Colour colour) {
        const Rect r = orientation.toBuffer(sceneRect);
        const uint32_t timestamp =
            sim::gpu::submitSolidFill(target.gpuaddr, target.strideBytes, bpp, CopybitRect{r.l, r.t, r.r, r.b},
                                      encodePixel(colour, target.format));
        // Zero means no job yet, so only the first fill sets this. The box is filled
        // unconditionally, which gives the picture branch below a first timestamp even when no
        // tile was damaged.
        if (rendered.firstTimestamp == 0) rendered.firstTimestamp = timestamp;
        rendered.lastTimestamp = timestamp;
    };
    sim::gpu::setJobDuration(std::chrono::microseconds(0));
    for (const Scene::Tile& tile : scene.tiles())
        if (Rect part = tile.rect.intersect(damage); !part.empty()) fill(part, tile.colour);
    fill(scene.box(frame).intersect(damage), scene.boxColour(frame));
    const Rect insetRect = scene.inset(frame);
    std::optional<std::vector<Colour>> picture;
    if (inset) picture = inset(frame);
    // The frame's GPU time, on its last job: the inset's picture or colour.
    sim::gpu::setJobDuration(gpuTime);
    // A picture whose size does not match the inset exactly is ignored in favour of the plain
    // colour, which keeps the index below in range.
    if (picture && picture->size() == static_cast<size_t>(insetRect.width()) * insetRect.height()) {
        const Rect r = orientation.toBuffer(insetRect);
        std::vector<uint32_t> pixels;
        pixels.reserve(picture->size());
        // The job takes its pixels in buffer order while the picture is in scene order, so each
        // buffer pixel is traced back to its scene position.
        for (int by = r.t; by < r.b; ++by)
            for (int bx = r.l; bx < r.r; ++bx) {
                int sx = 0, sy = 0;
                orientation.toScene(bx, by, &sx, &sy);
                const size_t at = static_cast<size_t>(sy - insetRect.t) * insetRect.width() + (sx - insetRect.l);
                pixels.push_back(encodePixel((*picture)[at], target.format));
            }
        rendered.lastTimestamp = sim::gpu::submitPixelFill(target.gpuaddr, target.strideBytes, bpp,
                                                           CopybitRect{r.l, r.t, r.r, r.b}, std::move(pixels));
    } else {
        fill(insetRect, scene.insetColour(frame));
    }
    sim::gpu::setJobDuration(std::chrono::microseconds(0));
    return rendered;
}

}  // namespace demo
