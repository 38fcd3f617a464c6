// A POSIX mutex and condition variable that the thread-safety analysis can
// follow, and the scoped holding of the mutex. Both are plain words of the
// size of what they wrap, so records that embed them keep their layout and
// may be allocated zero-filled; Init and Destroy bracket their use.
#pragma once

#include <pthread.h>

#include "core/thread_annotations.h"

namespace eglsub {

class EGLSUB_CAPABILITY("mutex") Mutex {
public:
    void Init() { pthread_mutex_init(&mutex_, nullptr); }
    void Destroy() { pthread_mutex_destroy(&mutex_); }
    void Lock() EGLSUB_ACQUIRE() { pthread_mutex_lock(&mutex_); }
    void Unlock() EGLSUB_RELEASE() { pthread_mutex_unlock(&mutex_); }

private:
    friend class ConditionVariable;
    pthread_mutex_t mutex_;
};

class ConditionVariable {
public:
    void Init() { pthread_cond_init(&cond_, nullptr); }
    void Destroy() { pthread_cond_destroy(&cond_); }
    void Signal() { pthread_cond_signal(&cond_); }
    void Broadcast() { pthread_cond_broadcast(&cond_); }
    void Wait(Mutex& mutex) EGLSUB_REQUIRES(mutex) { pthread_cond_wait(&cond_, &mutex.mutex_); }
    // False once the realtime clock passed `deadline` without a wake-up.
    bool WaitUntil(Mutex& mutex, const timespec& deadline) EGLSUB_REQUIRES(mutex) {
        return pthread_cond_timedwait(&cond_, &mutex.mutex_, &deadline) == 0;
    }

private:
    pthread_cond_t cond_;
};

class EGLSUB_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) EGLSUB_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~MutexLock() EGLSUB_RELEASE() { mutex_.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex_;
};

}  // namespace eglsub
