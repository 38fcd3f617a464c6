/*
 * Collects the timings of surface runs and renders them as Chrome trace-event JSON. Adding a run
 * converts its time points to whole steps from origin_ and appends slices and thread names to the
 * shared events_; adding a report does this for each of its surfaces. Rendering works on copies:
 * it walks the slices thread by thread, moves the start of any that overlap the one before,
 * attaches the flow steps, then puts all events in time order behind the metadata. Times stay
 * integers until they are written, so comparisons are exact. As nothing recorded is altered,
 * rendering can be repeated and more runs added in between.
 */
#include "demo/trace_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "demo/frame_timings.h"
#include "demo/run_report.h"

namespace demo {
namespace {

// Times in steps of 1/8 us: sums of them are exact in a double, as a viewer
// computes a slice's end.
constexpr int64_t kStepsPerMicrosecond = 8;
// 1000 / 8 = 125 ns, a whole number, so the conversion to steps needs integer arithmetic only.
constexpr int64_t kNanosecondsPerStep = 1000 / kStepsPerMicrosecond;

double microseconds(int64_t steps) { return static_cast<double>(steps) / kStepsPerMicrosecond; }

// Three decimals show any number of eighths in full: 3 steps read "0.375".
std::string microsecondsText(int64_t steps) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", microseconds(steps));
    return text;
}

// One point of a flow arrow: "s" starts it, "t" continues it and "f" ends it. Points with the same
// id belong to one arrow.
struct Flow {
    const char* phase;  // "s", "t" or "f"
    int id;
};

// One stage of one frame as recorded, before any clipping; json() changes only copies of it.
struct Slice {
    int thread = 0;
    std::string name;
    std::string category;
    int64_t begin = 0, end = 0;  // steps since the origin
    nlohmann::json args;
    std::optional<Flow> flow;
    std::string label;  // "window frame 3 GPU job", for a clipped neighbour's note
};

}  // namespace

// Grows with each addRun(). namedThreads lists the threads that already have a thread_name event,
// so that runs sharing a thread do not name it twice.
struct TraceBuilder::Events {
    nlohmann::json metadata = nlohmann::json::array();
    std::vector<int> namedThreads;
    std::vector<Slice> slices;
};

TraceBuilder::TraceBuilder(Clock::time_point origin, int pid)
    : origin_(origin), pid_(pid), events_(std::make_unique<Events>()) {
    events_->metadata.push_back({{"ph", "M"},
                                 {"cat", "__metadata"},
                                 {"ts", 0},
                                 {"pid", pid_},
                                 {"tid", 0},
                                 {"name", "process_name"},
                                 {"args", {{"name", "eglsub demo"}}}});
}

TraceBuilder::TraceBuilder(Clock::time_point origin) : TraceBuilder(origin, static_cast<int>(getpid())) {}

TraceBuilder::~TraceBuilder() = default;

void TraceBuilder::addRun(const SurfaceRunResult& run, const std::vector<UpdaterFrame>& updater,
                          const std::vector<sim::gpu::JobRecord>& jobs) {
    // Integer division rounds towards zero, so times before the origin are rounded away from it by
    // hand: -130 ns gives -((130 + 124) / 125) = -2, not -1. Equal time points always give equal
    // steps, which lets adjoining stages abut.
    auto steps = [&](Clock::time_point at) {
        const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at - origin_).count();
        // Floor, also before the origin.
        return ns >= 0 ? ns / kNanosecondsPerStep : -((-ns + kNanosecondsPerStep - 1) / kNanosecondsPerStep);
    };
    // The first name a thread gets is kept; later calls for the same thread do nothing.
    auto name = [&](int thread, const std::string& text) {
        for (int named : events_->namedThreads)
            if (named == thread) return;
        events_->namedThreads.push_back(thread);
        events_->metadata.push_back({{"ph", "M"},
                                     {"cat", "__metadata"},
                                     {"ts", 0},
                                     {"pid", pid_},
                                     {"tid", thread},
                                     {"name", "thread_name"},
                                     {"args", {{"name", text}}}});
    };
    const int gpuThread = sim::gpu::gpuThreadId();
    name(run.hostThread, "host");
    name(gpuThread, "sim GPU");
    if (run.updaterThread != 0) name(run.updaterThread, "GL updater (" + run.name + ")");

    auto slice = [&](int thread, const char* what, Clock::time_point begin, Clock::time_point end, int frame,
                     std::optional<Flow> flow = std::nullopt) {
        Slice s;
        s.thread = thread;
        s.name = what;
        s.category = run.name;
        s.begin = steps(begin);
        // An end before the beginning becomes an empty slice, so no duration is negative.
        s.end = std::max(s.begin, steps(end));
        s.args = {{"surface", run.name}, {"frame", frame}};
        s.flow = flow;
        s.label = run.name + " frame " + std::to_string(frame) + " " + what;
        events_->slices.push_back(std::move(s));
    };

    for (size_t i = 0; i < run.frames.size(); ++i) {
        const HostFrame& host = run.frames[i];
        const int frame = static_cast<int>(i);
        // Keeps the arrows of different runs apart: frame 7 of the third run (runs_ is 2) gets
        // 2000007. This holds while a run has fewer than 1000000 frames.
        const int flowId = runs_ * 1000000 + frame;
        slice(run.hostThread, "GetBackBuffer", host.getBackBufferStart, host.getBackBufferEnd, frame);
        slice(run.hostThread, "render", host.renderStart, host.renderEnd, frame, Flow{"s", flowId});
        slice(run.hostThread, "SwapBuffers", host.swapStart, host.swapEnd, frame);
        // A frame without a GPU span gets no slice here, and its arrow goes from render straight
        // to the next stage recorded.
        if (const std::optional<Interval> gpu = gpuSpanOf(host, jobs))
            slice(gpuThread, "GPU job", gpu->begin, gpu->end, frame, Flow{"t", flowId});
        // The updater's list may be shorter than the host's; frames beyond it keep their host and
        // GPU slices only.
        if (i >= updater.size()) continue;
        const UpdaterFrame& stages = updater[i];
        // The arrow passes through wait and ends at post; copy and conversion lie between them on
        // the same thread and carry no flow step.
        if (stages.wait)
            slice(run.updaterThread, "wait", stages.wait->begin, stages.wait->end, frame, Flow{"t", flowId});
        if (stages.copy) slice(run.updaterThread, "partial-update copy", stages.copy->begin, stages.copy->end, frame);
        if (stages.conversion)
            slice(run.updaterThread, "conversion", stages.conversion->begin, stages.conversion->end, frame);
        if (stages.post)
            slice(run.updaterThread, "post", stages.post->begin, stages.post->end, frame, Flow{"f", flowId});
    }
    // Raised only after the loop, since all frames of a run must share one id base.
    ++runs_;
}

