// Runs the demo program small, as a person runs it, and checks what it
// wrote: the pictures decode and show the frames the scene model has, the
// recording's header and frames are the conversion of what was rendered,
// the trace holds every stage of every frame, the log reads as logcat prints
// it, and a fault or a wrong frame gives the exit status and reason it must.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "demo/compare.h"
#include "demo/image_source.h"
#include "demo/library.h"
#include "demo/reference.h"
#include "demo/run_report.h"
#include "demo/scene.h"
#include "demo/summary_json.h"
#include "demo/tests/logcat_line.h"
#include "demo/text.h"
#include "platform/hal.h"
#include "sim/platform.h"

namespace {

// The leaking library of the table of runs wraps the real one.
const bool kLeakyLibraryKnowsTheRealOne = setenv("EGLSUB_LEAKY_REAL_LIBRARY", EGLSUB_DEMO_LIBRARY, 1) == 0;

// Expected texts below spell these values out, such as "W160 H96", the "8" of the frames table and
// "from frame 5", so they must change together. Width and height must stay even, as the chroma
// planes have half of each.
constexpr int kWidth = 160;
constexpr int kHeight = 96;
constexpr int kFrames = 8;

// The words of a line, split at blanks.
std::vector<std::string> words(const std::string& line) {
    // Extraction skips runs of blanks, so the padding of an aligned table gives no empty words.
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

// The row of the frames table for a surface, as words; empty when absent.
std::vector<std::string> framesRow(const std::string& output, const std::string& surface) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // The name alone is not enough: the line "window   3 frames pre-rotated a quarter turn
        // ..." starts with it too, but has more than eight words.
        std::vector<std::string> row = words(line);
        // surface rendered received wrong missing dropped fps conversion
        if (row.size() == 8 && row[0] == surface) return row;
    }
    return {};
}

using demo_test::LogcatLine;
using demo_test::parseLogcat;

// The status stays -1 when the program could not be started or did not exit by itself, so it
// matches none of the statuses the tests expect.
struct DemoRun {
    int status = -1;
    std::string output;  // standard output and error
    std::filesystem::path folder;
};

// Keeps blanks in a path together when the shell splits the command. The text must hold no single
// quote of its own.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// A command run through the shell, its standard output and error together;
// status -1 when it could not be started or did not exit.
struct Command {
    int status = -1;
    std::string output;
};

Command runCommand(const std::string& command) {
    Command done;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return done;
    char chunk[4096];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) done.output.append(chunk, n);
    const int status = pclose(pipe);
    done.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return done;
}

