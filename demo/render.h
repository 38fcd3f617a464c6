// The host's rendering of a scene frame: rectangles of one colour each, drawn
// by the simulated GPU through the render target's GPU address. Only the
// damaged region is drawn; the frame's whole GPU time goes to its last job.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "demo/scene.h"
#include "platform/hal.h"

namespace demo {

struct RenderTarget {
    uint32_t gpuaddr = 0;
    uint32_t strideBytes = 0;
    int format = hal::PIXEL_FORMAT_RGBA_8888;  // RGBA_8888, RGBX_8888 or RGB_565
    int width = 0;                             // of the picture
    int height = 0;
};

struct RenderedFrame {
    uint32_t firstTimestamp = 0;  // the GPU jobs of the frame
    uint32_t lastTimestamp = 0;
};

// The picture the inset of a frame shows, its pixels row after row in scene
// orientation; nullopt leaves the inset its colour.
using InsetPicture = std::function<std::optional<std::vector<Colour>>(int frame)>;

// Draws `damage` (scene coordinates) of the frame into a back buffer
// pre-rotated by `transform` (as GetTransformHint tells it).
RenderedFrame renderFrame(const Scene& scene, int frame, const Rect& damage, int transform, const RenderTarget& target,
                          std::chrono::microseconds gpuTime, const InsetPicture& inset = {});

}  // namespace demo
