// The demo's outputs from runs made up here, where every time and count is
// known: the trace's events and tracks, logcat's lines and clock, the
// recording's header and planes, the summaries and the comparison of two
// runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "demo/compare.h"
#include "demo/logcat_output.h"
#include "demo/run_report.h"
#include "demo/summary.h"
#include "demo/summary_json.h"
#include "demo/trace_output.h"
#include "demo/y4m_output.h"

namespace {

using namespace std::chrono_literals;
using demo::Clock;
using nlohmann::json;

const Clock::time_point kOrigin = Clock::time_point(1000s);
Clock::time_point at(Clock::duration sinceOrigin) { return kOrigin + sinceOrigin; }

// A surface run built from durations: frame i starts at i * period; the
// host's stages follow one another; the GPU job of frame i runs `gpu[i]`
// from `gpuStart[i]`; the updater waits, copies (from frame 1 on) and posts.
struct RunBuilder {
    std::string name = "window";
    Clock::duration period = 10ms;
    std::vector<Clock::duration> gpuStart, gpu;
    int frames = 4;
    int hostThread = 100, updaterThread = 101;

    demo::SurfaceReport build(std::vector<sim::gpu::JobRecord>* jobs) const {
        demo::SurfaceReport surface;
        demo::SurfaceRunResult& run = surface.run;
        run.name = name;
        run.hostThread = hostThread;
        run.updaterThread = updaterThread;
        run.format = 1;
        run.width = 64;
        run.height = 32;
        run.created = true;
        for (int i = 0; i < frames; ++i) {
            const Clock::time_point start = at(i * period);
            demo::HostFrame host;
            host.getBackBufferStart = start;
            host.getBackBufferEnd = start + 1ms;
            host.renderStart = host.getBackBufferEnd;
            host.renderEnd = host.renderStart + 2ms;
            host.swapStart = host.renderEnd;
            host.swapEnd = host.swapStart + 1ms;
            const auto timestamp = static_cast<uint32_t>(2 * i + 1);
            host.gpu = {timestamp, timestamp + 1};
            run.frames.push_back(host);
            if (static_cast<size_t>(i) < gpu.size()) {
                const Clock::time_point begin = start + gpuStart[static_cast<size_t>(i)];
                jobs->push_back({timestamp, begin, begin, begin + gpu[static_cast<size_t>(i)] / 2, false});
                jobs->push_back({timestamp + 1, begin, begin + gpu[static_cast<size_t>(i)] / 2,
                                 begin + gpu[static_cast<size_t>(i)], false});
            }
            demo::UpdaterFrame stages;
            const Clock::time_point wait = host.swapEnd;
            stages.wait = demo::Interval{wait, wait + 3ms};
            if (i > 0) stages.copy = demo::Interval{wait + 3ms, wait + 4ms};
            stages.post = demo::Interval{wait + 4ms, wait + 5ms};
            surface.updater.push_back(stages);
            sim::PostedFrame posted;
            posted.sequence = static_cast<uint64_t>(i);
            posted.takenAt = host.swapStart + 6ms;
            run.posted.push_back(posted);
        }
        surface.check.received = frames;
        return surface;
    }
};

demo::RunReport reportOf(const std::vector<RunBuilder>& runs) {
    demo::RunReport report;
    report.origin = kOrigin;
    report.libraryPath = "libeglsubdriver.so";
    report.options.width = 64;
    report.options.height = 32;
    report.options.frames = runs.empty() ? 0 : runs.front().frames;
    report.options.rotateAt = demo::Options::kNever;
    for (const RunBuilder& run : runs) report.surfaces.push_back(run.build(&report.jobs));
    for (sim::LogLevel level :
         {sim::LogLevel::Error, sim::LogLevel::Warning, sim::LogLevel::Info, sim::LogLevel::Trace})
        report.logCounts.push_back({level, 0});
    report.wallSeconds = 0.25;
    return report;
}

// ---------------------------------------------------------------- trace

json traceOf(const demo::RunReport& report, int pid) {
    demo::TraceBuilder trace(report.origin, pid);
    trace.addReport(report);
    return json::parse(trace.json());
}

struct TraceSlice {
    double begin, end;
    json event;
};

std::map<int, std::vector<TraceSlice>> slicesByThread(const json& trace) {
    std::map<int, std::vector<TraceSlice>> threads;
    for (const json& event : trace["traceEvents"])
        if (event["ph"] == "X")
            threads[event["tid"].get<int>()].push_back(
                {event["ts"].get<double>(), event["ts"].get<double>() + event["dur"].get<double>(), event});
    for (auto& [thread, slices] : threads)
        std::sort(slices.begin(), slices.end(),
                  [](const TraceSlice& a, const TraceSlice& b) { return a.begin < b.begin; });
    return threads;
}

TEST(TraceOutputTest, EveryEventCarriesCatTsArgsAndTheProcessId) {
    RunBuilder builder;
    builder.gpuStart = {1ms, 1ms, 1ms, 1ms};
    builder.gpu = {2ms, 2ms, 2ms, 2ms};
    const json trace = traceOf(reportOf({builder}), 4242);
    int metadata = 0, flows = 0, slices = 0;
    for (const json& event : trace["traceEvents"]) {
        ASSERT_TRUE(event.contains("cat") && event.contains("ts") && event.contains("args")) << event.dump();
        EXPECT_TRUE(event["args"].is_object()) << event.dump();
        EXPECT_EQ(event["pid"], 4242) << event.dump();
        const std::string phase = event["ph"];
        if (phase == "M") {
            ++metadata;
            EXPECT_EQ(event["cat"], "__metadata");
            EXPECT_EQ(event["ts"], 0);
        } else if (phase == "X") {
            ++slices;
            EXPECT_EQ(event["cat"], "window");
        } else {
            ++flows;
            EXPECT_TRUE(event["args"].empty()) << event.dump();
        }
    }
    EXPECT_EQ(metadata, 4) << "the process, the host, the GPU and the updater";
    EXPECT_EQ(flows, 4 * 4);
    EXPECT_EQ(slices, 4 * 3 + 4 + 4 * 2 + 3) << "host stages, GPU, wait and post, three copies";
}

// GPU spans of consecutive frames as the job records may hold them: each
// case gives frame 1's start and length against frame 0 (start 0, 8 ms).
struct GpuOverlap {
    const char* name;
    Clock::duration start, length;  // of frame 1, from frame 0's start
    bool clipped;
    double shownBegin, shownEnd;  // frame 1's slice, us since the origin
};

class TraceGpuTrackTest : public testing::TestWithParam<GpuOverlap> {};

TEST_P(TraceGpuTrackTest, SlicesOfOneThreadNeverCrossAndAClipIsTold) {
    const GpuOverlap& overlap = GetParam();
    RunBuilder builder;
    builder.frames = 2;
    builder.period = 1ms;  // frame 1's host stages start 1 ms after frame 0's
    builder.gpuStart = {0ms, overlap.start - 1ms};
    builder.gpu = {8ms, overlap.length};
    const demo::RunReport report = reportOf({builder});
    const json trace = traceOf(report, 1);
    const int gpuThread = sim::gpu::gpuThreadId();
    for (const auto& [thread, slices] : slicesByThread(trace))
        for (size_t i = 0; i + 1 < slices.size(); ++i)
            EXPECT_TRUE(slices[i + 1].begin >= slices[i].end || slices[i + 1].end <= slices[i].end)
                << slices[i].event.dump() << "\ncrosses\n"
                << slices[i + 1].event.dump();
    std::vector<TraceSlice> gpu = slicesByThread(trace)[gpuThread];
    ASSERT_EQ(gpu.size(), 2u);
    const json& second = gpu[1].event["args"]["frame"] == 1 ? gpu[1].event : gpu[0].event;
    EXPECT_EQ(second["args"].contains("clipped"), overlap.clipped) << second.dump();
    EXPECT_DOUBLE_EQ(second["ts"].get<double>(), overlap.shownBegin);
    EXPECT_DOUBLE_EQ(second["ts"].get<double>() + second["dur"].get<double>(), overlap.shownEnd);
    if (overlap.clipped) {
        EXPECT_NE(second["args"]["clipped"].get<std::string>().find("window frame 0 GPU job"), std::string::npos);
        EXPECT_DOUBLE_EQ(
            second["args"]["own_ts"].get<double>(),
            1000.0 * static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(overlap.start).count()) /
                1000.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Overlaps, TraceGpuTrackTest,
                         testing::Values(GpuOverlap{"after", 9ms, 2ms, false, 9000, 11000},
                                         GpuOverlap{"abutting", 8ms, 2ms, false, 8000, 10000},
                                         GpuOverlap{"overlapping", 6ms, 4ms, true, 8000, 10000},
                                         GpuOverlap{"inside", 2ms, 3ms, true, 8000, 8000}),
                         [](const testing::TestParamInfo<GpuOverlap>& param) { return std::string(param.param.name); });

// Stages from call records abut to the nanosecond; shown in steps of 1/8 us,
// a slice's end (ts + dur, as a viewer adds them) is exactly the next one's
// start, never a rounding past it.
TEST(TraceOutputTest, AbuttingSlicesStayAbuttingAtAnyNanosecond) {
    RunBuilder builder;
    builder.frames = 1;
    demo::RunReport report = reportOf({builder});
    demo::HostFrame& host = report.surfaces[0].run.frames[0];
    host.getBackBufferStart = at(1001ns);
    host.getBackBufferEnd = at(1337ns + 100us);
    host.renderStart = host.getBackBufferEnd;
    host.renderEnd = at(3999ns + 300us);
    host.swapStart = host.renderEnd;
    host.swapEnd = at(7777ns + 400us);
    const auto slices = slicesByThread(traceOf(report, 1))[builder.hostThread];
    ASSERT_EQ(slices.size(), 3u);
    for (size_t i = 0; i + 1 < slices.size(); ++i) {
        EXPECT_EQ(slices[i].end, slices[i + 1].begin) << slices[i].event.dump();
        EXPECT_FALSE(slices[i + 1].event["args"].contains("clipped"));
    }
}

TEST(TraceOutputTest, EachFlowStepLiesInsideTheSliceItBindsTo) {
    RunBuilder builder;
    builder.gpuStart = {1ms, 1ms, 1ms, 1ms};
    builder.gpu = {20ms, 20ms, 20ms, 20ms};  // every frame queues behind the last
    const json trace = traceOf(reportOf({builder}), 1);
    const auto threads = slicesByThread(trace);
    std::map<int, std::string> phases;
    for (const json& event : trace["traceEvents"]) {
        const std::string phase = event["ph"];
        if (phase != "s" && phase != "t" && phase != "f") continue;
        phases[event["id"].get<int>()] += phase;
        const double ts = event["ts"];
        const auto& slices = threads.at(event["tid"].get<int>());
        const auto inside = std::find_if(slices.begin(), slices.end(), [&](const TraceSlice& s) {
            return s.begin <= ts && (ts < s.end || s.begin == s.end);
        });
        ASSERT_NE(inside, slices.end()) << event.dump();
        EXPECT_EQ(inside->event["args"]["frame"], event["id"].get<int>() % 1000000) << event.dump();
    }
    EXPECT_EQ(phases.size(), 4u);
    // A start, two steps and an end each; a clipped GPU slice may move its
    // step after the updater's.
    for (auto [id, text] : phases) {
        std::sort(text.begin(), text.end());
        EXPECT_EQ(text, "fstt") << "flow " << id;
    }
}

TEST(TraceOutputTest, AFolderThatCannotBeWrittenIsAnError) {
    demo::TraceBuilder trace(kOrigin, 1);
    std::string error;
    EXPECT_FALSE(trace.write("/proc/self/trace.json", &error));
    EXPECT_NE(error.find("trace.json"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(trace.write("/dev/full", &error)) << "a full device fails the write";
    EXPECT_FALSE(error.empty());
}

// ---------------------------------------------------------------- logcat

// Local times in UTC for the test, so that the expected text is fixed.
class LogcatTest : public testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        if (tz != nullptr) savedTz_ = tz;
        hadTz_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (hadTz_)
            setenv("TZ", savedTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // 2027-01-03 03:15:38.123 UTC at the origin.
    static demo::LogClock clock() { return {kOrigin, std::chrono::system_clock::time_point(1798946138123ms), 4242}; }
    static sim::LogLine line(sim::LogLevel level, Clock::duration sinceOrigin, std::string message,
                             std::string function = "GetBackBuffer") {
        sim::LogLine logged;
        logged.level = level;
        logged.tag = "Zorvan200-EGLSUB";
        logged.function = std::move(function);
        logged.message = std::move(message);
        logged.thread = 4243;
        logged.at = at(sinceOrigin);
        return logged;
    }

private:
    std::string savedTz_;
    bool hadTz_ = false;
};

TEST_F(LogcatTest, ALineIsThreadtimeWithTheLevelLetterOfItsLevel) {
    struct Case {
        sim::LogLevel level;
        Clock::duration since;
        const char* expected;
    };
    for (const Case& c : {
             Case{sim::LogLevel::Trace, 0ms, "01-03 03:15:38.123  4242  4243 D Zorvan200-EGLSUB: GetBackBuffer: Enter"},
             Case{sim::LogLevel::Info, 877ms,
                  "01-03 03:15:39.000  4242  4243 I Zorvan200-EGLSUB: GetBackBuffer: Enter"},
             Case{sim::LogLevel::Warning, 1999us,
                  "01-03 03:15:38.124  4242  4243 W Zorvan200-EGLSUB: GetBackBuffer: Enter"},
             Case{sim::LogLevel::Error, 24h, "01-04 03:15:38.123  4242  4243 E Zorvan200-EGLSUB: GetBackBuffer: Enter"},
             Case{static_cast<sim::LogLevel>(4), 0ms,
                  "01-03 03:15:38.123  4242  4243 V Zorvan200-EGLSUB: GetBackBuffer: Enter"},
         })
        EXPECT_EQ(demo::logcatLine(line(c.level, c.since, "Enter"), clock()), c.expected);
    sim::LogLine bare = line(sim::LogLevel::Trace, 0ms, "no function", "");
    EXPECT_EQ(demo::logcatLine(bare, clock()), "01-03 03:15:38.123  4242  4243 D Zorvan200-EGLSUB: no function");
}

// A line's time is the trace's clock: its offset from the origin in the
// trace is its offset from the origin's wall time in the log.
TEST_F(LogcatTest, TimesFollowTheTracesClock) {
    const std::regex threadtime(R"(^\d\d-\d\d (\d\d):(\d\d):(\d\d)\.(\d{3})  4242  4243 D Zorvan200-EGLSUB: .*$)");
    long long previous = -1;
    for (const Clock::duration since : std::vector<Clock::duration>{0ms, 1500us, 999ms, 61s, 3600s + 7ms}) {
        const std::string text = demo::logcatLine(line(sim::LogLevel::Trace, since, "x"), clock());
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, threadtime)) << text;
        const long long ms = ((std::stoll(match[1]) * 60 + std::stoll(match[2])) * 60 + std::stoll(match[3])) * 1000 +
                             std::stoll(match[4]);
        EXPECT_EQ(ms - ((3 * 60 + 15) * 60 + 38) * 1000 - 123,
                  std::chrono::duration_cast<std::chrono::milliseconds>(since).count())
            << text;
        EXPECT_GT(ms, previous);
        previous = ms;
    }
    // The clock of a run read now: the origin's wall time is now less what
    // elapsed since the origin.
    const auto wallBefore = std::chrono::system_clock::now();
    const demo::LogClock now = demo::logClockFrom(std::chrono::steady_clock::now() - 5s);
    const auto wallAfter = std::chrono::system_clock::now();
    EXPECT_GE(now.wallAtOrigin, wallBefore - 5s);
    EXPECT_LE(now.wallAtOrigin, wallAfter - 5s);
    EXPECT_EQ(now.pid, getpid());
}

TEST_F(LogcatTest, EveryLineOfAMessageHasTheHead) {
    const std::string text =
        demo::logcatLine(line(sim::LogLevel::Error, 0ms, "first\nsecond\n\nfourth\n", "SwapBuffers"), clock());
    const std::string head = "01-03 03:15:38.123  4242  4243 E Zorvan200-EGLSUB: ";
    EXPECT_EQ(text, head + "SwapBuffers: first\n" + head + "second\n" + head + "\n" + head + "fourth");
}

TEST_F(LogcatTest, AFileThatCannotBeWrittenIsAnError) {
    const std::vector<sim::LogLine> lines = {line(sim::LogLevel::Trace, 0ms, "Enter")};
    std::string error;
    EXPECT_FALSE(demo::writeLogcat("/proc/self/logcat.txt", lines, clock(), &error));
    EXPECT_NE(error.find("logcat.txt"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(demo::writeLogcat("/dev/full", lines, clock(), &error));
    EXPECT_FALSE(error.empty());
    const std::filesystem::path file =
        std::filesystem::path(testing::TempDir()) / ("logcat-" + std::to_string(getpid()));
    ASSERT_TRUE(demo::writeLogcat(file, lines, clock(), &error)) << error;
    std::ifstream in(file);
    std::string written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(written, demo::logcatLine(lines[0], clock()) + "\n");
    std::filesystem::remove(file);
}

// ---------------------------------------------------------------- Y4M

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

demo::YuvFrame frameOf(int width, int height, bool crFirst) {
    demo::YuvFrame frame;
    frame.width = width;
    frame.height = height;
    frame.crFirst = crFirst;
    for (int i = 0; i < width * height; ++i) frame.luma.push_back(static_cast<uint8_t>(i * 7));
    const int pairs = ((width + 1) / 2) * ((height + 1) / 2);
    for (int i = 0; i < pairs; ++i)
        frame.chroma.insert(frame.chroma.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(200 - i)});
    return frame;
}

struct SitingCase {
    bool byCopybit;
    demo::ChromaSiting siting;
    const char* colourSpace;
};

TEST(Y4mOutputTest, TheHeaderNamesTheSitingOfThePathThatConverted) {
    for (const SitingCase& c : {SitingCase{true, demo::ChromaSiting::Centre, "C420jpeg"},
                                SitingCase{false, demo::ChromaSiting::TopLeft, "C420paldv"}}) {
        EXPECT_EQ(demo::sitingOf(c.byCopybit), c.siting);
        EXPECT_STREQ(demo::y4mColourSpace(c.siting), c.colourSpace);
    }
    EXPECT_STREQ(demo::y4mColourSpace(demo::ChromaSiting::Left), "C420mpeg2");
    const std::filesystem::path file = std::filesystem::path(testing::TempDir()) / ("y4m-" + std::to_string(getpid()));
    for (const demo::ChromaSiting siting :
         {demo::ChromaSiting::Centre, demo::ChromaSiting::TopLeft, demo::ChromaSiting::Left}) {
        demo::Y4mWriter writer;
        ASSERT_TRUE(writer.open(file, 176, 144, 30, siting)) << writer.error();
        ASSERT_TRUE(writer.close());
        EXPECT_EQ(readAll(file), std::string("YUV4MPEG2 W176 H144 F30:1 Ip A1:1 ") + demo::y4mColourSpace(siting) +
                                     " XCOLORRANGE=FULL\n");
    }
    std::filesystem::remove(file);
}

// Frames go in as they come, planes moved apart byte for byte, Cb then Cr
// whichever the path wrote first; at a size whose luma plane is no multiple
// of a page and at odd sides.
TEST(Y4mOutputTest, FramesArePlanarCopiesOfTheirSamples) {
    const std::filesystem::path file = std::filesystem::path(testing::TempDir()) / ("y4m-" + std::to_string(getpid()));
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{176, 144}, {7, 5}}) {
        demo::Y4mWriter writer;
        ASSERT_TRUE(writer.open(file, width, height, 30, demo::ChromaSiting::TopLeft)) << writer.error();
        const demo::YuvFrame cbFirst = frameOf(width, height, false), crFirst = frameOf(width, height, true);
        ASSERT_TRUE(writer.write(cbFirst)) << writer.error();
        ASSERT_TRUE(writer.write(crFirst)) << writer.error();
        ASSERT_TRUE(writer.close()) << writer.error();
        const std::string bytes = readAll(file);
        const size_t header = bytes.find('\n') + 1;
        const size_t luma = static_cast<size_t>(width) * height;
        const size_t plane = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
        ASSERT_EQ(bytes.size(), header + 2 * (6 + luma + 2 * plane)) << width << "x" << height;
        for (int f = 0; f < 2; ++f) {
            const demo::YuvFrame& frame = f == 0 ? cbFirst : crFirst;
            const size_t start = header + f * (6 + luma + 2 * plane);
            EXPECT_EQ(bytes.substr(start, 6), "FRAME\n");
            EXPECT_EQ(bytes.substr(start + 6, luma), std::string(frame.luma.begin(), frame.luma.end()));
            for (size_t i = 0; i < plane; ++i) {
                // the made-up pairs hold i then 200 - i: Cb is i when Cb came first
                const auto first = static_cast<uint8_t>(i), second = static_cast<uint8_t>(200 - i);
                ASSERT_EQ(static_cast<uint8_t>(bytes[start + 6 + luma + i]), frame.crFirst ? second : first) << i;
                ASSERT_EQ(static_cast<uint8_t>(bytes[start + 6 + luma + plane + i]), frame.crFirst ? first : second)
                    << i;
            }
        }
    }
    std::filesystem::remove(file);
}

TEST(Y4mOutputTest, AFrameThatDoesNotFitTheStreamOrAFailedWriteIsRefused) {
    const std::filesystem::path file = std::filesystem::path(testing::TempDir()) / ("y4m-" + std::to_string(getpid()));
    demo::Y4mWriter writer;
    ASSERT_TRUE(writer.open(file, 16, 8, 30, demo::ChromaSiting::Centre));
    EXPECT_FALSE(writer.write(frameOf(8, 8, false)));
    EXPECT_NE(writer.error().find("8x8"), std::string::npos) << writer.error();
    demo::YuvFrame shortChroma = frameOf(16, 8, false);
    shortChroma.chroma.resize(shortChroma.chroma.size() - 1);
    EXPECT_FALSE(writer.write(shortChroma));
    demo::YuvFrame shortLuma = frameOf(16, 8, false);
    shortLuma.luma.resize(16 * 8 - 1);
    EXPECT_FALSE(writer.write(shortLuma));
    EXPECT_TRUE(writer.close());
    EXPECT_EQ(readAll(file).find("FRAME"), std::string::npos) << "no refused frame reached the file";
    std::filesystem::remove(file);

    demo::Y4mWriter unwritable;
    EXPECT_FALSE(unwritable.open("/proc/self/record.y4m", 16, 8, 30, demo::ChromaSiting::Centre));
    EXPECT_NE(unwritable.error().find("record.y4m"), std::string::npos);
    EXPECT_FALSE(unwritable.write(frameOf(16, 8, false)));
    demo::Y4mWriter full;
    ASSERT_TRUE(full.open("/dev/full", 16, 8, 30, demo::ChromaSiting::Centre));
    bool wrote = full.write(frameOf(16, 8, false));
    wrote = full.close() && wrote;
    EXPECT_FALSE(wrote) << "a full device fails the write or the close";
}

}  // namespace
