// Annotations that let clang's -Wthread-safety check which mutex guards which
// data and which functions expect it held. Other compilers ignore them.
#pragma once

#if defined(__clang__)
#define EGLSUB_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define EGLSUB_THREAD_ANNOTATION(x)
#endif

#define EGLSUB_CAPABILITY(name) EGLSUB_THREAD_ANNOTATION(capability(name))
#define EGLSUB_SCOPED_CAPABILITY EGLSUB_THREAD_ANNOTATION(scoped_lockable)
#define EGLSUB_GUARDED_BY(mutex) EGLSUB_THREAD_ANNOTATION(guarded_by(mutex))
#define EGLSUB_PT_GUARDED_BY(mutex) EGLSUB_THREAD_ANNOTATION(pt_guarded_by(mutex))
#define EGLSUB_REQUIRES(...) EGLSUB_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EGLSUB_EXCLUDES(...) EGLSUB_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define EGLSUB_ACQUIRE(...) EGLSUB_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define EGLSUB_RELEASE(...) EGLSUB_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
