// What a back buffer of the scene holds after a frame, made as the GPU makes
// it: the still background once per pre-rotation, then the box and its inset
// painted over it. Per-pixel work is kept to the inset's picture, so a frame
// is checked in about the time it takes to copy it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "demo/scene.h"

namespace demo {

class ExpectedFrames {
public:
    ExpectedFrames(const Scene& scene, int format);

    // The back buffer of `frame` pre-rotated by `transform` (as
    // GetTransformHint tells it): tightly packed rows of
    // bytesPerPixel(format) bytes a pixel. Valid until the next call.
    const std::vector<uint8_t>& frame(int frame, int transform, const Scene::InsetPixel& inset = {});

private:
    const std::vector<uint8_t>& background(const Orientation& orientation);
    void fill(const Orientation& orientation, const Rect& sceneRect, Colour colour);

    const Scene& scene_;
    int format_;
    int bpp_;
    std::map<int, std::vector<uint8_t>> backgrounds_;  // by buffers transform
    std::vector<uint8_t> frame_;
};

}  // namespace demo
