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
#include <sstream>
#include <string>
#include <vector>

#include "demo/compare.h"
#include "demo/logcat_output.h"
#include "demo/run_report.h"
#include "demo/summary.h"
#include "demo/summary_json.h"
#include "demo/tests/logcat_line.h"
#include "demo/trace_output.h"
#include "demo/y4m_output.h"
#include "sim/accounting.h"

namespace {

using namespace std::chrono_literals;
using demo::Clock;
using nlohmann::json;

// Checks the demo's output writers against values worked out by hand from made-up runs. RunBuilder
// turns a few durations into a surface report and its GPU job records, reportOf gathers them into
// a RunReport, and the tests pass that to the trace builder, the summary text, the summary JSON
// and the comparison. Times count from this fixed origin, so expected numbers are the same on each
// run. Text is searched line by line, JSON is parsed back and files are read back whole. Tests
// that print local times run under a fixture that pins the time zone to UTC.
const Clock::time_point kOrigin = Clock::time_point(1000s);
Clock::time_point at(Clock::duration sinceOrigin) { return kOrigin + sinceOrigin; }

// A surface run built from durations: frame i starts at i * period; the
// host's stages follow one another; the GPU job of frame i runs `gpu[i]`
// from `gpuStart[i]`; the updater waits, copies (from frame 1 on) and posts.
struct RunBuilder {
    std::string name = "window";
    // With 10 ms between frames, the default stages of one frame (host 0 to 4 ms, updater 4 to 9
    // ms) end before the next frame starts, so nothing overlaps unless a test shortens the period
    // or lengthens the GPU spans.
    Clock::duration period = 10ms;
    // Both count per frame, and a start is measured from its own frame's start, not from the
    // origin. A start is read for each length, so gpuStart needs at least as many entries as gpu;
    // frames past the end of gpu get no job records, and an empty gpu means no GPU work at all.
    std::vector<Clock::duration> gpuStart, gpu;
    int frames = 4;
    int hostThread = 100, updaterThread = 101;

    // Jobs go to the caller's vector because a report holds one list for all its surfaces; each
    // build appends to what earlier surfaces left there.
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
            // Two timestamps a frame, distinct within a surface and starting above zero: frame 0
            // has 1 and 2, frame 1 has 3 and 4. A second surface in the same report repeats them,
            // so twoSurfaces gives both surfaces identical GPU spans.
            const auto timestamp = static_cast<uint32_t>(2 * i + 1);
            host.gpu = {timestamp, timestamp + 1};
            run.frames.push_back(host);
            if (static_cast<size_t>(i) < gpu.size()) {
                // The span is split into two jobs that meet at half its length, as a frame with
                // two timestamps has: 8 ms from 0 becomes 0 to 4 and 4 to 8 ms. Outputs are
                // expected to join them again into one span of 8 ms.
                const Clock::time_point begin = start + gpuStart[static_cast<size_t>(i)];
                jobs->push_back({timestamp, begin, begin, begin + gpu[static_cast<size_t>(i)] / 2, false});
                jobs->push_back({timestamp + 1, begin, begin + gpu[static_cast<size_t>(i)] / 2,
                                 begin + gpu[static_cast<size_t>(i)], false});
            }
            demo::UpdaterFrame stages;
            const Clock::time_point wait = host.swapEnd;
            stages.wait = demo::Interval{wait, wait + 3ms};
            // Frame 0 has no earlier content to carry over, so its copy stays unset; this is why
            // tests expect three copies from four frames and a null in the JSON. The post still
            // starts at 4 ms after the wait began, leaving a gap in frame 0.
            if (i > 0) stages.copy = demo::Interval{wait + 3ms, wait + 4ms};
            stages.post = demo::Interval{wait + 4ms, wait + 5ms};
            surface.updater.push_back(stages);
            sim::PostedFrame posted;
            posted.sequence = static_cast<uint64_t>(i);
            // Six milliseconds after the swap starts is also when the post ends (9 ms into the
            // frame). The summary tests expect exactly this 6.000 as the time from swap to
            // consumer.
            posted.takenAt = host.swapStart + 6ms;
            run.posted.push_back(posted);
        }
        // The check is told that all frames arrived, so a plain report has nothing missing; tests
        // that need a failure add reasons themselves.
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
    // The frame count in the settings comes from the first run alone; surfaces with other counts
    // keep their own frames. Without runs it is 0.
    report.options.frames = runs.empty() ? 0 : runs.front().frames;
    report.options.rotateAt = demo::Options::kNever;
    for (const RunBuilder& run : runs) report.surfaces.push_back(run.build(&report.jobs));
    // One entry a level, all at zero, in this order: the log section test reaches the trace count
    // by index 3, so reordering the list would break it.
    for (sim::LogLevel level :
         {sim::LogLevel::Error, sim::LogLevel::Warning, sim::LogLevel::Info, sim::LogLevel::Trace})
        report.logCounts.push_back({level, 0});
    // A quarter is exact in binary, so the JSON test can compare it with plain equality after a
    // round trip through text.
    report.wallSeconds = 0.25;
    return report;
}

// ---------------------------------------------------------------- trace

json traceOf(const demo::RunReport& report, int pid) {
    // The trace is checked through its text, not the builder's state, so output that is not valid
    // JSON throws in the parse and fails the test.
    demo::TraceBuilder trace(report.origin, pid);
    trace.addReport(report);
    return json::parse(trace.json());
}

struct TraceSlice {
    // The end is computed as ts + dur, the sum a viewer would make, so rounding in either number
    // shows up in the checks.
    double begin, end;
    json event;
};

std::map<int, std::vector<TraceSlice>> slicesByThread(const json& trace) {
    std::map<int, std::vector<TraceSlice>> threads;
    // Metadata and flow events are left out: only complete slices have a duration. The map keeps
    // threads apart, since slices may overlap freely across tracks but not within one.
    for (const json& event : trace["traceEvents"])
        if (event["ph"] == "X")
            threads[event["tid"].get<int>()].push_back(
                {event["ts"].get<double>(), event["ts"].get<double>() + event["dur"].get<double>(), event});
    // The builder may write slices in any order, so they are sorted by start before neighbours are
    // compared. Slices with equal starts keep no particular order.
    for (auto& [thread, slices] : threads)
        std::sort(slices.begin(), slices.end(),
                  [](const TraceSlice& a, const TraceSlice& b) { return a.begin < b.begin; });
    return threads;
}

