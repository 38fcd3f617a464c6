#include "demo/render.h"

#include "sim/gpu.h"

namespace demo {

RenderedFrame renderFrame(const Scene& scene, int frame, const Rect& damage, int transform, const RenderTarget& target,
                          std::chrono::microseconds gpuTime, const InsetRenderer& inset) {
    RenderedFrame rendered;
    const auto bpp = static_cast<uint32_t>(bytesPerPixel(target.format));
    auto fill = [&](const Rect& sceneRect, Colour colour) {
        const Rect r = transformRect(sceneRect, transform, scene.width(), scene.height());
        const uint32_t timestamp = sim::gpu::submitSolidFill(target.gpuaddr, target.strideBytes, bpp,
                                                             CopybitRect{r.l, r.t, r.r, r.b}, encodePixel(colour, target.format));
        if (rendered.firstTimestamp == 0) rendered.firstTimestamp = timestamp;
        rendered.lastTimestamp = timestamp;
    };
    sim::gpu::setJobDuration(std::chrono::microseconds(0));
    for (const Scene::Tile& tile : scene.tiles())
        if (Rect part = tile.rect.intersect(damage); !part.empty()) fill(part, tile.colour);
    fill(scene.box(frame).intersect(damage), scene.boxColour(frame));
    // The frame's GPU time, on its last job: the inset's picture or colour.
    sim::gpu::setJobDuration(gpuTime);
    const Rect insetRect = scene.inset(frame).intersect(damage);
    uint32_t drawn = 0;
    if (inset) drawn = inset(frame, transformRect(insetRect, transform, scene.width(), scene.height()), target);
    if (drawn != 0) {
        rendered.lastTimestamp = drawn;
    } else {
        fill(insetRect, scene.insetColour(frame));
    }
    sim::gpu::setJobDuration(std::chrono::microseconds(0));
    return rendered;
}

}  // namespace demo
