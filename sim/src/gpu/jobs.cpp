// The GPU's job queue and its thread: jobs (fills, checksums, samples) run
// in submission order through GPU addresses only, retire their timestamps in
// order and fire the timestamp events that fall due.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/gsl.h"
#include "sim/accounting.h"
#include "sim/frame_hash.h"
#include "sim/genlock.h"
#include "sim/service.h"
#include "sim/src/core/internal.h"
#include "sim/src/core/reset.h"
#include "sim/src/gpu/internal.h"
#include "sim/src/gpu/sampler.h"
#include "sim/src/gralloc/internal.h"
#include "sim/src/system/requests.h"

namespace sim::gpu {
namespace {

using detail::MemoryIdentity;
using detail::RegionRef;

constexpr auto kWaitBound = std::chrono::seconds(10);

enum class JobKind {
    Fill,
    Checksum,
    Sample
};

struct Job {
    JobKind kind = JobKind::Fill;
    uint32_t timestamp = 0;
    std::chrono::microseconds duration{0};
    // The byte range the job touches, as GPU addresses; may be anywhere,
    // even outside the 32-bit space, when the caller asked for that.
    int64_t first = 0;
    uint64_t length = 0;
    // A range that does not even fit 64 bits: first and length mean nothing.
    bool rangeOverflows = false;
    // Refused at submission (reported then): it touches nothing and retires.
    bool refused = false;
    // Fill
    uint32_t gpuaddr = 0;
    uint32_t strideBytes = 0;
    uint32_t bytesPerPixel = 0;
    CopybitRect rect{};
    uint32_t seed = 0;
    std::optional<uint32_t> solidValue;  // every pixel this value instead of the pattern
    // Or the caller's pixel values, row after row of the rectangle.
    std::shared_ptr<const std::vector<uint32_t>> pixels;
    // Checksum
    uint64_t* checksum = nullptr;
    // Sample: the reads its record asked for (first and length stay 0)
    detail::SamplePlan sample;
    SampledImage* sampled = nullptr;
    // The memory a fill writes, as it was mapped when the job was submitted.
    std::optional<MemoryIdentity> writes;
    // Lost in a reset: it retires without touching memory.
    bool discarded = false;
    std::chrono::steady_clock::time_point submittedAt{};
};

struct TimestampEvent {
    uint32_t timestamp = 0;
    uint32_t lockHandle = 0;
};

// A thread waiting for a timestamp to settle sleeps in the lane of its
// timestamp, and a retire wakes only that lane: with several surfaces, each
// job wakes the waiters of its own timestamp (and of those a multiple of the
// lanes apart), not every waiter of every surface.
constexpr uint32_t kWaitLanes = 16;

struct Gpu {
    std::mutex mutex;
    std::condition_variable work;                             // jobs arrived
    std::array<std::condition_variable, kWaitLanes> settled;  // by timestamp % kWaitLanes
    bool threadStarted = false;
    std::deque<Job> queue;  // submitted and not retired, the running one first
    uint32_t submitted = 0;
    // Moves before the events it makes due fire, as a device's counter is
    // visible by the time its interrupt lets their locks go: a holder woken
    // by an event's release reads it retired.
    uint32_t retiredTimestamp = 0;
    uint32_t settledTimestamp = 0;  // retired and its due events released
    std::vector<TimestampEvent> events;
    bool held = false;  // no job starts while the test holds the GPU
    std::function<void(uint32_t, uint32_t)> eventObserver;
    std::map<std::pair<uint64_t, uint64_t>, uint32_t> lastWrites;
    long faults = 0;
    std::chrono::microseconds duration{0};
    // The earliest the next job starts: when the job before it retired (one
    // GPU runs one job at a time), or when a hold was let go. A job submitted
    // later starts at its submission, as on hardware that wakes no thread.
    std::chrono::steady_clock::time_point nextStart{};
    std::vector<JobRecord> records;
    int threadId = 0;
};

// A thread wakes late by up to tens of microseconds; the end of a job is met
// by spinning through its last stretch, so that durations hold to the
// microsecond and do not add up to drift.
constexpr auto kSpinStretch = std::chrono::microseconds(150);

// Never destroyed: the GPU thread may outlive every static of the process.
Gpu& gpu() {
    static Gpu* instance = new Gpu;
    return *instance;
}

// An event firing: the observer sees it just before its lock goes back.
void fireEvent(Gpu& g, uint32_t lockHandle, uint32_t timestamp) {
    std::function<void(uint32_t, uint32_t)> observer;
    {
        std::lock_guard lock(g.mutex);
        observer = g.eventObserver;
    }
    if (observer) observer(timestamp, lockHandle);
    if (!releaseReadLockByLockHandle(lockHandle))
        violation(Rule::GpuEventNoReadLock,
                  "timestamp event at %" PRIu32 ": lock handle %" PRIu32 " holds no read lock to release", timestamp,
                  lockHandle);
}

using sim::detail::format;

// "N bytes from 0x...": what a fill or checksum touches.
std::string bytesOf(const Job& job) {
    return format("%" PRIu64 " bytes from 0x%08" PRIx64, job.length, static_cast<uint64_t>(job.first));
}

// What a fill was asked to write, for a range that fits no address.
std::string rectangleOf(const Job& job) {
    return format("rectangle (%d, %d)-(%d, %d), %" PRIu32 " bytes a row apart, at 0x%08" PRIx32, job.rect.l, job.rect.t,
                  job.rect.r, job.rect.b, job.strideBytes, job.gpuaddr);
}

// What a sample reads of one plane.
std::string planeOf(const Job& job, int plane) {
    const detail::PlaneRead& read = job.sample.planes[plane];
    return format("plane %d: %" PRIu64 " rows of %" PRIu64 " bytes, %" PRIu64 " apart, from 0x%08" PRIx64, plane,
                  read.rows, read.rowBytes, read.pitch, read.gpuaddr);
}

// `access` says what the job touched.
void fault(Gpu& g, const Job& job, Rule rule, const std::string& access, const char* what) {
    {
        std::lock_guard lock(g.mutex);
        ++g.faults;
    }
    const char* kind = job.kind == JobKind::Fill ? "fill" : job.kind == JobKind::Checksum ? "checksum" : "sample";
    violation(rule, "GPU job %" PRIu32 " (%s of %s): %s", job.timestamp, kind, access.c_str(), what);
}

SIM_GPU_DEVICE_ACCESS void writePixel(uint8_t* pixel, uint32_t value, uint32_t bytesPerPixel) {
    for (uint32_t i = 0; i < bytesPerPixel; ++i) pixel[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Every pixel lies in [first, first + length), which runJob found inside the
// region: offsets count from the rectangle's first byte, never from the
// surface's address, which may lie anywhere before it.
SIM_GPU_DEVICE_ACCESS void runFill(const Job& job, const RegionRef& region) {
    const CopybitRect& r = job.rect;
    uint8_t* first = region->view + (static_cast<uint64_t>(job.first) - region->gpuaddr);
    const auto width = static_cast<uint64_t>(static_cast<int64_t>(r.r) - r.l);
    const auto height = static_cast<uint64_t>(static_cast<int64_t>(r.b) - r.t);
    for (uint64_t row = 0; row < height; ++row) {
        uint8_t* pixel = first + row * job.strideBytes;
        for (uint64_t column = 0; column < width; ++column, pixel += job.bytesPerPixel) {
            const uint32_t value = job.pixels ? (*job.pixels)[static_cast<size_t>(row * width + column)]
                                   : job.solidValue
                                       ? *job.solidValue
                                       : pixelPattern(job.seed, static_cast<int>(r.l + static_cast<int64_t>(column)),
                                                      static_cast<int>(r.t + static_cast<int64_t>(row)));
            writePixel(pixel, value, job.bytesPerPixel);
        }
    }
}

// The frame hash of the bytes, read by the device.
SIM_GPU_DEVICE_ACCESS uint64_t deviceFrameHash(const uint8_t* bytes, uint64_t length) {
    uint64_t hash = kFrameHashStart;
    for (uint64_t i = 0; i < length; ++i) hash = frameHashStep(hash, bytes[i]);
    return hash;
}

const char* heldLocks(const GenlockState& state) {
    if (state.writeLocked) return "the process holds its write lock";
    if (state.processReaders > 0) return "the process holds only a read lock";
    if (state.foreignWriteLocked) return "another process holds its write lock";
    if (state.consumerReaders > 0) return "only a consumer holds a read lock";
    return "nobody holds its lock";
}

// The GPU touches a buffer that genlock manages only under the process's
// lock: its write lock to write, any lock of its own to read (a read lock
// handed to a timestamp event counts until the event fires, which is after
// the job). Checked as the job touches the memory, which is when another
// holder of the lock would see it. The job runs all the same: a GPU does
// not know of locks.
// `access` says what the job touches of the region.
void checkLock(const Job& job, bool writes, const std::string& access, const RegionRef& region) {
    const GrallocBufferHandle* handle = gralloc::detail::bufferHandleOfMemory(region->identity);
    if (handle == nullptr || !lockManaged(handle)) return;
    const GenlockState state = genlockState(handle);
    if (writes && !state.writeLocked)
        violation(Rule::GpuWriteWithoutWriteLock,
                  "GPU job %" PRIu32
                  " writes %s into the buffer of handle %p, which the process has not write-locked (%s)",
                  job.timestamp, access.c_str(), static_cast<const void*>(handle), heldLocks(state));
    if (!writes && !state.writeLocked && state.processReaders == 0)
        violation(Rule::GpuReadWithoutLock,
                  "GPU job %" PRIu32 " reads %s of the buffer of handle %p with no lock of the process held (%s)",
                  job.timestamp, access.c_str(), static_cast<const void*>(handle), heldLocks(state));
}

// Row by row through the GPU's view: into `to`, rows without padding.
SIM_GPU_DEVICE_ACCESS void readRows(uint8_t* to, const uint8_t* from, const detail::PlaneRead& read) {
    for (uint64_t y = 0; y < read.rows; ++y)
        detail::deviceCopy(to + y * read.rowBytes, from + y * read.pitch, read.rowBytes);
}

// A sample resolves every plane it reads first, so that a fault reads
// nothing, then checks the locks of the buffers it reads, as it reads them.
void runSample(Gpu& g, const Job& job) {
    const detail::SamplePlan& plan = job.sample;
    SampledImage result;
    result.done = true;
    result.width = plan.width;
    result.height = plan.height;
    auto store = [&](bool faulted) {
        if (faulted) result = SampledImage{true, true, plan.width, plan.height, {}, {}};
        if (job.sampled != nullptr) *job.sampled = std::move(result);
    };
    if (!plan.valid) return store(true);  // reported at submission
    RegionRef regions[3];
    for (int i = 0; i < plan.planeCount; ++i) {
        const detail::PlaneRead& read = plan.planes[i];
        if (read.extent() == 0) continue;  // reads nothing of this plane
        regions[i] = detail::findRegion(read.gpuaddr, read.extent());
        if (!regions[i]) {
            fault(g, job, Rule::GpuJobUnmapped, planeOf(job, i), "not inside one live GPU mapping");
            return store(true);
        }
    }
    for (int i = 0; i < plan.planeCount; ++i)
        if (regions[i] && (i == 0 || regions[i] != regions[i - 1])) checkLock(job, false, planeOf(job, i), regions[i]);
    // What the result holds, which an RGB image of 8-bit words makes four
    // times its memory: more than the host's address space can take faults
    // the job rather than the GPU's thread.
    const uint64_t rgbaBytes =
        plan.rgb ? static_cast<uint64_t>(plan.width) * static_cast<uint64_t>(plan.height) * 4 : 0;
    uint64_t resultBytes = rgbaBytes;
    for (int i = 0; i < plan.planeCount; ++i) resultBytes += regions[i] ? plan.planes[i].bytes() : 0;
    if (resultBytes > std::numeric_limits<size_t>::max() / 2) {
        fault(g, job, Rule::GpuJobResultTooLarge, format("%" PRIu64 " bytes of result", resultBytes),
              "more than the host can hold");
        return store(true);
    }
    try {
        for (int i = 0; i < plan.planeCount; ++i) {
            if (!regions[i]) continue;
            const detail::PlaneRead& read = plan.planes[i];
            const uint8_t* from = regions[i]->view + (read.gpuaddr - regions[i]->gpuaddr);
            if (!plan.rgb) {
                result.planes[i].resize(static_cast<size_t>(read.bytes()));
                readRows(result.planes[i].data(), from, read);
                continue;
            }
            std::vector<uint8_t> words(static_cast<size_t>(read.bytes()));
            readRows(words.data(), from, read);
            result.rgba.resize(static_cast<size_t>(rgbaBytes));
            for (uint64_t y = 0; y < read.rows; ++y)
                detail::decodeRgbRow(plan, words.data() + y * read.rowBytes,
                                     result.rgba.data() + y * static_cast<uint64_t>(plan.width) * 4);
        }
    } catch (const std::bad_alloc&) {
        fault(g, job, Rule::GpuJobResultTooLarge, format("%" PRIu64 " bytes of result", resultBytes),
              "more than the host can hold");
        return store(true);
    }
    for (int i = 0; i < plan.planeCount; ++i) {
        if (regions[i] && !regions[i]->live) {
            fault(g, job, Rule::GpuJobMappingReleased, planeOf(job, i), "its mapping was released while the job ran");
            return store(true);
        }
    }
    store(false);
}

// Memory is resolved when the job runs, as a GPU would see it then.
void runJob(Gpu& g, const Job& job) {
    if (job.kind == JobKind::Sample) return runSample(g, job);
    if (job.refused) return;  // reported at submission
    if (job.rangeOverflows) {
        fault(g, job, Rule::GpuJobBeyondAddressSpace, rectangleOf(job),
              "its bytes lie beyond the 32-bit address space");
        return;
    }
    RegionRef region = job.first < 0 ? nullptr : detail::findRegion(static_cast<uint64_t>(job.first), job.length);
    if (!region) {
        fault(g, job, Rule::GpuJobUnmapped, bytesOf(job), "not inside one live GPU mapping");
        return;
    }
    // A render target is one buffer: rows that run out of the mapping that
    // holds the surface's address land in another buffer's memory.
    if (job.kind == JobKind::Fill && job.length > 0 && detail::findRegion(job.gpuaddr, 0) != region) {
        fault(g, job, Rule::GpuJobOutsideSurface, bytesOf(job),
              format("outside the mapping that holds its surface's address 0x%08" PRIx32, job.gpuaddr).c_str());
        return;
    }
    if (job.length > 0) checkLock(job, job.kind == JobKind::Fill, bytesOf(job), region);  // else touches nothing
    if (job.kind == JobKind::Fill) {
        runFill(job, region);
    } else if (job.checksum != nullptr) {
        *job.checksum =
            deviceFrameHash(region->view + (static_cast<uint64_t>(job.first) - region->gpuaddr), job.length);
    }
    if (!region->live)
        fault(g, job, Rule::GpuJobMappingReleased, bytesOf(job), "its mapping was released while the job ran");
}

void retire(Gpu& g, const Job& job, std::chrono::steady_clock::time_point started, bool discarded) {
    const uint32_t timestamp = job.timestamp;
    std::vector<TimestampEvent> due;
    {
        std::lock_guard lock(g.mutex);
        const auto retired = std::chrono::steady_clock::now();
        g.records.push_back({timestamp, job.submittedAt, started, retired, discarded});
        g.queue.pop_front();
        g.retiredTimestamp = timestamp;
        g.nextStart = retired;
        for (auto it = g.events.begin(); it != g.events.end();) {
            if (it->timestamp <= timestamp) {
                due.push_back(*it);
                it = g.events.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Outside the lock: genlock wakes waiters of its own.
    for (const auto& event : due) {
        account(Resource::TimestampEvent, -1);
        fireEvent(g, event.lockHandle, event.timestamp);
    }
    {
        std::lock_guard lock(g.mutex);
        g.settledTimestamp = timestamp;
    }
    // Jobs retire one by one in timestamp order, so every timestamp a waiter
    // waits for is settled by a retire of its own.
    g.settled[timestamp % kWaitLanes].notify_all();
}

void gpuThread() {
    pthread_setname_np(pthread_self(), "sim GPU");
    Gpu& g = gpu();
    {
        std::lock_guard lock(g.mutex);
        g.threadId = static_cast<int>(gettid());
    }
    for (;;) {
        Job job;
        bool discarded;
        std::chrono::steady_clock::time_point started;
        {
            std::unique_lock lock(g.mutex);
            g.work.wait(lock, [&] { return !g.queue.empty() && (!g.held || g.queue.front().discarded); });
            job = g.queue.front();  // stays queued (busy) until it retires
            // The job's duration, cut short when a reset discards it.
            started = std::max(job.submittedAt, g.nextStart);
            const auto end = started + job.duration;
            g.work.wait_until(lock, end - kSpinStretch, [&] { return g.queue.front().discarded; });
            while (!g.queue.front().discarded && std::chrono::steady_clock::now() < end) {
                lock.unlock();
                std::this_thread::yield();
                lock.lock();
            }
            discarded = g.queue.front().discarded;
        }
        if (!discarded) runJob(g, job);
        retire(g, job, started, discarded);
    }
}

// Started before any test takes its first snapshot (the reset does it), so
// that it never shows as a thread a test left behind. One of the platform's
// own threads: a thread the system refuses is reported, and the next use of
// the GPU tries again (jobs wait in the queue, and waits on them are bounded).
void ensureThread(Gpu& g) {
    std::lock_guard lock(g.mutex);
    if (g.threadStarted) return;
    std::thread thread = sim::detail::startPlatformThread(
        Rule::GpuThreadRefused, "the GPU's thread (jobs wait until a later submission or wait starts it)", gpuThread);
    if (!thread.joinable()) return;
    thread.detach();
    g.threadStarted = true;
}

uint32_t submit(Job job) {
    Gpu& g = gpu();
    ensureThread(g);
    if (job.kind == JobKind::Fill && !job.refused && !job.rangeOverflows && job.first >= 0) {
        RegionRef region = detail::findRegion(static_cast<uint64_t>(job.first), job.length);
        if (region) job.writes = region->identity;
    }
    uint32_t timestamp;
    {
        std::lock_guard lock(g.mutex);
        timestamp = ++g.submitted;
        job.timestamp = timestamp;
        job.duration = g.duration;
        job.submittedAt = std::chrono::steady_clock::now();
        if (job.writes) g.lastWrites[{job.writes->device, job.writes->inode}] = timestamp;
        g.queue.push_back(std::move(job));
    }
    g.work.notify_one();
    return timestamp;
}

bool waitSettled(Gpu& g, uint32_t timestamp, std::chrono::steady_clock::duration bound) {
    ensureThread(g);
    std::unique_lock lock(g.mutex);
    return g.settled[timestamp % kWaitLanes].wait_for(lock, bound, [&] { return g.settledTimestamp >= timestamp; });
}

}  // namespace

void detail::resetJobs() {
    Gpu& g = gpu();
    {
        std::lock_guard lock(g.mutex);
        g.held = false;
        g.eventObserver = nullptr;
    }
    g.work.notify_all();
    drain();
    std::vector<TimestampEvent> dropped;
    {
        std::lock_guard lock(g.mutex);
        // Counting starts over only when nothing is in flight.
        if (g.queue.empty()) g.submitted = g.retiredTimestamp = g.settledTimestamp = 0;
        dropped.swap(g.events);
        g.lastWrites.clear();
        g.faults = 0;
        g.duration = std::chrono::microseconds(0);
        g.records.clear();
    }
    account(Resource::TimestampEvent, -static_cast<long>(dropped.size()));
    detail::rewindAddressSpaceIfEmpty();
}

void setJobDuration(std::chrono::microseconds duration) {
    Gpu& g = gpu();
    std::lock_guard lock(g.mutex);
    g.duration = duration;
}

void holdJobs(bool held) {
    Gpu& g = gpu();
    ensureThread(g);
    {
        std::lock_guard lock(g.mutex);
        g.held = held;
        // A job started after the hold takes its duration from now.
        if (!held) g.nextStart = std::max(g.nextStart, std::chrono::steady_clock::now());
    }
    g.work.notify_all();
}

void setEventObserver(std::function<void(uint32_t timestamp, uint32_t lockHandle)> observer) {
    Gpu& g = gpu();
    std::lock_guard lock(g.mutex);
    g.eventObserver = std::move(observer);
}

uint32_t pixelPattern(uint32_t seed, int x, int y) {
    uint32_t value =
        seed * 0x9e3779b1u ^ static_cast<uint32_t>(x) * 0x85ebca77u ^ static_cast<uint32_t>(y) * 0xc2b2ae3du;
    value ^= value >> 15;
    value *= 0x2c1b3c6du;
    value ^= value >> 12;
    return value;
}

namespace {

// a * b + c, false when it leaves 64 bits.
bool mulAdd(int64_t a, int64_t b, int64_t c, int64_t* result) {
    int64_t product;
    return !__builtin_mul_overflow(a, b, &product) && !__builtin_add_overflow(product, c, result);
}

// A fill of `rect`, with the byte range it touches: from its top-left pixel
// to one past its bottom-right one (every pixel between, as the stride is
// not negative). Worked out with every step checked, since the rectangle,
// the stride and the address are the caller's.
Job fillJob(const char* caller, uint32_t gpuaddr, uint32_t strideBytes, uint32_t bytesPerPixel, CopybitRect rect) {
    Job job;
    job.kind = JobKind::Fill;
    job.gpuaddr = gpuaddr;
    job.strideBytes = strideBytes;
    job.bytesPerPixel = bytesPerPixel;
    job.rect = rect;
    if (bytesPerPixel < 1 || bytesPerPixel > 4)
        violation(Rule::GpuFillPixelSize, "%s: %" PRIu32 " bytes per pixel (1 to 4)", caller, bytesPerPixel);
    job.first = gpuaddr;
    if (rect.r > rect.l && rect.b > rect.t && bytesPerPixel >= 1 && bytesPerPixel <= 4) {
        int64_t rowStart;
        int64_t first;
        int64_t lastRowStart;
        int64_t end;
        const bool fits =
            mulAdd(rect.t, strideBytes, gpuaddr, &rowStart) && mulAdd(rect.l, bytesPerPixel, rowStart, &first) &&
            mulAdd(static_cast<int64_t>(rect.b) - 1, strideBytes, gpuaddr, &lastRowStart) &&
            mulAdd(rect.r, bytesPerPixel, lastRowStart, &end) && !__builtin_sub_overflow(end, first, &end);
        job.rangeOverflows = !fits;
        if (fits) {
            job.first = first;
            job.length = static_cast<uint64_t>(end);
        }
    } else {
        job.rect = {0, 0, 0, 0};  // touches nothing, but its address must still be mapped
    }
    return job;
}

}  // namespace

uint32_t submitFill(uint32_t gpuaddr, uint32_t strideBytes, uint32_t bytesPerPixel, CopybitRect rect, uint32_t seed) {
    Job job = fillJob("submitFill", gpuaddr, strideBytes, bytesPerPixel, rect);
    job.seed = seed;
    return submit(job);
}

uint32_t submitSolidFill(uint32_t gpuaddr, uint32_t strideBytes, uint32_t bytesPerPixel, CopybitRect rect,
                         uint32_t value) {
    Job job = fillJob("submitSolidFill", gpuaddr, strideBytes, bytesPerPixel, rect);
    job.solidValue = value;
    return submit(job);
}

uint32_t submitPixelFill(uint32_t gpuaddr, uint32_t strideBytes, uint32_t bytesPerPixel, CopybitRect rect,
                         std::vector<uint32_t> pixels) {
    Job job = fillJob("submitPixelFill", gpuaddr, strideBytes, bytesPerPixel, rect);
    // Both extents fit 32 bits, so their product fits 64.
    const uint64_t needed = job.rect.r > job.rect.l
                                ? static_cast<uint64_t>(static_cast<int64_t>(job.rect.r) - job.rect.l) *
                                      static_cast<uint64_t>(static_cast<int64_t>(job.rect.b) - job.rect.t)
                                : 0;
    if (pixels.size() != needed) {
        // A draw whose shader output does not cover its rectangle draws nothing.
        violation(Rule::GpuPixelFillCount, "submitPixelFill: %zu pixel values for a rectangle of %" PRIu64 " pixels",
                  pixels.size(), needed);
        job.refused = true;
    }
    job.pixels = std::make_shared<const std::vector<uint32_t>>(std::move(pixels));
    return submit(job);
}

std::vector<JobRecord> jobRecords() {
    Gpu& g = gpu();
    std::lock_guard lock(g.mutex);
    return g.records;
}

int gpuThreadId() {
    Gpu& g = gpu();
    ensureThread(g);
    std::lock_guard lock(g.mutex);
    return g.threadId;
}

uint32_t submitChecksum(uint32_t gpuaddr, uint32_t bytes, uint64_t* checksum) {
    if (checksum == nullptr) violation(Rule::GpuChecksumNullOut, "submitChecksum: no place for the checksum");
    Job job;
    job.kind = JobKind::Checksum;
    job.first = gpuaddr;
    job.length = bytes;
    job.checksum = checksum;
    return submit(job);
}

uint32_t submitSample(const ImageAttributes& attributes, SampledImage* out) {
    Job job;
    job.kind = JobKind::Sample;
    job.sampled = out;
    if (out == nullptr)
        violation(Rule::GpuSampleNullOut, "submitSample: no place for the result");
    else
        *out = SampledImage{};  // done only once this job ran
    std::string problem;
    job.sample = detail::planSample(attributes, &problem);
    if (!job.sample.valid) violation(Rule::GpuSampleInvalid, "submitSample: %s", problem.c_str());
    return submit(job);
}

uint32_t submittedTimestamp() {
    Gpu& g = gpu();
    std::lock_guard lock(g.mutex);
    return g.submitted;
}

uint32_t retiredTimestamp() {
    Gpu& g = gpu();
    std::lock_guard lock(g.mutex);
    return g.retiredTimestamp;
}

bool waitForTimestamp(uint32_t timestamp, std::chrono::milliseconds timeout) {
    return waitSettled(gpu(), timestamp, timeout);
}

void drain() {
    Gpu& g = gpu();
    uint32_t target = submittedTimestamp();
    if (!waitSettled(g, target, kWaitBound))
        violation(Rule::GpuDrainTimedOut,
                  "GPU drain: timestamp %" PRIu32 " did not retire within %lld s (retired %" PRIu32 ")", target,
                  static_cast<long long>(kWaitBound.count()), retiredTimestamp());
}

long faultCount() {
    Gpu& g = gpu();
    std::lock_guard lock(g.mutex);
    return g.faults;
}

bool memoryBusy(int fd) {
    auto identity = detail::identityOf(fd);
    if (!identity) return false;
    Gpu& g = gpu();
    std::lock_guard lock(g.mutex);
    for (const auto& job : g.queue)
        if (job.writes == identity) return true;
    return false;
}

uint32_t lastWriteTimestamp(int fd) {
    auto identity = detail::identityOf(fd);
    if (!identity) return 0;
    Gpu& g = gpu();
    std::lock_guard lock(g.mutex);
    auto it = g.lastWrites.find({identity->device, identity->inode});
    return it == g.lastWrites.end() ? 0 : it->second;
}

int waitFunc(void* waitState, uint32_t waitId, uint32_t waitTs) {
    Gpu& g = gpu();
    if (serviceCall(svc::WaitFunc, "%p, %" PRIu32 ", %" PRIu32, waitState, waitId, waitTs)) {
        // A broken wait is what a GPU reset looks like to the host: the work
        // not yet done is lost, and nothing of it touches memory any more.
        // Only a job already writing finishes; the rest retire at once.
        uint32_t last = 0;
        {
            std::lock_guard lock(g.mutex);
            for (Job& job : g.queue) {
                job.discarded = true;
                last = job.timestamp;
            }
        }
        g.work.notify_all();
        if (last != 0) waitSettled(g, last, kWaitBound);
        return 0;
    }
    if (!waitSettled(g, waitTs, kWaitBound)) {
        violation(Rule::GpuWaitTimedOut,
                  "waitFunc: timestamp %" PRIu32 " did not retire within %lld s (submitted %" PRIu32
                  ", retired %" PRIu32 ")",
                  waitTs, static_cast<long long>(kWaitBound.count()), submittedTimestamp(), retiredTimestamp());
        return 0;
    }
    return 1;
}

}  // namespace sim::gpu

extern "C" int gsl_add_timestamp_event(uint32_t timestampId, uint32_t timestamp, uint32_t lockHandle) {
    if (sim::serviceCall(sim::svc::GslAddTimestampEvent, "%" PRIu32 ", %" PRIu32 ", %" PRIu32, timestampId, timestamp,
                         lockHandle))
        return -1;
    if (timestampId != sim::gpu::kTimestampId) {
        // An event on a counter that is not the GPU's would never fire when the GPU gets there.
        sim::violation(sim::Rule::TimestampIdMismatch,
                       "gsl_add_timestamp_event(%" PRIu32 ", %" PRIu32 ", %" PRIu32
                       "): the GPU retires timestamps of id %" PRIu32,
                       timestampId, timestamp, lockHandle, sim::gpu::kTimestampId);
        return -1;
    }
    sim::gpu::Gpu& g = sim::gpu::gpu();
    sim::gpu::ensureThread(g);
    {
        std::lock_guard lock(g.mutex);
        if (timestamp > g.retiredTimestamp) {
            g.events.push_back({timestamp, lockHandle});
            sim::account(sim::Resource::TimestampEvent, 1);
            return 0;
        }
    }
    sim::gpu::fireEvent(g, lockHandle, timestamp);  // retired already: at once
    return 0;
}
