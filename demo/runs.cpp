/*
 * Runs the window surface, the recordable surface and the images in that order and gathers the
 * results into one outcome. For a surface, a setup is filled with callbacks and the blit log
 * cleared; runSurface then renders while onFrame hands posted frames to a checker. Only after it
 * returns is the checker finished, its findings collected and the result moved into a report. The
 * picture-in-picture is built before the window run, which draws and checks its inset through it,
 * and closed after the image stage. The recording is written from inside its checker's callback,
 * frame by frame.
 */
#include "demo/runs.h"

#include <atomic>
#include <memory>
#include <optional>

#include "demo/frame_check.h"
#include "demo/image_source.h"
#include "demo/image_stage.h"
#include "demo/picture_in_picture.h"
#include "demo/pipeline.h"
#include "demo/scene.h"
#include "demo/surface_run.h"
#include "demo/y4m_output.h"
#include "platform/hal.h"
#include "sim/copybit.h"
#include "sim/platform.h"
#include "sim/properties.h"

namespace demo {
namespace {

// RGBA_8888 has no case of its own: it and any format not named here get the 32-bit config with
// alpha. A new window format of another depth needs its own case, or the config would not match
// the buffers.
DriverConfig windowConfig(int format) {
    switch (format) {
        case hal::PIXEL_FORMAT_RGBX_8888: return sim::makeConfig(8, 8, 8, 0, 0x312F, 24);
        case hal::PIXEL_FORMAT_RGB_565: return sim::makeConfig(5, 6, 5, 0, 0x30C1, 16);
        default: return sim::makeConfig(8, 8, 8, 8, 0x30C3, 32);
    }
}

// The frames of a run a sample of `count` takes, spread evenly from the
// first to the last.
std::function<bool(uint64_t)> evenSample(int frames, int count) {
    // With 60 frames and a count of 5, k * 59 / 4 picks frames 0, 14, 29, 44 and 59. A count above
    // the number of frames only yields the same sequence twice, which does no harm.
    return [frames, count](uint64_t sequence) {
        // Keeps the division by count - 1 below from dividing by zero; a sample of one is the
        // first frame.
        if (count <= 1) return sequence == 0;
        for (int k = 0; k < count; ++k)
            if (static_cast<uint64_t>(static_cast<long long>(k) * (frames - 1) / (count - 1)) == sequence) return true;
        return false;
    };
}

// The library renders a recordable surface straight into the window's
// buffers, as RGBA, when this property is a nonzero number.
bool recordsRgba() {
    const std::optional<std::string> value = sim::property("debug.egl.recordable.rgba8888");
    // A missing property and text that is no number both count as off, since atoi gives 0 for the
    // latter.
    return value.has_value() && std::atoi(value->c_str()) != 0;
}

// The library's CPU path converts a recording into video range when this
// property is a nonzero number.
bool recordsVideoRange() {
    const std::optional<std::string> value = sim::property("debug.egl.recordable.videorange");
    return value.has_value() && std::atoi(value->c_str()) != 0;
}

// Whether copybit made the frame of this sequence: the library's conversion
// blits into the encoder's format, one per frame it converted with a device.
bool convertedByCopybit(uint64_t sequence) {
    // Counts only the blits into the encoder's format: the && below skips the increment for other
    // blits, such as partial-update copies. The n-th such blit therefore belongs to sequence n,
    // provided the log was cleared before the run.
    size_t index = 0;
    for (const sim::BlitRecord& blit : sim::blitLog())
        if (blit.dst.format == hal::PIXEL_FORMAT_NV12_ENCODEABLE && index++ == sequence) return blit.result == 0;
    // Fewer conversion blits than frames means that this one was made without copybit. A blit that
    // was logged but failed gives false as well, through its nonzero result.
    return false;
}

SurfaceReport reportOf(SurfaceRunResult result, const FrameCheck& check) {
    SurfaceReport report;
    report.run = std::move(result);
    report.check = check;
    // Reads the run from the report, because result has been moved from by now.
    report.updater = updaterStages(report.run);
    return report;
}

void windowRun(EglSubDriver& driver, const Scene& scene, const Options& options, PictureInPicture* pip,
               OutputFolder& out, Progress& progress, RunsOutcome& outcome) {
    // Left empty without a ready picture-in-picture; Scene::at then falls back to the plain inset
    // colour. This test and the one that sets setup.inset must agree, or the checker would expect
    // other pixels than those rendered.
    Scene::InsetPixel inset;
    if (pip != nullptr && pip->ready()) inset = [pip](int frame, int x, int y) { return pip->expected(frame, x, y); };
    RgbFrameChecker checker("window", scene, options.windowFormat, inset,
                            evenSample(options.frames, options.contactFrames));
    // Atomic, so that the count holds even when onFrame is called on another thread than the one
    // rendering.
    std::atomic<int> checked{0};
    SurfaceRunSetup setup;
    if (pip != nullptr && pip->ready()) setup.inset = [pip](int frame) { return pip->picture(frame); };
    setup.name = "window";
    setup.window.width = options.width;
    setup.window.height = options.height;
    setup.window.format = options.windowFormat;
    setup.window.consumer = sim::Consumer::Compositor;
    setup.config = windowConfig(options.windowFormat);
    // Captures locals by reference, so the callback may be used only until this function returns.
    setup.onFrame = [&](sim::PostedFrame posted, const RenderedFrameInfo* rendered) {
        checker.take(std::move(posted), rendered);
        progress.checked(++checked);
    };
    setup.onRenderingDone = [&] { progress.checking(); };
    sim::clearBlitLog();
    progress.start("window", options.frames);
    SurfaceRunResult result =
        runSurface(driver, scene, options, setup, [&](int frame) { progress.rendered(frame + 1); });
    // The checker learns here how many frames were rendered. This has to come before its check is
    // read and before result is moved into the report at the end.
    checker.finish(result.frames.size());
    progress.finish(result.failures.empty() ? "" : result.failures.front());
    for (const auto& failure : result.failures) outcome.failures.push_back(failure);
    // Only the first wrong frame is passed on as text; the counts travel in the report's check.
    if (!checker.check().passed()) outcome.wrong.push_back(checker.check().firstWrong);

    if (checker.first() && checker.last()) {
        out.png("window-first.png", checker.first()->second, "frame " + std::to_string(checker.first()->first));
        out.png("window-last.png", checker.last()->second, "frame " + std::to_string(checker.last()->first));
    }
    if (!checker.kept().empty()) {
        std::vector<Picture> sample;
        std::vector<std::string> labels;
        for (const auto& [sequence, picture] : checker.kept()) {
            sample.push_back(picture);
            labels.push_back("frame " + std::to_string(sequence));
        }
        // Grows with the frame width and never drops below 1: a 1280 wide run gives 4, a 200 wide
        // one would give 0 and is raised to 1.
        const int scale = std::max(1, options.width / 320);
        out.png("window-contact.png", contactSheet(sample, 4, scale, labels),
                "(" + std::to_string(sample.size()) + " frames)");
    }
    if (checker.wrongFrame())
        out.png("window-wrong.png", differencePicture(*checker.wrongFrame()),
                "(frame " + std::to_string(checker.wrongFrame()->frame) + ": expected, received, difference)");
    // Comes last because it empties result, whose frames and failures are read above.
    outcome.surfaces.push_back(reportOf(std::move(result), checker.check()));
}

void recordRun(EglSubDriver& driver, const Library& library, const Scene& scene, const Options& options,
               OutputFolder& out, Progress& progress, RunsOutcome& outcome) {
    const bool rgba = recordsRgba();
    Y4mWriter y4m;
    bool y4mOpen = false, y4mFine = true;
    int y4mFrames = 0;
    // Holds the first error only, so a later one cannot hide the cause.
    std::string y4mError;
    // The CPU path's frames are checked against the library's own reference
    // of the range it converts into.
    const bool videoRange = recordsVideoRange();
    // Replaced only for a video-range recording on the YUV path. An RGBA recording is not
    // converted, so the property has no bearing on it.
    ConvertFunction cpuReference = library.convertToNv21();
    if (videoRange && !rgba) {
        cpuReference = library.convertToNv21VideoRange();
        if (cpuReference == nullptr) {
            outcome.failures.push_back(
                "the library has no pxlRGBA8888toNV21VideoRangeC to check a video-range "
                "recording against");
            // Falls back to the full-range reference so that the run can go on. The failure is
            // already noted, so the outcome tells why the comparison may not hold.
            cpuReference = library.convertToNv21();
        }
    }
    RecordFrameChecker yuvChecker(scene, cpuReference, [&](const YuvFrame& frame, bool byCopybit) {
        // Opened on the first frame, since only then is it known which path made it. The flag is
        // set even when open fails, so opening is tried once and the failure is still reported
        // after the run.
        if (!y4mOpen) {
            // The header names the chroma siting and the range of the path that made the first frame.
            y4mOpen = true;
            y4mFine = y4m.open(out.path("record.y4m").string(), options.width, options.height, 30, sitingOf(byCopybit),
                               rangeOf(byCopybit, videoRange));
        }
        // Once false this stays false, and the short circuit stops further writes, so y4mFrames
        // counts the frames written before the first error.
        y4mFine = y4mFine && y4m.write(frame);
        if (!y4mFine && y4mError.empty()) y4mError = y4m.error();
        y4mFrames += y4mFine ? 1 : 0;
    });
    RgbFrameChecker rgbaChecker("record", scene, hal::PIXEL_FORMAT_RGBA_8888, {}, {});
    std::atomic<int> checked{0};
    std::vector<bool> byCopybitFrames;
    SurfaceRunSetup setup;
    setup.name = "record";
    setup.window.width = options.width;
    setup.window.height = options.height;
    // The encoder's window takes what the library will render into it.
    setup.window.format = rgba ? hal::PIXEL_FORMAT_RGBA_8888 : hal::PIXEL_FORMAT_NV12_ENCODEABLE;
    setup.window.consumer = sim::Consumer::Encoder;
    setup.config = sim::makeConfig(8, 8, 8, 8, 0x31C3, 32);
    setup.recordable = true;
    // Set only when the library converts the recording; RGBA frames are rendered straight into the
    // window's buffers.
    setup.shadowed = !rgba;
    setup.swapRectangle = false;
    setup.onFrame = [&](sim::PostedFrame posted, const RenderedFrameInfo* rendered) {
        if (rgba) {
            rgbaChecker.take(std::move(posted), rendered);
        } else {
            // Looked up in the blit log by sequence, which works because the log is cleared just
            // before this run and nothing else clears it until the run ends.
            const bool byCopybit = convertedByCopybit(posted.sequence);
            // Grows to fit the sequence instead of appending, so a gap keeps later entries in
            // place: sequence 3 arriving after 0 resizes from 1 to 4, and entries 1 and 2 stay
            // false.
            if (byCopybitFrames.size() <= posted.sequence) byCopybitFrames.resize(posted.sequence + 1);
            byCopybitFrames[posted.sequence] = byCopybit;
            yuvChecker.take(posted, rendered, byCopybit);
        }
        progress.checked(++checked);
    };
    setup.onRenderingDone = [&] { progress.checking(); };
    // convertedByCopybit counts from the start of the log, so conversion blits left from an
    // earlier run would shift every answer.
    sim::clearBlitLog();
    progress.start("record", options.frames);
    SurfaceRunResult result =
        runSurface(driver, scene, options, setup, [&](int frame) { progress.rendered(frame + 1); });
    // Taken now, as result is moved into the report further down.
    const size_t swapped = result.frames.size();
    // Both checkers are finished, but just one of them was given frames; the other's check is
    // never read.
    rgbaChecker.finish(swapped);
    yuvChecker.finish(swapped);
    progress.finish(result.failures.empty() ? "" : result.failures.front());
    for (const auto& failure : result.failures) outcome.failures.push_back(failure);
    const FrameCheck& check = rgba ? rgbaChecker.check() : yuvChecker.check();
    if (!check.passed()) outcome.wrong.push_back(check.firstWrong);

    SurfaceReport report = reportOf(std::move(result), check);
    if (rgba) {
        report.conversionPath = "none (RGBA frames, debug.egl.recordable.rgba8888)";
    } else {
        const int copybit = yuvChecker.copybitFrames(), cpu = yuvChecker.cpuFrames();
        // A mixed run names both counts, for example "copybit 40, CPU 20".
        report.conversionPath = copybit == 0 ? "CPU"
                                : cpu == 0   ? "copybit"
                                             : "copybit " + std::to_string(copybit) + ", CPU " + std::to_string(cpu);
        // Filled for converted recordings only. The summary takes an empty list as a sign that
        // there is no chroma siting to tell.
        report.byCopybit = std::move(byCopybitFrames);
        report.videoRange = videoRange;
        // Closed before the output is recorded, because a failed close also makes the file count
        // as not written.
        const bool closed = y4m.close();
        if (!closed && y4mError.empty()) y4mError = y4m.error();
        // Without a single frame the file was never opened, and no output is listed for it.
        if (y4mOpen)
            out.record("record.y4m", y4mFine && closed, "(" + std::to_string(y4mFrames) + " frames)", y4mError);
    }
    outcome.surfaces.push_back(std::move(report));
}

}  // namespace

RunsOutcome runAll(EglSubDriver& driver, const Library& library, const Options& options, OutputFolder& out,
                   Progress& progress) {
    RunsOutcome outcome;
    const Scene scene(options.width, options.height);
    // The window's inset shows a YUV image the GPU samples, once the library
    // has images and the inset is large enough to hold a picture.
    std::unique_ptr<PictureInPicture> pip;
    std::string pipLine;
    if (options.images && options.windowSurface && imageSlotsFilled(driver)) {
        // Frame 0 stands for all frames, as the inset moves but keeps its size. A 20x16 scene has
        // a 4x4 box with a margin of 1, leaving a 2x2 inset that just passes; a 4x4 scene leaves
        // nothing.
        const Rect inset = scene.inset(0);
        if (inset.width() < 2 || inset.height() < 2) {
            pipLine = "picture-in-picture: none, the inset of a " + std::to_string(options.width) + "x" +
                      std::to_string(options.height) + " frame is too small for a picture";
        } else {
            // Used when the requested formats name no YUV format that suits; otherwise the first
            // one that is not tiled wins.
            int format = hal::PIXEL_FORMAT_YCrCb_420_SP;
            for (int candidate : options.imageFormats)
                if (isYuvFormat(candidate) && candidate != hal::PIXEL_FORMAT_GPU_NV12_TILED) {
                    format = candidate;
                    break;
                }
            // Creation may leave it not ready. The window run then uses the plain inset colour,
            // and the failures are picked up after the image stage.
            pip = std::make_unique<PictureInPicture>(driver, scene, format);
        }
    }
    if (options.windowSurface) windowRun(driver, scene, options, pip.get(), out, progress, outcome);
    if (options.recordSurface) recordRun(driver, library, scene, options, out, progress, outcome);

    ImageStageResult images;
    if (options.images) images = runImageStage(driver, options);
    // Read after the image stage, so the records cover the surfaces and the images alike.
    outcome.jobs = sim::gpu::jobRecords();
    if (pip) {
        pipLine = "picture-in-picture: " + std::string(formatName(pip->format())) + ", " +
                  std::to_string(pip->sampled()) + " frames sampled";
        pip->close();  // before the audit
        // Read after close, so a failure noted while closing is collected too.
        for (const auto& failure : pip->failures()) outcome.failures.push_back(failure);
    }
    // Goes in before the lines are moved out below, so the picture-in-picture heads the image
    // lines.
    if (!pipLine.empty()) images.lines.insert(images.lines.begin(), pipLine);
    for (const auto& failure : images.failures) outcome.failures.push_back(failure);
    if (images.ran) out.png("images.png", images.sheet);
    if (images.wrong > 0) outcome.wrong.push_back(images.firstWrong);
    outcome.imageLines = std::move(images.lines);
    return outcome;
}

}  // namespace demo
