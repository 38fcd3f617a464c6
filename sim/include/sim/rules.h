// The platform's contracts, by name. Every violation names the rule it
// broke, so that a test that breaks one on purpose says which, and the audit
// at the end of every other test reports it.
//
// The first group names each part's family of its own checks of the calls
// it takes; every check of the family has its own rule below, and a test
// that names the family takes (or tolerates) any of them. The last group are
// rules that tie calls together across parts: each stands alone.
#pragma once

#include <string_view>

// The list: X(constant, family, name in reports). A rule that stands alone is
// its own family.
#define SIM_RULES(X)                                                                                          \
    /* the families of each part's checks of the calls it takes */                                            \
    X(Window, Window, "window")                                                                               \
    X(Gralloc, Gralloc, "gralloc")                                                                            \
    X(Genlock, Genlock, "genlock")                                                                            \
    X(Copybit, Copybit, "copybit")                                                                            \
    X(Gpu, Gpu, "gpu")                                                                                        \
    X(Os, Os, "os")                                                                                           \
    X(System, System, "system")                                                                               \
    X(Host, Host, "host")                                                                                     \
    /* the window's record, its queue's producer calls, its consumer and its end */                           \
    X(WindowNull, Window, "window: a call with a null window")                                                \
    X(WindowNotLive, Window, "window: a call with what is not a live window")                                 \
    X(WindowRecordOverwritten, Window, "window: a call on a window whose record was overwritten")             \
    X(WindowDecRefUnheld, Window, "window: decRef with no reference held")                                    \
    X(WindowDequeueNullOut, Window, "window: dequeueBuffer with no place for the buffer")                     \
    X(WindowQueryNullOut, Window, "window: query with no place for the value")                                \
    X(WindowForeignBuffer, Window, "window: a buffer not of this window")                                     \
    X(WindowBufferNotDequeued, Window, "window: a buffer the producer does not hold")                         \
    X(WindowBufferFreedBehind, Window, "window: a buffer freed while the window held it")                     \
    X(WindowConsumerThreadRefused, Window, "window: the consumer's thread refused")                           \
    X(WindowDestroyedReferenced, Window, "window: destroyed while referenced")                                \
    X(WindowDestroyedWhileDequeueBlocked, Window, "window: destroyed while a dequeue is blocked")             \
    /* gralloc's buffers, its module and the module loader */                                                 \
    X(GrallocNotABuffer, Gralloc, "gralloc: not a live gralloc buffer")                                       \
    X(GrallocBufferFreed, Gralloc, "gralloc: a buffer already freed")                                         \
    X(GrallocReleasedTwice, Gralloc, "gralloc: the creator's reference released twice")                       \
    X(GrallocNoLayout, Gralloc, "gralloc: a buffer no layout fits")                                           \
    X(GrallocDeviceOpened, Gralloc, "gralloc: a gralloc device opened")                                       \
    X(GrallocWrapDescriptorClosed, Gralloc, "gralloc: wrap of a descriptor not open")                         \
    X(GrallocWrapEmpty, Gralloc, "gralloc: wrap of empty memory")                                             \
    X(GrallocWrapPastDescriptor, Gralloc, "gralloc: wrap past the descriptor's end")                          \
    X(GrallocWrapNoLayout, Gralloc, "gralloc: wrap of a buffer no layout fits")                               \
    X(GrallocWrapNullOut, Gralloc, "gralloc: wrap with no place for the handle")                              \
    X(GrallocPerformWrongModule, Gralloc, "gralloc: perform on another module")                               \
    X(GrallocPerformUnknown, Gralloc, "gralloc: perform of an unknown operation")                             \
    X(GrallocModuleNullArgument, Gralloc, "gralloc: hw_get_module with a null argument")                      \
    /* genlock's handles and locks */                                                                         \
    X(GenlockNullHandle, Genlock, "genlock: a null handle")                                                   \
    X(GenlockForeignHandle, Genlock, "genlock: a handle the platform did not make")                           \
    X(GenlockBadMode, Genlock, "genlock: a lock mode neither read nor write")                                 \
    X(GenlockConsumerNotLocked, Genlock, "genlock: a consumer unlock with no consumer lock")                  \
    X(GenlockForeignNotLocked, Genlock, "genlock: another process's unlock with no lock of its own")          \
    X(GenlockBufferGoneLocked, Genlock, "genlock: a buffer gone while the process held its lock")             \
    X(GenlockBufferGoneConsumerLocked, Genlock, "genlock: a buffer gone while a consumer held its lock")      \
    X(GenlockBufferGoneForeignLocked, Genlock, "genlock: a buffer gone while another process held its lock")  \
    /* copybit's module, devices and blits */                                                                 \
    X(CopybitOpenNullOut, Copybit, "copybit: open with no place for the device")                              \
    X(CopybitOpenWrongModule, Copybit, "copybit: open on another module")                                     \
    X(CopybitOpenUnknownDevice, Copybit, "copybit: open of an unknown device")                                \
    X(CopybitNotADevice, Copybit, "copybit: not a copybit device")                                            \
    X(CopybitDeviceClosed, Copybit, "copybit: a call on a closed device")                                     \
    X(CopybitSetParameter, Copybit, "copybit: a blit parameter set")                                          \
    X(CopybitGet, Copybit, "copybit: a device value read")                                                    \
    X(CopybitBlitNullArgument, Copybit, "copybit: a blit with a null argument")                               \
    X(CopybitImageNoHandle, Copybit, "copybit: an image with no handle")                                      \
    X(CopybitImageTooLarge, Copybit, "copybit: an image larger than its memory")                              \
    X(CopybitImageUnmappable, Copybit, "copybit: an image whose memory cannot be mapped")                     \
    X(CopybitImageGpuBusy, Copybit, "copybit: an image a GPU job still writes")                               \
    X(CopybitRegionEndless, Copybit, "copybit: a region that does not end")                                   \
    /* the GPU's memory service, address space, device, jobs and waits */                                     \
    X(GpuMapNullOut, Gpu, "gpu: map with no place for the address")                                           \
    X(GpuMapUnknownKind, Gpu, "gpu: map of an unknown memory kind")                                           \
    X(GpuUnmapNotAMapping, Gpu, "gpu: unmap of what is not a mapping")                                        \
    X(GpuAllocNullOut, Gpu, "gpu: alloc with no descriptor to fill")                                          \
    X(GpuFreeNull, Gpu, "gpu: free of a null descriptor")                                                     \
    X(GpuFreeNotAnAllocation, Gpu, "gpu: free of what is not an allocation")                                  \
    X(GpuFreeHostptrMismatch, Gpu, "gpu: free with another hostptr")                                          \
    X(GpuWriteNullArgument, Gpu, "gpu: write with a null argument")                                           \
    X(GpuWriteNotMapped, Gpu, "gpu: write where nothing is mapped")                                           \
    X(GpuWriteHostptrMismatch, Gpu, "gpu: write with another hostptr")                                        \
    X(GpuWriteOutOfRange, Gpu, "gpu: write past the descriptor")                                              \
    X(GpuAddressSpaceExhausted, Gpu, "gpu: address space exhausted")                                          \
    X(GpuDeviceInfoArgument, Gpu, "gpu: device info with a bad argument")                                     \
    X(GpuThreadRefused, Gpu, "gpu: the GPU's thread refused")                                                 \
    X(GpuFillPixelSize, Gpu, "gpu: a fill of an unknown pixel size")                                          \
    X(GpuPixelFillCount, Gpu, "gpu: a pixel fill with the wrong number of values")                            \
    X(GpuChecksumNullOut, Gpu, "gpu: a checksum with no place for it")                                        \
    X(GpuSampleNullOut, Gpu, "gpu: a sample with no place for the result")                                    \
    X(GpuSampleInvalid, Gpu, "gpu: a sample of an image it cannot read")                                      \
    X(GpuJobUnmapped, Gpu, "gpu: a job outside any live mapping")                                             \
    X(GpuJobOutsideSurface, Gpu, "gpu: a fill outside its surface's mapping")                                 \
    X(GpuJobBeyondAddressSpace, Gpu, "gpu: a job beyond the 32-bit address space")                            \
    X(GpuJobResultTooLarge, Gpu, "gpu: a job's result larger than the host can hold")                         \
    X(GpuJobMappingReleased, Gpu, "gpu: a mapping released while a job ran")                                  \
    X(GpuEventNoReadLock, Gpu, "gpu: a timestamp event with no read lock to release")                         \
    X(GpuDrainTimedOut, Gpu, "gpu: a drain that did not end")                                                 \
    X(GpuWaitTimedOut, Gpu, "gpu: a waitFunc that did not end")                                               \
    /* os_ services */                                                                                        \
    X(OsFreeNotABlock, Os, "os: os_free of what is not a live block")                                         \
    X(OsMutexNotLive, Os, "os: not a live os mutex")                                                          \
    X(OsAlogArgument, Os, "os: os_alog's third argument not 0")                                               \
    /* the C library's calls on the platform's descriptors, its devices and libraries */                      \
    X(SystemCacheRequestNoBlock, System, "system: a device cache request with no block")                      \
    X(SystemCacheRequestNoAddress, System, "system: a device cache request with no CPU address")              \
    X(SystemIonRequestNoBlock, System, "system: an ION cache request with no block")                          \
    X(SystemIonRequestNotIon, System, "system: an ION cache request on what is no ION buffer")                \
    X(SystemIonRequestHandle, System, "system: an ION cache request with a handle")                           \
    X(SystemIonRequestNoAddress, System, "system: an ION cache request with no CPU address")                  \
    X(SystemMunmapPartOfPlatform, System, "system: munmap of part of a platform mapping")                     \
    X(SystemMunmapPlatformOwn, System, "system: munmap of the platform's own mapping")                        \
    X(SystemDescriptorRegisteredTwice, System, "system: a descriptor registered twice")                       \
    X(SystemPlatformClosedForeign, System, "system: the platform closed what is not its buffer's")            \
    X(SystemCloseOfBufferDescriptor, System, "system: close of a platform buffer's descriptor")               \
    X(SystemStereoscopicLeftOpen, System, "system: the stereoscopic library left open")                       \
    X(SystemStereoscopicDlsymClosed, System, "system: dlsym on the closed stereoscopic library")              \
    X(SystemStereoscopicDlcloseUnopened, System, "system: dlclose of the stereoscopic library not open")      \
    /* the host's record */                                                                                   \
    X(HostSentinelCalled, Host, "host: a slot holding the host's sentinel called")                            \
    X(HostNotASlotOffset, Host, "host: not a slot offset")                                                    \
    /* buffer references and records, copybit, threads and os mutexes */                                      \
    X(BufferOwnReference, BufferOwnReference, "decRef of the buffer's own reference")                         \
    X(CopybitImageBase, CopybitImageBase, "copybit image base not a live mapping")                            \
    X(CopybitThread, CopybitThread, "copybit call from a thread the device does not allow")                   \
    X(CopybitCallsAtOnce, CopybitCallsAtOnce, "two calls on one copybit device at once")                      \
    X(OsMutexOwner, OsMutexOwner, "os mutex unlocked or freed against its owner")                             \
    /* the GPU and its memory, the CPU mappings */                                                            \
    X(GpuWriteWithoutWriteLock, GpuWriteWithoutWriteLock, "gpu write without write lock")                     \
    X(GpuReadWithoutLock, GpuReadWithoutLock, "gpu read without lock")                                        \
    X(GpuMapUnknownDescriptor, GpuMapUnknownDescriptor, "gpu map of unknown descriptor")                      \
    X(GpuMapWrongKind, GpuMapWrongKind, "gpu map of wrong memory kind")                                       \
    X(GpuMapHostptrNotMapped, GpuMapHostptrNotMapped, "gpu map hostptr not mapped")                           \
    X(TimestampIdMismatch, TimestampIdMismatch, "timestamp id mismatch")                                      \
    X(MunmapTwice, MunmapTwice, "second munmap")                                                              \
    /* the window: posting under the right lock, the queue's waits, its callers' threads */                   \
    X(QueuedWhileWriteLocked, QueuedWhileWriteLocked, "buffer queued while the process holds its write lock") \
    X(QueuedWhileGpuWrites, QueuedWhileGpuWrites, "buffer queued while a GPU job still writes it")            \
    X(ConsumerLockTimedOut, ConsumerLockTimedOut, "frame the consumer could not read-lock")                   \
    X(DequeueHang, DequeueHang, "dequeueBuffer that would wait forever")                                      \
    X(WindowThread, WindowThread, "window call from a thread the contract does not allow")

