// Every frame a consumer received, against the scene model, checked as it
// arrives: the compositor's RGB frames pixel for pixel, the encoder's YUV
// frames against the conversion path that made them applied to the model's
// pixels. A checker keeps only what the outputs need: the first and last
// frames, a sample for the contact sheet, the first wrong frame.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "demo/expected_frame.h"
#include "demo/library.h"
#include "demo/png_output.h"
#include "demo/reference.h"
#include "demo/scene.h"
#include "sim/window.h"

namespace demo {

struct FrameCheck {
    int received = 0;  // frames the consumer read
    int dropped = 0;   // replaced before the consumer took them (interval 0)
    int wrong = 0;     // read, and not what the model says
    int missing = 0;   // swapped, and never reached the consumer
    std::string firstWrong;
    bool passed() const { return wrong == 0 && missing == 0; }
};

// The first wrong frame of an RGB surface, for a person to look at: what
// the model has and what the consumer received, upright, and where they
// first differ.
struct WrongFrame {
    int frame = 0;
    int x = 0, y = 0;  // first differing pixel, in the buffer
    Colour expectedColour, receivedColour;
    Picture expected, received;
};

// What the host did for a frame, as the checker needs it.
struct RenderedFrameInfo {
    int transform = 0;  // the back buffer's pre-rotation
};

// A window's frames (or a recording's in RGBA, when the recording is not
// converted), checked in their buffer format.
class RgbFrameChecker {
public:
    // `keep` tells which received frames (by sequence) go to kept().
    RgbFrameChecker(std::string surface, const Scene& scene, int format, Scene::InsetPixel inset,
                    std::function<bool(uint64_t sequence)> keep);

    // `rendered` is null for a frame the host never rendered.
    void take(sim::PostedFrame posted, const RenderedFrameInfo* rendered);
    // The frames swapped in all; those that never arrived are missing.
    void finish(size_t swapped);

    const FrameCheck& check() const { return check_; }
    const std::optional<WrongFrame>& wrongFrame() const { return wrongFrame_; }
    // Received frames, upright, in arrival order: the first, the last and
    // those `keep` chose.
    const std::vector<std::pair<uint64_t, Picture>>& kept() const { return kept_; }
    const std::optional<std::pair<uint64_t, Picture>>& first() const { return first_; }
    const std::optional<std::pair<uint64_t, Picture>>& last() const { return last_; }

private:
    void wrong(uint64_t frame, const std::string& what);

    std::string surface_;
    const Scene& scene_;
    int format_;
    Scene::InsetPixel inset_;
    std::function<bool(uint64_t)> keep_;
    ExpectedFrames expected_;
    FrameCheck check_;
    size_t taken_ = 0;
    std::optional<WrongFrame> wrongFrame_;
    std::vector<std::pair<uint64_t, Picture>> kept_;
    std::optional<std::pair<uint64_t, Picture>> first_, last_;
    std::optional<sim::PostedFrame> lastPosted_;  // its bytes, until finish()
};

// A recording's frames in the encoder's format, each against the path that
// converted it; `record` is given every received frame, in order.
class RecordFrameChecker {
public:
    RecordFrameChecker(const Scene& scene, ConvertFunction convert,
                       std::function<void(const YuvFrame&, bool byCopybit)> record);

    void take(const sim::PostedFrame& posted, const RenderedFrameInfo* rendered, bool byCopybit);
    void finish(size_t swapped);

    const FrameCheck& check() const { return check_; }
    int copybitFrames() const { return copybitFrames_; }
    int cpuFrames() const { return cpuFrames_; }

private:
    void wrong(uint64_t frame, const std::string& what);

    const Scene& scene_;
    ConvertFunction convert_;
    std::function<void(const YuvFrame&, bool)> record_;
    ExpectedFrames expected_;
    FrameCheck check_;
    size_t taken_ = 0;
    int copybitFrames_ = 0, cpuFrames_ = 0;
};

// A received window frame as a person sees it once the compositor applied
// the buffers transform.
Picture pictureOf(const sim::PostedFrame& frame);

// The received and expected pictures side by side with their difference
// (the changed pixels bright on a dimmed copy of the expected frame).
Picture differencePicture(const WrongFrame& wrong);

}  // namespace demo
