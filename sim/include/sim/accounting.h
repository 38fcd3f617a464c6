// Resource accounting and contract violations. Every resource that the
// library takes from the platform is counted while it lives; a test ends by
// proving that the counts are back where they started and that the library
// broke no contract of the platform.
#pragma once

#include <array>
#include <chrono>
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

struct AccountingSnapshot {
    std::array<long, static_cast<size_t>(Resource::Count)> live{};
    long threads = 0;
};

AccountingSnapshot accountingSnapshot();

// One line per resource whose count differs from the snapshot (and for the
// process's thread count), after waiting up to `settle` for threads that are
// ending. Empty when nothing leaked.
std::vector<std::string> leaksSince(const AccountingSnapshot& before,
                                    std::chrono::milliseconds settle = std::chrono::milliseconds(2000));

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
// platform's next reset.
void tolerate(Rule rule);
bool tolerated(Rule rule);

}  // namespace sim