// The demo with the small size, its outputs in a folder of their own (CTest
// runs each test in a process of its own, several at once).
DemoRun runDemo(const std::string& name, const std::string& arguments) {
    DemoRun run;
    run.folder = std::filesystem::path(testing::TempDir()) / ("demo-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(run.folder);
    const Command done =
        runCommand(quoted(EGLSUB_DEMO_PROGRAM) + " --size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                   " --frames " + std::to_string(kFrames) + " --out " + quoted(run.folder.string()) + " " + arguments);
    run.status = done.status;
    run.output = done.output;
    return run;
}

// The demo started by fork and exec, so that its process id is known: the
// trace and the log must name that process.
struct SpawnedRun {
    DemoRun run;
    pid_t pid = 0;
};

SpawnedRun spawnDemo(const std::string& name, std::vector<std::string> arguments) {
    SpawnedRun spawned;
    spawned.run.folder = std::filesystem::path(testing::TempDir()) / ("demo-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(spawned.run.folder);
    arguments.insert(arguments.begin(),
                     {EGLSUB_DEMO_PROGRAM, "--size", std::to_string(kWidth) + "x" + std::to_string(kHeight), "--out",
                      spawned.run.folder.string()});
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return spawned;
    spawned.pid = fork();
    if (spawned.pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    char chunk[4096];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;)
        spawned.run.output.append(chunk, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    if (spawned.pid > 0 && waitpid(spawned.pid, &status, 0) == spawned.pid && WIFEXITED(status))
        spawned.run.status = WEXITSTATUS(status);
    return spawned;
}

// A file that cannot be opened gives an empty vector rather than an error, so callers notice it by
// the content they miss.
std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// `ok` is set only once the pixels have been read. They are packed three bytes each without row
// padding, so a 160x96 picture has 46080 bytes and compares directly with modelRgb.
struct Decoded {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Decodes with libpng into 8-bit RGB.
Decoded decodePng(const std::filesystem::path& path) {
    Decoded decoded;
    png_image image{};
    // libpng's simplified reader refuses an image whose version is not set.
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return decoded;
    // Must be set before the size is taken: PNG_IMAGE_SIZE depends on the format, and the
    // finishing call converts the file's pixels to it.
    image.format = PNG_FORMAT_RGB;
    decoded.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr) == 0) return decoded;
    decoded.ok = true;
    decoded.width = static_cast<int>(image.width);
    decoded.height = static_cast<int>(image.height);
    return decoded;
}

// The model's frame as RGB, the inset showing the picture-in-picture.
std::vector<uint8_t> modelRgb(int frame) {
    const demo::Scene scene(kWidth, kHeight);
    // Taken from frame 0 for its size only; the position comes from the frame asked for. The inset
    // must therefore have the same size in each frame.
    const demo::Rect inset = scene.inset(0);
    ANativeWindowBuffer shape{};
    shape.width = inset.width();
    shape.height = inset.height();
    shape.format = 0x11;
    const std::vector<demo::Colour> picture = demo::coloursOf(demo::expectedSample(&shape, frame), 0x11);
    std::vector<uint8_t> rgb;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // The callback gives the inset's colour for a scene position. With the inset's corner
            // at (100, 10) and a width of 40, position (103, 12) is picture index 2 * 40 + 3 = 83.
            const demo::Colour c = scene.at(frame, x, y, [&](int, int px, int py) {
                const demo::Rect at = scene.inset(frame);
                return picture[static_cast<size_t>(py - at.t) * at.width() + (px - at.l)];
            });
            rgb.insert(rgb.end(), {c.r, c.g, c.b});
        }
    return rgb;
}

// `wellFormed` means that the header line is followed by whole frames and nothing else. A file
// with a header and no frames passes too, so the tests check the number of frames as well.
struct Y4m {
    std::string header;
    std::vector<std::vector<uint8_t>> frames;
    bool wellFormed = false;
};

// The caller gives the frame size, as the header is kept as text and not parsed. A bad file
// returns early with wellFormed false and the frames read up to there.
Y4m readY4m(const std::filesystem::path& path, size_t frameBytes) {
    Y4m y4m;
    const std::vector<uint8_t> bytes = readFile(path);
    auto newline = std::find(bytes.begin(), bytes.end(), '\n');
    if (newline == bytes.end()) return y4m;
    y4m.header.assign(bytes.begin(), newline);
    size_t at = static_cast<size_t>(newline - bytes.begin()) + 1;
    const std::string marker = "FRAME\n";
    while (at < bytes.size()) {
        // The length is tested first, so a cut-off last frame is refused before anything past the
        // end is read. The marker includes its newline, so a FRAME line with parameters is refused
        // too.
        if (bytes.size() - at < marker.size() + frameBytes ||
            std::string(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + marker.size())) !=
                marker)
            return y4m;
        at += marker.size();
        y4m.frames.emplace_back(bytes.begin() + static_cast<long>(at),
                                bytes.begin() + static_cast<long>(at + frameBytes));
        // With the sizes used here each round moves on by 6 + 23040 bytes.
        at += frameBytes;
    }
    y4m.wellFormed = true;
    return y4m;
}

// A converted frame as Y4M's planes: luma, Cb, Cr.
std::vector<uint8_t> planar(const demo::YuvFrame& frame) {
    // Only `bytes` starts as a copy of the luma; cb and cr start empty.
    std::vector<uint8_t> bytes = frame.luma, cb, cr;
    // Chroma comes in interleaved pairs. The pair 200, 90 with crFirst set puts 90 in cb and 200
    // in cr; without it, the other way round.
    for (size_t i = 0; i + 1 < frame.chroma.size(); i += 2) {
        cb.push_back(frame.crFirst ? frame.chroma[i + 1] : frame.chroma[i]);
        cr.push_back(frame.crFirst ? frame.chroma[i] : frame.chroma[i + 1]);
    }
    bytes.insert(bytes.end(), cb.begin(), cb.end());
    bytes.insert(bytes.end(), cr.begin(), cr.end());
    return bytes;
}

// Two runs of the program are made once for the suite and shared by its tests, which only read the
// results and must not change the folders. A test that needs other arguments makes its own run.
class DemoOutputsTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Resets the simulated platform of the test process only; the demo runs as a process of
        // its own.
        sim::resetPlatform();
        // The trace mask is for the log test, which expects the library's trace lines. This run
        // has both surfaces, and its recording goes through copybit.
        defaults_ = new DemoRun(runDemo("defaults", "--trace-mask 8"));
        // With this GPU id the recording takes the CPU path, which the test of that path confirms
        // from the table before it compares frames.
        cpuPath_ = new DemoRun(runDemo("cpu", "--gpu-id 203 --surfaces record"));
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(defaults_->folder);
        std::filesystem::remove_all(cpuPath_->folder);
        delete defaults_;
        delete cpuPath_;
    }
    static DemoRun* defaults_;
    static DemoRun* cpuPath_;
};

DemoRun* DemoOutputsTest::defaults_ = nullptr;
DemoRun* DemoOutputsTest::cpuPath_ = nullptr;

TEST_F(DemoOutputsTest, ARunThatGoesWellExitsZeroWithNothingLeaked) {
    EXPECT_EQ(defaults_->status, 0) << defaults_->output;
    EXPECT_NE(defaults_->output.find("PASSED"), std::string::npos) << defaults_->output;
    const std::vector<uint8_t> summary = readFile(defaults_->folder / "summary.txt");
    const std::string text(summary.begin(), summary.end());
    EXPECT_NE(text.find("audit: nothing leaked, no contract broken"), std::string::npos) << text;
    EXPECT_NE(text.find("window   4 frames pre-rotated a quarter turn by the transform hint, from frame 4"),
              std::string::npos)
        << "half-way the hint turns\n"
        << text;
    // Every resource row shows nothing held.
    std::istringstream lines(text);
    std::string line;
    int resources = 0;
    bool inAccounting = false;
    while (std::getline(lines, line)) {
        if (line.rfind("Platform accounting", 0) == 0) {
            inAccounting = true;
            continue;
        }
        const std::vector<std::string> row = words(line);
        if (inAccounting && row.empty()) break;  // the section ends
        if (inAccounting && row[0] != "audit:") {
            ++resources;
            EXPECT_EQ(row.back(), "0") << line;
        }
    }
    EXPECT_EQ(resources, static_cast<int>(sim::Resource::Count));
    // The partial-update copy: surface, mode, frames, bytes, blits, median.
    std::istringstream copyLines(text);
    std::vector<std::string> copyRow;
    bool inCopy = false;
    while (std::getline(copyLines, line)) {
        if (line.rfind("Partial-update copy per frame", 0) == 0) inCopy = true;
        const std::vector<std::string> row = words(line);
        if (inCopy && row.size() == 6 && row[0] == "window") copyRow = row;
    }
    ASSERT_EQ(copyRow.size(), 6u) << text;
    EXPECT_EQ(copyRow[1], "full") << "the property is unset";
    EXPECT_EQ(copyRow[2], "8");
    // Seven of the eight frames copy around the box; a frame is 160 x 96.
    EXPECT_GT(std::stod(copyRow[3]), 0.0);
    EXPECT_LT(std::stod(copyRow[3]), 160.0 * 96 * 4);
    EXPECT_GT(std::stod(copyRow[4]), 3.0) << "four blits a frame after the first";
    for (const char* surface : {"window", "record"}) {
        const std::vector<std::string> row = framesRow(text, surface);
        ASSERT_EQ(row.size(), 8u) << surface << "\n" << text;
        // rendered, received, wrong, missing, dropped
        EXPECT_EQ(std::vector<std::string>(row.begin() + 1, row.begin() + 6),
                  (std::vector<std::string>{"8", "8", "0", "0", "0"}))
            << surface << "\n"
            << text;
    }
}

