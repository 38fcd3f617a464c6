// The platform's contracts, by name. Every violation names the rule it
// broke, so that a test that breaks one on purpose says which, and the audit
// at the end of every other test reports it.
//
// The first group names each part's own checks of its arguments and states;
// the rest are rules that tie calls together across parts.
#pragma once

#include <string_view>

// The list: X(constant, name in reports).
#define SIM_RULES(X)                                                                        \
    /* each part's checks of the calls it takes */                                          \
    X(Window, "window")                                                                     \
    X(Gralloc, "gralloc")                                                                   \
    X(Genlock, "genlock")                                                                   \
    X(Copybit, "copybit")                                                                   \
    X(Gpu, "gpu")                                                                           \
    X(Os, "os")                                                                             \
    X(System, "system")                                                                     \
    X(Host, "host")                                                                         \
    /* buffer references and records, copybit, threads and os mutexes */                    \
    X(BufferOwnReference, "decRef of the buffer's own reference")                           \
    X(CopybitImageBase, "copybit image base not a live mapping")                            \
    X(CopybitThread, "copybit call from a thread the device does not allow")                \
    X(CopybitCallsAtOnce, "two calls on one copybit device at once")                        \
    X(OsMutexOwner, "os mutex unlocked or freed against its owner")                         \
    /* the GPU and its memory, the CPU mappings */                                          \
    X(GpuWriteWithoutWriteLock, "gpu write without write lock")                             \
    X(GpuReadWithoutLock, "gpu read without lock")                                          \
    X(GpuMapUnknownDescriptor, "gpu map of unknown descriptor")                             \
    X(GpuMapWrongKind, "gpu map of wrong memory kind")                                      \
    X(GpuMapHostptrNotMapped, "gpu map hostptr not mapped")                                 \
    X(TimestampIdMismatch, "timestamp id mismatch")                                         \
    X(MunmapTwice, "second munmap")                                                         \
    /* the window: posting under the right lock, the queue's waits, its callers' threads */ \
    X(QueuedWhileWriteLocked, "buffer queued while the process holds its write lock")       \
    X(QueuedWhileGpuWrites, "buffer queued while a GPU job still writes it")                \
    X(ConsumerLockTimedOut, "frame the consumer could not read-lock")                       \
    X(DequeueHang, "dequeueBuffer that would wait forever")                                 \
    X(WindowThread, "window call from a thread the contract does not allow")

namespace sim {

enum class Rule {
#define SIM_RULE_CONSTANT(constant, name) constant,
    SIM_RULES(SIM_RULE_CONSTANT)
#undef SIM_RULE_CONSTANT
};

// The rule's name in reports, "window" for Rule::Window.
std::string_view ruleName(Rule rule);

}  // namespace sim
