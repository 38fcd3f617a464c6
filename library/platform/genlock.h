// The genlock buffer-lock service: one lock per buffer, named by its handle.
// A write lock excludes every other lock; a read lock excludes writers. Every
// wait is bounded by its timeout in milliseconds. 0 means success.
#pragma once

#include "platform/gralloc.h"

extern "C" {

enum GenlockMode : int {
    GENLOCK_READ_LOCK = 1,
    GENLOCK_WRITE_LOCK = 2,
};

constexpr int GENLOCK_TIMEOUT_MS = 1000;

int genlock_lock_buffer(GrallocBufferHandle* handle, int mode, int timeoutMs);
// Turns the caller's write lock into a read lock.
int genlock_write_to_read(GrallocBufferHandle* handle, int timeoutMs);
// Releases the caller's lock; nonzero when nothing was locked.
int genlock_unlock_buffer(GrallocBufferHandle* handle);

}  // extern "C"