TEST_F(DemoOutputsTest, PicturesDecodeAndShowTheFirstAndLastFramesOfTheScene) {
    // The last window frame was rendered pre-rotated, yet it is compared with the upright model,
    // so this also covers the turn back.
    for (const auto& [file, frame] :
         std::map<std::string, int>{{"window-first.png", 0}, {"window-last.png", kFrames - 1}}) {
        const Decoded picture = decodePng(defaults_->folder / file);
        ASSERT_TRUE(picture.ok) << file;
        EXPECT_EQ(picture.width, kWidth) << file;
        EXPECT_EQ(picture.height, kHeight) << file;
        EXPECT_TRUE(picture.rgb == modelRgb(frame)) << file << " is not frame " << frame << " of the scene";
    }
    // If the first and last frames were alike, the comparisons above could not tell one picture
    // from the other.
    EXPECT_FALSE(modelRgb(0) == modelRgb(kFrames - 1)) << "the scene moves";
    const Decoded sheet = decodePng(defaults_->folder / "window-contact.png");
    ASSERT_TRUE(sheet.ok);
    EXPECT_GT(sheet.width, kWidth);
    const Decoded images = decodePng(defaults_->folder / "images.png");
    EXPECT_TRUE(images.ok);
}

// images.png: a cell for every format in the order of the formats, six to a
// row, each labelled below with the format's name, and each the picture its
// producer wrote (frame 5), the tiled format's too.
TEST_F(DemoOutputsTest, ImagesSheetShowsEveryFormatsPictureUnderItsName) {
    if (!demo::labelFont().usable()) GTEST_SKIP() << demo::labelFont().problem();
    const Decoded sheet = decodePng(defaults_->folder / "images.png");
    ASSERT_TRUE(sheet.ok);
    constexpr int kGap = 8, kCellWidth = 160, kCellHeight = 96, kColumns = 6;
    const int labelHeight = demo::labelFont().measure("frame 0", demo::kLabelPixels).height;
    const int rowHeight = kCellHeight + labelHeight + kGap / 2;
    const std::vector<int>& formats = demo::imageFormats();
    const int rows = (static_cast<int>(formats.size()) + kColumns - 1) / kColumns;
    ASSERT_EQ(sheet.width, kGap + kColumns * (kCellWidth + kGap));
    ASSERT_EQ(sheet.height, kGap + rows * (rowHeight + kGap));
    std::set<std::vector<uint8_t>> labels;
    for (size_t i = 0; i < formats.size(); ++i) {
        const int format = formats[i];
        const int left = kGap + static_cast<int>(i % kColumns) * (kCellWidth + kGap);
        const int top = kGap + static_cast<int>(i / kColumns) * (rowHeight + kGap);
        ANativeWindowBuffer shape{};
        shape.width = kCellWidth;
        shape.height = kCellHeight;
        // The tiled format's picture is the one the GPU's linear format holds.
        shape.format = format == hal::PIXEL_FORMAT_GPU_NV12_TILED ? hal::PIXEL_FORMAT_GPU_NV12 : format;
        const std::vector<demo::Colour> want = demo::coloursOf(demo::expectedSample(&shape, 5), shape.format);
        ASSERT_EQ(want.size(), static_cast<size_t>(kCellWidth) * kCellHeight) << demo::formatName(format);
        int wrong = 0;
        for (int y = 0; y < kCellHeight; ++y)
            for (int x = 0; x < kCellWidth; ++x) {
                const uint8_t* got = &sheet.rgb[(static_cast<size_t>(top + y) * sheet.width + left + x) * 3];
                const demo::Colour& c = want[static_cast<size_t>(y) * kCellWidth + x];
                wrong += got[0] != c.r || got[1] != c.g || got[2] != c.b ? 1 : 0;
            }
        EXPECT_EQ(wrong, 0) << demo::formatName(format) << "'s cell is not its picture";
        std::vector<uint8_t> label;
        for (int y = top + kCellHeight; y < top + rowHeight; ++y)
            label.insert(label.end(), &sheet.rgb[(static_cast<size_t>(y) * sheet.width + left) * 3],
                         &sheet.rgb[(static_cast<size_t>(y) * sheet.width + left + kCellWidth) * 3]);
        EXPECT_TRUE(std::any_of(label.begin(), label.end(), [](uint8_t v) { return v > 200; }))
            << demo::formatName(format) << " has no label";
        labels.insert(label);
    }
    EXPECT_EQ(labels.size(), formats.size()) << "each format its own name";
}

