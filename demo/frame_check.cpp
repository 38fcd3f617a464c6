/*
 * Checks the frames a consumer received against the model of the scene and makes pictures of them.
 * Each checker's take() is called once per posted frame, and finish() after the last one, when the
 * number of swapped frames tells how many never arrived. RGB frames are compared pixel by pixel
 * with ExpectedFrames; frames for the encoder are compared with that model after a conversion to
 * YUV. Both checkers count every fault but keep the text of the first only. pictureOf and
 * differencePicture turn buffers into upright RGB pictures for people to look at.
 */
#include "demo/frame_check.h"

#include <algorithm>
#include <cstring>

#include "demo/text.h"

namespace demo {
namespace {

std::string describe(const std::string& surface, uint64_t frame, const std::string& what) {
    return surface + " frame " + std::to_string(frame) + ": " + what;
}

// The first pixel where the rows differ, or -1.
long firstDifference(const sim::PostedFrame& posted, const std::vector<uint8_t>& expected, int bpp) {
    // Posted rows are stride pixels apart and expected rows width pixels apart, so they are
    // compared row by row and the padding is ignored. The result counts in width, not stride: at
    // width 100, pixel (50, 2) is 250. The caller must have checked that the posted buffer is
    // large enough.
    const size_t rowBytes = static_cast<size_t>(posted.width) * bpp;
    const size_t stride = static_cast<size_t>(posted.stride) * bpp;
    for (int y = 0; y < posted.height; ++y) {
        const uint8_t* got = posted.pixels.data() + y * stride;
        const uint8_t* want = expected.data() + y * rowBytes;
        if (std::memcmp(got, want, rowBytes) == 0) continue;
        for (size_t x = 0; x < static_cast<size_t>(posted.width); ++x)
            if (std::memcmp(got + x * bpp, want + x * bpp, static_cast<size_t>(bpp)) != 0)
                return static_cast<long>(y) * posted.width + static_cast<long>(x);
    }
    return -1;
}

std::string colourText(Colour c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

}  // namespace

// The scene must outlive the checker, since expected_ holds a reference to it.
RgbFrameChecker::RgbFrameChecker(std::string surface, const Scene& scene, int format, Scene::InsetPixel inset,
                                 std::function<bool(uint64_t)> keep)
    : surface_(std::move(surface)),
      scene_(scene),
      format_(format),
      inset_(std::move(inset)),
      keep_(std::move(keep)),
      expected_(scene, format) {}

void RgbFrameChecker::wrong(uint64_t frame, const std::string& what) {
    if (check_.wrong++ == 0) check_.firstWrong = describe(surface_, frame, what);
}

// The tests run from the cheapest to the pixel comparison, and each early return leaves the frame
// out of the first, last and kept pictures. A frame whose pixels differ goes on to the end and may
// be among them.
void RgbFrameChecker::take(sim::PostedFrame posted, const RenderedFrameInfo* rendered) {
    ++taken_;
    const uint64_t frame = posted.sequence;
    // A dropped frame has been counted in taken_, so finish() does not report it as missing as
    // well.
    if (posted.dropped) {
        ++check_.dropped;
        return;
    }
    if (rendered == nullptr) return wrong(frame, "posted, but the host never rendered it");
    if (!posted.readUnderLock || !posted.gpuFinished)
        return wrong(frame,
                     posted.gpuFinished ? "the consumer could not read-lock it" : "posted before the GPU finished it");
    // Counted before the remaining tests, so a frame can be both received and wrong.
    ++check_.received;
    const Orientation orientation(buffersTransformOf(rendered->transform), scene_.width(), scene_.height());
    if (posted.transform != orientation.transform())
        return wrong(frame, "posted with buffers transform " + std::to_string(posted.transform) + ", rendered for " +
                                std::to_string(orientation.transform()));
    const int bpp = bytesPerPixel(format_);
    // Has to come before the comparison, which reads rows without a bounds check. With stride 128,
    // height 10 and 4 bytes a pixel, at least 5120 bytes must be there.
    if (posted.format != format_ || posted.width != orientation.bufferWidth() ||
        posted.height != orientation.bufferHeight() || posted.stride < posted.width ||
        posted.pixels.size() < static_cast<size_t>(posted.stride) * bpp * posted.height)
        return wrong(
            frame,
            "a buffer of " + std::to_string(posted.width) + "x" + std::to_string(posted.height) + ", format 0x" + [&] {
                char hex[16];
                std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(posted.format));
                return std::string(hex);
            }());
    const std::vector<uint8_t>& want = expected_.frame(static_cast<int>(frame), rendered->transform, inset_);
    const long at = firstDifference(posted, want, bpp);
    if (at >= 0) {
        const int x = static_cast<int>(at % posted.width), y = static_cast<int>(at / posted.width);
        // The posted buffer is indexed through its stride, while the model's rows are tight, so at
        // serves there directly.
        const Colour got = decodePixel(&posted.pixels[(static_cast<size_t>(y) * posted.stride + x) * bpp], format_);
        const Colour model = decodePixel(&want[static_cast<size_t>(at) * bpp], format_);
        wrong(frame, "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " + colourText(got) +
                         ", the scene's is " + colourText(model));
        if (!wrongFrame_) {
            // Copying the posted frame takes over its format and transform, so both pictures are
            // turned the same way; the stride becomes the width because the model has no padding.
            sim::PostedFrame model_frame = posted;
            model_frame.stride = posted.width;
            model_frame.pixels = want;
            wrongFrame_ =
                WrongFrame{static_cast<int>(frame), x, y, model, got, pictureOf(model_frame), pictureOf(posted)};
        }
    }
    if (!first_) first_.emplace(frame, pictureOf(posted));
    if (keep_ && keep_(frame)) kept_.emplace_back(frame, pictureOf(posted));
    // The last frame is made a picture only once it is known to be the last.
    last_.emplace(frame, Picture{});
    // Must stay the last use of posted, whose pixels are moved away here. finish() makes the
    // picture from them.
    lastPosted_ = std::move(posted);
}

// Call it once, after the last take(). With 120 frames swapped and 118 taken, 2 are missing; they
// do not raise the count of wrong frames, and they supply the text only if no earlier fault did.
void RgbFrameChecker::finish(size_t swapped) {
    if (last_ && lastPosted_) last_->second = pictureOf(*lastPosted_);
    lastPosted_.reset();
    if (taken_ < swapped) check_.missing = static_cast<int>(swapped - taken_);
    if (check_.missing > 0 && check_.firstWrong.empty())
        check_.firstWrong =
            surface_ + ": " + std::to_string(check_.missing) + " swapped frames never reached the consumer";
}

RecordFrameChecker::RecordFrameChecker(const Scene& scene, ConvertFunction convert,
                                       std::function<void(const YuvFrame&, bool)> record)
    : scene_(scene), convert_(convert), record_(std::move(record)), expected_(scene, 1) {}

void RecordFrameChecker::wrong(uint64_t frame, const std::string& what) {
    if (check_.wrong++ == 0) check_.firstWrong = describe("record", frame, what);
}

// The rendered info is only tested for null here: the model is always made with transform 0.
void RecordFrameChecker::take(const sim::PostedFrame& posted, const RenderedFrameInfo* rendered, bool byCopybit) {
    ++taken_;
    const uint64_t frame = posted.sequence;
    if (posted.dropped) {
        ++check_.dropped;
        return;
    }
    if (rendered == nullptr || !posted.readUnderLock) return wrong(frame, "not a frame the encoder could read");
    ++check_.received;
    (byCopybit ? copybitFrames_ : cpuFrames_) += 1;
    const YuvFrame got = receivedYuv(posted.pixels, posted.width, posted.height, !byCopybit);
    // Runs before the comparison, so wrong frames are recorded too; only those that gave no
    // picture are left out.
    if (record_ && got.width != 0) record_(got, byCopybit);
    const std::vector<uint8_t>& rgba = expected_.frame(static_cast<int>(frame), 0);
    // The comparison is byte for byte, so the model has to go through the same conversion as the
    // frame did.
    const YuvFrame want = byCopybit ? convertByCopybit(rgba, scene_.width(), scene_.height())
                                    : convertOnCpu(rgba, scene_.width(), scene_.height(), convert_);
    const char* path = byCopybit ? "copybit" : "CPU";
    // A width of 0 marks a failed conversion. Both widths are tested first, which also keeps the
    // divisions by got.width below from dividing by zero. Being one chain, it reports at most one
    // fault per frame.
    if (want.width == 0) {
        wrong(frame, "the platform's copybit could not convert the model");
    } else if (got.width == 0) {
        wrong(frame,
              "a buffer too small for " + std::to_string(scene_.width()) + "x" + std::to_string(scene_.height()));
    } else if (got.luma != want.luma) {
        const auto at = std::mismatch(got.luma.begin(), got.luma.end(), want.luma.begin()).first - got.luma.begin();
        wrong(frame, "luma at (" + std::to_string(at % got.width) + ", " + std::to_string(at / got.width) + ") is " +
                         std::to_string(got.luma[at]) + ", the " + path + " conversion of the scene has " +
                         std::to_string(want.luma[at]));
    } else if (got.chroma != want.chroma) {
        const auto at =
            std::mismatch(got.chroma.begin(), got.chroma.end(), want.chroma.begin()).first - got.chroma.begin();
        // An odd width rounds up: width 5 has 3 pairs, or 6 bytes, a row. Byte 9 is then byte 1 of
        // pair (1, 1), as 9 / 2 = 4, 4 % 3 = 1 and 4 / 3 = 1.
        const long pairs = (got.width + 1) / 2;
        wrong(frame, "chroma pair (" + std::to_string(at / 2 % pairs) + ", " + std::to_string(at / 2 / pairs) +
                         ") byte " + std::to_string(at % 2) + " is " + std::to_string(got.chroma[at]) + ", the " +
                         path + " conversion of the scene has " + std::to_string(want.chroma[at]));
    }
}

void RecordFrameChecker::finish(size_t swapped) {
    if (taken_ < swapped) {
        check_.missing = static_cast<int>(swapped - taken_);
        if (check_.firstWrong.empty())
            check_.firstWrong =
                "record: " + std::to_string(check_.missing) + " swapped frames never reached the encoder";
    }
}

Picture pictureOf(const sim::PostedFrame& frame) {
    // The compositor shows the buffer through its buffers transform.
    const bool turned = (frame.transform & 4) != 0;
    // Bit 4 of the transform swaps the sides, so a buffer of 100x50 shows as a picture of 50x100.
    const int width = turned ? frame.height : frame.width;
    const int height = turned ? frame.width : frame.height;
    const Orientation orientation(frame.transform, width, height);
    Picture picture{width, height, {}};
    picture.rgb.resize(static_cast<size_t>(width) * height * 3);
    const int bpp = bytesPerPixel(frame.format);
    const size_t needed = static_cast<size_t>(frame.stride) * bpp * frame.height;
    // Too few bytes for the stated size give a black picture of the right size instead of a read
    // past the end.
    if (frame.pixels.size() < needed) return picture;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int bx = 0, by = 0;
            // Going from picture to buffer, not the other way, makes sure that every pixel of the
            // picture is written.
            orientation.toBuffer(x, y, &bx, &by);
            const Colour c =
                decodePixel(&frame.pixels[(static_cast<size_t>(by) * frame.stride + bx) * bpp], frame.format);
            uint8_t* to = &picture.rgb[(static_cast<size_t>(y) * width + x) * 3];
            to[0] = c.r;
            to[1] = c.g;
            to[2] = c.b;
        }
    return picture;
}