TEST(TraceOutputTest, EveryEventCarriesCatTsArgsAndTheProcessId) {
    RunBuilder builder;
    // One entry for each of the four default frames, so that each frame yields a GPU slice and the
    // totals below can be exact.
    builder.gpuStart = {1ms, 1ms, 1ms, 1ms};
    builder.gpu = {2ms, 2ms, 2ms, 2ms};
    const json trace = traceOf(reportOf({builder}), 4242);
    int metadata = 0, flows = 0, slices = 0;
    for (const json& event : trace["traceEvents"]) {
        // This has to be an ASSERT: the event is const, and indexing a const nlohmann json object
        // by an absent key is undefined rather than a null.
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
    // Each frame's flow is a start, two steps and an end, so 16 events. The slices come to 12 + 4
    // + 8 + 3 = 27, with only three copies because frame 0 makes none.
    EXPECT_EQ(flows, 4 * 4);
    EXPECT_EQ(slices, 4 * 3 + 4 + 4 * 2 + 3) << "host stages, GPU, wait and post, three copies";
}

// GPU spans of consecutive frames as the job records may hold them: each
// case gives frame 1's start and length against frame 0 (start 0, 8 ms).
struct GpuOverlap {
    // Becomes part of the test's name through the generator below, so it must be unique and hold
    // only letters, digits or underscores.
    const char* name;
    Clock::duration start, length;  // of frame 1, from frame 0's start
    // Whether frame 1's slice is expected to be shortened, and to say so in its args.
    bool clipped;
    double shownBegin, shownEnd;  // frame 1's slice, us since the origin
};

class TraceGpuTrackTest : public testing::TestWithParam<GpuOverlap> {};

TEST_P(TraceGpuTrackTest, SlicesOfOneThreadNeverCrossAndAClipIsTold) {
    const GpuOverlap& overlap = GetParam();
    RunBuilder builder;
    builder.frames = 2;
    builder.period = 1ms;  // frame 1's host stages start 1 ms after frame 0's
    // The case counts from frame 0, but the builder counts from the frame's own start, which is 1
    // ms later; hence the subtraction. A case start of 6 ms becomes 5 ms after frame 1's start,
    // which lands on 6 ms again.
    builder.gpuStart = {0ms, overlap.start - 1ms};
    builder.gpu = {8ms, overlap.length};
    const demo::RunReport report = reportOf({builder});
    const json trace = traceOf(report, 1);
    // Two slices of a thread must lie apart or one inside the other. All tracks are checked, not
    // just the GPU's: with a 1 ms period frame 0 renders from 1 to 3 ms and frame 1 from 2 to 4,
    // so the host's own stages would cross too if they were drawn as recorded.
    for (const auto& [thread, slices] : slicesByThread(trace))
        for (size_t i = 0; i + 1 < slices.size(); ++i)
            EXPECT_TRUE(slices[i + 1].begin >= slices[i].end || slices[i + 1].end <= slices[i].end)
                << slices[i].event.dump() << "\ncrosses\n"
                << slices[i + 1].event.dump();
    std::vector<TraceSlice> gpu;
    for (const auto& [thread, slices] : slicesByThread(trace))
        for (const TraceSlice& slice : slices)
            if (slice.event["name"] == "GPU job") gpu.push_back(slice);
    ASSERT_EQ(gpu.size(), 2u);
    // Frame 1's slice is found by its frame number, not by its place in the sorted list, so the
    // check does not depend on how clipping moved the starts.
    const json& second = gpu[1].event["args"]["frame"] == 1 ? gpu[1].event : gpu[0].event;
    EXPECT_EQ(second["args"].contains("clipped"), overlap.clipped) << second.dump();
    EXPECT_DOUBLE_EQ(second["ts"].get<double>(), overlap.shownBegin);
    EXPECT_DOUBLE_EQ(second["ts"].get<double>() + second["dur"].get<double>(), overlap.shownEnd);
    if (overlap.clipped) {
        // The note has to name the slice that caused the clip, here frame 0's job, and own_ts has
        // to keep the start as recorded: for a job at 6 ms shown from 8 ms, ts is 8000 and own_ts
        // is 6000.
        EXPECT_NE(second["args"]["clipped"].get<std::string>().find("window frame 0 GPU job"), std::string::npos);
        EXPECT_DOUBLE_EQ(
            second["args"]["own_ts"].get<double>(),
            1000.0 * static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(overlap.start).count()) /
                1000.0);
    }
}

// Frame 0's job takes 0 to 8 ms. A start at 9 or exactly 8 ms leaves frame 1 as it is; 6 to 10 ms
// loses its first two and shows 8 to 10; 2 to 5 ms is wholly covered and shrinks to zero length at
// 8 ms, still present so that its flow has something to bind to.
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
    // None of these times is a multiple of 125 ns, so each must be rounded to a step. If ts and
    // dur were rounded separately, an end could land one step past the next start; both have to
    // come from the same rounded end points.
    host.getBackBufferStart = at(1001ns);
    host.getBackBufferEnd = at(1337ns + 100us);
    host.renderStart = host.getBackBufferEnd;
    host.renderEnd = at(3999ns + 300us);
    host.swapStart = host.renderEnd;
    host.swapEnd = at(7777ns + 400us);
    // Indexing the map by an unknown thread gives an empty vector rather than an error, which the
    // size check then catches.
    const auto slices = slicesByThread(traceOf(report, 1))[builder.hostThread];
    ASSERT_EQ(slices.size(), 3u);
    for (size_t i = 0; i + 1 < slices.size(); ++i) {
        // Exact equality is meant here, not EXPECT_DOUBLE_EQ: eighths of a microsecond are exact
        // in a double, so the sum has no rounding to forgive. Touching ends are no overlap, so no
        // slice may be marked as clipped.
        EXPECT_EQ(slices[i].end, slices[i + 1].begin) << slices[i].event.dump();
        EXPECT_FALSE(slices[i + 1].event["args"].contains("clipped"));
    }
}

