// Call counting, the call log and fault scheduling, by service.
#include "sim/service.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <ostream>

#include "sim/src/core/internal.h"

namespace sim {
namespace {

// The calls of a service that fail, counted from when the plan was made.
struct FaultPlan {
    struct Span {
        unsigned first = 1;  // the first call to fail, from 1
        unsigned times = 1;  // calls to fail from there
    };
    bool always = false;
    unsigned seen = 0;  // calls since the plan was made
    std::vector<Span> spans;
};

// The mutex guards every field. The arrays are indexed by service.index(), so a service must be
// known to exist before it is used here.
struct ServiceRegistry {
    std::mutex mutex;
    std::array<unsigned, detail::kServiceCount> counts{};
    std::array<std::optional<FaultPlan>, detail::kServiceCount> faults{};
    // Outlives the plans that caused it: clearFaults and clearCallLog leave it alone, and
    // resetServices zeroes it.
    std::array<unsigned, detail::kServiceCount> injected{};  // calls a fault made fail
    std::vector<CallRecord> log;
    bool logging = true;
};

ServiceRegistry& registry() {
    static ServiceRegistry instance;
    return instance;
}

constexpr std::array<Service, detail::kServiceCount> kAll = [] {
    std::array<Service, detail::kServiceCount> all{};
    for (size_t i = 0; i < all.size(); ++i) all[i] = Service(static_cast<detail::ServiceIndex>(i));
    return all;
}();

// Refuses a service that names none, loudly: a control call that would
// otherwise fault or count nothing.
void require(Service service, const char* call) {
    if (!service.exists())
        throw UnknownService(std::string("sim::") + call + ": no such service (index " +
                             std::to_string(service.index()) + "); name one by its sim::svc constant");
}

// Call once per service call, with the registry locked: asking advances the plan, so a second
// question would use up another call.
bool planFails(std::optional<FaultPlan>& slot) {
    if (!slot) return false;
    FaultPlan& plan = *slot;
    if (plan.always) return true;
    const unsigned call = ++plan.seen;
    bool fails = false;
    // Subtracting avoids an overflow in first + times. A span with first 3 and times 2 fails calls
    // 3 and 4.
    for (const FaultPlan::Span& span : plan.spans)
        fails = fails || (call >= span.first && call - span.first < span.times);
    // Drops spans whose last call has come: for first 3 and times 2, call 4 gives 4 - 3 + 1 = 2.
    // The second test keeps spans still ahead, for which the unsigned subtraction may wrap to a
    // huge value.
    std::erase_if(plan.spans, [&](const FaultPlan::Span& span) {
        return call - span.first + 1 >= span.times && call >= span.first;
    });
    // A used-up plan is removed, so a later alsoFailCall starts a new one that counts from zero.
    if (plan.spans.empty()) slot.reset();
    return fails;
}

bool consumeFault(ServiceRegistry& r, Service service) {
    if (!planFails(r.faults[service.index()])) return false;
    ++r.injected[service.index()];
    return true;
}

std::string lowered(std::string_view text) {
    std::string result(text);
    // std::tolower is undefined for negative values, which a plain char may hold, hence the cast
    // to unsigned char.
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// Edits (insertions, deletions, substitutions) that turn a into b.
size_t editDistance(const std::string& a, const std::string& b) {
    // One row of the usual distance table is enough: before round i, row[j] is the distance from
    // the first i - 1 characters of a to the first j of b. diagonal saves the value that the
    // previous step overwrote.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Names within a few edits of `name`, or that contain it, nearest first.
std::vector<std::string> nearNames(std::string_view name) {
    const std::string wanted = lowered(name);
    // Longer names may differ more: 16 characters allow 4 edits, while anything under 12 allows 2.
    const size_t allowed = std::max<size_t>(2, wanted.size() / 4);
    std::vector<std::pair<size_t, std::string>> near;
    for (Service service : kAll) {
        const std::string candidate = lowered(service.name());
        const size_t distance = editDistance(wanted, candidate);
        // An empty string is found in every name, so without the first test an empty request would
        // match them all.
        const bool contains = !wanted.empty() && candidate.find(wanted) != std::string::npos;
        // A name containing the request ranks as distance 0, ahead of mere misspellings. The
        // stable sort then keeps equal distances in index order.
        if (distance <= allowed || contains) near.emplace_back(contains ? 0 : distance, service.name());
    }
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (size_t i = 0; i < near.size() && i < 6; ++i) names.push_back(near[i].second);
    return names;
}

}  // namespace

void detail::resetServices() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.counts.fill(0);
    r.faults.fill(std::nullopt);
    r.injected.fill(0);
    r.log.clear();
    r.logging = true;
}

std::ostream& operator<<(std::ostream& out, Service service) { return out << service.name(); }

std::span<const Service> allServices() { return kAll; }

// The match is exact, including case; the suggestions in the error ignore case, so a name with
// wrong capitals is offered back.
Service serviceNamed(std::string_view name) {
    for (Service service : kAll)
        if (name == service.name()) return service;
    std::string message = "sim::serviceNamed: no simulated service is named \"" + std::string(name) + "\"";
    const std::vector<std::string> near = nearNames(name);
    if (near.empty()) {
        message += "; no name is near it (sim::allServices() lists them)";
    } else {
        message += "; near names:";
        for (size_t i = 0; i < near.size(); ++i) message += (i == 0 ? " " : ", ") + near[i];
    }
    throw UnknownService(message);
}

bool serviceCall(Service service, const char* format, ...) {
    if (!service.exists()) {
        // Only the platform calls this, with its constants.
        std::fprintf(stderr, "simulated platform: serviceCall of no service (index %zu)\n", service.index());
        std::abort();
    }
    auto& r = registry();
    // A unique_lock, because the logging path releases it while formatting and takes it again.
    std::unique_lock lock(r.mutex);
    if (!r.logging) {
        // One acquisition on the path a benchmark takes: nothing to format.
        ++r.counts[service.index()];
        return consumeFault(r, service);
    }
    lock.unlock();
    // Taken before formatting, so the time is close to the call itself. Threads may then take the
    // lock in another order, so the log is not strictly sorted by time.
    const auto at = std::chrono::steady_clock::now();
    std::string arguments;
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        arguments = detail::formatV(format, args);
        va_end(args);
    }
    lock.lock();
    ++r.counts[service.index()];
    // Logging may have been switched off while the lock was released, so the flag is read again.
    // The call is counted and its fault consumed either way.
    if (r.logging) r.log.push_back({service, std::move(arguments), static_cast<int>(gettid()), at});
    return consumeFault(r, service);
}

// Replaces any earlier plan for the service, including a permanent one. Calls are counted from
// now: nth 2 with times 3 fails the second, third and fourth calls to come. An nth of 0 means the
// next call.
void failCall(Service service, unsigned nth, unsigned times) {
    require(service, "failCall");
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.faults[service.index()] = FaultPlan{false, 0, {{nth > 0 ? nth : 1, times}}};
}

void alsoFailCall(Service service, unsigned nth, unsigned times) {
    require(service, "alsoFailCall");
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::optional<FaultPlan>& slot = r.faults[service.index()];
    if (!slot) slot = FaultPlan{};
    if (slot->always) return;
    // Spans are stored relative to the plan's start, so the calls already seen are added: after 5
    // calls, an nth of 2 is stored as first 7. Earlier spans stay in force.
    slot->spans.push_back({slot->seen + (nth > 0 ? nth : 1), times});
}

void failAlways(Service service) {
    require(service, "failAlways");
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.faults[service.index()] = FaultPlan{true, 0, {}};
}

// Drops the plans but keeps the injected counts, so a test can still ask how many calls failed.
void clearFaults() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.faults.fill(std::nullopt);
}

unsigned callCount(Service service) {
    require(service, "callCount");
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.counts[service.index()];
}

unsigned injectedFailures(Service service) {
    require(service, "injectedFailures");
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.injected[service.index()];
}

std::vector<CallRecord> callLog() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.log;
}

std::vector<CallRecord> callsOf(Service service) {
    require(service, "callsOf");
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<CallRecord> result;
    for (const auto& record : r.log)
        if (record.service == service) result.push_back(record);
    return result;
}

// Zeroes the call counts as well as the log. Fault plans keep their own count in seen, so
// scheduled failures are not shifted.
void clearCallLog() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.log.clear();
    r.counts.fill(0);
}

// Switching off keeps the records already made; calls go on being counted and failed as planned.
void setCallLogging(bool on) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.logging = on;
}

}  // namespace sim
