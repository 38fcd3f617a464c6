// BindTextureExternal's copy of a YUV frame into the GPU's layout, for YV12
// and the semi-planar formats at 1280 x 720 and 1920 x 1080, in bytes per
// second against two peers measured in the same run: a memcpy of the same
// number of bytes from the same buffer, and the bind's own gsl_memory_write
// calls made one after another without the library (the platform's share);
// and what one bind costs in platform calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/binding_results.h"
#include "bench/results.h"
#include "bench/run.h"
#include "harness/surface_host.h"
#include "image/native_image.h"
#include "image/yuv_layout.h"
#include "platform/gsl.h"
#include "platform/hal.h"
#include "sim/gralloc.h"
#include "sim/service.h"

namespace bench {
namespace {

struct Format {
    int32_t format;
    const char* name;
};

constexpr Format kFormats[] = {
    {hal::PIXEL_FORMAT_YV12, "YV12"},
    {hal::PIXEL_FORMAT_YCrCb_420_SP, "YCrCb 420 SP (0x11)"},
    {hal::PIXEL_FORMAT_NV12_ENCODEABLE, "NV12 2 KiB chroma (0x102)"},
    {hal::PIXEL_FORMAT_YCbCr_420_SP, "YCbCr 420 SP (0x109)"},
};

struct Size {
    int width;
    int height;
};

constexpr Size kSizes[] = {{1280, 720}, {1920, 1080}};

// The bytes one bind moves: every row of every plane, as much as the
// destination pitch takes.
double BytesPerBind(const ANativeWindowBuffer* buffer) {
    const uint32_t w = static_cast<uint32_t>(buffer->width);
    const uint32_t h = static_cast<uint32_t>(buffer->height);
    const uint32_t stride = static_cast<uint32_t>(buffer->stride);
    if (buffer->format == hal::PIXEL_FORMAT_YV12) return static_cast<double>(w) * h + 2.0 * (w / 2) * (h / 2);
    const eglsub::YuvLayout layout = eglsub::SemiPlanarLayout(w, h);
    return static_cast<double>(std::min(stride, layout.lumaPitch)) * h +
           static_cast<double>(std::min(stride, layout.chromaPitch)) * (h / 2);
}

unsigned AllCalls() {
    unsigned calls = 0;
    for (sim::Service service : sim::allServices()) calls += sim::callCount(service);
    return calls;
}

// A driver record and one image of a buffer, on a platform reset for a run.
class ImageRun {
public:
    ImageRun(int32_t format, int width, int height) : before_(ResetPlatformForRun()) {
        if (!harness::startDriver(driver_, eglSubDriverMain)) return;
        sim::BufferSpec wanted;
        wanted.format = format;
        wanted.width = width;
        wanted.height = height;
        wanted.cpuMapped = false;  // the image maps it, as for a buffer of another process
        buffer_ = sim::allocateBuffer(wanted);
        if (buffer_ == nullptr) return;
        uint8_t* memory = sim::bufferMemory(buffer_);
        for (size_t i = 0; i < sim::bufferBytes(buffer_); ++i) memory[i] = static_cast<uint8_t>(i * 7);
        if (driver_.CreateImage(&driver_, 0, EGL_NATIVE_BUFFER_ANDROID, buffer_, 0, &image_) != EGL_TRUE) return;
        ImageAttributes attributes{};
        ready_ = driver_.GetImageAttributes(&driver_, image_, &attributes) == EGL_TRUE;
    }
    ~ImageRun() { static_cast<void>(finish()); }

    bool ready() const { return ready_; }
    bool bind() { return driver_.BindTextureExternal(&driver_, image_) == EGL_TRUE; }
    NativeImage* image() const { return image_; }
    const ANativeWindowBuffer* buffer() const { return buffer_; }