// A flow step binds to the slice of its frame that has its ts, thread and
// cat and comes before it in the file (DevTools binds so; viewers that take
// the slice open at the step's ts find the same one).
TEST(TraceOutputTest, EachFlowStepBindsToTheSliceOfItsFrame) {
    RunBuilder builder;
    // Frame i's job runs from 10i + 1 to 10i + 21 ms, so each starts before the last has ended.
    // Frame 1's recorded 11 to 31 ms is shown from 21, and its flow step has to follow the slice
    // to that new start.
    builder.gpuStart = {1ms, 1ms, 1ms, 1ms};
    builder.gpu = {20ms, 20ms, 20ms, 20ms};  // every frame queues behind the last
    const json trace = traceOf(reportOf({builder}), 1);
    std::map<int, std::string> phases;
    std::vector<const json*> slices;
    for (const json& event : trace["traceEvents"]) {
        const std::string phase = event["ph"];
        // Slices are collected while walking the file, so a step can only match one written before
        // it. The pointers stay good because the parsed trace is const and outlives the loop.
        if (phase == "X") slices.push_back(&event);
        if (phase != "s" && phase != "t" && phase != "f") continue;
        phases[event["id"].get<int>()] += phase;
        const auto bound = std::find_if(slices.begin(), slices.end(), [&](const json* slice) {
            return (*slice)["ts"] == event["ts"] && (*slice)["tid"] == event["tid"] && (*slice)["cat"] == event["cat"];
        });
        // The three fields must match exactly, ts included, so a step left at a clipped job's
        // recorded start would find no slice and fail here.
        ASSERT_NE(bound, slices.end()) << "no slice before it to bind to: " << event.dump();
        // The frame's number is what the flow id leaves modulo 1000000; the rest of the id keeps
        // flows of different surfaces from being checked as frame numbers.
        EXPECT_EQ((**bound)["args"]["frame"], event["id"].get<int>() % 1000000) << event.dump();
    }
    EXPECT_EQ(phases.size(), 4u);
    // A start, two steps and an end each; a clipped GPU slice may move its
    // step after the updater's.
    for (auto [id, text] : phases) {
        // The pair is a copy, so sorting changes only the local text. Sorting drops the order of
        // the phases and leaves their counts: one "f", one "s" and two "t".
        std::sort(text.begin(), text.end());
        EXPECT_EQ(text, "fstt") << "flow " << id;
    }
}

TEST(TraceOutputTest, AFolderThatCannotBeWrittenIsAnError) {
    demo::TraceBuilder trace(kOrigin, 1);
    std::string error;
    // No file can be created directly in /proc/self, not even by root, so opening fails wherever
    // the test runs. The error must name the file.
    EXPECT_FALSE(trace.write("/proc/self/trace.json", &error));
    EXPECT_NE(error.find("trace.json"), std::string::npos) << error;
    // Cleared so that the last check proves the second call set a message of its own. /dev/full
    // opens normally and fails on writing, which covers an error that may only surface when
    // buffered data is flushed.
    error.clear();
    EXPECT_FALSE(trace.write("/dev/full", &error)) << "a full device fails the write";
    EXPECT_FALSE(error.empty());
}

// ---------------------------------------------------------------- logcat

// 2027-01-03 03:15:38.123 UTC at the origin.
constexpr std::chrono::system_clock::time_point kWallOrigin{1798946138123ms};

