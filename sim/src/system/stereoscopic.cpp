// The optional stereoscopic GLES library: dlopen, dlsym, dlclose and dlerror
// serve STEREOSCOPIC_LIBRARY_PATH and its one handle from the simulation and
// pass everything else to the real dynamic loader.
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/stereoscopic.h"
#include "sim/accounting.h"
#include "sim/service.h"
#include "sim/src/core/internal.h"
#include "sim/src/core/reset.h"
#include "sim/src/system/real.h"
#include "sim/src/system/tailcall.h"
#include "sim/system.h"

namespace {

// The library's handle; one for all opens, as the loader counts references
// on one handle per library.
char libraryHandle;

// Resolved once; the chooser below may run before any constructor.
void* realDlsymEntry = nullptr;
void* realDlopenEntry = nullptr;

SIM_UNINSTRUMENTED void* realDlsym() {
    void* entry = __atomic_load_n(&realDlsymEntry, __ATOMIC_ACQUIRE);
    if (entry != nullptr) return entry;
    // The versions of dlsym in the C library across the targets (it moved
    // into libc in 2.34; before that x86_64 had 2.2.5 and arm 2.4).
    // No C++ helpers here: at this point not even inline ones are safe to call.
    static const char* const versions[] = {"GLIBC_2.34", "GLIBC_2.4", "GLIBC_2.2.5"};
    for (unsigned i = 0; entry == nullptr && i < sizeof versions / sizeof versions[0]; ++i)
        entry = dlvsym(RTLD_NEXT, "dlsym", versions[i]);
    if (entry == nullptr) {
        static const char message[] = "simulated platform: no real dlsym behind the interposer\n";
        fwrite(message, 1, sizeof message - 1, stderr);
        abort();
    }
    __atomic_store_n(&realDlsymEntry, entry, __ATOMIC_RELEASE);
    return entry;
}

SIM_UNINSTRUMENTED bool isLibraryPath(const char* path) {
    if (path == nullptr) return false;
    const char* expected = STEREOSCOPIC_LIBRARY_PATH;
    while (*path != '\0' && *path == *expected) {
        ++path;
        ++expected;
    }
    return *path == *expected;
}

// Errors reported by the next dlerror() of the thread that met them. As
// with the loader's own, the next dl call of the thread forgets them.
thread_local char pendingError[320];
thread_local bool errorPending = false;
// Threads with an error pending (one that ends with it stays counted, which
// only costs a look). While it is 0 the choosers below touch no thread-local
// storage, which a sanitizer runtime that is still setting up cannot serve.
unsigned threadsWithPendingError = 0;

SIM_UNINSTRUMENTED void forgetPendingError() {
    if (__atomic_load_n(&threadsWithPendingError, __ATOMIC_RELAXED) == 0 || !errorPending) return;
    errorPending = false;
    __atomic_fetch_sub(&threadsWithPendingError, 1u, __ATOMIC_RELAXED);
}

// A call served here starts afresh, as a call of the loader would: an
// older error of either kind is gone.
void startCall() {
    forgetPendingError();
    sim::detail::real::dlerror();
}

__attribute__((format(printf, 1, 2))) void setError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(pendingError, sizeof pendingError, format, args);
    va_end(args);
    if (errorPending) return;
    errorPending = true;
    __atomic_fetch_add(&threadsWithPendingError, 1u, __ATOMIC_RELAXED);
}

}  // namespace