// On the CPU path the encoder's frames are the library's portable Cr-first
// conversion of what the GPU rendered, planes moved apart byte for byte.
TEST_F(DemoOutputsTest, RecordingIsTheCpuConversionOfTheRenderedFrames) {
    ASSERT_EQ(cpuPath_->status, 0) << cpuPath_->output;
    const std::vector<std::string> row = framesRow(cpuPath_->output, "record");
    ASSERT_EQ(row.size(), 8u) << cpuPath_->output;
    EXPECT_EQ(row[7], "CPU");
    const size_t frameBytes = kWidth * kHeight + 2 * (kWidth / 2) * (kHeight / 2);
    const Y4m y4m = readY4m(cpuPath_->folder / "record.y4m", frameBytes);
    ASSERT_TRUE(y4m.wellFormed);
    EXPECT_EQ(y4m.header, "YUV4MPEG2 W160 H96 F30:1 Ip A1:1 C420paldv XCOLORRANGE=FULL")
        << "the CPU path takes each block's top-left pixel";
    ASSERT_EQ(y4m.frames.size(), static_cast<size_t>(kFrames));
    demo::Library library;
    ASSERT_TRUE(library.load(EGLSUB_DEMO_LIBRARY)) << library.error();
    const demo::Scene scene(kWidth, kHeight);
    for (int frame = 0; frame < kFrames; ++frame) {
        const std::vector<uint8_t> rendered = demo::expectedPixels(scene, frame, 0, 1);
        const demo::YuvFrame converted = demo::convertOnCpu(rendered, kWidth, kHeight, library.convertToNv21());
        EXPECT_TRUE(y4m.frames[static_cast<size_t>(frame)] == planar(converted)) << "frame " << frame;
    }
}

