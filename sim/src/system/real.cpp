// The table of real C library entries, resolved at load.
#include "sim/src/system/real.h"

#include <sys/mman.h>

#include <atomic>

#include "sim/src/core/internal.h"

namespace sim::detail::real {
namespace {

// Looks up C library functions by name through realSymbol, keeps their addresses in a table of
// atomics and calls them through typed wrappers. The enum, the name table and the address table
// share one index, and kEntryCount sizes both tables, so it must stay last. A static object fills
// the table at load, and a wrapper called sooner fills its own slot by the same path. The two
// platform mapping functions at the end take either a wrapper or the public symbol, depending on
// the build, and raise a per-thread flag around the public call.
enum Entry : unsigned {
    kClose,
    kOpen,
    kOpen64,
    kOpenAt,
    kOpenAt64,
    kOpen2,
    kOpen64_2,
    kOpenAt2,
    kOpenAt64_2,
    kIoctl,
    kIoctlTime64,
    kMmap,
    kMmap64,
    kMunmap,
    kSetpriority,
    kPrctl,
    kPthreadCreate,
    kDlclose,
    kDlerror,
    kEntryCount
};

// Must keep the order of Entry: kOpen2 is 5, so "__open_2" sits at index 5. Two swapped names
// would still compile, and each wrapper would then call the other's function.
constexpr const char* kNames[kEntryCount] = {
    "close",       "open",         "open64",         "openat",         "openat64", "__open_2", "__open64_2",
    "__openat_2",  "__openat64_2", "ioctl",          "__ioctl_time64", "mmap",     "mmap64",   "munmap",
    "setpriority", "prctl",        "pthread_create", "dlclose",        "dlerror",
};

// Zero until resolved; constant-initialised, so usable before any constructor.
std::atomic<void*> entries[kEntryCount];

// False only for kIoctlTime64 where long is not 4 bytes. Its slot then stays null, which is
// harmless because ioctlTime64 is compiled under the same condition.
bool existsOnThisTarget(Entry entry) { return entry != kIoctlTime64 || __SIZEOF_LONG__ == 4; }

void* resolved(Entry entry) {
    // Pairs with the release store below. No lock is needed: two threads that both find null look
    // up the same name and each store their result.
    void* function = entries[entry].load(std::memory_order_acquire);
    if (function != nullptr) return function;
    function = realSymbol(kNames[entry]);
    entries[entry].store(function, std::memory_order_release);
    return function;
}

// The cast checks nothing, so Function has to match the C signature of the entry, including
// whether it is variadic.
template <typename Function>
Function entryOf(Entry entry) {
    return reinterpret_cast<Function>(resolved(entry));
}

struct ResolveAtLoad {
    ResolveAtLoad() {
        // Goes by number, so an entry added before kEntryCount is resolved here too. Slots filled
        // by an earlier call are left as they are.
        for (unsigned entry = 0; entry < kEntryCount; ++entry)
            if (existsOnThisTarget(static_cast<Entry>(entry))) resolved(static_cast<Entry>(entry));
    }
} resolveAtLoad;

}  // namespace

int close(int fd) { return entryOf<int (*)(int)>(kClose)(fd); }

int open(const char* path, int flags, mode_t mode) {
    // Called through a variadic type because open is declared so in C, and some ABIs pass variadic
    // arguments differently.
    return entryOf<int (*)(const char*, int, ...)>(kOpen)(path, flags, mode);
}
int open64(const char* path, int flags, mode_t mode) {
    return entryOf<int (*)(const char*, int, ...)>(kOpen64)(path, flags, mode);
}
int openat(int directory, const char* path, int flags, mode_t mode) {
    return entryOf<int (*)(int, const char*, int, ...)>(kOpenAt)(directory, path, flags, mode);
}
int openat64(int directory, const char* path, int flags, mode_t mode) {
    return entryOf<int (*)(int, const char*, int, ...)>(kOpenAt64)(directory, path, flags, mode);
}
int open2(const char* path, int flags) { return entryOf<int (*)(const char*, int)>(kOpen2)(path, flags); }
int open64_2(const char* path, int flags) { return entryOf<int (*)(const char*, int)>(kOpen64_2)(path, flags); }
int openat2(int directory, const char* path, int flags) {
    return entryOf<int (*)(int, const char*, int)>(kOpenAt2)(directory, path, flags);
}
int openat64_2(int directory, const char* path, int flags) {
    return entryOf<int (*)(int, const char*, int)>(kOpenAt64_2)(directory, path, flags);
}

int ioctl(int fd, unsigned long request, void* argument) {
    return entryOf<int (*)(int, unsigned long, ...)>(kIoctl)(fd, request, argument);
}
#if __SIZEOF_LONG__ == 4
int ioctlTime64(int fd, unsigned long request, void* argument) {
    return entryOf<int (*)(int, unsigned long, ...)>(kIoctlTime64)(fd, request, argument);
}
#endif

// The offset is a long: where that has 4 bytes, an offset of 3221225472 (3 GiB) exceeds its
// maximum of 2147483647 and needs mmap64.
void* mmap(void* address, size_t length, int prot, int flags, int fd, long offset) {
    return entryOf<void* (*)(void*, size_t, int, int, int, long)>(kMmap)(address, length, prot, flags, fd, offset);
}
void* mmap64(void* address, size_t length, int prot, int flags, int fd, int64_t offset) {
    return entryOf<void* (*)(void*, size_t, int, int, int, int64_t)>(kMmap64)(address, length, prot, flags, fd, offset);
}
int munmap(void* address, size_t length) { return entryOf<int (*)(void*, size_t)>(kMunmap)(address, length); }

int setpriority(int which, unsigned who, int prio) {
    return entryOf<int (*)(int, unsigned, int)>(kSetpriority)(which, who, prio);
}
int prctl(int option, unsigned long a, unsigned long b, unsigned long c, unsigned long d) {
    // All four words go out as unsigned long, the type a variadic callee reads them as; a plain
    // int could leave the upper half undefined on 64-bit targets.
    return entryOf<int (*)(int, ...)>(kPrctl)(option, a, b, c, d);
}
int pthreadCreate(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    return entryOf<Create>(kPthreadCreate)(thread, attributes, start, argument);
}

int dlclose(void* handle) { return entryOf<int (*)(void*)>(kDlclose)(handle); }
// Also clears the loader's pending error, which startCall in stereoscopic.cpp relies on when it
// drops the result.
char* dlerror() { return entryOf<char* (*)()>(kDlerror)(); }

}  // namespace sim::detail::real