namespace sim {
namespace {

struct Library {
    std::mutex mutex;
    Stereoscopic mode = Stereoscopic::Absent;
    long opens = 0;
    long handlesOpen = 0;
};

Library& library() {
    static Library instance;
    return instance;
}

}  // namespace

void detail::resetStereoscopic() {
    auto& l = library();
    std::lock_guard lock(l.mutex);
    if (l.handlesOpen > 0)
        violation(Rule::SystemStereoscopicLeftOpen, "the stereoscopic library was left open (%ld open handle(s))",
                  l.handlesOpen);
    l.mode = Stereoscopic::Absent;
    forgetPendingError();
    l.opens = 0;
    l.handlesOpen = 0;
}

namespace {

int libraryS3dIsEnabled() {
    serviceCall(svc::S3dIsEnabled);
    auto& l = library();
    std::lock_guard lock(l.mutex);
    return l.mode == Stereoscopic::Enabled ? 1 : 0;
}

void* openLibrary(const char* path, int flags) {
    startCall();
    auto& l = library();
    std::lock_guard lock(l.mutex);
    ++l.opens;
    if (serviceCall(svc::DlopenStereoscopic, "%s %#x", path, static_cast<unsigned>(flags))) {
        setError("%s: failed to map segment from shared object", path);
        return nullptr;
    }
    if (l.mode == Stereoscopic::Absent) {
        setError("%s: cannot open shared object file: No such file or directory", path);
        return nullptr;
    }
    ++l.handlesOpen;
    return &libraryHandle;
}

void* lookUpInLibrary(void*, const char* name) {
    startCall();
    auto& l = library();
    std::lock_guard lock(l.mutex);
    bool fail = serviceCall(svc::DlsymStereoscopic, "%s", name ? name : "(null)");
    if (l.handlesOpen == 0) {
        violation(Rule::SystemStereoscopicDlsymClosed,
                  "dlsym(%s) on the stereoscopic library's handle after it was closed", name ? name : "(null)");
        setError("invalid handle %p", static_cast<void*>(&libraryHandle));
        return nullptr;
    }
    bool hasSymbol = l.mode == Stereoscopic::Disabled || l.mode == Stereoscopic::Enabled;
    if (!fail && hasSymbol && name != nullptr && std::strcmp(name, STEREOSCOPIC_ENABLED_SYMBOL) == 0)
        return reinterpret_cast<void*>(&libraryS3dIsEnabled);
    setError("%s: undefined symbol: %s", STEREOSCOPIC_LIBRARY_PATH, name ? name : "(null)");
    return nullptr;
}

int closeLibrary() {
    startCall();
    auto& l = library();
    std::lock_guard lock(l.mutex);
    if (l.handlesOpen == 0) {
        violation(Rule::SystemStereoscopicDlcloseUnopened, "dlclose of the stereoscopic library, which is not open");
        setError("shared object not open");
        return -1;
    }
    if (serviceCall(svc::DlcloseStereoscopic)) {
        setError("%s: cannot close the shared object", STEREOSCOPIC_LIBRARY_PATH);
        return -1;
    }
    --l.handlesOpen;
    return 0;
}

}  // namespace

void setStereoscopicLibrary(Stereoscopic mode) {
    auto& l = library();
    std::lock_guard lock(l.mutex);
    l.mode = mode;
}

long stereoscopicOpens() {
    auto& l = library();
    std::lock_guard lock(l.mutex);
    return l.opens;
}

long stereoscopicHandlesOpen() {
    auto& l = library();
    std::lock_guard lock(l.mutex);
    return l.handlesOpen;
}

}  // namespace sim

extern "C" {

SIM_TAIL_CALL_CHOOSER void* chooseDlopen(const char* path, int) {
    if (isLibraryPath(path)) return reinterpret_cast<void*>(&sim::openLibrary);
    forgetPendingError();
    void* entry = __atomic_load_n(&realDlopenEntry, __ATOMIC_ACQUIRE);
    if (entry == nullptr) {
        auto lookUp = reinterpret_cast<void* (*)(void*, const char*)>(realDlsym());
        entry = lookUp(RTLD_NEXT, "dlopen");
        if (entry == nullptr) abort();
        __atomic_store_n(&realDlopenEntry, entry, __ATOMIC_RELEASE);
    }
    return entry;
}

SIM_TAIL_CALL_CHOOSER void* chooseDlsym(void* handleArgument, const char*) {
    if (handleArgument == &libraryHandle) return reinterpret_cast<void*>(&sim::lookUpInLibrary);
    forgetPendingError();
    return realDlsym();
}

}  // extern "C"

SIM_TAIL_CALL_INTERPOSER(dlopen, chooseDlopen);
SIM_TAIL_CALL_INTERPOSER(dlsym, chooseDlsym);

extern "C" {

int interposedDlclose(void* handleArgument) SIM_INTERPOSER(dlclose);
char* interposedDlerror() SIM_INTERPOSER(dlerror);

int interposedDlclose(void* handleArgument) {
    if (handleArgument == &libraryHandle) return sim::closeLibrary();
    forgetPendingError();
    return sim::detail::real::dlclose(handleArgument);
}

char* interposedDlerror() {
    if (__atomic_load_n(&threadsWithPendingError, __ATOMIC_RELAXED) != 0 && errorPending) {
        forgetPendingError();
        return pendingError;
    }
    return sim::detail::real::dlerror();
}

}  // extern "C"