void TraceBuilder::addReport(const RunReport& report) {
    for (const SurfaceReport& surface : report.surfaces) addRun(surface.run, surface.updater, report.jobs);
}

std::string TraceBuilder::json() const {
    // In time order, ties in the order recorded, so that a reader meets a
    // frame's flow steps in their order.
    struct Timed {
        // The sort key is `at`, then `recorded`, the slice's index in events_->slices; a flow step
        // shares both with its slice.
        int64_t at;
        size_t recorded;
        nlohmann::json event;
    };
    std::vector<Timed> timed;
    // Per thread in time order; a slice that begins before the previous one
    // ended starts at that end (and is empty if it also ended before it).
    std::vector<const Slice*> order;
    // The pointers stay valid because nothing adds to the vector during this call; the index is
    // later recovered from them by subtraction.
    for (const Slice& s : events_->slices) order.push_back(&s);
    std::stable_sort(order.begin(), order.end(), [](const Slice* a, const Slice* b) {
        return a->thread != b->thread ? a->thread < b->thread : a->begin < b->begin;
    });
    // Keeps two views of the thread's previous slice: the recorded one for its label in the note,
    // and the end after clipping, which the next slice must not start before.
    struct Track {
        const Slice* last;  // as recorded
        int64_t end;        // as shown
    };
    std::map<int, Track> tracks;
    for (const Slice* original : order) {
        Slice s = *original;
        const auto track = tracks.find(s.thread);
        // With the track shown up to step 80, a slice from 72 to 96 is shown from 80 to 96, with
        // own_ts 9 and own_dur 3. One from 72 to 76 becomes empty at 80, and its note adds that
        // its end was 0.500 us earlier.
        if (track != tracks.end() && s.begin < track->second.end) {
            const int64_t trackEnd = track->second.end;
            std::string note = "starts where " + track->second.last->label + " ended; its own start was " +
                               microsecondsText(trackEnd - s.begin) + " us earlier";
            if (s.end < trackEnd) note += ", and its own end " + microsecondsText(trackEnd - s.end) + " us earlier";
            s.args["clipped"] = note;
            // Both values must be taken before begin and end are overwritten below.
            s.args["own_ts"] = microseconds(s.begin);
            s.args["own_dur"] = microseconds(s.end - s.begin);
            s.begin = trackEnd;
            s.end = std::max(s.end, trackEnd);
        }
        // Stores the end as shown, so a track's end never moves back, even after a slice that lay
        // wholly inside an earlier one.
        tracks[s.thread] = Track{original, s.end};
        const auto recorded = static_cast<size_t>(original - events_->slices.data());
        timed.push_back({s.begin,
                         recorded,
                         {{"ph", "X"},
                          {"pid", pid_},
                          {"tid", s.thread},
                          {"name", s.name},
                          {"cat", s.category},
                          {"ts", microseconds(s.begin)},
                          {"dur", microseconds(s.end - s.begin)},
                          {"args", s.args}}});
        if (s.flow) {
            // At the slice's start, written after it: viewers that bind a
            // step to the slice of the same ts, thread and cat (DevTools)
            // and those that bind it to the slice open at its ts both find it.
            const int64_t at = s.begin;
            nlohmann::json event = {{"ph", s.flow->phase},    {"pid", pid_},
                                    {"tid", s.thread},        {"name", "frame"},
                                    {"cat", s.category},      {"id", s.flow->id},
                                    {"ts", microseconds(at)}, {"args", nlohmann::json::object()}};
            // Binds the arrow's end to the slice enclosing its ts; by default viewers would bind
            // it to the next slice that begins.
            if (std::string(s.flow->phase) == "f") event["bp"] = "e";
            timed.push_back({at, recorded, event});
        }
    }
    // A flow step ties with its slice on both keys and was pushed after it, so the sort must be
    // stable to keep it behind.
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) {
        return a.at != b.at ? a.at < b.at : a.recorded < b.recorded;
    });
    nlohmann::json list = events_->metadata;
    for (Timed& event : timed) list.push_back(std::move(event.event));
    return nlohmann::json{{"traceEvents", list}, {"displayTimeUnit", "ms"}}.dump(1) + "\n";
}

bool TraceBuilder::write(const std::string& path, std::string* error) const {
    std::string ignored;
    if (error == nullptr) error = &ignored;
    std::ofstream out(path);
    if (!out) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    out << json();
    // Closing flushes what is still buffered, so the test after it also catches a failure on the
    // last bytes.
    out.close();
    if (!out) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace demo
