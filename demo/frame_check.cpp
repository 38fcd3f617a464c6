/*
 * Checks the frames a run delivered against pixels computed afresh from the scene, and turns a
 * delivered buffer into a plain RGB picture. Both checks walk the posted entries, use an entry's
 * sequence as its index into the run's rendered frames, set aside what cannot be compared, and
 * compare the rest byte for byte. Failures add to a count, but only the first one is kept as text.
 * Frames that were rendered without any posted entry are worked out at the end, from the two list
 * sizes.
 */
#include "demo/frame_check.h"

#include <cstring>

namespace demo {
namespace {

std::string describe(const std::string& surface, size_t frame, const std::string& what) {
    return surface + " frame " + std::to_string(frame) + ": " + what;
}

// The first pixel where the rows differ, or -1.
long firstDifference(const sim::PostedFrame& posted, const std::vector<uint8_t>& expected, int bpp) {
    // Expected rows are packed while posted rows lie a stride apart, so the padding is never
    // compared. With width 100, stride 128 and 4 bytes a pixel, rows start every 400 bytes in one
    // and every 512 in the other.
    const size_t rowBytes = static_cast<size_t>(posted.width) * bpp;
    const size_t stride = static_cast<size_t>(posted.stride) * bpp;
    for (int y = 0; y < posted.height; ++y) {
        const uint8_t* got = posted.pixels.data() + y * stride;
        const uint8_t* want = expected.data() + y * rowBytes;
        if (std::memcmp(got, want, rowBytes) == 0) continue;
        // Only a row already known to differ is searched by pixel. The index counts in widths, not
        // strides: x 7, y 2 at width 100 gives 207, which the caller splits back with % and /.
        for (size_t x = 0; x < static_cast<size_t>(posted.width); ++x)
            if (std::memcmp(got + x * bpp, want + x * bpp, static_cast<size_t>(bpp)) != 0)
                return static_cast<long>(y) * posted.width + static_cast<long>(x);
    }
    return -1;
}

}  // namespace

FrameCheck checkWindowFrames(const SurfaceRunResult& run, const Scene& scene, const Scene::InsetPixel& inset) {
    FrameCheck check;
    auto wrong = [&](size_t frame, const std::string& what) {
        if (check.wrong++ == 0) check.firstWrong = describe(run.name, frame, what);
    };
    const int bpp = bytesPerPixel(run.format);
    for (const sim::PostedFrame& posted : run.posted) {
        const auto frame = static_cast<size_t>(posted.sequence);
        if (posted.dropped) {
            ++check.dropped;
            continue;
        }
        // Must come before run.frames is indexed below. Dropped entries have already left the
        // loop, so their sequence is not tested.
        if (frame >= run.frames.size()) {
            wrong(frame, "posted, but the host never rendered it");
            continue;
        }
        if (!posted.readUnderLock || !posted.gpuFinished) {
            wrong(frame,
                  posted.gpuFinished ? "the compositor could not read-lock it" : "posted before the GPU finished it");
            continue;
        }
        // Counted before the comparisons, so a frame can be both received and wrong.
        ++check.received;
        const int transform = run.frames[frame].transform;
        // The expectation comes from the transform the frame was rendered with, not from the one
        // it was posted with; the two are compared next.
        const Orientation orientation(buffersTransformOf(transform), scene.width(), scene.height());
        if (posted.transform != orientation.transform()) {
            wrong(frame, "posted with buffers transform " + std::to_string(posted.transform) + ", rendered for " +
                             std::to_string(orientation.transform()));
            continue;
        }
        // firstDifference reads without bounds checks, so the exact size and the full stride * bpp
        // * height bytes have to be established first.
        if (posted.width != orientation.bufferWidth() || posted.height != orientation.bufferHeight() ||
            posted.pixels.size() < static_cast<size_t>(posted.stride) * bpp * posted.height) {
            wrong(frame, "a buffer of " + std::to_string(posted.width) + "x" + std::to_string(posted.height));
            continue;
        }
        const long at =
            firstDifference(posted, expectedPixels(scene, static_cast<int>(frame), transform, run.format, inset), bpp);
        if (at >= 0)
            wrong(frame, "pixel (" + std::to_string(at % posted.width) + ", " + std::to_string(at / posted.width) +
                             ") is not the scene's");
    }
    // Dropped entries count as taken: 10 rendered and 8 posted, one of them dropped, gives 2
    // missing and 1 dropped. Missing frames do not raise the wrong count.
    const size_t taken = run.posted.size();
    if (taken < run.frames.size()) check.missing = static_cast<int>(run.frames.size() - taken);
    if (check.missing > 0 && check.firstWrong.empty())
        check.firstWrong =
            run.name + ": " + std::to_string(check.missing) + " swapped frames never reached the consumer";
    return check;
}

FrameCheck checkRecordFrames(const SurfaceRunResult& run, const Scene& scene, const std::vector<bool>& byCopybit,
                             ConvertFunction convert, std::vector<YuvFrame>* recording) {
    FrameCheck check;
    auto wrong = [&](size_t frame, const std::string& what) {
        if (check.wrong++ == 0) check.firstWrong = describe(run.name, frame, what);
    };
    for (const sim::PostedFrame& posted : run.posted) {
        const auto frame = static_cast<size_t>(posted.sequence);
        if (posted.dropped) {
            ++check.dropped;
            continue;
        }
        if (frame >= run.frames.size() || !posted.readUnderLock) {
            wrong(frame, "not a frame the encoder could read");
            continue;
        }
        ++check.received;
        // Frames beyond the end of byCopybit are treated as converted on the CPU.
        const bool copybit = frame < byCopybit.size() && byCopybit[frame];
        YuvFrame got = receivedYuv(posted.pixels, posted.width, posted.height, !copybit);
        // Recorded before the verdict, so frames that fail the comparison are kept too.
        if (recording != nullptr) recording->push_back(got);
        const std::vector<uint8_t> rgba = expectedPixels(scene, static_cast<int>(frame), 0, 1);
        const YuvFrame want = copybit ? convertByCopybit(rgba, scene.width(), scene.height())
                                      : convertOnCpu(rgba, scene.width(), scene.height(), convert);
        // Width 0 marks a conversion that gave no result. Being one chain, these tests add at most
        // one failure a frame, and luma hides a chroma difference.
        if (want.width == 0) {
            wrong(frame, "the platform's copybit could not convert the model");
        } else if (got.width == 0) {
            wrong(frame,
                  "a buffer too small for " + std::to_string(scene.width()) + "x" + std::to_string(scene.height()));
        } else if (got.luma != want.luma) {
            wrong(frame,
                  std::string("luma differs from the ") + (copybit ? "copybit" : "CPU") + " conversion of the scene");
        } else if (got.chroma != want.chroma) {
            wrong(frame,
                  std::string("chroma differs from the ") + (copybit ? "copybit" : "CPU") + " conversion of the scene");
        }
    }
    if (run.posted.size() < run.frames.size()) {
        check.missing = static_cast<int>(run.frames.size() - run.posted.size());
        if (check.firstWrong.empty())
            check.firstWrong =
                run.name + ": " + std::to_string(check.missing) + " swapped frames never reached the encoder";
    }
    return check;
}

Picture pictureOf(const sim::PostedFrame& frame) {
    // The compositor shows the buffer through its buffers transform.
    const bool turned = (frame.transform & 4) != 0;
    // Bit 4 swaps the sides: a 480x800 buffer gives an 800x480 picture.
    const int width = turned ? frame.height : frame.width;
    const int height = turned ? frame.width : frame.height;
    const Orientation orientation(frame.transform, width, height);
    Picture picture{width, height, {}};
    picture.rgb.resize(static_cast<size_t>(width) * height * 3);
    const int bpp = bytesPerPixel(frame.format);
    const size_t needed = static_cast<size_t>(frame.stride) * bpp * frame.height;
    // The picture is already sized and zero-filled, so a buffer that is too short yields a black
    // picture of full size.
    if (frame.pixels.size() < needed) return picture;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int bx = 0, by = 0;
            // Walking the picture and looking up the source in the buffer writes every output
            // pixel exactly once.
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

}  // namespace demo