Picture differencePicture(const WrongFrame& wrong) {
    const Picture& want = wrong.expected;
    const Picture& got = wrong.received;
    // Magenta where they differ, the expected frame dimmed elsewhere.
    Picture difference{want.width, want.height, std::vector<uint8_t>(want.rgb.size(), 0)};
    // Pictures of different sizes cannot be matched pixel by pixel, so the difference then stays
    // black.
    if (got.width == want.width && got.height == want.height)
        for (size_t at = 0; at + 2 < want.rgb.size(); at += 3) {
            const bool differs = std::memcmp(&want.rgb[at], &got.rgb[at], 3) != 0;
            // Differing pixels become (255, 0, 255); the others keep a quarter of each channel, so
            // 200 becomes 50.
            for (size_t c = 0; c < 3; ++c)
                difference.rgb[at + c] = differs ? (c == 1 ? 0 : 255) : static_cast<uint8_t>(want.rgb[at + c] / 4);
        }
    Picture sheet = contactSheet({want, got, difference}, 3, 1,
                                 {"expected, frame " + std::to_string(wrong.frame), "received", "difference"});
    // A line below for the first differing pixel's values.
    constexpr int kCaption = 2 * kLabelPixels;
    // Rows are stored top to bottom, so adding bytes at the end adds a dark grey strip below. The
    // height must grow before label() is called, as the text's position is counted up from the new
    // bottom edge.
    sheet.rgb.resize(sheet.rgb.size() + static_cast<size_t>(sheet.width) * kCaption * 3, 24);
    sheet.height += kCaption;
    label(sheet, 8, sheet.height - kCaption,
          "first at (" + std::to_string(wrong.x) + ", " + std::to_string(wrong.y) + "): received " +
              colourText(wrong.receivedColour) + ", expected " + colourText(wrong.expectedColour));
    return sheet;
}

}  // namespace demo
