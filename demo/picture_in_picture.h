// The picture-in-picture of the window surface: an image made from a YUV
// buffer that its producer refreshes every frame. Per frame the host locks
// the image, binds it as an external texture (the library copies the planes
// into GPU memory), has the GPU sample it, and gives the lock back on the
// sample's timestamp, as a compositor does; the samples, shaded to RGB, are
// what the inset of the scene shows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "demo/scene.h"
#include "platform/host.h"

namespace demo {

class PictureInPicture {
public:
    // An image of `format` as large as the scene's inset; check ready().
    PictureInPicture(EglSubDriver& driver, const Scene& scene, int format);
    // close()s.
    ~PictureInPicture();
    PictureInPicture(const PictureInPicture&) = delete;
    PictureInPicture& operator=(const PictureInPicture&) = delete;

    bool ready() const { return image_ != nullptr; }
    int format() const { return format_; }
    // The inset's picture of the frame, as the GPU sampled it; nullopt when a
    // step failed (it is in failures()).
    std::optional<std::vector<Colour>> picture(int frame);
    // What the inset must show at scene pixel (x, y) of the frame.
    Colour expected(int frame, int x, int y);

    // Destroys the image and releases its buffer; expected() still answers
    // for the picture's formats but the tiled one.
    void close();

    const std::vector<std::string>& failures() const { return failures_; }
    int sampled() const { return sampled_; }

private:
    EglSubDriver& driver_;
    const Scene& scene_;
    int format_;
    ANativeWindowBuffer* buffer_ = nullptr;
    int width_ = 0, height_ = 0;
    NativeImage* image_ = nullptr;
    ImageAttributes attributes_{};
    std::vector<std::string> failures_;
    int sampled_ = 0;
    int expectedFrame_ = -1;
    std::vector<Colour> expectedColours_;
};

}  // namespace demo
