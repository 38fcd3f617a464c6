// Simulated genlock: one lock per buffer handle, shared by every thread of
// the process. A write lock excludes every other lock, a read lock excludes
// writers; waits time out after their milliseconds (result -1, errno
// ETIMEDOUT); unlocking what is not locked fails (result -1).
//
// The process's locks (the library's) are counted as Resource::GenlockLock.
// Consumers of a window take their read locks as another process would,
// through consumerLock/consumerUnlock, which are not counted; so does a
// writer in another process (foreignWriteLock/foreignWriteUnlock), which
// excludes every other lock as the process's write lock does. A read lock
// the process handed to a timestamp event stays the process's until the
// event fires, so it keeps such a writer out until the GPU retires the
// timestamp.
//
// Faults (sim/service.h): svc::GenlockLockBuffer, svc::GenlockUnlockBuffer,
// svc::GenlockWriteToRead (result -1, errno EIO; the lock stays as it was). A
// lock kept by a failed unlock is a refused release (sim/accounting.h), and
// its buffer may go with it without a violation.
//
// A handle that is not one the platform made (a buffer's or a wrapped one),
// a null handle or an unknown mode is a violation (result -1, EINVAL). A
// lock the process already holds is not re-entrant: asking again waits and
// times out. Handles flagged GRALLOC_FLAG_NO_TIMESTAMP_RELEASE are not
// lock-managed: every call on them succeeds and holds nothing. A buffer
// freed while locked is a violation.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/gralloc.h"

namespace sim {

struct GenlockState {
    bool writeLocked = false;
    int processReaders = 0;           // read locks held by this process (the library)
    int consumerReaders = 0;          // read locks held by consumers
    bool foreignWriteLocked = false;  // another process holds the write lock
    int waiters = 0;                  // callers blocked on the lock now
};

GenlockState genlockState(const GrallocBufferHandle* handle);
// True for a handle the platform made whose lock genlock manages (not one
// flagged GRALLOC_FLAG_NO_TIMESTAMP_RELEASE).
bool lockManaged(const GrallocBufferHandle* handle);
// Waits until exactly `count` callers are blocked on the handle's lock;
// false when the timeout ran out first.
bool waitForGenlockWaiters(const GrallocBufferHandle* handle, int count, std::chrono::milliseconds timeout);

// Another process's read lock; false on timeout.
bool consumerLock(GrallocBufferHandle* handle, int timeoutMs);
void consumerUnlock(GrallocBufferHandle* handle);

// Another process's write lock: waits, bounded by timeoutMs, while anyone
// holds a lock of the buffer (the process's read locks, those handed to a
// pending timestamp event included, its write lock, consumers' read locks);
// false on timeout. While it is held, the process's locks and consumers'
// wait (and time out). Not re-entrant; unlocking it when it is not held is
// a violation of Rule::Genlock. On a handle genlock does not manage it
// succeeds and holds nothing, as every call there does.
bool foreignWriteLock(GrallocBufferHandle* handle, int timeoutMs);
void foreignWriteUnlock(GrallocBufferHandle* handle);

// Releases one process read lock of the buffer named by lockHandle (the
// GPU timestamp service's release); false when there is none.
bool releaseReadLockByLockHandle(uint32_t lockHandle);

// A new lock identity for a handle that the platform makes.
uint32_t newLockHandle(GrallocBufferHandle* handle);
void forgetLockHandle(GrallocBufferHandle* handle);

// Total milliseconds callers spent blocked in genlock waits, and how many
// waits timed out, since the last reset.
long genlockWaitedMs();
long genlockTimeouts();

}  // namespace sim
