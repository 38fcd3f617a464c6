/*
 * Runs one image through a produce, lock, bind, sample and unlock cycle per frame, and computes
 * the colours that cycle should give. The constructor allocates the buffer and makes the image;
 * picture() then needs that image, while expected() works from the stored size and format alone.
 * Failures are collected as text in failures_ instead of being thrown.
 */
#include "demo/picture_in_picture.h"

#include "demo/image_source.h"
#include "sim/gpu.h"
#include "sim/gralloc.h"

namespace demo {
namespace {

constexpr EGLenum kNativeBufferTarget = EGL_NATIVE_BUFFER_ANDROID;

}  // namespace

PictureInPicture::PictureInPicture(EglSubDriver& driver, const Scene& scene, int format)
    : driver_(driver), scene_(scene), format_(format) {
    // The buffer's size is taken once, from the inset of frame 0.
    const Rect inset = scene.inset(0);
    width_ = inset.width();
    height_ = inset.height();
    buffer_ = sim::allocateBuffer({width_, height_, format});
    if (buffer_ == nullptr) {
        failures_.push_back("picture-in-picture: no buffer of format " + std::string(formatName(format)));
        return;
    }
    NativeImage* image = nullptr;
    if (driver.CreateImage(&driver, 0, kNativeBufferTarget, buffer_, 0, &image) != EGL_TRUE) {
        failures_.push_back("picture-in-picture: CreateImage failed for " + std::string(formatName(format)));
        return;
    }
    if (driver.GetImageAttributes(&driver, image, &attributes_) != EGL_TRUE) {
        failures_.push_back("picture-in-picture: GetImageAttributes failed");
        // image_ is still null here, so close() would not destroy this image.
        driver.DestroyImage(&driver, image);
        return;
    }
    // Set last, so ready() is true only once the attributes that picture() samples with are known.
    image_ = image;
}

PictureInPicture::~PictureInPicture() { close(); }

// A second call finds both pointers null and only drains the GPU. Call it before destruction if a
// DestroyImage failure is to be read from failures().
void PictureInPicture::close() {
    if (image_ != nullptr && driver_.DestroyImage(&driver_, image_) != EGL_TRUE)
        failures_.push_back("picture-in-picture: DestroyImage failed");
    image_ = nullptr;
    // The GPU may still hold the image's lock on a pending timestamp.
    sim::gpu::drain();
    if (buffer_ != nullptr) sim::releaseBuffer(buffer_);
    buffer_ = nullptr;
}

std::optional<std::vector<Colour>> PictureInPicture::picture(int frame) {
    if (image_ == nullptr) return std::nullopt;
    auto failed = [&](const std::string& what) -> std::optional<std::vector<Colour>> {
        failures_.push_back("picture-in-picture frame " + std::to_string(frame) + ": " + what);
        return std::nullopt;
    };
    if (!writePicture(buffer_, frame)) return failed("the producer could not write-lock its buffer");
    if (driver_.LockImage(&driver_, image_) != EGL_TRUE) return failed("LockImage failed");
    if (driver_.BindTextureExternal(&driver_, image_) != EGL_TRUE) {
        // No GPU job was submitted yet, so there is no timestamp to wait for and the lock is given
        // back at once.
        driver_.UnlockImage(&driver_, image_);
        return failed("BindTextureExternal failed");
    }
    sim::gpu::SampledImage sample;
    const uint32_t timestamp = sim::gpu::submitSample(attributes_, &sample);
    // A failure here is noted but does not end the frame: the sample is already submitted, and its
    // picture can still be returned.
    if (driver_.UnlockImageOnTimestamp(&driver_, image_, sim::gpu::kTimestampId, timestamp) != EGL_TRUE)
        failures_.push_back("picture-in-picture frame " + std::to_string(frame) + ": UnlockImageOnTimestamp failed");
    // The host shades the samples before it draws them.
    if (!sim::gpu::waitForTimestamp(timestamp, std::chrono::seconds(10))) return failed("the sample never ran");
    if (sample.faulted) return failed("the GPU could not sample the image");
    ++sampled_;
    return coloursOf(sample, format_);
}

Colour PictureInPicture::expected(int frame, int x, int y) {
    // Colours are computed once per frame and kept, so asking pixel by pixel stays cheap.
    if (frame != expectedFrame_) {
        // Only a description with no memory behind it, which is why this still answers after
        // close().
        ANativeWindowBuffer shape{};
        shape.width = width_;
        shape.height = height_;
        shape.format = format_;
        expectedColours_ = coloursOf(expectedSample(&shape, frame), format_);
        expectedFrame_ = frame;
    }
    const Rect inset = scene_.inset(frame);
    // For an inset at left 100, top 50 and 40 wide, pixel (103, 52) gives 2 * 40 + 3 = 83.
    const size_t at = static_cast<size_t>(y - inset.t) * inset.width() + static_cast<size_t>(x - inset.l);
    return at < expectedColours_.size() ? expectedColours_[at] : scene_.insetColour(frame);
}

}  // namespace demo