// With debug.egl.recordable.videorange set the CPU path's frames are the
// library's video-range reference, and the stream and the summaries say so.
TEST_F(DemoOutputsTest, AVideoRangeRecordingIsTaggedLimitedAndIsTheVideoRangeConversion) {
    const DemoRun video =
        runDemo("video-range", "--gpu-id 203 --surfaces record --property debug.egl.recordable.videorange=1");
    ASSERT_EQ(video.status, 0) << video.output;
    const size_t frameBytes = kWidth * kHeight + 2 * (kWidth / 2) * (kHeight / 2);
    const Y4m y4m = readY4m(video.folder / "record.y4m", frameBytes);
    ASSERT_TRUE(y4m.wellFormed);
    EXPECT_EQ(y4m.header, "YUV4MPEG2 W160 H96 F30:1 Ip A1:1 C420paldv XCOLORRANGE=LIMITED");
    ASSERT_EQ(y4m.frames.size(), static_cast<size_t>(kFrames));
    demo::Library library;
    ASSERT_TRUE(library.load(EGLSUB_DEMO_LIBRARY)) << library.error();
    ASSERT_NE(library.convertToNv21VideoRange(), nullptr);
    const demo::Scene scene(kWidth, kHeight);
    for (int frame = 0; frame < kFrames; ++frame) {
        const std::vector<uint8_t> rendered = demo::expectedPixels(scene, frame, 0, 1);
        const std::vector<uint8_t> limited =
            planar(demo::convertOnCpu(rendered, kWidth, kHeight, library.convertToNv21VideoRange()));
        EXPECT_TRUE(y4m.frames[static_cast<size_t>(frame)] == limited) << "frame " << frame;
        EXPECT_FALSE(limited == planar(demo::convertOnCpu(rendered, kWidth, kHeight, library.convertToNv21())));
    }
    std::ifstream in(video.folder / "summary.json");
    nlohmann::json summary;
    ASSERT_NO_THROW(summary = nlohmann::json::parse(in));
    bool found = false;
    for (const auto& surface : summary["surfaces"])
        if (surface["name"] == "record") {
            found = true;
            EXPECT_EQ(surface["colour_range"], "LIMITED");
        }
    EXPECT_TRUE(found);
    std::ifstream text(video.folder / "summary.txt");
    const std::string summaryText((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    EXPECT_NE(summaryText.find("    colour range LIMITED (video range, debug.egl.recordable.videorange)\n"),
              std::string::npos)
        << summaryText;
    std::filesystem::remove_all(video.folder);
}

// On the copybit path they are the device's conversion (Cb first).
TEST_F(DemoOutputsTest, RecordingIsTheCopybitConversionOfTheRenderedFrames) {
    const std::vector<std::string> row = framesRow(defaults_->output, "record");
    ASSERT_EQ(row.size(), 8u) << defaults_->output;
    EXPECT_EQ(row[7], "copybit");
    const size_t frameBytes = kWidth * kHeight + 2 * (kWidth / 2) * (kHeight / 2);
    const Y4m y4m = readY4m(defaults_->folder / "record.y4m", frameBytes);
    ASSERT_TRUE(y4m.wellFormed);
    ASSERT_EQ(y4m.frames.size(), static_cast<size_t>(kFrames));
    const demo::Scene scene(kWidth, kHeight);
    sim::resetPlatform();
    // Taken after the reset and compared after the loop, so the test also shows that its own
    // conversions leave nothing held.
    const sim::AccountingSnapshot before = sim::accountingSnapshot();
    for (int frame = 0; frame < kFrames; ++frame) {
        const demo::YuvFrame converted =
            demo::convertByCopybit(demo::expectedPixels(scene, frame, 0, 1), kWidth, kHeight);
        // Stops at a conversion of the wrong size instead of going on to compare planes that
        // cannot match.
        ASSERT_EQ(converted.width, kWidth);
        EXPECT_TRUE(y4m.frames[static_cast<size_t>(frame)] == planar(converted)) << "frame " << frame;
    }
    EXPECT_TRUE(sim::auditSince(before).empty());
}

// Reads the events once into maps and then compares those with a table of expected stages. The
// frame sets must match exactly, so an extra frame fails the test just as a missing one does.
TEST_F(DemoOutputsTest, TraceHoldsEveryStageOfEveryFrameJoinedByFlows) {
    std::ifstream in(defaults_->folder / "trace.json");
    nlohmann::json trace;
    ASSERT_NO_THROW(trace = nlohmann::json::parse(in));
    ASSERT_TRUE(trace.contains("traceEvents"));
    std::map<int, std::string> threads;
    // (surface, stage) -> frames it was seen for, and the thread.
    std::map<std::pair<std::string, std::string>, std::set<int>> seen;
    std::map<std::pair<std::string, std::string>, std::set<std::string>> onThread;
    std::map<long, std::string> flowPhases;
    for (const auto& event : trace["traceEvents"]) {
        const std::string phase = event["ph"];
        if (phase == "M" && event["name"] == "thread_name") threads[event["tid"]] = event["args"]["name"];
        if (phase == "X") {
            EXPECT_GE(event["dur"].get<double>(), 0.0);
            const std::pair<std::string, std::string> key{event["args"]["surface"], event["name"]};
            // A set, so a stage recorded twice for one frame counts once here.
            seen[key].insert(event["args"]["frame"].get<int>());
            onThread[key].insert(std::to_string(event["tid"].get<int>()));
        }
        // Phases are joined in the order of the file, so the "sttf" wanted below also checks that
        // a flow's events are written in that order.
        if (phase == "s" || phase == "t" || phase == "f") flowPhases[event["id"].get<long>()] += phase;
    }
    // A stage must keep to one thread. One that was never seen has no thread and also gives
    // "several threads", so it cannot match a name.
    auto threadOf = [&](const std::pair<std::string, std::string>& key) {
        if (onThread[key].size() != 1) return std::string("several threads");
        return threads[std::stoi(*onThread[key].begin())];
    };
    std::set<int> all;
    for (int frame = 0; frame < kFrames; ++frame) all.insert(frame);
    // Frame 0 has no earlier frame to copy from, so the partial-update copy is expected from frame
    // 1 on.
    std::set<int> afterFirst(std::next(all.begin()), all.end());
    const std::vector<std::tuple<std::string, std::string, std::string, std::set<int>>> expected = {
        {"window", "GetBackBuffer", "host", all},
        {"window", "render", "host", all},
        {"window", "SwapBuffers", "host", all},
        {"window", "GPU job", "sim GPU", all},
        {"window", "wait", "GL updater (window)", all},
        {"window", "partial-update copy", "GL updater (window)", afterFirst},
        {"window", "post", "GL updater (window)", all},
        {"record", "SwapBuffers", "host", all},
        {"record", "GPU job", "sim GPU", all},
        {"record", "wait", "GL updater (record)", all},
        {"record", "conversion", "GL updater (record)", all},
        {"record", "post", "GL updater (record)", all},
    };
    for (const auto& [surface, stage, thread, frames] : expected) {
        const std::pair<std::string, std::string> key{surface, stage};
        EXPECT_EQ(seen[key], frames) << surface << " " << stage;
        EXPECT_EQ(threadOf(key), thread) << surface << " " << stage;
    }
    const std::pair<std::string, std::string> recordCopy{"record", "partial-update copy"};
    // Looking up an absent key adds an empty set, so a stage that never occurred reads as empty
    // here.
    EXPECT_TRUE(seen[recordCopy].empty()) << "the recording sets no swap rectangle";
    // One flow per frame of each surface: host, GPU, updater, post.
    EXPECT_EQ(flowPhases.size(), static_cast<size_t>(2 * kFrames));
    for (const auto& [id, phases] : flowPhases) EXPECT_EQ(phases, "sttf") << "flow " << id;
}

// Whatever the GPU's job records say, a viewer finds a well-formed trace:
// every event with cat, ts and args, the demo's own process id, slices on a
// thread that never cross (one nests in another or they are disjoint), and
// each flow step at the start of a slice of its thread. The GPU time is longer than
// the host's frame, so that frames queue on the GPU.
TEST(DemoTraceTest, EveryEventIsCompleteNamesTheProcessAndNoSlicesCross) {
    const SpawnedRun spawned =
        spawnDemo("trace", {"--frames", "12", "--gpu-time", "3", "--render-time", "0", "--trace-mask", "8"});
    ASSERT_EQ(spawned.run.status, 0) << spawned.run.output;
    std::ifstream in(spawned.run.folder / "trace.json");
    nlohmann::json trace;
    ASSERT_NO_THROW(trace = nlohmann::json::parse(in));
    struct Span {
        double begin, end;
        std::string what;
    };
    std::map<int, std::vector<Span>> slices;  // per thread
    std::vector<std::pair<int, double>> flowSteps;
    for (const auto& event : trace["traceEvents"]) {
        for (const char* key : {"cat", "ts", "args", "pid", "ph", "name"})
            ASSERT_TRUE(event.contains(key)) << key << " missing in " << event.dump();
        EXPECT_TRUE(event["args"].is_object()) << event.dump();
        EXPECT_TRUE(event["ts"].is_number()) << event.dump();
        EXPECT_EQ(event["pid"].get<int>(), spawned.pid) << event.dump();
        const std::string phase = event["ph"];
        if (phase == "M") {
            EXPECT_EQ(event["cat"], "__metadata");
            EXPECT_EQ(event["ts"].get<double>(), 0.0);
        }
        if (phase == "X")
            slices[event["tid"].get<int>()].push_back(
                {event["ts"].get<double>(), event["ts"].get<double>() + event["dur"].get<double>(),
                 event["args"]["surface"].get<std::string>() + " " + event["name"].get<std::string>() + " " +
                     std::to_string(event["args"]["frame"].get<int>())});
        if (phase == "s" || phase == "t" || phase == "f")
            flowSteps.emplace_back(event["tid"].get<int>(), event["ts"].get<double>());
    }
    ASSERT_GE(slices.size(), 3u) << "host, GPU and updaters";
    for (auto& [thread, spans] : slices) {
        std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
        for (size_t i = 0; i + 1 < spans.size(); ++i) {
            const Span& a = spans[i];
            const Span& b = spans[i + 1];
            const bool disjoint = b.begin >= a.end;
            const bool nested = b.end <= a.end;
            EXPECT_TRUE(disjoint || nested) << a.what << " [" << a.begin << ", " << a.end << ") crosses " << b.what
                                            << " [" << b.begin << ", " << b.end << ") on thread " << thread;
        }
    }
    ASSERT_EQ(flowSteps.size(), 2u * 12u * 4u);
    for (const std::pair<int, double>& step : flowSteps) {
        const auto& spans = slices[step.first];
        EXPECT_TRUE(std::any_of(spans.begin(), spans.end(), [&](const Span& s) { return s.begin == step.second; }))
            << "flow step at " << step.second << " on thread " << step.first << " starts no slice";
    }
    // The log names the same process.
    std::ifstream log(spawned.run.folder / "logcat.txt");
    int lines = 0;
    for (std::string line; std::getline(log, line); ++lines) {
        const std::optional<LogcatLine> parsed = parseLogcat(line);
        ASSERT_TRUE(parsed) << line;
        EXPECT_EQ(parsed->pid, spawned.pid) << line;
    }
    EXPECT_GT(lines, 0);
    std::filesystem::remove_all(spawned.run.folder);
}

TEST_F(DemoOutputsTest, LogReadsAsLogcatPrintsIt) {
    std::ifstream in(defaults_->folder / "logcat.txt");
    std::string line;
    int lines = 0;
    std::set<int> threads, pids;
    std::set<char> levels;
    while (std::getline(in, line)) {
        ++lines;
        // A message of several lines has the head on each.
        const std::optional<LogcatLine> parsed = parseLogcat(line);
        ASSERT_TRUE(parsed) << line;
        EXPECT_EQ(parsed->tag, "Zorvan200-EGLSUB") << line;
        levels.insert(parsed->level);
        threads.insert(parsed->tid);
        pids.insert(parsed->pid);
    }
    EXPECT_GT(lines, kFrames) << "the trace mask turned the library's trace lines on";
    EXPECT_GE(threads.size(), 2u) << "the host's thread and an updater's";
    EXPECT_EQ(pids.size(), 1u) << "one process logged";
    // Trace lines are D, the few informational ones I; a run that goes well
    // logs no failure line.
    EXPECT_TRUE(levels.contains('D'));
    EXPECT_FALSE(levels.contains('E') || levels.contains('W') || levels.contains('V'));
}

// A failure line is an error (E), on the thread that logged it.
TEST(DemoLogTest, AFailureLineIsAnErrorOfTheThreadThatLoggedIt) {
    const DemoRun run = runDemo("log-failure", "--surfaces window --fail genlock_lock_buffer:3");
    std::ifstream in(run.folder / "logcat.txt");
    std::string line;
    std::vector<std::string> failures;
    while (std::getline(in, line))
        if (line.find("genlock_lock_buffer GENLOCK_WRITE_LOCK failed") != std::string::npos) failures.push_back(line);
    ASSERT_EQ(failures.size(), 1u) << run.output;
    const std::optional<LogcatLine> parsed = parseLogcat(failures[0]);
    ASSERT_TRUE(parsed) << failures[0];
    EXPECT_EQ(parsed->level, 'E') << failures[0];
    EXPECT_EQ(parsed->text.rfind("GetBackBuffer: genlock_lock_buffer", 0), 0u) << failures[0];
    std::filesystem::remove_all(run.folder);
}

// With the transform hint turned a quarter, the host renders the frames after
// it pre-rotated into buffers of the turned size, the library posts them with
// the inverse turn as their transform, and what the compositor shows is
// still the scene upright.
TEST(DemoRotationTest, FramesAfterTheHintTurnsArePreRotatedAndShowTheSceneUpright) {
    const DemoRun run = runDemo("rotation", "--surfaces window --rotate-at 3");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("window   5 frames pre-rotated a quarter turn by the transform hint, from frame 3"),
              std::string::npos)
        << "frames 3 on, as asked\n"
        << run.output;
    const Decoded last = decodePng(run.folder / "window-last.png");
    ASSERT_TRUE(last.ok);
    const demo::Scene scene(kWidth, kHeight);
    std::vector<uint8_t> upright;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const demo::Colour c = scene.at(kFrames - 1, x, y);
            upright.insert(upright.end(), {c.r, c.g, c.b});
        }
    EXPECT_TRUE(last.rgb == upright);
    std::filesystem::remove_all(run.folder);
}

