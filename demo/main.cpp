// The demo host: plays the host EGL library on the simulated platform. It
// loads the library with dlopen, starts it through eglSubDriverMain, drives a
// window surface, a recordable surface and images through the slots frame
// after frame, checks every frame the consumers received against the scene
// model, and writes what a person can look at: PNG pictures, the recording
// as Y4M, a trace of the frame pipeline, the library's log, and a summary.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "demo/frame_check.h"
#include "demo/image_source.h"
#include "demo/image_stage.h"
#include "demo/library.h"
#include "demo/logcat_output.h"
#include "demo/options.h"
#include "demo/picture_in_picture.h"
#include "demo/pipeline.h"
#include "demo/png_output.h"
#include "demo/progress.h"
#include "demo/scene.h"
#include "demo/summary.h"
#include "demo/surface_run.h"
#include "demo/trace_output.h"
#include "demo/y4m_output.h"
#include "harness/platform_run.h"
#include "sim/platform.h"

namespace {

using namespace demo;

// The process's exit codes. When several kinds of trouble occur, the one reported first at the end
// of main decides the code.
enum ExitStatus {
    kFine = 0,
    kWrongFrame = 1,
    kPlatformFinding = 2,
    kLibraryFailure = 3,
    kNotStarted = 4,
    kUsage = 64,
};

// The armhf build of this program under qemu-arm, with the same arguments
// less --armhf. Returns only when it could not be started.
int runArmhf(int argc, char** argv) {
    const std::string program = EGLSUB_DEMO_ARMHF_PROGRAM;
    // Checked ahead of the exec so that a missing build gets a message of its own; otherwise
    // qemu-arm would start and fail on it.
    if (access(program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "demo: the armhf build is not there (%s); scripts/demo.sh --armhf builds it\n",
                     program.c_str());
        return kNotStarted;
    }
    std::vector<std::string> args = {"qemu-arm", "-L", EGLSUB_DEMO_ARMHF_SYSROOT, program};
    // The option has to go, or the armhf program would try to start itself through qemu-arm again.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) != "--armhf") args.emplace_back(argv[i]);
    std::vector<char*> pointers;
    // Collected only after args is complete, since a growing vector may move its strings and leave
    // these pointers dangling. execvp needs the closing null.
    for (auto& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    execvp("qemu-arm", pointers.data());
    std::perror("demo: qemu-arm");
    return kNotStarted;
}

// The sizes follow the pixel: RGB_565 has 5 + 6 + 5 = 16 bits, RGBX_8888 counts 24 without its
// spare byte, and any other format gets four channels of 8, 32 in all.
DriverConfig windowConfig(int format) {
    switch (format) {
        case 2: return sim::makeConfig(8, 8, 8, 0, 0x312F, 24);
        case 4: return sim::makeConfig(5, 6, 5, 0, 0x30C1, 16);
        default: return sim::makeConfig(8, 8, 8, 8, 0x30C3, 32);
    }
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += (text.empty() ? "" : "; ") + line;
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const std::optional<Options> parsed = parseOptions(argc, argv, &error);
    if (!parsed) {
        // A listing of the services also arrives through the error text. It was asked for, so it
        // goes to stdout without a prefix and exits with 0.
        const bool listing = error.rfind("services:", 0) == 0;
        std::fprintf(listing ? stdout : stderr, "%s%s\n", listing ? "" : "demo: ", error.c_str());
        return listing ? kFine : kUsage;
    }
    const Options& options = *parsed;
    if (options.help) {
        std::fputs(usage(argv[0]).c_str(), stdout);
        return kFine;
    }
    // Handed over before the output folder or the platform is touched; the armhf process does all
    // of that itself.
    if (options.armhf) return runArmhf(argc, argv);

    const std::filesystem::path out = options.outputFolder;
    std::error_code made;
    std::filesystem::create_directories(out, made);
    if (made) {
        std::fprintf(stderr, "demo: cannot make %s: %s\n", out.c_str(), made.message().c_str());
        return kUsage;
    }

    // The platform as a device would have it for this run.
    const sim::AccountingSnapshot before = harness::resetPlatform();
    const Clock::time_point origin = Clock::now();
    for (const auto& [name, value] : options.properties) sim::setProperty(name, value);
    sim::gpu::setGpuId(options.gpuId);
    sim::setDebugMask(options.traceMask);
    sim::setThreadState(sim::ThreadStateMode::HintEnabled);
    sim::setDefaultThreadState(sim::ThreadStateMode::HintEnabled);
    // Armed before the library is loaded, so that calls made while it starts can be hit as well.
    for (const InjectedFault& fault : options.faults) sim::failCall(sim::serviceNamed(fault.service), fault.nth);

    // Declared ahead of the driver record and everything that calls through it, so that it is
    // destroyed after them and the library's code stays mapped until then.
    Library library;
    const std::string path = options.library.empty() ? EGLSUB_DEMO_LIBRARY : options.library;
    if (!library.load(path)) {
        std::fprintf(stderr, "demo: %s\n", library.error().c_str());
        return kNotStarted;
    }
    EglSubDriver driver{};
    if (!library.start(driver)) {
        std::fprintf(stderr, "demo: eglSubDriverMain refused the driver record\n");
        return kNotStarted;
    }
    std::printf("demo: %s loaded and started; %dx%d, %d frames, GPU id %u\n", path.c_str(), options.width,
                options.height, options.frames, options.gpuId);

    const Scene scene(options.width, options.height);
    Progress progress(stderr);
    std::vector<SurfaceRunResult> runs;
    runs.reserve(2);
    std::vector<std::vector<bool>> byCopybit;  // per run, per frame
    // Each call adds one entry to runs and one to byCopybit, which keeps the two at the same index
    // for the checks. The blit log is cleared first so that it holds this run's blits alone.
    auto run = [&](SurfaceRunSetup setup) {
        sim::clearBlitLog();
        progress.start(setup.name, options.frames);
        runs.push_back(runSurface(driver, scene, options, setup, [&](int frame) { progress.update(frame + 1); }));
        progress.finish(runs.back().failures.empty() ? "" : runs.back().failures.front());
        // Conversion blits into the encoder's format, one per recorded frame
        // that had a device.
        std::vector<bool> converted;
        // A blit that failed is entered as false, which marks a frame the CPU had to convert. With
        // no blits at all the list stays empty, and the run is later described as CPU.
        for (const auto& blit : sim::blitLog())
            if (blit.dst.format == 0x102) converted.push_back(blit.result == 0);
        byCopybit.push_back(converted);
    };
    // The window's inset shows a YUV image the GPU samples, once the library
    // has images.
    std::unique_ptr<PictureInPicture> pip;
    if (options.images && options.windowSurface && imageSlotsFilled(driver)) {
        // Takes the first YUV format the user asked for, or 0x11 if there is none. The tiled
        // format is passed over because coloursOf makes no colours from it.
        int format = 0x11;
        for (int candidate : options.imageFormats)
            if (isYuvFormat(candidate) && candidate != 0x7FA30C03) {
                format = candidate;
                break;
            }
        pip = std::make_unique<PictureInPicture>(driver, scene, format);
    }
    if (options.windowSurface) {
        SurfaceRunSetup setup;
        // Without a working inset the callback stays unset, here and in the check further down;
        // both have to follow the same condition, or the model would expect an inset that was
        // never drawn.
        if (pip && pip->ready()) setup.inset = [&](int frame) { return pip->picture(frame); };
        setup.name = "window";
        setup.window = sim::WindowOptions{};
        setup.window.width = options.width;
        setup.window.height = options.height;
        setup.window.format = options.windowFormat;
        setup.window.consumer = sim::Consumer::Compositor;
        setup.config = windowConfig(options.windowFormat);
        run(setup);
    }
    if (options.recordSurface) {
        SurfaceRunSetup setup;
        setup.name = "record";
        setup.window = sim::WindowOptions{};
        setup.window.width = options.width;
        setup.window.height = options.height;
        // The same format the run lambda looks for in the blit log when it counts conversions.
        setup.window.format = 0x102;
        setup.window.consumer = sim::Consumer::Encoder;
        setup.config = sim::makeConfig(8, 8, 8, 8, 0x31C3, 32);
        setup.recordable = true;
        setup.swapRectangle = false;
        run(setup);
    }
    ImageStageResult images;
    if (options.images) images = runImageStage(driver, options);
    // Copied before the checks begin, so that the trace and the summary show only the jobs of the
    // run itself.
    const std::vector<sim::gpu::JobRecord> jobs = sim::gpu::jobRecords();

    // The checks use the platform too; no fault of the run reaches them.
    sim::clearFaults();
    std::vector<std::string> wrong, failures, written, notes;
    TraceBuilder trace(origin);
    std::vector<RunSummary> summaries;
    for (size_t i = 0; i < runs.size(); ++i) {
        const SurfaceRunResult& result = runs[i];
        RunSummary summary;
        // Points into runs, which must not grow from here on: a reallocation would leave the
        // summaries dangling.
        summary.run = &result;
        summary.updater = updaterStages(result);
        for (const auto& failure : result.failures) failures.push_back(failure);
        if (result.name == "window") {
            Scene::InsetPixel inset;
            if (pip && pip->ready()) inset = [&](int frame, int x, int y) { return pip->expected(frame, x, y); };
            summary.check = checkWindowFrames(result, scene, inset);
            std::vector<const sim::PostedFrame*> shown;
            // Dropped frames and frames without pixels have nothing to draw. The pointers refer to
            // result.posted and are used within this block only.
            for (const auto& posted : result.posted)
                if (!posted.dropped && !posted.pixels.empty()) shown.push_back(&posted);
            if (!shown.empty()) {
                std::string pngError;
                if (writePng(out / "window-first.png", pictureOf(*shown.front()), &pngError) &&
                    writePng(out / "window-last.png", pictureOf(*shown.back()), &pngError)) {
                    written.push_back("window-first.png, window-last.png");
                } else {
                    notes.push_back(pngError);
                }
                std::vector<Picture> sample;
                const size_t count = std::min(shown.size(), static_cast<size_t>(options.contactFrames));
                // Spreads the picks evenly and includes both ends: with 60 frames shown and 12
                // wanted, k = 1 takes 59 / 11 = frame 5 and k = 11 takes frame 59. A single pick
                // takes the first frame and avoids dividing by zero.
                for (size_t k = 0; k < count; ++k)
                    sample.push_back(pictureOf(*shown[count > 1 ? k * (shown.size() - 1) / (count - 1) : 0]));
                const int scale = std::max(1, options.width / 320);
                if (writePng(out / "window-contact.png", contactSheet(sample, 4, scale), &pngError)) {
                    written.push_back("window-contact.png (" + std::to_string(count) + " frames)");
                } else {
                    notes.push_back(pngError);
                }
            }
        } else {
            std::vector<YuvFrame> recording;
            summary.check = checkRecordFrames(result, scene, byCopybit[i], library.convertToNv21(), &recording);
            int copybitFrames = 0;
            for (bool converted : byCopybit[i]) copybitFrames += converted ? 1 : 0;
            // Frames without a successful blit are put down to the CPU: 30 posted and 28 converted
            // reads as copybit 28, CPU 2. The log can also hold more blits than frames were
            // posted, hence the test for zero or less below.
            const int cpuFrames = static_cast<int>(result.posted.size()) - copybitFrames;
            summary.conversionPath =
                copybitFrames == 0 ? "CPU"
                : cpuFrames <= 0   ? "copybit"
                                   : "copybit " + std::to_string(copybitFrames) + ", CPU " + std::to_string(cpuFrames);
            Y4mWriter y4m;
            bool ok = y4m.open(out / "record.y4m", options.width, options.height, 30);
            // A frame of width 0 holds no picture, so the recording stops there and is reported as
            // not written.
            for (const YuvFrame& frame : recording) ok = ok && frame.width != 0 && y4m.write(frame);
            // close stands to the left of && so that the file is closed even when a write has
            // failed.
            ok = y4m.close() && ok;
            if (ok) {
                written.push_back("record.y4m (" + std::to_string(recording.size()) + " frames)");
            } else {
                notes.push_back("cannot write record.y4m");
            }
        }
        if (!summary.check.passed()) wrong.push_back(summary.check.firstWrong);
        trace.addRun(result, summary.updater, jobs);
        summaries.push_back(summary);
    }
    if (pip) {
        images.lines.insert(images.lines.begin(), "picture-in-picture: " + std::string(formatName(pip->format())) +
                                                      ", " + std::to_string(pip->sampled()) + " frames sampled");
        // The failures are read after closing, so that one met while closing is included.
        pip->close();  // before the audit
        for (const auto& failure : pip->failures()) failures.push_back(failure);
    }
    for (const auto& failure : images.failures) failures.push_back(failure);
    if (images.ran) {
        std::string pngError;
        if (writePng(out / "images.png", images.sheet, &pngError)) {
            written.push_back("images.png");
        } else {
            notes.push_back(pngError);
        }
    }
    if (images.wrong > 0) wrong.push_back(images.firstWrong);
    if (trace.write(out / "trace.json")) written.push_back("trace.json");

    // Read once the surfaces, the images and the inset are done, so that the log file and the
    // failure count below cover all of them.
    const std::vector<sim::LogLine> lines = sim::logLines();
    if (writeLogcat(out / "logcat.txt", lines))
        written.push_back("logcat.txt (" + std::to_string(lines.size()) + " lines)");
    if (options.verbose)
        for (const auto& line : lines) std::fprintf(stderr, "%s\n", logcatLine(line).c_str());
    // Failure lines the library logged are failures it reported.
    int failureLines = 0;
    for (const auto& line : lines)
        if (line.level == sim::LogLevel::Error || line.level == sim::LogLevel::Warning) {
            // Only the first such line is quoted; the others are counted, so three lines end in
            // "and 2 more failure lines". The entry is still the last in failures when the count
            // is appended.
            if (failureLines++ == 0)
                failures.push_back("the library logged \"" + line.function + ": " + line.message + "\"");
        }
    if (failureLines > 1) failures.back() += " and " + std::to_string(failureLines - 1) + " more failure lines";

    // Whatever the runs, the images and the inset took from the platform has to be back by now,
    // since the audit holds the present state against the first snapshot.
    const std::vector<std::string> findings = harness::auditPlatform(before);
    const std::string table = summaryTable(summaries, jobs, images.lines, findings);
    std::printf("\n%s", table.c_str());
    if (FILE* file = std::fopen((out / "summary.txt").c_str(), "w")) {
        std::fputs(table.c_str(), file);
        std::fclose(file);
        written.push_back("summary.txt");
    }
    std::printf("\nWritten to %s: %s\n", out.c_str(), joined(written).c_str());
    // What the demo itself could not write is told, and is no fault of the library.
    for (const auto& note : notes) std::printf("note: %s\n", note.c_str());

    int status = kFine;
    auto reason = [&](ExitStatus code, const std::string& text) {
        std::printf("FAILED: %s\n", text.c_str());
        // Every reason is printed, but the first one sets the exit code. With the loops in this
        // order a wrong frame outranks a platform finding, and that outranks a library failure.
        if (status == kFine) status = code;
    };
    for (const auto& text : wrong) reason(kWrongFrame, "wrong frame: " + text);
    for (const auto& text : findings) reason(kPlatformFinding, "platform: " + text);
    for (const auto& text : failures) reason(kLibraryFailure, "library failure: " + text);
    // Names the injected faults only when something failed, so that a reader can tell a provoked
    // failure from a real one.
    if (!options.faults.empty() && status != kFine) {
        std::string injected;
        for (const auto& fault : options.faults) injected += " " + fault.service + " call " + std::to_string(fault.nth);
        std::printf("(faults injected:%s)\n", injected.c_str());
    }
    if (status == kFine) std::printf("PASSED: every frame as the scene has it, nothing leaked, no failure reported\n");
    return status;
}
