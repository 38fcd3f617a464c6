/*
 * Collects binding benchmark figures during the run and prints them as one table at the end. The
 * recording functions file each repetition under its format, width and height; the summary then
 * joins the bind, memcpy and platform figures that share a key and reduces repetitions to a
 * median. They share one store without a lock, so calls must not overlap across threads.
 */
#include "bench/binding_results.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>
#include <vector>

namespace bench {
namespace {

using Key = std::tuple<std::string, int, int>;

// The order vector keeps keys as first seen, which the maps, sorted by key, would lose.
struct Results {
    std::vector<Key> order;
    std::map<Key, std::vector<BindingRun>> binds;
    std::map<Key, std::vector<double>> peers;
    std::map<Key, std::vector<double>> platformPeers;
    std::map<Key, double> platformWrites;
};

// Built on first use, so recording works even during another file's static initialisation.
Results& results() {
    static Results instance;
    return instance;
}

void Remember(Results& r, const Key& key) {
    if (std::find(r.order.begin(), r.order.end(), key) == r.order.end()) r.order.push_back(key);
}

// Sorts its own copy. The values must not be empty; an even count gives the upper middle, so {1,
// 2, 3, 4} gives 3.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

void RecordBinding(const BindingRun& run) {
    const Key key{run.format, run.width, run.height};
    Remember(results(), key);
    results().binds[key].push_back(run);
}

void RecordBindingPeer(const std::string& format, int width, int height, double memcpyBytesPerSecond) {
    const Key key{format, width, height};
    Remember(results(), key);
    results().peers[key].push_back(memcpyBytesPerSecond);
}

void RecordBindingPlatformPeer(const std::string& format, int width, int height, double bytesPerSecond, double writes) {
    const Key key{format, width, height};
    Remember(results(), key);
    results().platformPeers[key].push_back(bytesPerSecond);
    results().platformWrites[key] = writes;
}

void PrintBindingSummary(std::ostream& out) {
    const Results& r = results();
    if (r.binds.empty()) return;
    out << "\nExternal-texture binding (BindTextureExternal, one thread, hot), against a memcpy of the same bytes\n";
    char line[256];
    std::snprintf(line, sizeof line, "  %-26s %9s %9s %8s %6s %6s %9s %6s %6s %6s %8s\n", "format", "size", "bind GB/s",
                  "memcpy", "ratio", "target", "platform", "ratio", "calls", "writes", "ns/write");
    out << line;
    for (const Key& key : r.order) {
        auto binds = r.binds.find(key);
        auto peers = r.peers.find(key);
        // A row needs both a bind and a memcpy figure, since the ratio divides by the latter; the
        // platform figure is optional and shows as 0.
        if (binds == r.binds.end() || peers == r.peers.end()) continue;
        std::vector<BindingRun> runs = binds->second;
        std::sort(runs.begin(), runs.end(),
                  [](const BindingRun& a, const BindingRun& b) { return a.bindBytesPerSecond < b.bindBytesPerSecond; });
        // Picks a whole run rather than a median per field, so the rate, calls and writes come
        // from the same repetition.
        const BindingRun& run = runs[runs.size() / 2];
        const double peer = Median(peers->second);
        const double ratio = run.bindBytesPerSecond / peer;
        auto platform = r.platformPeers.find(key);
        const double platformRate = platform != r.platformPeers.end() ? Median(platform->second) : 0;
        // What a write costs beyond moving its bytes at the memcpy's rate.
        const double bindNs = run.bytesPerBind / run.bindBytesPerSecond * 1e9;
        const double memcpyNs = run.bytesPerBind / peer * 1e9;
        // For example, 1e6 bytes bound at 5e9 bytes/s take 200000 ns and copied at 1e10 take
        // 100000 ns, so 100 writes cost 1000 ns each. A bind faster than the memcpy gives a
        // negative cost.
        const double perWrite = run.writesPerBind > 0 ? (bindNs - memcpyNs) / run.writesPerBind : 0;
        char size[32];
        std::snprintf(size, sizeof size, "%dx%d", run.width, run.height);
        std::snprintf(line, sizeof line, "  %-26s %9s %9.2f %8.2f %6.2f %6s %9.2f %6.2f %6.0f %6.0f %8.1f\n",
                      run.format.c_str(), size, run.bindBytesPerSecond / 1e9, peer / 1e9, ratio,
                      ratio >= kBindOverMemcpy ? "PASS" : "BELOW", platformRate / 1e9,
                      platformRate > 0 ? run.bindBytesPerSecond / platformRate : 0.0, run.callsPerBind,
                      run.writesPerBind, perWrite);
        out << line;
    }
    std::snprintf(line, sizeof line, "  target: %.2f of the memcpy.", kBindOverMemcpy);
    out << line
        << " platform: the bind's own gsl_memory_write calls made without the\n"
           "  library (GB/s, and the bind's rate over it); calls: platform calls per bind, writes:\n"
           "  gsl_memory_write among them; ns/write: the bind's time beyond the memcpy's, per write\n";
}

}  // namespace bench
