// Peer: what handing a frame from one thread to another costs on this
// machine, with no work on either side: a one-slot queue of the library's
// kind, measured as CPU time and blocks of both threads. It shows how much
// of the library's own frame cost is the price of its updater thread rather
// than its code.
#include <benchmark/benchmark.h>

#include <thread>

#include "bench/one_slot_queue.h"
#include "bench/results.h"
#include "bench/thread_accounting.h"

namespace bench {
namespace {

constexpr int kFrames = 5000;

struct ThreadUse {
    int64_t cpuNs = 0;
    long blocks = 0;
};

// Runs until the queue is closed.
ThreadUse Consume(OneSlotQueue<int>& queue) {
    const pid_t self = ThisThreadId();
    const ContextSwitches start = ThreadContextSwitches(self);
    const int64_t cpuStart = ThisThreadCpuNs();
    while (queue.take()) queue.done();
    return ThreadUse{ThisThreadCpuNs() - cpuStart, ThreadContextSwitches(self).voluntary - start.voluntary};
}

void BM_ThreadHandoffAlone(benchmark::State& state) {
    OneSlotQueue<int> queue;
    ThreadUse consumer;
    std::thread thread([&] { consumer = Consume(queue); });
    const pid_t self = ThisThreadId();
    const ContextSwitches start = ThreadContextSwitches(self);
    const int64_t cpuStart = ThisThreadCpuNs();
    for (auto _ : state) queue.put(1);
    queue.close();
    const ThreadUse producer{ThisThreadCpuNs() - cpuStart, ThreadContextSwitches(self).voluntary - start.voluntary};
    thread.join();

    HandoffCost cost;
    cost.frames = static_cast<long>(state.iterations());
    cost.producerNs = static_cast<double>(producer.cpuNs) / static_cast<double>(cost.frames);
    cost.consumerNs = static_cast<double>(consumer.cpuNs) / static_cast<double>(cost.frames);
    cost.blocksPerFrame = static_cast<double>(producer.blocks + consumer.blocks) / static_cast<double>(cost.frames);
    state.counters["producer_ns"] = cost.producerNs;
    state.counters["consumer_ns"] = cost.consumerNs;
    state.counters["blocks"] = cost.blocksPerFrame;
    RecordHandoff(cost);
}

BENCHMARK(BM_ThreadHandoffAlone)->Iterations(kFrames)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bench
