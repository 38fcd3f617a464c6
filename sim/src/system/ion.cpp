// The simulated ION device: opens of "/dev/ion" (every other path reaches
// the real open) and its cache requests, which name an ION buffer by its
// descriptor.
#include <fcntl.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstring>

#include "platform/ashmem.h"
#include "sim/accounting.h"
#include "sim/service.h"
#include "sim/src/core/internal.h"
#include "sim/src/core/reset.h"
#include "sim/src/system/descriptors.h"
#include "sim/src/system/ioctl.h"
#include "sim/src/system/ion.h"
#include "sim/src/system/real.h"
#include "sim/system.h"

namespace sim {
namespace {

std::atomic<long> deviceOpens{0};

}  // namespace

// Only the count starts over; device descriptors that are still open stay registered.
void detail::resetIon() { deviceOpens = 0; }

namespace {

// The match is on the exact string, so another spelling of the same path goes to the real open. A
// null path does too, and the C library deals with it.
bool isIonDevice(const char* path) { return path != nullptr && std::strcmp(path, cache_request::ION_DEVICE_PATH) == 0; }

int openIonDevice(int flags) {
    // Counted before the fault check, so ionDeviceOpens() includes opens that were refused.
    ++deviceOpens;
    if (serviceCall(svc::OpenIon, "flags=%#x", static_cast<unsigned>(flags))) {
        errno = ENODEV;
        return -1;
    }
    // A real descriptor, so that whatever the caller does with it stays safe.
    int fd = memfd_create("ion", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0u);
    // The errno that memfd_create set is left for the caller.
    if (fd < 0) return -1;
    // Must happen before the descriptor is handed out: the ioctl and mmap interposers know the
    // device by this entry alone and would otherwise treat the descriptor as an ordinary file.
    detail::registerCallerDescriptor(fd, detail::DescriptorRole::IonDevice, 0, 0);
    return fd;
}

// O_TMPFILE contains the O_DIRECTORY bit, so the whole mask is compared. A plain test for a
// nonzero result would take an O_DIRECTORY open for one that carries a mode.
bool takesMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

int openPath(int (*real)(const char*, int, mode_t), const char* path, int flags, mode_t mode) {
    if (isIonDevice(path)) return openIonDevice(flags);
    return real(path, flags, mode);
}

int openPathAt(int (*real)(int, const char*, int, mode_t), int directory, const char* path, int flags, mode_t mode) {
    // The directory plays no part, as the device path is absolute.
    if (isIonDevice(path)) return openIonDevice(flags);
    return real(directory, path, flags, mode);
}

// The fortified forms take no mode; the real ones check the flags themselves.
int openChecked(int (*real)(const char*, int), const char* path, int flags) {
    if (isIonDevice(path)) return openIonDevice(flags);
    return real(path, flags);
}

int openAtChecked(int (*real)(int, const char*, int), int directory, const char* path, int flags) {
    if (isIonDevice(path)) return openIonDevice(flags);
    return real(directory, path, flags);
}

}  // namespace

long ionDeviceOpens() { return deviceOpens.load(); }

namespace detail {

// Two descriptors are involved: `fd` is the opened device, while the buffer is named by the
// descriptor inside the block. The checks run from the request code to the block, the buffer, the
// handle, the address and the range, and the first that fails decides the error.
int ionRequest(int fd, unsigned long request, void* argument) {
    CacheRequest record;
    record.target = CacheTarget::Ion;
    record.fd = fd;
    record.request = request;
    record.argument = reinterpret_cast<uintptr_t>(argument);
    bool fail = serviceCall(svc::IoctlIon, "fd=%d request=%#lx block=%p", fd, request, argument);
    // Tested before the argument is touched, as the layout of another request's argument is not
    // known here.
    if (request != cache_request::ION_CACHE_FLUSH && request != cache_request::ION_CACHE_INVALIDATE)
        return finishRequest(record, EINVAL);
    if (argument == nullptr) {
        violation(Rule::SystemIonRequestNoBlock, "ION cache request %#lx on descriptor %d without a block", request,
                  fd);
        return finishRequest(record, EFAULT);
    }
    std::memcpy(&record.ion, argument, sizeof record.ion);
    const auto& block = record.ion;
    auto buffer = descriptorInfo(block.fd);
    // Being registered is not enough. The device's own descriptor fails on its role, and a
    // platform buffer without ION memory fails on the memory bit.
    if (!buffer || buffer->role != DescriptorRole::PlatformBuffer || (buffer->memory & kIonMemory) == 0) {
        violation(Rule::SystemIonRequestNotIon,
                  "ION cache request %#lx: descriptor %" PRId32 " in the block is no ION buffer", request, block.fd);
        return finishRequest(record, EINVAL);
    }
    // The buffer is found by its descriptor alone, so zero is the only handle accepted.
    if (block.ionHandle != 0) {
        violation(Rule::SystemIonRequestHandle,
                  "ION cache request %#lx: handle %" PRIu32 " given, but the platform hands out none", request,
                  block.ionHandle);
        return finishRequest(record, EINVAL);
    }
    if (block.base == nullptr) {
        violation(Rule::SystemIonRequestNoAddress,
                  "ION cache request %#lx on buffer descriptor %" PRId32 " without a CPU address", request, block.fd);
        return finishRequest(record, EINVAL);
    }
    // ION checks the range against the buffer, as it must: the range comes
    // from a buffer description another process wrote.
    if (uint64_t{block.offset} + block.length > buffer->size) return finishRequest(record, EINVAL);
    // A scheduled fault shows only once the block has passed every check. The range may reach the
    // buffer's end: with a size of 8192, offset 4096 and length 4096 get here, while length 4097
    // does not.
    return finishRequest(record, fail ? EINVAL : 0);
}

}  // namespace detail
}  // namespace sim

