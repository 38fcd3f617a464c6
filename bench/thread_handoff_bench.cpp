// Peer: what handing a frame from one thread to another costs on this
// machine, with no work on either side. The same one-slot queue as the
// library's host and updater threads use (a mutex and a condition variable;
// the producer waits while the slot is full, the consumer while it is empty,
// takes the entry and frees the slot), measured as CPU time and blocks of
// both threads. It shows how much of the library's own frame cost is the
// price of its updater thread rather than its code.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "bench/results.h"
#include "bench/thread_accounting.h"

namespace bench {
namespace {

constexpr int kFrames = 5000;

struct OneSlotQueue {
    std::mutex mutex;
    std::condition_variable cond;
    int count = 0;
    bool stop = false;
};

struct ThreadUse {
    int64_t cpuNs = 0;
    long blocks = 0;
};

// Runs until a stop is requested and the slot is empty.
ThreadUse Consume(OneSlotQueue& queue) {
    const pid_t self = ThisThreadId();
    const ContextSwitches start = ThreadContextSwitches(self);
    const int64_t cpuStart = ThisThreadCpuNs();
    for (;;) {
        std::unique_lock lock(queue.mutex);
        queue.cond.wait(lock, [&] { return queue.count != 0 || queue.stop; });
        if (queue.count == 0) break;
        queue.count = 0;
        queue.cond.notify_one();
    }
    return ThreadUse{ThisThreadCpuNs() - cpuStart, ThreadContextSwitches(self).voluntary - start.voluntary};
}

void BM_ThreadHandoffAlone(benchmark::State& state) {
    OneSlotQueue queue;
    ThreadUse consumer;
    std::thread thread([&] { consumer = Consume(queue); });
    const pid_t self = ThisThreadId();
    const ContextSwitches start = ThreadContextSwitches(self);
    const int64_t cpuStart = ThisThreadCpuNs();
    for (auto _ : state) {
        std::unique_lock lock(queue.mutex);
        queue.cond.wait(lock, [&] { return queue.count == 0; });
        queue.count = 1;
        queue.cond.notify_one();
    }
    {
        std::unique_lock lock(queue.mutex);
        queue.cond.wait(lock, [&] { return queue.count == 0; });
        queue.stop = true;
        queue.cond.notify_one();
    }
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