// The first wrong frame is written as the model's frame, the received one
// and their difference, which marks exactly the pixels that differ.
TEST(DemoWrongFrameTest, TheFirstWrongFrameIsShownBesideTheModelWithTheDifferenceMarked) {
    const DemoRun run = runDemo("wrong-picture", "--surfaces window --fail copybit.blit:5");
    ASSERT_EQ(run.status, 1) << run.output;
    const Decoded sheet = decodePng(run.folder / "window-wrong.png");
    ASSERT_TRUE(sheet.ok) << run.output;
    constexpr int kGap = 8;
    ASSERT_EQ(sheet.width, 3 * kWidth + 4 * kGap);
    ASSERT_GT(sheet.height, kHeight + 2 * kGap) << "labelled";
    auto panel = [&](int index) {
        std::vector<uint8_t> rgb;
        for (int y = 0; y < kHeight; ++y) {
            const auto row =
                sheet.rgb.begin() + ((static_cast<long>(y) + kGap) * sheet.width + kGap + index * (kWidth + kGap)) * 3;
            rgb.insert(rgb.end(), row, row + kWidth * 3);
        }
        return rgb;
    };
    const demo::Scene scene(kWidth, kHeight);
    std::vector<uint8_t> model;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const demo::Colour c = scene.at(2, x, y);
            model.insert(model.end(), {c.r, c.g, c.b});
        }
    const std::vector<uint8_t> expected = panel(0), received = panel(1), difference = panel(2);
    EXPECT_TRUE(expected == model) << "the model's frame 2";
    int differing = 0, marked = 0, wronglyMarked = 0;
    for (size_t i = 0; i < expected.size(); i += 3) {
        const bool differs = !std::equal(&expected[i], &expected[i] + 3, &received[i]);
        const bool magenta = difference[i] == 255 && difference[i + 1] == 0 && difference[i + 2] == 255;
        differing += differs;
        marked += magenta;
        wronglyMarked += differs != magenta;
    }
    EXPECT_GT(differing, 0);
    EXPECT_EQ(marked, differing);
    EXPECT_EQ(wronglyMarked, 0);
    EXPECT_NE(run.output.find("window-wrong.png (frame 2"), std::string::npos) << run.output;
    std::filesystem::remove_all(run.folder);
}

