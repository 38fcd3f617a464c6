// The host's rendering of a scene frame: rectangles of one colour each, drawn
// by the simulated GPU through the render target's GPU address. Only the
// damaged region is drawn; the frame's whole GPU time goes to its last job.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "demo/scene.h"

namespace demo {

struct RenderTarget {
    uint32_t gpuaddr = 0;
    uint32_t strideBytes = 0;
    int format = 1;  // 1, 2 or 4
    int width = 0;   // of the picture
    int height = 0;
};

struct RenderedFrame {
    uint32_t firstTimestamp = 0;  // the GPU jobs of the frame
    uint32_t lastTimestamp = 0;
};

// Draws what the inset of the frame shows into the target (scene rectangle
// `inset`, already mapped to the buffer as `target` is); returns its last
// job's timestamp, or 0 when it drew nothing (the inset then gets its colour).
using InsetRenderer = std::function<uint32_t(int frame, const Rect& bufferRect, const RenderTarget& target)>;

// Draws `damage` (scene coordinates) of the frame, mirrored by `transform`.
RenderedFrame renderFrame(const Scene& scene, int frame, const Rect& damage, int transform, const RenderTarget& target,
                          std::chrono::microseconds gpuTime, const InsetRenderer& inset = {});

}  // namespace demo