namespace {

// Reads the mode only when the flags promise one, since taking an argument that was not passed is
// undefined. It is read as unsigned because mode_t may be narrower than int, and such arguments
// are widened when passed through an ellipsis. The caller may only va_end the list afterwards.
mode_t modeArgument(int flags, va_list args) {
    return sim::takesMode(flags) ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
}

}  // namespace

extern "C" {

// Declared apart from the definitions because the assembler name has to be attached to a
// declaration.
int interposedOpen(const char* path, int flags, ...) SIM_INTERPOSER(open);
int interposedOpen64(const char* path, int flags, ...) SIM_INTERPOSER(open64);
int interposedOpenAt(int directory, const char* path, int flags, ...) SIM_INTERPOSER(openat);
int interposedOpenAt64(int directory, const char* path, int flags, ...) SIM_INTERPOSER(openat64);
int interposedOpen2(const char* path, int flags) SIM_INTERPOSER(__open_2);
int interposedOpen64_2(const char* path, int flags) SIM_INTERPOSER(__open64_2);
int interposedOpenAt2(int directory, const char* path, int flags) SIM_INTERPOSER(__openat_2);
int interposedOpenAt64_2(int directory, const char* path, int flags) SIM_INTERPOSER(__openat64_2);

int interposedOpen(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeArgument(flags, args);
    va_end(args);
    return sim::openPath(&sim::detail::real::open, path, flags, mode);
}

int interposedOpen64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeArgument(flags, args);
    va_end(args);
    return sim::openPath(&sim::detail::real::open64, path, flags, mode);
}

int interposedOpenAt(int directory, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeArgument(flags, args);
    va_end(args);
    return sim::openPathAt(&sim::detail::real::openat, directory, path, flags, mode);
}

int interposedOpenAt64(int directory, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeArgument(flags, args);
    va_end(args);
    return sim::openPathAt(&sim::detail::real::openat64, directory, path, flags, mode);
}

// With no variable arguments there is no mode to fetch, so the flags go directly to the path
// check.
int interposedOpen2(const char* path, int flags) { return sim::openChecked(&sim::detail::real::open2, path, flags); }

int interposedOpen64_2(const char* path, int flags) {
    return sim::openChecked(&sim::detail::real::open64_2, path, flags);
}

int interposedOpenAt2(int directory, const char* path, int flags) {
    return sim::openAtChecked(&sim::detail::real::openat2, directory, path, flags);
}

int interposedOpenAt64_2(int directory, const char* path, int flags) {
    return sim::openAtChecked(&sim::detail::real::openat64_2, directory, path, flags);
}

}  // extern "C"
