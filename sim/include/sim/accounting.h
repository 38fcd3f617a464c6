// Resource accounting and contract violations. Every resource that the
// library takes from the platform is counted while it lives; a test ends by
// proving that the counts are back where they started and that the library
// broke no contract of the platform.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/rules.h"

namespace sim {

enum class Resource {
    WindowReference,  // incRef on a window beyond its creator's reference
    BufferReference,  // incRef on a buffer beyond the platform's own
    GenlockLock,      // locks granted to the process and not yet released
    GpuMapping,       // gsl_memory_map_fd_pure mappings
    GpuAllocation,    // gsl_memory_alloc_pure allocations
    TimestampEvent,   // registered events not yet fired
    OsAllocation,     // os_malloc / os_calloc blocks
    OsMutex,          // os_mutex_create handles
    Descriptor,       // descriptors the platform handed to the caller
    CpuMapping,       // mmap of platform descriptors
    CopybitDevice,    // open copybit devices
    Count
};

const char* resourceName(Resource resource);

void account(Resource resource, long delta);
long live(Resource resource);

// A release the platform refused (a failed unlock, unmap, free or close):
// the resource stays live, as it does on a device, and a later release of
// the same one (`id`: its address or handle) still succeeds. Until then the
// audit counts it apart from the leaks: it is the platform's doing, not the
// caller's. Each part of the platform marks its own refusals and releases.
void releaseRefused(Resource resource, uintptr_t id);
void releasedAfterRefusal(Resource resource, uintptr_t id);
bool releaseWasRefused(Resource resource, uintptr_t id);

struct AccountingSnapshot {
    std::array<long, static_cast<size_t>(Resource::Count)> live{};
    std::array<long, static_cast<size_t>(Resource::Count)> refused{};
    long threads = 0;
};

AccountingSnapshot accountingSnapshot();

// One line per resource whose count differs from the snapshot (and for the
// process's thread count), after waiting up to `settle` for threads that are
// ending. Empty when nothing leaked. Resources still held because the
// platform refused their release are not leaks: refusedSince lists them.
std::vector<std::string> leaksSince(const AccountingSnapshot& before,
                                    std::chrono::milliseconds settle = std::chrono::milliseconds(2000));

// One line per resource held since the snapshot only because the platform
// refused to release it. Empty when every refused release was made good.
std::vector<std::string> refusedSince(const AccountingSnapshot& before);

long processThreadCount();

// A contract of the platform was broken (a stale GPU address, an unlock of
// what is not locked where that is an error, a buffer queued that was never
// dequeued, ...). Recorded under the rule it broke, logged to stderr, and
// checked by tests.
void violation(Rule rule, const char* format, ...) __attribute__((format(printf, 2, 3)));

struct ViolationRecord {
    Rule rule;
    std::string text;
};
std::vector<ViolationRecord> violationRecords();
// The records so far, leaving none behind (tolerated rules stay tolerated).
std::vector<ViolationRecord> takeViolationRecords();
// Each as "<rule>: <text>".
std::vector<std::string> violations();
void clearViolations();

// A test that breaks `rule` on purpose, all along, says so: its violations
// are still recorded and logged, but the audit leaves them out. Until the
// platform's next reset. A family (Rule::Gpu) tolerates each of its checks.
void tolerate(Rule rule);
bool tolerated(Rule rule);

}  // namespace sim
