// Scoped holding of an os_ mutex.
#pragma once

#include "platform/os.h"

namespace eglsub {

class OsMutexLock {
public:
    explicit OsMutexLock(void* mutex) : mutex_(mutex) { os_mutex_lock(mutex_); }
    ~OsMutexLock() { os_mutex_unlock(mutex_); }
    OsMutexLock(const OsMutexLock&) = delete;
    OsMutexLock& operator=(const OsMutexLock&) = delete;

private:
    void* mutex_;
};

}  // namespace eglsub