// --verbose prints each line as the library logs it, in logcat's form:
// the failure of frame 2 shows before the run's checking is over, not after
// the run.
TEST(DemoVerboseTest, LinesAreShownAsTheLibraryLogsThem) {
    const DemoRun run = runDemo("verbose", "--surfaces window --fail genlock_lock_buffer:3 --verbose");
    EXPECT_EQ(run.status, 3) << run.output;
    const size_t logged =
        run.output.find(" E Zorvan200-EGLSUB: GetBackBuffer: genlock_lock_buffer GENLOCK_WRITE_LOCK failed");
    const size_t checked = run.output.find("window: checking");
    ASSERT_NE(logged, std::string::npos) << run.output;
    ASSERT_NE(checked, std::string::npos) << run.output;
    EXPECT_LT(logged, checked) << run.output;
    std::filesystem::remove_all(run.folder);
}

// Outputs of an earlier run are taken away, and said to be; other files stay.
TEST(DemoOutputFolderTest, AnEarlierRunsOutputsAreRemovedAndOtherFilesKept) {
    const std::filesystem::path folder =
        std::filesystem::path(testing::TempDir()) / ("demo-" + std::to_string(getpid()) + "-stale");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const char* name : {"window-wrong.png", "record.y4m", "notes.txt"}) std::ofstream(folder / name) << "old";
    const auto [status, output] = runCommand(
        quoted(EGLSUB_DEMO_PROGRAM) + " --size 32x24 --frames 2 --surfaces window --out " + quoted(folder.string()));
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("removed 2 outputs of an earlier run"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(folder / "window-wrong.png")) << "this run had no wrong frame";
    EXPECT_FALSE(std::filesystem::exists(folder / "record.y4m")) << "this run recorded nothing";
    EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt")) << "not an output of the demo";
    EXPECT_TRUE(std::filesystem::exists(folder / "window-last.png"));
    std::filesystem::remove_all(folder);
}

// An output that cannot be written once the run is over (here a folder is
// where the file goes) is a failure of its own, each listed, while the rest
// is still written.
TEST(DemoOutputFolderTest, EachOutputThatCannotBeWrittenIsListedAndFailsTheRun) {
    const std::filesystem::path folder =
        std::filesystem::path(testing::TempDir()) / ("demo-" + std::to_string(getpid()) + "-blocked");
    std::filesystem::remove_all(folder);
    for (const char* name : {"trace.json", "summary.txt", "window-contact.png"})
        std::filesystem::create_directories(folder / name);
    const auto [status, output] = runCommand(
        quoted(EGLSUB_DEMO_PROGRAM) + " --size 32x24 --frames 2 --surfaces window --out " + quoted(folder.string()));
    EXPECT_EQ(status, 5) << output;
    for (const char* name : {"trace.json", "summary.txt", "window-contact.png"})
        EXPECT_NE(output.find(std::string("FAILED: output: ") + name + " not written"), std::string::npos)
            << name << "\n"
            << output;
    EXPECT_EQ(output.find("PASSED"), std::string::npos) << output;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "logcat.txt"));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "window-last.png"));
    std::filesystem::remove_all(folder);
}

// A size whose luma plane ends off a 4 KiB page (176 x 144: 25344 bytes):
// the chroma plane starts at the next 2 KiB boundary, and every frame is
// still the device's conversion of the scene.
TEST(DemoRecordingSizeTest, ARecordingWhoseLumaPlaneEndsOffAPageIsRightFrameByFrame) {
    constexpr int kW = 176, kH = 144, kN = 6;
    const std::filesystem::path folder =
        std::filesystem::path(testing::TempDir()) / ("demo-" + std::to_string(getpid()) + "-qcif");
    std::filesystem::remove_all(folder);
    const auto [status, output] =
        runCommand(quoted(EGLSUB_DEMO_PROGRAM) + " --size 176x144 --frames " + std::to_string(kN) +
                   " --surfaces record --out " + quoted(folder.string()));
    ASSERT_EQ(status, 0) << output;
    const Y4m y4m = readY4m(folder / "record.y4m", kW * kH + 2 * (kW / 2) * (kH / 2));
    ASSERT_TRUE(y4m.wellFormed);
    ASSERT_EQ(y4m.frames.size(), static_cast<size_t>(kN));
    const demo::Scene scene(kW, kH);
    for (int frame = 0; frame < kN; ++frame) {
        const demo::YuvFrame converted = demo::convertByCopybit(demo::expectedPixels(scene, frame, 0, 1), kW, kH);
        ASSERT_EQ(converted.width, kW);
        EXPECT_TRUE(y4m.frames[static_cast<size_t>(frame)] == planar(converted)) << "frame " << frame;
    }
    std::filesystem::remove_all(folder);
}

// `name` serves both as part of the output folder and as the test's name, so it must differ from
// case to case. `reason` need only occur somewhere in the output.
struct FailingRun {
    const char* name;
    const char* arguments;
    int status;
    const char* reason;
};

class DemoFailureTest : public testing::TestWithParam<FailingRun> {};