// Local times in UTC for the test, so that the expected text is fixed.
class UtcTest : public testing::Test {
protected:
    // The old value is copied into a string before setenv, which may invalidate the pointer getenv
    // returned. The flag is kept apart from the string because an unset TZ and an empty one mean
    // different things. tzset makes the C library read the new value.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        if (tz != nullptr) savedTz_ = tz;
        hadTz_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // Puts the environment back as it was, removing TZ if it was not set, so later tests in this
    // process see the zone they started with.
    void TearDown() override {
        if (hadTz_)
            setenv("TZ", savedTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // The process id is made up as well, which fixes the whole head of a line. Lines carry thread
    // 4243, one more than the pid, so that swapped columns would show.
    static demo::LogClock clock() { return {kOrigin, kWallOrigin, 4242}; }
    // The function defaults to a name, since most cases want the "function: message" form; an
    // empty one tests the form without it.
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

using LogcatTest = UtcTest;

TEST_F(LogcatTest, ALineIsThreadtimeWithTheLevelLetterOfItsLevel) {
    struct Case {
        sim::LogLevel level;
        Clock::duration since;
        const char* expected;
    };
    // Besides the letters, each offset tests a step of the clock: 877 ms carries .123 over into
    // the next second, 1999 us is cut to 1 ms rather than rounded to 2, and 24 h moves the date. A
    // level that is none of the four named ones still gets a letter, V.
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
    // Without a function the separator goes as well: the message follows the tag directly, with no
    // stray ": " before it.
    sim::LogLine bare = line(sim::LogLevel::Trace, 0ms, "no function", "");
    EXPECT_EQ(demo::logcatLine(bare, clock()), "01-03 03:15:38.123  4242  4243 D Zorvan200-EGLSUB: no function");
}

// A line's time is the trace's clock: its offset from the origin in the
// trace is its offset from the origin's wall time in the log.
TEST_F(LogcatTest, TimesFollowTheTracesClock) {
    long long previous = -1;
    // The offsets must rise and stay within the origin's day, because the parsed time of day
    // starts again at midnight. The longest ends at 04:15:38.130.
    for (const Clock::duration since : std::vector<Clock::duration>{0ms, 1500us, 999ms, 61s, 3600s + 7ms}) {
        const std::string text = demo::logcatLine(line(sim::LogLevel::Trace, since, "x"), clock());
        const std::optional<demo_test::LogcatLine> parsed = demo_test::parseLogcat(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->pid, 4242);
        EXPECT_EQ(parsed->tid, 4243);
        EXPECT_EQ(parsed->tag, "Zorvan200-EGLSUB");
        EXPECT_EQ(parsed->text, "GetBackBuffer: x");
        const long long ms = parsed->millisecondOfDay();
        // Takes off the origin's 03:15:38.123 and leaves the offset in whole milliseconds: 1500 us
        // must give 1. Truncating on both sides agrees because the origin itself falls on a whole
        // millisecond.
        EXPECT_EQ(ms - ((3 * 60 + 15) * 60 + 38) * 1000 - 123,
                  std::chrono::duration_cast<std::chrono::milliseconds>(since).count())
            << text;
        EXPECT_GT(ms, previous);
        previous = ms;
    }
    // The clock of a run read now: the origin's wall time is now less what
    // elapsed since the origin.
    const auto wallBefore = std::chrono::system_clock::now();
    // The wall clock is read before and after the call, so the one read inside lies between the
    // two. That bounds the result without a guessed tolerance, however slowly the test runs.
    const demo::LogClock now = demo::logClockFrom(std::chrono::steady_clock::now() - 5s);
    const auto wallAfter = std::chrono::system_clock::now();
    EXPECT_GE(now.wallAtOrigin, wallBefore - 5s);
    EXPECT_LE(now.wallAtOrigin, wallAfter - 5s);
    EXPECT_EQ(now.pid, getpid());
}

TEST_F(LogcatTest, EveryLineOfAMessageHasTheHead) {
    const std::string text =
        demo::logcatLine(line(sim::LogLevel::Error, 0ms, "first\nsecond\n\nfourth\n", "SwapBuffers"), clock());
    // The function stands on the first line only. The blank line inside the message keeps a head
    // of its own, while the newline at the end adds no fifth line and the result itself ends
    // without one.
    const std::string head = "01-03 03:15:38.123  4242  4243 E Zorvan200-EGLSUB: ";
    EXPECT_EQ(text, head + "SwapBuffers: first\n" + head + "second\n" + head + "\n" + head + "fourth");
}

TEST_F(LogcatTest, AFileThatCannotBeWrittenIsAnError) {
    // One line is enough, but there must be one: an empty log would give /dev/full nothing to
    // refuse.
    const std::vector<sim::LogLine> lines = {line(sim::LogLevel::Trace, 0ms, "Enter")};
    std::string error;
    EXPECT_FALSE(demo::writeLogcat("/proc/self/logcat.txt", lines, clock(), &error));
    EXPECT_NE(error.find("logcat.txt"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(demo::writeLogcat("/dev/full", lines, clock(), &error));
    EXPECT_FALSE(error.empty());
    // The process id in the name keeps test processes that share a temp folder from overwriting
    // each other's file.
    const std::filesystem::path file =
        std::filesystem::path(testing::TempDir()) / ("logcat-" + std::to_string(getpid()));
    ASSERT_TRUE(demo::writeLogcat(file, lines, clock(), &error)) << error;
    std::ifstream in(file);
    std::string written((std::istreambuf_iterator<char>(in)), {});
    // The formatter returns a line without its newline and the writer adds it, so the file is the
    // formatted line plus exactly one.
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
    // The luma steps by 7 and wraps at 256, so neighbouring samples differ and a shifted or
    // misordered row cannot match by chance over a whole plane.
    for (int i = 0; i < width * height; ++i) frame.luma.push_back(static_cast<uint8_t>(i * 7));
    // Chroma sides are rounded up, so odd sizes keep their last column and row: 7x5 has 4 x 3 = 12
    // pairs.
    const int pairs = ((width + 1) / 2) * ((height + 1) / 2);
    // The bytes are the same whatever crFirst says; the flag only tells which of the two is Cr.
    // Pair 0 holds 0 and 200, so Cb is 0 when Cb came first and 200 otherwise.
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
    // Neither conversion path above yields this siting, so its tag is checked on its own.
    EXPECT_STREQ(demo::y4mColourSpace(demo::ChromaSiting::Left), "C420mpeg2");
    const std::filesystem::path file = std::filesystem::path(testing::TempDir()) / ("y4m-" + std::to_string(getpid()));
    for (const demo::ChromaSiting siting :
         {demo::ChromaSiting::Centre, demo::ChromaSiting::TopLeft, demo::ChromaSiting::Left}) {
        // A stream closed without frames holds just its header. The same path is opened three
        // times, so a match on the whole content also shows that opening discards what the last
        // round wrote. The range is left out here and must come out as FULL.
        demo::Y4mWriter writer;
        ASSERT_TRUE(writer.open(file, 176, 144, 30, siting)) << writer.error();
        ASSERT_TRUE(writer.close());
        EXPECT_EQ(readAll(file), std::string("YUV4MPEG2 W176 H144 F30:1 Ip A1:1 ") + demo::y4mColourSpace(siting) +
                                     " XCOLORRANGE=FULL\n");
    }
    std::filesystem::remove(file);
}

// Copybit converts into the full range whatever the property; the CPU path
// into the one the property asked for.
TEST(Y4mOutputTest, TheHeaderNamesTheRangeOfThePathThatConverted) {
    const struct {
        bool byCopybit, cpuVideoRange;
        const char* range;
    } cases[] = {{true, false, "FULL"}, {true, true, "FULL"}, {false, false, "FULL"}, {false, true, "LIMITED"}};
    const std::filesystem::path file =
        std::filesystem::path(testing::TempDir()) / ("y4m-range-" + std::to_string(getpid()));
    // The four cases cover both flags completely. Only the CPU path with video range asked for
    // gives LIMITED; the second case shows that copybit ignores the request.
    for (const auto& c : cases) {
        const demo::ColourRange range = demo::rangeOf(c.byCopybit, c.cpuVideoRange);
        EXPECT_STREQ(demo::y4mColourRange(range), c.range) << c.byCopybit << c.cpuVideoRange;
        demo::Y4mWriter writer;
        ASSERT_TRUE(writer.open(file, 176, 144, 30, demo::sitingOf(c.byCopybit), range)) << writer.error();
        ASSERT_TRUE(writer.close());
        EXPECT_EQ(readAll(file), std::string("YUV4MPEG2 W176 H144 F30:1 Ip A1:1 ") +
                                     demo::y4mColourSpace(demo::sitingOf(c.byCopybit)) + " XCOLORRANGE=" + c.range +
                                     "\n");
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
        // Both frames hold identical samples and differ only in the order they claim, so any
        // difference between them in the file comes from the writer's handling of that order.
        const demo::YuvFrame cbFirst = frameOf(width, height, false), crFirst = frameOf(width, height, true);
        ASSERT_TRUE(writer.write(cbFirst)) << writer.error();
        ASSERT_TRUE(writer.write(crFirst)) << writer.error();
        // The file is read only after the close, which is when buffered bytes are sure to have
        // been handed over.
        ASSERT_TRUE(writer.close()) << writer.error();
        const std::string bytes = readAll(file);
        const size_t header = bytes.find('\n') + 1;
        const size_t luma = static_cast<size_t>(width) * height;
        const size_t plane = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
        // Each frame is the 6 bytes of "FRAME\n", the luma and two chroma planes. For 7x5 that is
        // 6 + 35 + 2 * 12 = 65 bytes, so 130 after the header. The reads below rely on this size,
        // hence the ASSERT.
        ASSERT_EQ(bytes.size(), header + 2 * (6 + luma + 2 * plane)) << width << "x" << height;
        for (int f = 0; f < 2; ++f) {
            const demo::YuvFrame& frame = f == 0 ? cbFirst : crFirst;
            const size_t start = header + f * (6 + luma + 2 * plane);
            EXPECT_EQ(bytes.substr(start, 6), "FRAME\n");
            EXPECT_EQ(bytes.substr(start + 6, luma), std::string(frame.luma.begin(), frame.luma.end()));
            for (size_t i = 0; i < plane; ++i) {
                // the made-up pairs hold i then 200 - i: Cb is i when Cb came first
                const auto first = static_cast<uint8_t>(i), second = static_cast<uint8_t>(200 - i);
                // The first plane must be Cb and the next Cr for both frames. With Cr first, Cb is
                // the second sample of each pair, so the expected values change places.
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
    // The size is wrong but the buffers agree with it, so this is refused for not matching the
    // stream; the two frames after it have the right size and one byte too few.
    EXPECT_FALSE(writer.write(frameOf(8, 8, false)));
    EXPECT_NE(writer.error().find("8x8"), std::string::npos) << writer.error();
    demo::YuvFrame shortChroma = frameOf(16, 8, false);
    shortChroma.chroma.resize(shortChroma.chroma.size() - 1);
    EXPECT_FALSE(writer.write(shortChroma));
    demo::YuvFrame shortLuma = frameOf(16, 8, false);
    shortLuma.luma.resize(16 * 8 - 1);
    EXPECT_FALSE(writer.write(shortLuma));
    // Refusing a frame does not spoil the stream: it still closes without an error, and the header
    // is all that was written.
    EXPECT_TRUE(writer.close());
    EXPECT_EQ(readAll(file).find("FRAME"), std::string::npos) << "no refused frame reached the file";
    std::filesystem::remove(file);

    demo::Y4mWriter unwritable;
    EXPECT_FALSE(unwritable.open("/proc/self/record.y4m", 16, 8, 30, demo::ChromaSiting::Centre));
    EXPECT_NE(unwritable.error().find("record.y4m"), std::string::npos);
    // After a failed open, writing has to return false rather than act on a file that is not
    // there.
    EXPECT_FALSE(unwritable.write(frameOf(16, 8, false)));
    demo::Y4mWriter full;
    ASSERT_TRUE(full.open("/dev/full", 16, 8, 30, demo::ChromaSiting::Centre));
    bool wrote = full.write(frameOf(16, 8, false));
    // The close stands first in the expression so that it runs even when the write has failed.
    // Either may report the full device, depending on how much was buffered, so only the combined
    // result is checked.
    wrote = full.close() && wrote;
    EXPECT_FALSE(wrote) << "a full device fails the write or the close";
}

// ---------------------------------------------------------------- summaries

// The lines of a text that contain `part`.
std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
    // Matches by substring and keeps the text's order, so tests can check both that a line is
    // there and, by the size, that it is there once.
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
}

// A window run whose GPU spans are 2, 4, 6 and 100 ms (median 5, worst
// 100), and a recording whose frames came by the CPU, then copybit.
demo::RunReport twoSurfaces(int gpuScale = 1) {
    RunBuilder window;
    // Half a second between frames leaves room for the longest GPU span even when doubled (4 + 200
    // ms), so no job runs into the next frame and the timings stay as given.
    window.period = 500ms;
    window.gpuStart = {4ms, 4ms, 4ms, 4ms};
    // With an even count the median is the mean of the middle two: (4 + 6) / 2 = 5 ms. A scale of
    // 2 gives 4, 8, 12 and 200 ms, so median 10 and worst 200.
    window.gpu = {2ms * gpuScale, 4ms * gpuScale, 6ms * gpuScale, 100ms * gpuScale};
    RunBuilder record = window;
    record.name = "record";
    // Both surfaces are drawn by the same host thread, while each has an updater of its own.
    record.hostThread = 100;
    record.updaterThread = 102;
    demo::RunReport report = reportOf({window, record});
    // One flag a frame. The text below is set by hand and has to agree with the flags, since
    // nothing here derives one from the other.
    report.surfaces[1].byCopybit = {false, true, true, true};
    report.surfaces[1].conversionPath = "copybit 3, CPU 1";
    report.wallOrigin = kWallOrigin;
    return report;
}

// The summary prints the origin's local time, so its tests need the fixed zone too.
class SummaryTest : public UtcTest {};

TEST_F(SummaryTest, SettingsNameTheRunAndEveryFaultWithWhetherItFired) {
    demo::RunReport report = twoSurfaces();
    // 203 is the last id that converts on the CPU and 204, set further down, the first that uses
    // copybit, so the two texts test both sides of the limit.
    report.options.gpuId = 203;
    report.options.traceMask = 8;
    report.options.properties = {{"debug.egl.swapinterval", "0"}, {"debug.egl.swaprect.damage", "1"}};
    report.options.intervals = {{2, 0}};
    // Each fault gives the service, the call that should fail, whether it fired and how many calls
    // were made. The last one made a single call, to test the singular "1 call".
    report.faults = {{"genlock_lock_buffer", 3, true, 5}, {"copybit.blit", 9, false, 2}, {"os_malloc", 2, false, 1}};
    const std::string text = demo::summaryText(report);
    // Each text must appear exactly once, which also catches a setting that is printed twice.
    for (const char* expected : {
             "  size           64x32, 4 frames a surface",
             "  GPU id         203: the recording converts on the CPU (ids of 203 and below)",
             "  properties     debug.egl.swapinterval=0, debug.egl.swaprect.damage=1",
             "  trace mask     8: the library's trace lines on",
             "  intervals      from frame 2: interval 0",
             "  faults         genlock_lock_buffer call 3: fired",
             "                 copybit.blit call 9: never fired: the run made only 2 calls",
             "                 os_malloc call 2: never fired: the run made only 1 call",
             "  process        pid ",
         })
        EXPECT_EQ(linesWith(text, expected).size(), 1u) << expected << "\n" << text;
    EXPECT_EQ(linesWith(text, "  process        pid " + std::to_string(getpid())).size(), 1u) << text;
    report.options.gpuId = 204;
    report.faults.clear();
    report.options.properties.clear();
    const std::string plain = demo::summaryText(report);
    EXPECT_EQ(linesWith(plain, "  GPU id         204: the recording converts by copybit (ids above 203)").size(), 1u);
    EXPECT_EQ(linesWith(plain, "  faults         none").size(), 1u) << plain;
    EXPECT_EQ(linesWith(plain, "  properties     none").size(), 1u) << plain;
}

// --rotate-at N turns the hint before frame N's buffer is dequeued; the
// summary names the first frame rendered pre-rotated and says so when it is
// a later one.
TEST_F(SummaryTest, RotationNamesTheFirstFramePreRotatedAndWhy) {
    struct Case {
        int rotateAt;
        int firstTurned;  // -1: none
        const char* expected;
    };
    // The hint can show up one frame late (2, then 3), which needs the explanation; it can show up
    // at once (0 and 1); it can be set past the last of the four frames (7); or not be asked for
    // at all.
    for (const Case& c : {
             Case{2, 3,
                  "the hint turns before frame 2's buffer is dequeued; frame 3 is the first pre-rotated (not frame "
                  "2: GetTransformHint told the turn only for a later buffer)"},
             Case{0, 0, "the hint turns before frame 0's buffer is dequeued; frame 0 is the first pre-rotated"},
             Case{1, 1, "the hint turns before frame 1's buffer is dequeued; frame 1 is the first pre-rotated"},
             Case{7, -1, "the hint turns before frame 7's buffer is dequeued; no frame was rendered pre-rotated"},
             Case{demo::Options::kNever, -1, "never: the window's transform hint stays upright"},
         }) {
        demo::RunReport report = twoSurfaces();
        report.options.rotateAt = c.rotateAt;
        int turned = 0;
        for (size_t i = 0; i < report.surfaces[0].run.frames.size(); ++i)
            if (c.firstTurned >= 0 && static_cast<int>(i) >= c.firstTurned) {
                // The summary counts a frame with this transform as turned by a quarter; the other
                // frames keep their default and count as upright.
                report.surfaces[0].run.frames[i].transform = 4;
                ++turned;
            }
        const std::string text = demo::summaryText(report);
        EXPECT_EQ(linesWith(text, std::string("  rotate-at      ") + c.expected).size(), 1u) << text;
        const std::string frames = std::to_string(turned) +
                                   " frames pre-rotated a quarter turn by the transform hint, from frame " +
                                   std::to_string(c.firstTurned);
        // When no frame was turned the line must be missing altogether, rather than report 0
        // frames from frame -1.
        EXPECT_EQ(linesWith(text, frames).size(), turned > 0 ? 1u : 0u) << text;
    }
}

// The surface's row: surface rendered received wrong missing dropped fps conversion.
std::vector<std::string> framesRow(const std::string& text, const std::string& surface) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string word; in >> word;) words.push_back(word);
        // A row is known by its first word and by having exactly eight. Stage rows also begin with
        // the surface's name but have fewer words. A conversion told in several words would make
        // the row longer, so this finds only rows with a single word there.
        if (words.size() == 8 && words[0] == surface) return words;
    }
    // An empty result makes the callers' at(6) throw, so a missing row fails the test instead of
    // reading past the end.
    return {};
}

TEST_F(SummaryTest, FrameRateOfOneFrameIsItsOwnSpanAndUnmeasuredIsADash) {
    RunBuilder one;
    one.frames = 1;  // GetBackBuffer to the end of SwapBuffers: 4 ms
    RunBuilder none;
    none.name = "record";
    none.frames = 0;
    const std::string text = demo::summaryText(reportOf({one, none}));
    // A single frame has no interval to the next, so its own 4 ms give 1 / 0.004 = 250. With no
    // frames there is nothing to divide and a dash stands in for the number.
    EXPECT_EQ(framesRow(text, "window").at(6), "250.0") << text;
    EXPECT_EQ(framesRow(text, "record").at(6), "-") << text;
    EXPECT_EQ(linesWith(text, "(of one frame: that frame's own span)").size(), 1u) << text;
    RunBuilder four;
    const std::string longer = demo::summaryText(reportOf({four}));
    // The span runs from the first frame's start to the last one's swap end: 3 * 10 + 4 = 34 ms,
    // and 4 / 0.034 = 117.6. It is not the 100 that the 10 ms period would suggest.
    EXPECT_EQ(framesRow(longer, "window").at(6), "117.6") << "4 frames over 34 ms\n" << longer;
    EXPECT_TRUE(linesWith(longer, "of one frame").empty());
}

TEST_F(SummaryTest, LogSectionSaysWhyACleanRunLogsNothingAndWhereTheClockStarts) {
    demo::RunReport report = twoSurfaces();
    const std::string clean = demo::summaryText(report);
    EXPECT_EQ(
        linesWith(clean,
                  "  no line logged: the library logs only failures unless --trace-mask 8 turns its trace lines on")
            .size(),
        1u)
        << clean;
    EXPECT_EQ(linesWith(clean, "  logcat times are the trace's clock: the trace's 0 is at 03:15:38.123").size(), 1u)
        << clean;
    // Index 3 is the trace level, by the order in which reportOf adds the counts. Any logged line
    // must make the "no line logged" note go away.
    report.logCounts[3].lines = 12;
    const std::string traced = demo::summaryText(report);
    EXPECT_TRUE(linesWith(traced, "no line logged").empty()) << traced;
    EXPECT_EQ(linesWith(traced, "  trace        12").size(), 1u) << traced;
}

TEST_F(SummaryTest, OutputsVerdictAndWallTimeAreTold) {
    demo::RunReport report = twoSurfaces();
    // An output has a name, a note, whether it was written, and the error if it was not. The note
    // follows the name only for the one that was written.
    report.outputs = {{"record.y4m", "(4 frames)", true, ""},
                      {"trace.json", "", false, "cannot create /proc/self/trace.json: No such file or directory"}};
    // Both reasons are listed, but the exit status can be only one of them: 1, the wrong frame's,
    // not 5.
    report.reasons = {{demo::kWrongFrame, "wrong frame: window frame 2: pixel (0, 0) is not the scene's"},
                      {demo::kOutputFailure, "trace.json not written"}};
    const std::string text = demo::summaryText(report);
    for (const char* expected : {
             "  record.y4m (4 frames)",
             "    chroma siting C420paldv (top-left, as the CPU path makes it); frames came by both paths: the tag is "
             "the first frame's",
             "  trace.json: NOT WRITTEN: cannot create /proc/self/trace.json: No such file or directory",
             "  FAILED (1, wrong frame): wrong frame: window frame 2: pixel (0, 0) is not the scene's",
             "  FAILED (5, output not written): trace.json not written",
             "  exit status 1; wall time 0.250 s",
         })
        EXPECT_EQ(linesWith(text, expected).size(), 1u) << expected << "\n" << text;
    EXPECT_TRUE(linesWith(text, "PASSED").empty());
    // Clearing the reasons alone turns the verdict to passed, although trace.json is still listed
    // as not written: the verdict follows the reasons and not the outputs.
    report.reasons.clear();
    report.surfaces[1].byCopybit = {true, true, true, true};
    const std::string passed = demo::summaryText(report);
    EXPECT_EQ(linesWith(passed, "  PASSED: every frame as the scene has it").size(), 1u) << passed;
    EXPECT_EQ(linesWith(passed, "  exit status 0;").size(), 1u) << passed;
    EXPECT_EQ(linesWith(passed, "    chroma siting C420jpeg (centred, as copybit makes it)").size(), 1u) << passed;
    EXPECT_TRUE(linesWith(passed, "both paths").empty()) << passed;
    EXPECT_EQ(linesWith(passed, "    colour range FULL (as copybit makes it)").size(), 1u) << passed;
    // The video range setting belongs to the CPU path, so with all frames by copybit the line must
    // not change. Once the frames come from the CPU, the same setting decides between LIMITED and
    // FULL.
    report.surfaces[1].videoRange = true;
    EXPECT_EQ(linesWith(demo::summaryText(report), "    colour range FULL (as copybit makes it)").size(), 1u);
    report.surfaces[1].byCopybit = {false, false};
    const std::string limited = demo::summaryText(report);
    EXPECT_EQ(linesWith(limited, "    colour range LIMITED (video range, debug.egl.recordable.videorange)").size(), 1u)
        << limited;
    report.surfaces[1].videoRange = false;
    EXPECT_EQ(
        linesWith(demo::summaryText(report), "    colour range FULL (full range, as the CPU path makes it by default)")
            .size(),
        1u);
}

TEST_F(SummaryTest, StageMediansAndWorstsAreOfTheFramesThatHadTheStage) {
    const std::string text = demo::summaryText(twoSurfaces());
    // The columns are the number of frames that had the stage, the median and the worst. The copy
    // counts 3 because frame 0 had none; it is left out, not taken as zero, which would pull the
    // median down.
    EXPECT_EQ(linesWith(text, "  window   GPU job                    4      5.000    100.000").size(), 1u) << text;
    EXPECT_EQ(linesWith(text, "  window   partial-update copy        3      1.000      1.000").size(), 1u) << text;
    EXPECT_EQ(linesWith(text, "  window   swap to consumer           4      6.000      6.000").size(), 1u) << text;
    // The spaces after the word aim at a padded stage row, not at the word used elsewhere. A stage
    // that no frame had gets no row.
    EXPECT_TRUE(linesWith(text, "conversion    ").empty()) << "no frame was converted\n" << text;
}

TEST_F(SummaryTest, JsonHoldsTheSettingsEveryFramesTimingsAndTheVerdict) {
    demo::RunReport report = twoSurfaces();
    report.options.properties = {{"debug.egl.swapinterval", "0"}};
    report.faults = {{"genlock_lock_buffer", 3, true, 5}, {"copybit.blit", 9, false, 2}};
    report.outputs = {{"trace.json", "", false, "cannot create trace.json"}};
    report.reasons = {{demo::kOutputFailure, "trace.json not written"}};
    report.auditFindings = {"a finding"};
    const json summary = json::parse(demo::summaryJson(report));
    EXPECT_EQ(summary["schema"], "eglsub-demo-summary");
    EXPECT_EQ(summary["version"], demo::kSummaryJsonVersion);
    EXPECT_EQ(summary["pid"], getpid());
    EXPECT_EQ(summary["settings"]["width"], 64);
    EXPECT_EQ(summary["settings"]["window_format"], "RGBA_8888");
    EXPECT_EQ(summary["settings"]["properties"], json::parse(R"([{"name": "debug.egl.swapinterval", "value": "0"}])"));
    // The report's marker for no rotation is written as null, so a reader of the JSON need not
    // know the constant.
    EXPECT_TRUE(summary["settings"]["rotate_at"].is_null());
    const json& window = summary["surfaces"][0];
    EXPECT_EQ(window["name"], "window");
    EXPECT_EQ(window["stages"]["gpu"]["median_ms"], 5.0);
    EXPECT_EQ(window["stages"]["gpu"]["worst_ms"], 100.0);
    // Two ways of saying "none": a stage that no frame had is absent from the surface's stages,
    // while in a single frame a stage it lacked is present as null.
    EXPECT_FALSE(window["stages"].contains("conversion"));
    ASSERT_EQ(window["frames"].size(), 4u);
    const json& first = window["frames"][0];
    EXPECT_TRUE(first["copy"].is_null()) << "frame 0 copies nothing";
    EXPECT_EQ(window["frames"][1]["copy"], 1.0);
    EXPECT_EQ(first["get_back_buffer"], 1.0);
    EXPECT_EQ(first["render"], 2.0);
    EXPECT_EQ(first["swap_buffers"], 1.0);
    EXPECT_EQ(first["gpu"], 2.0);
    EXPECT_EQ(window["frames"][3]["gpu"], 100.0);
    EXPECT_EQ(first["updater_wait"], 3.0);
    EXPECT_EQ(first["post"], 1.0);
    EXPECT_EQ(first["swap_to_consumer"], 6.0);
    EXPECT_TRUE(first["conversion"].is_null());
    // A path is given only for frames of a surface that converts; the window has no such flags, so
    // the key itself is missing.
    EXPECT_FALSE(first.contains("path"));
    const json& record = summary["surfaces"][1];
    EXPECT_EQ(record["frames"][0]["path"], "CPU");
    EXPECT_EQ(record["frames"][1]["path"], "copybit");
    EXPECT_EQ(record["conversion_path"], "copybit 3, CPU 1");
    EXPECT_EQ(summary["faults"],
              json::parse(R"([{"service": "genlock_lock_buffer", "nth": 3, "fired": true, "calls": 5},
                                                  {"service": "copybit.blit", "nth": 9, "fired": false, "calls": 2}])"));
    EXPECT_EQ(summary["outputs"][0]["written"], false);
    EXPECT_EQ(summary["findings"], json::array({"a finding"}));
    EXPECT_EQ(summary["verdict"]["status"], 5);
    EXPECT_EQ(summary["verdict"]["name"], "output not written");
    EXPECT_EQ(summary["verdict"]["reasons"][0]["text"], "trace.json not written");
    EXPECT_EQ(summary["wall_seconds"], 0.25);
    // One entry for each kind of resource, Count being their number, so a kind added to the enum
    // without an entry in the summary fails here.
    EXPECT_EQ(summary["accounting"].size(), static_cast<size_t>(sim::Resource::Count));
    // Levels without lines are written as 0, not left out.
    EXPECT_EQ(summary["log"]["trace"], 0);
}

// ---------------------------------------------------------------- comparison

TEST_F(SummaryTest, ComparisonMarksWhatDiffersAndGivesRatios) {
    demo::RunReport a = twoSurfaces();
    // B differs from A in four ways, each seen below: doubled GPU spans, a larger width, no
    // recording and a failed verdict.
    demo::RunReport b = twoSurfaces(2);
    b.options.width = 128;
    b.surfaces.pop_back();  // B recorded nothing
    b.reasons = {{demo::kWrongFrame, "wrong frame"}};
    const std::string text =
        demo::compareSummaries(json::parse(demo::summaryJson(a)), json::parse(demo::summaryJson(b)));
    // The first line with `part`: the window's where both surfaces have it.
    auto one = [&](const std::string& part) {
        const std::vector<std::string> found = linesWith(text, part);
        // A row that is not there fails the test here and prints the whole comparison, which says
        // more than a mismatch on an empty string would.
        EXPECT_FALSE(found.empty()) << part << "\n" << text;
        return found.empty() ? std::string() : found.front();
    };
    // rfind with position 0 matches only at the start of the line. A star there marks a row whose
    // values differ; equal rows have a space instead.
    EXPECT_EQ(one("width").rfind("* width", 0), 0u);
    EXPECT_EQ(one(" height").rfind("  height", 0), 0u) << "the same in both";
    EXPECT_NE(one("GPU job median ms").find("5.000"), std::string::npos);
    EXPECT_NE(one("GPU job median ms").find("10.000"), std::string::npos);
    // The ratio is the last column, B divided by A: medians 10 / 5 and worsts 200 / 100 both give
    // 2.00.
    EXPECT_EQ(one("GPU job median ms").substr(one("GPU job median ms").size() - 4), "2.00");
    EXPECT_EQ(one("GPU job worst ms").substr(one("GPU job worst ms").size() - 4), "2.00");
    // The recording exists only in A but still gets its rows, so there are two.
    EXPECT_EQ(linesWith(text, "GetBackBuffer median ms").size(), 2u) << "a row per surface";
    EXPECT_EQ(linesWith(text, "* width").size(), 1u) << text;
    // Called just for the check inside it; the line itself is not needed.
    one("Surface record (only in A)");
    EXPECT_NE(one("verdict").find("passed (0)"), std::string::npos);
    EXPECT_NE(one("verdict").find("wrong frame (1)"), std::string::npos);
    EXPECT_EQ(one("verdict").rfind("* verdict", 0), 0u);
}

TEST(CompareTest, MissingOrMistypedFieldsShowAsADash) {
    // Each value has the wrong type for its place: a text for a rate, a number where objects
    // belong. The other side is an empty object, so each field is also missing on one side.
    const json odd = {{"surfaces", json::array({json{{"name", "window"}, {"fps", "fast"}, {"stages", 3}}})},
                      {"settings", {{"width", 64}}},
                      {"verdict", 1}};
    std::string text;
    ASSERT_NO_THROW(text = demo::compareSummaries(odd, json::object()));
    EXPECT_EQ(linesWith(text, "Surface window (only in A)").size(), 1u) << text;
    // A value against none counts as a difference and is starred.
    EXPECT_EQ(linesWith(text, "* width").size(), 1u) << text;
    const std::vector<std::string> fps = linesWith(text, "fps");
    ASSERT_EQ(fps.size(), 1u);
    // The line ends in the ratio, and no ratio can be formed from a text and a missing value, so
    // it must be a dash.
    EXPECT_EQ(fps[0].substr(fps[0].size() - 1), "-") << fps[0];
}

TEST(CompareTest, ASummaryIsReadFromItsFileOrItsFolderAndAnythingElseIsRefused) {
    const std::filesystem::path folder =
        std::filesystem::path(testing::TempDir()) / ("compare-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "run");
    auto put = [&](const std::string& name, const std::string& text) {
        // The stream is a temporary that closes at the end of this statement, so the content is in
        // the file before the path is handed back.
        std::ofstream(folder / name) << text;
        return (folder / name).string();
    };
    const std::string good = put("run/summary.json", demo::summaryJson(reportOf({RunBuilder{}})));
    struct Case {
        std::string path;
        const char* error;  // nullptr: read
    };
    // The good summary is given both as its file and as its folder, where summary.json is looked
    // up. The refusals then go step by step: no file, not JSON, JSON of another kind, and the
    // right kind with a version that is unknown or absent, the latter told as a dash.
    for (const Case& c : {
             Case{good, nullptr},
             Case{(folder / "run").string(), nullptr},
             Case{(folder / "absent.json").string(), "cannot read"},
             Case{folder.string(), "cannot read"},  // a folder without summary.json
             Case{put("text.json", "frames: 12"), "is not JSON"},
             Case{put("other.json", R"({"traceEvents": []})"), "is not a summary of the demo"},
             Case{put("future.json", R"({"schema": "eglsub-demo-summary", "version": 99})"), "summary version 99"},
             Case{put("noversion.json", R"({"schema": "eglsub-demo-summary"})"), "summary version -"},
         }) {
        // A new string for each case, so a message from an earlier case cannot satisfy a later
        // check.
        std::string error;
        const std::optional<json> summary = demo::loadSummary(c.path, &error);
        if (c.error == nullptr) {
            EXPECT_TRUE(summary) << c.path << ": " << error;
        } else {
            EXPECT_FALSE(summary) << c.path;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.path << ": " << error;
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
