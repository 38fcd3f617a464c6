// Every frame a consumer received, against the scene model: the compositor's
// RGB frames pixel for pixel, the encoder's YUV frames against the
// conversion path that made them applied to the model's pixels.
#pragma once

#include <string>
#include <vector>

#include "demo/library.h"
#include "demo/png_output.h"
#include "demo/reference.h"
#include "demo/scene.h"
#include "demo/surface_run.h"

namespace demo {

struct FrameCheck {
    int received = 0;  // frames the consumer read
    int dropped = 0;   // replaced before the consumer took them (interval 0)
    int wrong = 0;     // read, and not what the model says
    int missing = 0;   // swapped, and never reached the consumer
    std::string firstWrong;
    bool passed() const { return wrong == 0 && missing == 0; }
};

FrameCheck checkWindowFrames(const SurfaceRunResult& run, const Scene& scene, const Scene::InsetPixel& inset = {});

// `byCopybit` tells, per frame, whether copybit converted it (else the CPU
// did). The frames as received go to *recording, in order.
FrameCheck checkRecordFrames(const SurfaceRunResult& run, const Scene& scene, const std::vector<bool>& byCopybit,
                             ConvertFunction convert, std::vector<YuvFrame>* recording);

// A received window frame as a person sees it once the compositor applied
// the buffers transform.
Picture pictureOf(const sim::PostedFrame& frame);

}  // namespace demo
