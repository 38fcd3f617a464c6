// Resource counts, the thread count of the process and contract violations.
#include "sim/accounting.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "sim/src/core/internal.h"
#include "sim/wait.h"

namespace sim {
namespace {

// Being a local static, the array is built on first use, so code running during static
// initialization can already count. The atomics let account and live work without a lock.
std::array<std::atomic<long>, static_cast<size_t>(Resource::Count)>& counters() {
    static std::array<std::atomic<long>, static_cast<size_t>(Resource::Count)> values{};
    return values;
}

// The mutex guards both vectors. Tolerated rules are still recorded in the list; tolerance is
// looked up separately.
struct Violations {
    std::mutex mutex;
    std::vector<ViolationRecord> list;
    std::vector<Rule> tolerated;
};

Violations& violationList() {
    static Violations instance;
    return instance;
}

// The mutex guards held and counts. Both counters move only when held gains or loses an entry, so
// total equals the size of held and counts splits that number by resource.
struct RefusedReleases {
    std::mutex mutex;
    std::set<std::pair<Resource, uintptr_t>> held;
    std::array<long, static_cast<size_t>(Resource::Count)> counts{};
    std::atomic<long> total{0};  // lets the common release skip the lock
};

// Never destroyed: parts of the platform release what they hold while the
// process exits, after static objects of this file would have gone.
RefusedReleases& refusedReleases() {
    static auto* instance = new RefusedReleases;
    return *instance;
}

}  // namespace

// Keyed by resource and id together, so equal ids of different resources do not collide.
void releaseRefused(Resource resource, uintptr_t id) {
    auto& r = refusedReleases();
    std::lock_guard lock(r.mutex);
    if (!r.held.emplace(resource, id).second) return;  // refused before, still held once
    ++r.counts[static_cast<size_t>(resource)];
    ++r.total;
}

void releasedAfterRefusal(Resource resource, uintptr_t id) {
    auto& r = refusedReleases();
    // With a total of zero there is no entry to remove, so an ordinary release costs one atomic
    // load.
    if (r.total.load() == 0) return;
    std::lock_guard lock(r.mutex);
    // An id that was not refused before leaves the counts alone, which keeps them from going
    // negative.
    if (r.held.erase({resource, id}) == 0) return;
    --r.counts[static_cast<size_t>(resource)];
    --r.total;
}

bool releaseWasRefused(Resource resource, uintptr_t id) {
    auto& r = refusedReleases();
    if (r.total.load() == 0) return false;
    std::lock_guard lock(r.mutex);
    return r.held.count({resource, id}) != 0;
}

const char* resourceName(Resource resource) {
    switch (resource) {
        case Resource::WindowReference: return "window references";
        case Resource::BufferReference: return "buffer references";
        case Resource::GenlockLock: return "genlock locks";
        case Resource::GpuMapping: return "GPU mappings";
        case Resource::GpuAllocation: return "GPU allocations";
        case Resource::TimestampEvent: return "timestamp events";
        case Resource::OsAllocation: return "os allocations";
        case Resource::OsMutex: return "os mutexes";
        case Resource::Descriptor: return "descriptors";
        case Resource::CpuMapping: return "CPU mappings";
        case Resource::CopybitDevice: return "copybit devices";
        case Resource::Count: break;
    }
    return "?";
}

void account(Resource resource, long delta) { counters()[static_cast<size_t>(resource)] += delta; }

long live(Resource resource) { return counters()[static_cast<size_t>(resource)].load(); }

// Linux lists one directory per thread under /proc/self/task. Returns -1 when it cannot be opened,
// which leaksSince would compare like any other count.
long processThreadCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    long count = 0;
    // Skips the "." and ".." entries, which are not threads.
    while (dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

// The live counters are read one after another, so a snapshot taken while other threads work may
// mix moments. The refused counts are copied under their lock and agree with one another.
AccountingSnapshot accountingSnapshot() {
    AccountingSnapshot snapshot;
    for (size_t i = 0; i < snapshot.live.size(); ++i) snapshot.live[i] = counters()[i].load();
    {
        auto& r = refusedReleases();
        std::lock_guard lock(r.mutex);
        snapshot.refused = r.counts;
    }
    snapshot.threads = processThreadCount();
    return snapshot;
}

std::vector<std::string> leaksSince(const AccountingSnapshot& before, std::chrono::milliseconds settle) {
    // Threads that were joined may linger in /proc for a moment.
    AccountingSnapshot now;
    // Each poll takes a whole new snapshot, so now ends up holding the last one, and resources
    // released while waiting are seen as well. Only the thread count ends the wait early.
    waitUntil(
        [&] {
            now = accountingSnapshot();
            return now.threads <= before.threads;
        },
        settle, std::chrono::milliseconds(5));
    std::vector<std::string> leaks;
    for (size_t i = 0; i < now.live.size(); ++i) {
        // Growth explained by refused releases is not a leak: live going from 3 to 5 while refused
        // goes from 0 to 2 gives 0. A negative result is reported too, since it means more was
        // released than acquired since the first snapshot.
        long difference = (now.live[i] - before.live[i]) - (now.refused[i] - before.refused[i]);
        if (difference != 0)
            leaks.push_back(
                detail::format("%s: %+ld since the start", resourceName(static_cast<Resource>(i)), difference));
    }
    if (now.threads != before.threads)
        leaks.push_back(detail::format("threads: %+ld since the start", now.threads - before.threads));
    return leaks;
}

std::vector<std::string> refusedSince(const AccountingSnapshot& before) {
    const AccountingSnapshot now = accountingSnapshot();
    std::vector<std::string> lines;
    for (size_t i = 0; i < now.refused.size(); ++i) {
        const long difference = now.refused[i] - before.refused[i];
        if (difference != 0)
            lines.push_back(detail::format("%s: %+ld held because the platform refused their release",
                                           resourceName(static_cast<Resource>(i)), difference));
    }
    return lines;
}

std::string_view ruleName(Rule rule) {
    switch (rule) {
#define SIM_RULE_NAME(constant, family, name) \
    case Rule::constant: return name;
        // Expands to one case per entry of the rule list, so a rule added there gets its name here
        // without an edit.
        SIM_RULES(SIM_RULE_NAME)
#undef SIM_RULE_NAME
    }
    return "unknown rule";
}

// Reports and returns, so the caller carries on. The text is formatted and printed before the lock
// is taken, which keeps slow output outside it.
void violation(Rule rule, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = detail::formatV(format, args);
    va_end(args);
    const std::string_view name = ruleName(rule);
    // A string_view need not end in a null byte, so its length is passed along with its data.
    std::fprintf(stderr, "simulated platform: contract violation (%.*s): %s\n", static_cast<int>(name.size()),
                 name.data(), text.c_str());
    auto& v = violationList();
    std::lock_guard lock(v.mutex);
    v.list.push_back(ViolationRecord{rule, std::move(text)});
}

std::vector<ViolationRecord> violationRecords() {
    auto& v = violationList();
    std::lock_guard lock(v.mutex);
    return v.list;
}

// The swap empties the list under one lock, so a violation reported meanwhile lands either in this
// result or in the next one, and is not lost between a copy and a clear.
std::vector<ViolationRecord> takeViolationRecords() {
    auto& v = violationList();
    std::lock_guard lock(v.mutex);
    std::vector<ViolationRecord> taken;
    taken.swap(v.list);
    return taken;
}

std::vector<std::string> violations() {
    std::vector<std::string> texts;
    for (const ViolationRecord& record : violationRecords())
        texts.push_back(std::string(ruleName(record.rule)) + ": " + record.text);
    return texts;
}

// Also forgets the tolerated rules, so tolerate must be called again after a platform reset.
void clearViolations() {
    auto& v = violationList();
    std::lock_guard lock(v.mutex);
    v.list.clear();
    v.tolerated.clear();
}

void tolerate(Rule rule) {
    auto& v = violationList();
    std::lock_guard lock(v.mutex);
    v.tolerated.push_back(rule);
}

// A tolerated entry matches through ruleCovers rather than equality, so one entry may cover more
// than the rule it names.
bool tolerated(Rule rule) {
    auto& v = violationList();
    std::lock_guard lock(v.mutex);
    return std::any_of(v.tolerated.begin(), v.tolerated.end(), [&](Rule named) { return ruleCovers(named, rule); });
}

}  // namespace sim
