// The "gralloc" module record and its perform entry, which wraps memory that
// the caller owns in a new handle. Wrapped handles are never released by
// their users; the platform keeps them until the next reset.
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/hal.h"
#include "sim/accounting.h"
#include "sim/genlock.h"
#include "sim/service.h"
#include "sim/src/core/internal.h"
#include "sim/src/core/reset.h"
#include "sim/src/gralloc/internal.h"

namespace sim {
namespace {

// Held through a unique_ptr because callers keep the handle's address and record.handle points at
// it; growth of the list must not move either.
struct WrappedHandle {
    GrallocBufferHandle handle{};
    WrapRecord record;
};

// The mutex guards both the availability flag and the list of wrapped handles.
struct GrallocModuleState {
    std::mutex mutex;
    bool available = true;
    std::vector<std::unique_ptr<WrappedHandle>> wrapped;
};

// Never destroyed: handles may be used by threads that outlive statics.
GrallocModuleState& moduleState() {
    static GrallocModuleState* instance = new GrallocModuleState;
    return *instance;
}

// Fails on every call: the attempt is reported, the caller's device pointer is nulled when there
// is one, and -EINVAL comes back.
int openDevice(const hw_module_t*, const char* id, hw_device_t** device) {
    serviceCall(svc::GrallocOpen, "%s", id != nullptr ? id : "(null)");
    violation(Rule::GrallocDeviceOpened, "gralloc: opening device \"%s\": the library uses no gralloc device",
              id != nullptr ? id : "(null)");
    if (device != nullptr) *device = nullptr;
    return -EINVAL;
}

hw_module_methods_t methods{&openDevice};

// Declared ahead because module() stores its address while its body compares the caller with
// module().
int perform(const GrallocModule* module, int operation, ...);

// Filled in on first use and then kept at one address, which perform relies on to recognise its
// caller.
GrallocModule& module() {
    static GrallocModule instance = [] {
        GrallocModule m{};
        m.common.tag = gralloc::detail::kHardwareModuleTag;
        m.common.moduleApiVersion = 1;
        m.common.halApiVersion = 0;
        m.common.id = "gralloc";
        m.common.name = "simulated graphics memory allocator";
        m.common.author = "simulated platform";
        m.common.methods = &methods;
        m.perform = &perform;
        return m;
    }();
    return instance;
}

// Stops at the first failed check, so a bad wrap reports one violation. The descriptor comes first
// because fstat supplies the size that the range check needs.
bool validWrap(const WrapRecord& r) {
    struct stat status {};
    if (r.fd < 0 || fstat(r.fd, &status) != 0) {
        violation(Rule::GrallocWrapDescriptorClosed, "gralloc.perform(wrap): descriptor %d is not open", r.fd);
        return false;
    }
    if (r.size == 0 || r.base == nullptr) {
        violation(Rule::GrallocWrapEmpty, "gralloc.perform(wrap): empty memory (size %" PRIu32 ", address %p)", r.size,
                  r.base);
        return false;
    }
    // The sum is taken in 64 bits: offset 0xFFFFF000 plus size 0x2000 would wrap to 0x1000 in 32
    // bits and pass. Memory ending exactly at the descriptor's end is accepted.
    if (static_cast<uint64_t>(r.offset) + r.size > static_cast<uint64_t>(status.st_size)) {
        violation(Rule::GrallocWrapPastDescriptor,
                  "gralloc.perform(wrap): %" PRIu32 " bytes at offset %" PRIu32
                  " reach past the %lld bytes of descriptor %d",
                  r.size, r.offset, static_cast<long long>(status.st_size), r.fd);
        return false;
    }
    // A width or height of zero or less has no layout either, so it is refused here along with
    // unknown formats.
    if (!gralloc::detail::pixelLayout(r.format, r.width, r.height).known) {
        violation(Rule::GrallocWrapNoLayout, "gralloc.perform(wrap): no %dx%d buffer of format 0x%x", r.width, r.height,
                  static_cast<unsigned>(r.format));
        return false;
    }
    return true;
}

// The arguments must be read in exactly the order and types the caller passed them; the out
// pointer comes before usage.
int wrapMemory(va_list arguments) {
    WrapRecord r;
    r.fd = va_arg(arguments, int);
    r.size = va_arg(arguments, uint32_t);
    r.offset = va_arg(arguments, uint32_t);
    r.base = va_arg(arguments, void*);
    r.width = va_arg(arguments, int);
    r.height = va_arg(arguments, int);
    r.format = va_arg(arguments, int);
    auto** out = va_arg(arguments, GrallocBufferHandle**);
    r.usage = va_arg(arguments, int);
    bool fault = serviceCall(svc::GrallocPerform,
                             "wrap fd %d size %" PRIu32 " offset %" PRIu32 " base %p %dx%d format 0x%x usage 0x%x",
                             r.fd, r.size, r.offset, r.base, r.width, r.height, static_cast<unsigned>(r.format),
                             static_cast<unsigned>(r.usage));
    // Tested before the injected fault, so a null out pointer is reported even when the call was
    // going to fail. The memory checks come after it, so a faulted call reports nothing about
    // them.
    if (out == nullptr) {
        violation(Rule::GrallocWrapNullOut, "gralloc.perform(wrap): null place to store the handle");
        return -EINVAL;
    }
    if (fault) return -EINVAL;
    if (!validWrap(r)) return -EINVAL;

    auto wrapped = std::make_unique<WrappedHandle>();
    GrallocBufferHandle& handle = wrapped->handle;
    handle.version = 12;
    handle.numFds = 1;
    // Counts the 4-byte words after the 12-byte header and the single 4-byte descriptor; a 64-byte
    // handle would give 12.
    handle.numInts = static_cast<int32_t>((sizeof(GrallocBufferHandle) - 16) / 4);
    // Stored as passed, without a duplicate; the reset below does not close it, so the descriptor
    // stays the caller's.
    handle.fd = r.fd;
    handle.flags = kWrappedHandleFlags;
    handle.size = r.size;
    handle.offset = r.offset;
    handle.base = r.base;
    handle.gpuaddr = 0;
    handle.lockHandle = newLockHandle(&handle);
    // Set before the copy into wrapped->record, or the stored record would lack its handle.
    r.handle = &handle;
    wrapped->record = r;

    auto& s = moduleState();
    std::lock_guard lock(s.mutex);
    // Moving the unique_ptr leaves the object where it is, so the handle reference stays valid for
    // the store into *out.
    s.wrapped.push_back(std::move(wrapped));
    *out = &handle;
    return 0;
}

// The variable arguments are touched only once the operation is known, since their types depend on
// it. The two refusals log their own service call because wrapMemory logs only the calls that
// reach it.
int perform(const GrallocModule* caller, int operation, ...) {
    if (caller != &module()) {
        serviceCall(svc::GrallocPerform, "module %p operation 0x%x", static_cast<const void*>(caller),
                    static_cast<unsigned>(operation));
        violation(Rule::GrallocPerformWrongModule, "gralloc.perform: called with module %p, not the gralloc module",
                  static_cast<const void*>(caller));
        return -EINVAL;
    }
    if (operation != GRALLOC_PERFORM_WRAP_MEMORY) {
        serviceCall(svc::GrallocPerform, "operation 0x%x", static_cast<unsigned>(operation));
        violation(Rule::GrallocPerformUnknown, "gralloc.perform: operation 0x%x is not one the module knows",
                  static_cast<unsigned>(operation));
        return -EINVAL;
    }
    va_list arguments;
    va_start(arguments, operation);
    int result = wrapMemory(arguments);
    va_end(arguments);
    return result;
}

}  // namespace

// Makes the module available again and destroys every wrapped handle, so pointers obtained from
// earlier wraps are dead afterwards.
void detail::resetGrallocModule() {
    std::vector<std::unique_ptr<WrappedHandle>> wrapped;
    {
        auto& s = moduleState();
        std::lock_guard lock(s.mutex);
        s.available = true;
        // Emptying the list by swap lets the locks be forgotten and the handles freed after the
        // mutex is released.
        wrapped.swap(s.wrapped);
    }
    // Runs while the local list still owns the handles; they are freed when the function returns.
    for (auto& w : wrapped) gralloc::detail::forgetLockQuietly(&w->handle);
}

long wrappedHandleCount() {
    auto& s = moduleState();
    std::lock_guard lock(s.mutex);
    return static_cast<long>(s.wrapped.size());
}

// Returns copies, but each copy's handle pointer refers to the platform's own handle and lasts
// only until the next reset.
std::vector<WrapRecord> wrapRecords() {
    auto& s = moduleState();
    std::lock_guard lock(s.mutex);
    std::vector<WrapRecord> records;
    for (const auto& w : s.wrapped) records.push_back(w->record);
    return records;
}

// Affects later lookups only: perform does not consult the flag, so a module pointer obtained
// earlier keeps working.
void setGrallocAvailable(bool available) {
    auto& s = moduleState();
    std::lock_guard lock(s.mutex);
    s.available = available;
}

}  // namespace sim

namespace sim::gralloc::detail {

const hw_module_t* grallocModule() {
    auto& s = moduleState();
    std::lock_guard lock(s.mutex);
    return s.available ? &module().common : nullptr;
}

}  // namespace sim::gralloc::detail
