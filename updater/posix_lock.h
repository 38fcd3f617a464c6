// Scoped holding of a POSIX mutex, and a condition wait on it.
#pragma once

#include <pthread.h>

namespace eglsub {

class MutexLock {
public:
    explicit MutexLock(pthread_mutex_t& mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
    ~MutexLock() { pthread_mutex_unlock(&mutex_); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void wait(pthread_cond_t& cond) { pthread_cond_wait(&cond, &mutex_); }

private:
    pthread_mutex_t& mutex_;
};

}  // namespace eglsub
