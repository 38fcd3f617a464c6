// The real C library entries behind the platform's interposers, typed. The
// platform's own work (closing its descriptors, mapping its buffers) goes
// through these so that it is neither recorded nor counted as the caller's.
//
// All are resolved when the platform library is loaded: a lookup is a dlsym
// call, which clears the dynamic loader's error, so a lookup made lazily
// between a caller's failed dlopen and its dlerror would lose the error.
// Calls that come before that (from a sanitizer runtime or an earlier
// library's constructor) resolve their entry at first use.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Defines the C library entry `symbol` under a C++ name of our own, so that
// the system headers' declarations of it (and their redirections in
// large-file or 64-bit-time builds) do not decide what is defined.
#define SIM_INTERPOSER(symbol) __asm__(#symbol) __attribute__((visibility("default"), used))

namespace sim::detail::real {

int close(int fd);

// The mode is passed along whatever the flags; the C library reads it only
// when the flags call for one.
int open(const char* path, int flags, mode_t mode);
int open64(const char* path, int flags, mode_t mode);
int openat(int directory, const char* path, int flags, mode_t mode);
int openat64(int directory, const char* path, int flags, mode_t mode);
int open2(const char* path, int flags);  // the fortified forms
int open64_2(const char* path, int flags);
int openat2(int directory, const char* path, int flags);
int openat64_2(int directory, const char* path, int flags);

int ioctl(int fd, unsigned long request, void* argument);
#if __SIZEOF_LONG__ == 4
int ioctlTime64(int fd, unsigned long request, void* argument);
#endif

void* mmap(void* address, size_t length, int prot, int flags, int fd, long offset);
void* mmap64(void* address, size_t length, int prot, int flags, int fd, int64_t offset);
int munmap(void* address, size_t length);

int setpriority(int which, unsigned who, int prio);
int prctl(int option, unsigned long a, unsigned long b, unsigned long c, unsigned long d);
int pthreadCreate(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument);

int dlclose(void* handle);
char* dlerror();

}  // namespace sim::detail::real

namespace sim::detail {

// The platform's own mappings (its buffers, the GPU's views). Under a
// sanitizer they go through the sanitizer's interceptors, so that its shadow
// memory follows the address space when an address range is reused; the
// platform's interposers let them through unrecorded either way.
void* platformMmap64(void* address, size_t length, int prot, int flags, int fd, int64_t offset);
int platformMunmap(void* address, size_t length);
// True on a thread inside one of the two calls above.
bool inPlatformMappingCall();

}  // namespace sim::detail
