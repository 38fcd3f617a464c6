// Call counting, the call log and fault scheduling.
#include "sim/service.h"

#include <cstdarg>
#include <map>
#include <mutex>

#include "sim/src/core/internal.h"

namespace sim {
namespace {

struct FaultPlan {
    bool always = false;
    unsigned skip = 0;   // calls to let through before failing
    unsigned times = 0;  // calls to fail after that
};

struct ServiceRegistry {
    std::mutex mutex;
    std::map<std::string, unsigned, std::less<>> counts;
    std::map<std::string, FaultPlan, std::less<>> faults;
    std::vector<CallRecord> log;
    bool logging = true;
};

ServiceRegistry& registry() {
    static ServiceRegistry instance;
    return instance;
}

bool consumeFault(ServiceRegistry& r, const char* service) {
    auto it = r.faults.find(std::string_view(service));
    if (it == r.faults.end()) return false;
    FaultPlan& plan = it->second;
    if (plan.always) return true;
    if (plan.skip > 0) {
        --plan.skip;
        return false;
    }
    if (plan.times > 0) {
        if (--plan.times == 0) r.faults.erase(it);
        return true;
    }
    return false;
}

}  // namespace

void detail::resetServices() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.counts.clear();
    r.faults.clear();
    r.log.clear();
    r.logging = true;
}

bool serviceCall(const char* service, const char* format, ...) {
    auto& r = registry();
    std::string arguments;
    bool logging;
    {
        std::lock_guard lock(r.mutex);
        logging = r.logging;
    }
    if (logging && format != nullptr) {
        va_list args;
        va_start(args, format);
        arguments = detail::formatV(format, args);
        va_end(args);
    }
    std::lock_guard lock(r.mutex);
    auto it = r.counts.find(std::string_view(service));
    if (it == r.counts.end()) it = r.counts.emplace(service, 0).first;
    ++it->second;
    if (r.logging) r.log.push_back({service, std::move(arguments)});
    return consumeFault(r, service);
}

void failCall(std::string_view service, unsigned nth, unsigned times) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.faults[std::string(service)] = FaultPlan{false, nth > 0 ? nth - 1 : 0, times};
}

void failAlways(std::string_view service) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.faults[std::string(service)] = FaultPlan{true, 0, 0};
}

void clearFaults() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.faults.clear();
}

unsigned callCount(std::string_view service) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.counts.find(service);
    return it == r.counts.end() ? 0 : it->second;
}

std::vector<CallRecord> callLog() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.log;
}

std::vector<CallRecord> callsOf(std::string_view service) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<CallRecord> result;
    for (const auto& record : r.log)
        if (record.service == service) result.push_back(record);
    return result;
}

void clearCallLog() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.log.clear();
    r.counts.clear();
}

void setCallLogging(bool on) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.logging = on;
}

}  // namespace sim