    // Destroys what the run made and audits the platform since; once.
    std::vector<std::string> finish() {
        if (finished_) return {};
        finished_ = true;
        if (image_ != nullptr) driver_.DestroyImage(&driver_, image_);
        if (buffer_ != nullptr) sim::releaseBuffer(buffer_);
        return harness::auditPlatform(before_);
    }

private:
    sim::AccountingSnapshot before_;
    EglSubDriver driver_{};
    ANativeWindowBuffer* buffer_ = nullptr;
    NativeImage* image_ = nullptr;
    bool ready_ = false;
    bool finished_ = false;
};

std::string RowName(const char* what, const Format& format, const Size& size) {
    return std::string(what) + "/" + format.name + "/" + std::to_string(size.width) + "x" + std::to_string(size.height);
}

void TimeBind(benchmark::State& state, const Format& format, const Size& size) {
    const std::string name = RowName("bind", format, size);
    ImageRun run(format.format, size.width, size.height);
    if (!run.ready()) return Fail(state, name, "no image");
    if (!run.bind()) return Fail(state, name, "the bind failed");  // warms the code and both frames
    const unsigned callsBefore = AllCalls();
    const unsigned writesBefore = sim::callCount(sim::svc::GslMemoryWrite);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        run.bind();
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double iterations = static_cast<double>(state.iterations());
    BindingRun figures;
    figures.format = format.name;
    figures.width = size.width;
    figures.height = size.height;
    figures.bytesPerBind = BytesPerBind(run.buffer());
    figures.bindBytesPerSecond = figures.bytesPerBind * iterations / elapsed.count();
    figures.callsPerBind = (AllCalls() - callsBefore) / iterations;
    figures.writesPerBind = (sim::callCount(sim::svc::GslMemoryWrite) - writesBefore) / iterations;
    state.SetBytesProcessed(static_cast<int64_t>(figures.bytesPerBind * iterations));
    state.counters["calls"] = figures.callsPerBind;
    RecordBinding(figures);
    Audit(state, name, run.finish());
}

// The same number of bytes from the same buffer, in one memcpy into memory
// of the process's own.
void TimeMemcpy(benchmark::State& state, const Format& format, const Size& size) {
    const std::string name = RowName("memcpy", format, size);
    ImageRun run(format.format, size.width, size.height);
    if (!run.ready()) return Fail(state, name, "no image");
    const size_t bytes = static_cast<size_t>(BytesPerBind(run.buffer()));
    std::vector<uint8_t> destination(bytes, 1);
    const uint8_t* source = sim::bufferMemory(run.buffer());
    std::memcpy(destination.data(), source, bytes);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::memcpy(destination.data(), source, bytes);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(static_cast<double>(bytes) * iterations));
    RecordBindingPeer(format.name, size.width, size.height, static_cast<double>(bytes) * iterations / elapsed.count());
    Audit(state, name, run.finish());
}

// One gsl_memory_write of a bind, as the call log shows it.
struct RowWrite {
    GslMemDesc* plane;
    const void* source;
    uint32_t bytes;
    uint32_t offset;
};

// The writes one bind makes, in order, read back from the call log.
std::vector<RowWrite> WritesOfABind(ImageRun& run) {
    sim::clearCallLog();
    sim::setCallLogging(true);
    run.bind();
    sim::setCallLogging(false);
    std::vector<RowWrite> writes;
    for (const sim::CallRecord& call : sim::callsOf(sim::svc::GslMemoryWrite)) {
        unsigned gpuaddr = 0;
        void* source = nullptr;
        unsigned bytes = 0;
        unsigned offset = 0;
        if (std::sscanf(call.arguments.c_str(), "%x, %p, %u, %u", &gpuaddr, &source, &bytes, &offset) != 4) return {};
        GslMemDesc* plane = nullptr;
        for (GslMemDesc* candidate : run.image()->yuvMemdesc)
            if (candidate != nullptr && candidate->gpuaddr == gpuaddr) plane = candidate;
        if (plane == nullptr) return {};
        writes.push_back({plane, source, bytes, offset});
    }
    return writes;
}

// The platform's share: the same writes made one after another without the library.
void TimePlatformRows(benchmark::State& state, const Format& format, const Size& size) {
    const std::string name = RowName("platform rows", format, size);
    ImageRun run(format.format, size.width, size.height);
    if (!run.ready()) return Fail(state, name, "no image");
    const std::vector<RowWrite> writes = WritesOfABind(run);
    if (writes.empty()) return Fail(state, name, "no writes read back from a bind");
    double bytes = 0;
    for (const RowWrite& write : writes) bytes += write.bytes;
    if (bytes != BytesPerBind(run.buffer())) return Fail(state, name, "the bind's writes move other bytes");
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const RowWrite& write : writes) gsl_memory_write(write.plane, write.source, write.bytes, write.offset);
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes * iterations));
    RecordBindingPlatformPeer(format.name, size.width, size.height, bytes * iterations / elapsed.count(),
                              static_cast<double>(writes.size()));
    Audit(state, name, run.finish());
}

bool RegisterBindingBenchmarks() {
    for (const Format& format : kFormats) {
        for (const Size& size : kSizes) {
            benchmark::RegisterBenchmark(("BindTextureExternal/" + RowName("bind", format, size)).c_str(),
                                         [format, size](benchmark::State& state) { TimeBind(state, format, size); })
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(
                ("BindTextureExternal/" + RowName("platform rows", format, size)).c_str(),
                [format, size](benchmark::State& state) { TimePlatformRows(state, format, size); })
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("BindTextureExternal/" + RowName("memcpy", format, size)).c_str(),
                                         [format, size](benchmark::State& state) { TimeMemcpy(state, format, size); })
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
        }
    }
    return true;
}

const bool g_registered = RegisterBindingBenchmarks();

}  // namespace
}  // namespace bench