namespace sim {

// The enumerators are generated from SIM_RULES, so a rule is added by adding one row to the list,
// and the enum, kRuleCount and familyOf follow at the next build. No row gives a value: they run
// upward from 0 in list order, so Window is 0, Host is 7, WindowNull is 8 and GrallocNotABuffer is
// 20. A row inserted in the middle shifts the number of each rule after it, so a rule should be
// kept or compared as an enumerator, not as a written number. A constant used in two rows fails to
// compile here as a redefinition.
enum class Rule {
// Takes the first column alone. The macro has to accept all three arguments because SIM_RULES
// passes all three for each row, but the family and the report name are dropped here. A family
// misspelt in a row therefore does not show in the enum; it is familyOf below that fails to
// compile on it. The comma belongs to the macro since the rows of the list have no separator
// between them, and the one left after the last row is allowed in an enumerator list.
#define SIM_RULE_CONSTANT(constant, family, name) constant,
    // SIM_RULES takes the name of another macro as its argument and applies it to row after row,
    // so this one line becomes the whole enumerator list: Window, Gralloc, Genlock and so on to
    // WindowThread. The helper must be defined before this line and can be dropped right after it,
    // because the expansion happens here. The constants are scoped by the enum class, so short
    // ones such as Gpu, Os or Host do not become names of namespace sim itself and must be written
    // with Rule:: in front.
    SIM_RULES(SIM_RULE_CONSTANT)
#undef SIM_RULE_CONSTANT
};

// Each row turns into the text +1, whatever its columns hold, so the rows add up when they are
// expanded one after another. The expansion has no parentheses around it and makes sense only
// inside a sum such as the one below. The helper is a separate macro from the one that fills the
// enum because the same list has to yield a different text at each use.
#define SIM_RULE_ONE(constant, family, name) +1
// Expands to 0 +1 +1 and so on, with one +1 for each row; the leading 0 gives the sum its first
// operand. The family rows count as well, since they are rules in their own right. As the
// enumerators start at 0 and have no gaps, their values are exactly 0 to kRuleCount - 1: the last
// one, WindowThread, is kRuleCount - 1, and an array of kRuleCount elements can be indexed by
// static_cast<int>(rule). Giving an enumerator a value of its own would break that match. Being
// inline, the constant may be defined in this header and included from many sources.
inline constexpr int kRuleCount = 0 SIM_RULES(SIM_RULE_ONE);
#undef SIM_RULE_ONE

// The rule's name in reports, "window" for Rule::Window.
std::string_view ruleName(Rule rule);

// The family a check belongs to: Rule::Gpu for Rule::GpuUnmapNotAMapping; a
// rule that stands alone is its own.
constexpr Rule familyOf(Rule rule) {
    // One case per row, with no default: the cases come from the same list as the enumerators, so
    // a declared rule cannot lack one. Families are one step deep. A family row names itself, so
    // familyOf(Rule::Window) is Rule::Window, and applying the function twice gives the same
    // result as applying it once. ruleCovers depends on this, as it looks up the family of the
    // found rule a single time; a row whose family in turn belonged to another family would not be
    // covered by the outer one.
    switch (rule) {
// Builds one case from the first two columns. The row of GpuFreeNull becomes case
// Rule::GpuFreeNull: return Rule::Gpu; while the row of MunmapTwice, which repeats its constant as
// its family, returns Rule::MunmapTwice. The family column decides, not the spelling of the
// constant: GpuReadWithoutLock starts with Gpu but names itself as family, so a test that names
// Rule::Gpu does not take it. Moving a rule into or out of a family means changing that second
// column, and it changes which violations the tests that name the family accept.
#define SIM_RULE_FAMILY(constant, family, name) \
    case Rule::constant: return Rule::family;
        // The expansion supplies the complete body of the switch. Each case returns at once, so
        // none falls through into the next and the order of the rows has no effect on the result.
        // Since the function is constexpr, familyOf and ruleCovers can also be evaluated at
        // compile time, for instance in a static_assert that checks the family of a new row.
        SIM_RULES(SIM_RULE_FAMILY)
#undef SIM_RULE_FAMILY
    }
    // Reached only with a value that is no enumerator, such as static_cast<Rule>(kRuleCount),
    // which the int beneath the enum can hold. Such a value comes back unchanged, as its own
    // family, so ruleCovers matches it with nothing but itself. For declared rules the match runs
    // one way: ruleCovers(Rule::Gpu, Rule::GpuFreeNull) is true through the family, but with the
    // arguments swapped it is false, because the family of Rule::Gpu is Rule::Gpu. Two checks of
    // one family, such as GpuFreeNull and GpuMapNullOut, do not cover each other either.
    return rule;
}

// Whether a test that names `named` takes a violation of `found`: the rule
// itself, or the family it belongs to.
constexpr bool ruleCovers(Rule named, Rule found) { return named == found || named == familyOf(found); }

}  // namespace sim
