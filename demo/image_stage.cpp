/*
 * Runs the driver's image entry points on one buffer per pixel format and checks that the GPU
 * samples what the producer wrote. For each format sampleFormat fills a buffer, wraps it in an
 * image, locks it, submits a sample, hands the lock to the sample's timestamp and destroys the
 * image, then compares the result with expectedSample. runImageStage first makes sure the slots
 * are filled, then gathers failed calls and wrong pixels separately and puts the pictures on a
 * contact sheet.
 */
#include "demo/image_stage.h"

#include <cstdio>
#include <memory>

#include "demo/image_source.h"
#include "sim/gralloc.h"
#include "sim/host.h"

namespace demo {
namespace {

constexpr EGLenum kNativeBufferTarget = EGL_NATIVE_BUFFER_ANDROID;
constexpr int kImageWidth = 160;
constexpr int kImageHeight = 96;

// `failure` is for a call that did not succeed, `wrong` for a sample that ran but differs; `wrong`
// and `colours` are set only when there was no failure.
struct FormatOutcome {
    std::string line;
    std::string failure;
    std::string wrong;
    std::vector<Colour> colours;
};

// One image's whole life, as a compositor takes a client's buffer.
FormatOutcome sampleFormat(EglSubDriver& driver, int format) {
    FormatOutcome outcome;
    const std::string name = formatName(format);
    using BufferPtr = std::unique_ptr<ANativeWindowBuffer, decltype(&sim::releaseBuffer)>;
    // Owned here so that every return releases it; it has to outlive the image and, for the tiled
    // format, the comparison that reads its memory.
    BufferPtr buffer(sim::allocateBuffer({kImageWidth, kImageHeight, format}), &sim::releaseBuffer);
    if (!buffer) {
        outcome.failure = name + ": the platform has no buffer of this format";
        return outcome;
    }
    // The picture written and the one expected must be of the same frame, so both calls take this
    // constant.
    constexpr int kFrame = 5;
    if (!writePicture(buffer.get(), kFrame)) {
        outcome.failure = name + ": the producer could not write-lock its buffer";
        return outcome;
    }
    NativeImage* image = nullptr;
    if (driver.CreateImage(&driver, 0, kNativeBufferTarget, buffer.get(), 0, &image) != EGL_TRUE) {
        char word[16];
        std::snprintf(word, sizeof word, "0x%04x", static_cast<unsigned>(driver.error));
        outcome.failure = name + ": CreateImage failed, error " + word;
        return outcome;
    }
    ImageAttributes attributes{};
    // The GPU job writes its result through a pointer to this local, which is why the job is
    // waited for before the function returns.
    sim::gpu::SampledImage sample;
    if (driver.GetImageAttributes(&driver, image, &attributes) != EGL_TRUE) {
        outcome.failure = name + ": GetImageAttributes failed";
    } else if (driver.LockImage(&driver, image) != EGL_TRUE) {
        outcome.failure = name + ": LockImage failed";
    } else {
        // A failed bind is noted but does not leave the branch: the image is locked by now, and
        // the unlock below still has to happen.
        if (driver.BindTextureExternal(&driver, image) != EGL_TRUE)
            outcome.failure = name + ": BindTextureExternal failed";
        const uint32_t timestamp = sim::gpu::submitSample(attributes, &sample);
        // The lock is passed on to the timestamp, not dropped at once, so the buffer stays locked
        // while the GPU may still read it. Here and below, an earlier failure keeps its message,
        // as later ones may only follow from it.
        if (driver.UnlockImageOnTimestamp(&driver, image, sim::gpu::kTimestampId, timestamp) != EGL_TRUE &&
            outcome.failure.empty())
            outcome.failure = name + ": UnlockImageOnTimestamp failed";
        if (!sim::gpu::waitForTimestamp(timestamp, std::chrono::seconds(10)) && outcome.failure.empty())
            outcome.failure = name + ": the sample never ran";
    }
    if (driver.DestroyImage(&driver, image) != EGL_TRUE && outcome.failure.empty())
        outcome.failure = name + ": DestroyImage failed";
    // The lock handed to the sample's timestamp goes back when it retires.
    sim::gpu::drain();

    if (outcome.failure.empty()) {
        // Compared whole, sizes included, so planes the format does not use must be empty in both
        // samples.
        const sim::gpu::SampledImage want = expectedSample(buffer.get(), kFrame);
        bool same = sample.done && !sample.faulted && sample.width == want.width && sample.height == want.height &&
                    sample.rgba == want.rgba;
        for (int plane = 0; plane < 3; ++plane) same = same && sample.planes[plane] == want.planes[plane];
        if (!same) outcome.wrong = name + ": the GPU's sample is not the picture the producer wrote";
        // Filled for a wrong sample too, so that the sheet shows what the GPU actually read.
        outcome.colours = coloursOf(sample, format);
    }
    const char* how = isYuvFormat(format) ? "YUV" : "RGB";
    // Pads the name to 24 columns: RGB_565 has 7 letters and gets 17 spaces. The limit of 23
    // leaves at least one space and keeps the unsigned subtraction from wrapping.
    outcome.line = name + std::string(24 - std::min<size_t>(23, name.size()), ' ') + how + "  " +
                   (!outcome.failure.empty() ? "FAILED: " + outcome.failure
                    : !outcome.wrong.empty() ? "WRONG: " + outcome.wrong
                                             : "sampled as the producer wrote it");
    return outcome;
}

}  // namespace

// A slot that still holds the host's sentinel was not filled by the driver; a single one is enough
// to skip the stage, before anything is called through it.
bool imageSlotsFilled(const EglSubDriver& driver) {
    for (unsigned offset : {0x68u, 0x6cu, 0x70u, 0x74u, 0x8cu, 0x90u, 0x94u, 0xbcu, 0xd8u})
        if (sim::slotAt(driver, offset) == sim::hostSlotSentinel(offset)) return false;
    return true;
}

ImageStageResult runImageStage(EglSubDriver& driver, const Options& options) {
    ImageStageResult result;
    if (!imageSlotsFilled(driver)) {
        result.lines.push_back("images: slots not filled by this library");
        return result;
    }
    result.ran = true;
    const std::vector<int>& formats = options.imageFormats.empty() ? imageFormats() : options.imageFormats;
    std::vector<Picture> pictures;
    std::vector<std::string> names;
    for (int format : formats) {
        FormatOutcome outcome = sampleFormat(driver, format);
        result.lines.push_back(outcome.line);
        if (!outcome.failure.empty()) result.failures.push_back("images: " + outcome.failure);
        // The count goes up for each wrong format, but the message is kept only when the count was
        // still 0.
        if (!outcome.wrong.empty() && result.wrong++ == 0) result.firstWrong = "images: " + outcome.wrong;
        // A cell for every format, labelled with its name; one whose sample
        // cannot be shown (a failed or faulted one) stays dark.
        Picture picture{kImageWidth, kImageHeight, std::vector<uint8_t>(kImageWidth * kImageHeight * 3, 40)};
        // A failed format has no colours, so the size check leaves its cell at the fill value of
        // 40.
        if (outcome.colours.size() == static_cast<size_t>(kImageWidth) * kImageHeight)
            for (size_t i = 0; i < outcome.colours.size(); ++i) {
                picture.rgb[3 * i] = outcome.colours[i].r;
                picture.rgb[3 * i + 1] = outcome.colours[i].g;
                picture.rgb[3 * i + 2] = outcome.colours[i].b;
            }
        pictures.push_back(std::move(picture));
        // Added in step with the picture, since the sheet's labels go with the cells by position.
        names.emplace_back(formatName(format));
    }
    result.sheet = contactSheet(pictures, 6, 1, names);
    return result;
}

}  // namespace demo
