// The colour converters against their peers, all in one run: every
// converter row, libyuv's conversions with and without its AVX2 rows, a
// memcpy of the input and the bandwidth bound, at two frame sizes, hot and
// from DRAM. Each of our rows is first checked, untimed, against libyuv's
// full-range conversion, so that the peers are known to do the same work.
#include <benchmark/benchmark.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/cpu_id.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bandwidth_bound.h"
#include "bench/conversion_check.h"
#include "bench/conversion_frames.h"
#include "bench/conversion_results.h"
#include "bench/conversion_rows.h"
#include "bench/results.h"
#include "convert/conversion_forms.h"

namespace bench {
namespace {

constexpr Geometry kGeometries[] = {{1280, 720}, {1920, 1080}};

// libyuv's rows of 256 bits and wider.
constexpr int kLibyuvWideRows = libyuv::kCpuHasAVX2 | libyuv::kCpuHasAVX512BW | libyuv::kCpuHasAVX512VL |
                                libyuv::kCpuHasAVX512VNNI | libyuv::kCpuHasAVX512VBMI | libyuv::kCpuHasAVX512VBMI2 |
                                libyuv::kCpuHasAVX512VBITALG | libyuv::kCpuHasAVX512VPOPCNTDQ;

// One pass over a frame.
using Pass = std::function<void(const Geometry&, const Frame&)>;

// The pool of the benchmark running now; the benchmarks are registered by
// geometry and residence, so a pool serves all the rows of its column.
const FramePool& PoolFor(const Geometry& geometry, Residence residence) {
    static std::unique_ptr<FramePool> pool;
    static Residence poolResidence = Residence::Hot;
    if (!pool || pool->geometry().width != geometry.width || pool->geometry().height != geometry.height ||
        poolResidence != residence) {
        pool.reset();
        pool = std::make_unique<FramePool>(geometry, residence);
        poolResidence = residence;
    }
    return *pool;
}

// Whether `pass` writes each of the first `bytes` of the frame's output: a
// byte it leaves alone keeps what was there before, so it differs between a
// run over zeros and a run over 0xff. A row that wrote less would be timed
// doing less work than its peers.
bool WritesWholeOutput(const Pass& pass, const Geometry& geometry, const Frame& frame, size_t bytes) {
    std::memset(frame.dst, 0, bytes);
    pass(geometry, frame);
    const std::vector<uint8_t> overZeros(frame.dst, frame.dst + bytes);
    std::memset(frame.dst, 0xff, bytes);
    pass(geometry, frame);
    return std::memcmp(overZeros.data(), frame.dst, bytes) == 0;
}

// `outputBytes`: how much of each frame's destination the pass must write.
void Time(benchmark::State& state, const std::string& row, const Geometry& geometry, Residence residence,
          const Pass& pass, size_t outputBytes) {
    const FramePool& pool = PoolFor(geometry, residence);
    if (!WritesWholeOutput(pass, geometry, pool.frame(0), outputBytes))
        return Fail(state, row, "it leaves part of its output unwritten");
    pass(geometry, pool.frame(0));  // warms the code and, when hot, the frame
    size_t next = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        pass(geometry, pool.frame(next++));
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    const double mpixelsPerSecond =
        static_cast<double>(geometry.pixels()) * static_cast<double>(state.iterations()) / elapsed.count();
    state.counters["Mpixel/s"] = mpixelsPerSecond;
    state.counters["frames"] = static_cast<double>(pool.count());
    RecordConversion(row, geometry, residence, mpixelsPerSecond);
}

void TimeConverter(benchmark::State& state, const ConverterRow& row, const Geometry& geometry, Residence residence) {
    const FramePool& pool = PoolFor(geometry, residence);
    const std::string disagreement = DisagreementWithLibyuv(row, geometry, pool.frame(0));
    if (!disagreement.empty()) return Fail(state, row.name, disagreement);
    Time(
        state, row.name, geometry, residence,
        [&row](const Geometry& g, const Frame& frame) {
            row.convert(frame.src, g.srcStride(), g.width, g.height, frame.dst, frame.dst + g.pixels(), g.width);
        },
        geometry.semiPlanarBytes());
}

// libyuv's "ABGR" is R, G, B, A in memory: our RGBA.
using LibyuvSemiPlanar = int (*)(const uint8_t*, int, uint8_t*, int, uint8_t*, int, int, int);

void LibyuvSemiPlanarPass(LibyuvSemiPlanar convert, const Geometry& g, const Frame& frame) {
    const int w = static_cast<int>(g.width);
    convert(frame.src, static_cast<int>(g.srcStride()), frame.dst, w, frame.dst + g.pixels(), w, w,
            static_cast<int>(g.height));
}

void LibyuvJ420Pass(const Geometry& g, const Frame& frame) {
    const int w = static_cast<int>(g.width);
    uint8_t* u = frame.dst + g.pixels();
    uint8_t* v = u + g.pixels() / 4;
    libyuv::ABGRToJ420(frame.src, static_cast<int>(g.srcStride()), frame.dst, w, u, w / 2, v, w / 2, w,
                       static_cast<int>(g.height));
}

// Runs `time` with libyuv's wide rows masked off when `narrow`, and puts its
// own choice back afterwards.
void WithLibyuvRows(benchmark::State& state, const std::string& row, bool narrow, const std::function<void()>& time) {
    if (!narrow) return time();
    const bool hadAvx2 = libyuv::TestCpuFlag(libyuv::kCpuHasAVX2) != 0;
    libyuv::MaskCpuFlags(~kLibyuvWideRows);
    if (libyuv::TestCpuFlag(libyuv::kCpuHasAVX2) != 0) {
        libyuv::MaskCpuFlags(-1);
        return Fail(state, row, "libyuv still reports AVX2 after masking it off");
    }
    time();
    libyuv::MaskCpuFlags(-1);
    if ((libyuv::TestCpuFlag(libyuv::kCpuHasAVX2) != 0) != hadAvx2)
        RecordProblem(row, "libyuv's AVX2 flag did not come back after the mask was lifted");
}

void Register(const std::string& row, const Geometry& geometry, Residence residence,
              const std::function<void(benchmark::State&)>& run) {
    const std::string name = "Conversion/" + std::to_string(geometry.width) + "x" + std::to_string(geometry.height) +
                             (residence == Residence::Hot ? "/hot/" : "/DRAM/") + row;
    benchmark::RegisterBenchmark(name.c_str(), run)->Unit(benchmark::kMicrosecond)->UseRealTime();
}

bool RegisterConversionBenchmarks() {
    for (const Geometry& geometry : kGeometries) {
        for (const Residence residence : {Residence::Hot, Residence::Dram}) {
            for (const auto* rows : {&EntryPointRows(), &FormRows()})
                for (const ConverterRow& row : *rows)
                    Register(row.name, geometry, residence, [&row, geometry, residence](benchmark::State& state) {
                        TimeConverter(state, row, geometry, residence);
                    });
            struct Peer {
                const char* name;
                const char* narrowName;
                Pass pass;
            };
            const Peer peers[] = {
                {kLibyuvNV21, kLibyuvNV21NoAvx2,
                 [](const Geometry& g, const Frame& f) { LibyuvSemiPlanarPass(libyuv::ABGRToNV21, g, f); }},
                {kLibyuvNV12, kLibyuvNV12NoAvx2,
                 [](const Geometry& g, const Frame& f) { LibyuvSemiPlanarPass(libyuv::ABGRToNV12, g, f); }},
                {kLibyuvJ420, kLibyuvJ420NoAvx2, LibyuvJ420Pass},
            };
            for (const Peer& peer : peers)
                for (const bool narrow : {false, true}) {
                    const std::string row = narrow ? peer.narrowName : peer.name;
                    Register(row, geometry, residence,
                             [row, narrow, pass = peer.pass, geometry, residence](benchmark::State& state) {
                                 WithLibyuvRows(state, row, narrow, [&] {
                                     Time(state, row, geometry, residence, pass, geometry.semiPlanarBytes());
                                 });
                             });
                }
            Register(kMemcpy, geometry, residence, [geometry, residence](benchmark::State& state) {
                Time(
                    state, kMemcpy, geometry, residence,
                    [](const Geometry& g, const Frame& f) { std::memcpy(f.dst, f.src, g.srcBytes()); },
                    geometry.srcBytes());
            });
            Register(kBandwidthBound, geometry, residence, [geometry, residence](benchmark::State& state) {
                if (!Avx2Available()) return state.SkipWithError("this processor has no AVX2");
                if (geometry.width % kBandwidthBoundBlock != 0 || geometry.height % 2 != 0)
                    return Fail(state, kBandwidthBound, "the frame's size is not the bound's block multiple");
                Time(
                    state, kBandwidthBound, geometry, residence,
                    [](const Geometry& g, const Frame& f) {
                        BandwidthBoundAvx2(
                            f.src, g.srcStride(), g.width, g.height, f.dst, f.dst + g.pixels(), g.width,
                            eglsub::convert::StoresFor(g.semiPlanarBytes()) == eglsub::convert::Stores::Streaming);
                    },
                    geometry.semiPlanarBytes());
            });
        }
    }
    return true;
}

const bool g_registered = RegisterConversionBenchmarks();

}  // namespace
}  // namespace bench