namespace sim::detail {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kThroughSanitizer = true;
#else
constexpr bool kThroughSanitizer = false;
#endif

// Static TLS: readable from the first mmap a sanitizer runtime makes.
__attribute__((tls_model("initial-exec"))) thread_local bool platformMappingCall = false;

// Lowers the flag to false at the end instead of restoring an earlier value, so two of these must
// not nest on one thread.
class PlatformMappingCall {
public:
    PlatformMappingCall() { platformMappingCall = true; }
    ~PlatformMappingCall() { platformMappingCall = false; }
    PlatformMappingCall(const PlatformMappingCall&) = delete;
    PlatformMappingCall& operator=(const PlatformMappingCall&) = delete;
};

}  // namespace

bool inPlatformMappingCall() { return platformMappingCall; }

void* platformMmap64(void* address, size_t length, int prot, int flags, int fd, int64_t offset) {
    if (!kThroughSanitizer) return real::mmap64(address, length, prot, flags, fd, offset);
    // Lives until the call below has returned, so an interposer entered from it on this thread
    // sees inPlatformMappingCall() as true.
    PlatformMappingCall call;
    return ::mmap64(address, length, prot, flags, fd, offset);
}

int platformMunmap(void* address, size_t length) {
    if (!kThroughSanitizer) return real::munmap(address, length);
    PlatformMappingCall call;
    return ::munmap(address, length);
}

}  // namespace sim::detail