// Each reason gives its own exit status, and the reason is printed.
TEST_P(DemoFailureTest, ExitStatusAndReasonSayWhatWentWrong) {
    const FailingRun& failing = GetParam();
    const DemoRun run = runDemo(failing.name, failing.arguments);
    EXPECT_EQ(run.status, failing.status) << run.output;
    EXPECT_NE(run.output.find(failing.reason), std::string::npos) << run.output;
    std::filesystem::remove_all(run.folder);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DemoFailureTest,
    testing::Values(
        // The back buffer's write lock refused: the library reports the failure.
        FailingRun{"lock", "--surfaces window --fail genlock_lock_buffer:3", 3,
                   "library failure: window: GetBackBuffer failed at frame 2"},
        // A preserve blit lost: the frames after it are not the scene.
        FailingRun{"blit", "--surfaces window --fail copybit.blit:6", 1, "wrong frame: window frame 2: pixel"},
        // The library's first thread refused (not the window's consumer): its surface cannot be made.
        FailingRun{"thread-fault", "--surfaces window --fail pthread_create:1", 3,
                   "library failure: window: CreateWindowSurface failed"},
        FailingRun{"usage", "--frames none", 64, "--frames needs a number"},
        FailingRun{"unknown-service", "--fail genlock_lok_buffer:1", 64, "near names: genlock_lock_buffer"},
        FailingRun{"missing-library", "--library /nonexistent/libeglsubdriver.so", 4, "cannot load"},
        // A library that keeps a block: the platform's audit finds it.
        FailingRun{"leak", "--surfaces window --library " EGLSUB_DEMO_LEAKY_LIBRARY, 2,
                   "FAILED: platform: os allocations: +1 since the start (exit 2)"},
        // The encoder's window takes RGBA when the library renders into it.
        FailingRun{"rgba-recording", "--surfaces record --property debug.egl.recordable.rgba8888=1", 0, "PASSED"},
        FailingRun{"unwritable-folder", "--out /proc/self", 5, "cannot write into the output folder /proc/self"},
        FailingRun{"folder-is-a-file", "--out /dev/null", 5, "a file of that name is in the way"},
        // Too small for a picture in the inset: the inset keeps its colour.
        FailingRun{"tiny-frame", "--size 14x11", 0, "picture-in-picture: none, the inset of a 14x11 frame"},
        FailingRun{"two-pixels", "--size 2x2", 0, "PASSED"},
        FailingRun{"no-such-image-format", "--image-formats rgba8888,1234", 64, "\"1234\" is no format"},
        FailingRun{"gpu-time-nan", "--gpu-time nan", 64, "--gpu-time needs milliseconds"},
        FailingRun{"render-time-inf", "--render-time inf", 64, "--render-time needs milliseconds"},
        FailingRun{"no-surface", "--surfaces ''", 64, "--surfaces needs at least one"},
        FailingRun{"unknown-service-list", "--fail genlock_lok_buffer:1", 64, "--fail list names them all"},
        // Both faults of a service are armed; each is told fired or not.
        FailingRun{"two-faults-one-service",
                   "--surfaces window --fail genlock_lock_buffer:40 --fail genlock_lock_buffer:3", 3,
                   "faults: genlock_lock_buffer call 3 (fired); genlock_lock_buffer call 40 (never fired"},
        // A conversion copybit failed is covered by the CPU: each frame is
        // checked against the path that made it.
        FailingRun{"mixed-conversion", "--surfaces record --fail copybit.blit:3", 3, "copybit 7, CPU 1"},
        // A warning the library logs is a failure it reported.
        FailingRun{"unlock-warning", "--fail genlock_unlock_buffer:3", 3,
                   "library failure: the library logged \"updater_thread: genlock_unlock_buffer"},
        // A lost preserve blit: the first pixel of the next frame is not the scene's.
        FailingRun{"first-pixel", "--surfaces window --fail copybit.blit:5", 1,
                   "wrong frame: window frame 2: pixel (0, 0) is (0, 0, 0), the scene's is"}),
    [](const testing::TestParamInfo<FailingRun>& run) {
        std::string name = run.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// The comparison program as a person calls it: two summaries, each by its
// file or its folder; any mistake is a usage error that says what is wrong.
TEST(DemoCompareTest, TwoSummariesSideBySideAndEveryMistakeExits64) {
    const std::filesystem::path folder =
        std::filesystem::path(testing::TempDir()) / ("demo-" + std::to_string(getpid()) + "-compare");
    std::filesystem::create_directories(folder / "a");
    demo::RunReport report;
    report.options.width = kWidth;
    std::ofstream(folder / "a" / "summary.json") << demo::summaryJson(report);
    report.options.width = 2 * kWidth;
    std::ofstream(folder / "b.json") << demo::summaryJson(report);
    std::ofstream(folder / "broken.json") << "{\"schema\": ";
    const std::string a = quoted((folder / "a").string()), b = quoted((folder / "b.json").string());
    struct Case {
        std::string arguments;
        int status;
        std::string says;
    };
    for (const Case& c : {
             Case{a + " " + b, 0, "* width"},
             Case{"--help", 0, "usage: eglsub_demo_compare A B"},
             Case{"", 64, "needs two summaries, got 0 arguments"},
             Case{a, 64, "needs two summaries, got 1 arguments"},
             Case{a + " " + b + " " + b, 64, "needs two summaries, got 3 arguments"},
             Case{a + " " + quoted((folder / "absent").string()), 64, "cannot read"},
             Case{quoted((folder / "broken.json").string()) + " " + b, 64, "broken.json is not JSON"},
         }) {
        const auto [status, output] = runCommand(quoted(EGLSUB_DEMO_COMPARE_PROGRAM) + " " + c.arguments);
        EXPECT_EQ(status, c.status) << c.arguments << "\n" << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.arguments << "\n" << output;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
