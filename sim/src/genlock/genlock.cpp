// genlock: one lock per buffer handle, process-wide. The process (the
// library) holds a write lock or any number of read locks; consumers, as
// other processes, hold read locks of their own, and a writer of another
// process holds a write lock that is not the process's. Handles flagged
// GRALLOC_FLAG_NO_TIMESTAMP_RELEASE are not lock-managed: every call on them
// succeeds and holds nothing.
#include "sim/genlock.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "platform/genlock.h"
#include "sim/accounting.h"
#include "sim/service.h"
#include "sim/src/core/internal.h"
#include "sim/src/core/reset.h"
#include "sim/src/gralloc/internal.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

// One buffer's lock. Entries are held through shared pointers, so a thread asleep in waitLocked
// still has a valid one after forget or newLockHandle took it out of the maps.
struct Lock {
    uint32_t lockHandle = 0;
    // Writers exclude everyone: writeLocked or foreignWriteLocked is set only once both reader
    // counts are 0 and the other flag is clear, since both writers wait for nobodyHolds.
    GenlockState state;
    bool forgotten = false;  // its buffer is gone; waiters give up
};
using LockRef = std::shared_ptr<Lock>;

// Both maps point at the same entries and must gain and lose them together under the mutex, which
// also guards the entries' state and the two counters.
struct Genlock {
    std::mutex mutex;
    // Shared by all locks and by waitForGenlockWaiters, so changes go out with notify_all:
    // notify_one could wake a thread that waits for another buffer and leave the right one asleep.
    std::condition_variable changed;
    std::map<const GrallocBufferHandle*, LockRef> byHandle;
    std::map<uint32_t, LockRef> byLockHandle;
    uint32_t nextLockHandle = 1;
    long waitedMs = 0;
    long timeouts = 0;
};

// Never destroyed: updater and GPU threads may release locks late.
Genlock& genlock() {
    static Genlock* instance = new Genlock;
    return *instance;
}

bool unmanaged(const GrallocBufferHandle* handle) { return (handle->flags & GRALLOC_FLAG_NO_TIMESTAMP_RELEASE) != 0; }

// A writer, ours or another process's, keeps every reader out.
bool writerHolds(const GenlockState& state) { return state.writeLocked || state.foreignWriteLocked; }
// A writer needs the lock free of everyone.
bool nobodyHolds(const GenlockState& state) {
    return !writerHolds(state) && state.processReaders == 0 && state.consumerReaders == 0;
}

// Needs g.mutex held. The pointer is only compared with the map's keys, so an unknown handle is
// reported without being read through. On null the violation has been raised already, and callers
// just fail. Returning the reference by value keeps the entry alive across a wait.
LockRef findLocked(Genlock& g, const GrallocBufferHandle* handle, const char* operation) {
    if (handle == nullptr) {
        violation(Rule::GenlockNullHandle, "%s: null handle", operation);
        return nullptr;
    }
    auto it = g.byHandle.find(handle);
    if (it == g.byHandle.end()) {
        violation(Rule::GenlockForeignHandle, "%s(%p): not the handle of a buffer this platform made", operation,
                  static_cast<const void*>(handle));
        return nullptr;
    }
    return it->second;
}

int failWith(int error) {
    errno = error;
    return -1;
}

// Waits, bounded by timeoutMs, until `grantable` holds; false on timeout or
// when the lock's buffer went away meanwhile.
template <typename Grantable>
bool waitLocked(Genlock& g, std::unique_lock<std::mutex>& lock, const LockRef& entry, int timeoutMs,
                Grantable grantable) {
    if (grantable()) return true;
    auto start = Clock::now();
    // A timeout of 0 or below sets the deadline to now: a lock still taken then fails at once and
    // counts as one timeout.
    auto deadline = start + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    ++entry->state.waiters;
    g.changed.notify_all();  // for waitForGenlockWaiters
    // Gives up g.mutex while asleep and holds it again on return, so the caller can mark the lock
    // as taken before anyone else sees it free.
    bool granted = g.changed.wait_until(lock, deadline, [&] { return entry->forgotten || grantable(); });
    --entry->state.waiters;
    g.changed.notify_all();
    // Each wait is cut to whole milliseconds before it is added: two waits of 1.9 ms add 2, not 3.
    g.waitedMs += std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (!granted) ++g.timeouts;
    // A forgotten entry ends the wait with granted true: it is not counted as a timeout, yet the
    // caller still fails.
    return granted && !entry->forgotten;
}

}  // namespace

void detail::resetGenlock() {
    auto& g = genlock();
    std::lock_guard lock(g.mutex);
    g.waitedMs = 0;
    g.timeouts = 0;
}

GenlockState genlockState(const GrallocBufferHandle* handle) {
    auto& g = genlock();
    std::lock_guard lock(g.mutex);
    auto it = g.byHandle.find(handle);
    return it == g.byHandle.end() ? GenlockState{} : it->second->state;
}

bool lockManaged(const GrallocBufferHandle* handle) {
    auto& g = genlock();
    std::lock_guard lock(g.mutex);
    // The order matters: the handle must be found in the map before unmanaged reads its flags.
    return handle != nullptr && g.byHandle.contains(handle) && !unmanaged(handle);
}

bool waitForGenlockWaiters(const GrallocBufferHandle* handle, int count, std::chrono::milliseconds timeout) {
    auto& g = genlock();
    std::unique_lock lock(g.mutex);
    return g.changed.wait_for(lock, timeout, [&] {
        auto it = g.byHandle.find(handle);
        // Looked up again on each wake, since the entry may be replaced or forgotten meanwhile.
        // The count must match exactly, and a handle without a lock does not match even a count of
        // 0.
        return it != g.byHandle.end() && it->second->state.waiters == count;
    });
}

bool consumerLock(GrallocBufferHandle* handle, int timeoutMs) {
    auto& g = genlock();
    std::unique_lock lock(g.mutex);
    LockRef entry = findLocked(g, handle, "consumerLock");
    if (entry == nullptr) return false;
    if (unmanaged(handle)) return true;
    // Consumers share the lock with each other and with the process's readers; only a writer makes
    // them wait. Nothing is accounted here, as the GenlockLock count covers the process's own
    // locks.
    if (!waitLocked(g, lock, entry, timeoutMs, [&] { return !writerHolds(entry->state); })) return false;
    ++entry->state.consumerReaders;
    return true;
}

void consumerUnlock(GrallocBufferHandle* handle) {
    auto& g = genlock();
    std::lock_guard lock(g.mutex);
    LockRef entry = findLocked(g, handle, "consumerUnlock");
    if (entry == nullptr || unmanaged(handle)) return;
    if (entry->state.consumerReaders == 0) {
        violation(Rule::GenlockConsumerNotLocked, "consumerUnlock(%p): the consumers hold no read lock",
                  static_cast<void*>(handle));
        return;
    }
    --entry->state.consumerReaders;
    g.changed.notify_all();
}

bool foreignWriteLock(GrallocBufferHandle* handle, int timeoutMs) {
    auto& g = genlock();
    std::unique_lock lock(g.mutex);
    LockRef entry = findLocked(g, handle, "foreignWriteLock");
    if (entry == nullptr) return false;
    if (unmanaged(handle)) return true;
    if (!waitLocked(g, lock, entry, timeoutMs, [&] { return nobodyHolds(entry->state); })) return false;
    entry->state.foreignWriteLocked = true;
    return true;
}

void foreignWriteUnlock(GrallocBufferHandle* handle) {
    auto& g = genlock();
    std::lock_guard lock(g.mutex);
    LockRef entry = findLocked(g, handle, "foreignWriteUnlock");
    if (entry == nullptr || unmanaged(handle)) return;
    if (!entry->state.foreignWriteLocked) {
        violation(Rule::GenlockForeignNotLocked, "foreignWriteUnlock(%p): no other process holds the write lock",
                  static_cast<void*>(handle));
        return;
    }
    entry->state.foreignWriteLocked = false;
    g.changed.notify_all();
}

// Gives back the read lock of a timestamp event: fireEvent knows just the number, not the buffer.
// One call takes off one reader; an unknown number, or a lock without process readers, changes
// nothing and returns false, which fireEvent reports.
bool releaseReadLockByLockHandle(uint32_t lockHandle) {
    auto& g = genlock();
    std::lock_guard lock(g.mutex);
    auto it = g.byLockHandle.find(lockHandle);
    if (it == g.byLockHandle.end() || it->second->state.processReaders == 0) return false;
    --it->second->state.processReaders;
    account(Resource::GenlockLock, -1);
    g.changed.notify_all();
    return true;
}

uint32_t newLockHandle(GrallocBufferHandle* handle) {
    auto& g = genlock();
    std::lock_guard lock(g.mutex);
    auto entry = std::make_shared<Lock>();
    entry->lockHandle = g.nextLockHandle++;
    if (g.nextLockHandle == 0) g.nextLockHandle = 1;  // 0 names no lock
    auto old = g.byHandle.find(handle);
    if (old != g.byHandle.end()) {
        // The same handle pointer, registered again, gets a fresh lock. The old entry is marked so
        // that its waiters wake and fail instead of being granted a lock that is no longer in the
        // maps, and its number stops resolving.
        old->second->forgotten = true;
        g.byLockHandle.erase(old->second->lockHandle);
    }
    g.byHandle[handle] = entry;
    g.byLockHandle[entry->lockHandle] = entry;
    g.changed.notify_all();
    return entry->lockHandle;
}

namespace {

// With quietly set only the violations are left out; accounting, removal and the waking of waiters
// stay the same. Two read locks still held, for example, lower the account by 2. A handle without
// a lock is ignored.
void forget(const GrallocBufferHandle* handle, bool quietly) {
    auto& g = genlock();
    std::lock_guard lock(g.mutex);
    auto it = g.byHandle.find(handle);
    if (it == g.byHandle.end()) return;
    LockRef entry = it->second;
    const GenlockState& state = entry->state;
    // A lock the platform refused to release goes with its buffer: the
    // platform's own doing, not the process's.
    const auto id = reinterpret_cast<uintptr_t>(handle);
    if (releaseWasRefused(Resource::GenlockLock, id)) {
        releasedAfterRefusal(Resource::GenlockLock, id);
        quietly = true;
    }
    if (!quietly && (state.writeLocked || state.processReaders > 0))
        violation(Rule::GenlockBufferGoneLocked,
                  "genlock: the buffer of handle %p went away while the process held its %s lock",
                  static_cast<const void*>(handle), state.writeLocked ? "write" : "read");
    if (!quietly && state.consumerReaders > 0)
        violation(Rule::GenlockBufferGoneConsumerLocked,
                  "genlock: the buffer of handle %p went away while a consumer held its read lock",
                  static_cast<const void*>(handle));
    if (!quietly && state.foreignWriteLocked)
        violation(Rule::GenlockBufferGoneForeignLocked,
                  "genlock: the buffer of handle %p went away while another process held its write lock",
                  static_cast<const void*>(handle));
    // What went with the buffer is no longer held by anyone.
    account(Resource::GenlockLock, -((state.writeLocked ? 1 : 0) + state.processReaders));
    // Without this flag waiters would sleep on until their deadline: no unlock can reach the entry
    // once it is out of the maps.
    entry->forgotten = true;
    g.byLockHandle.erase(entry->lockHandle);
    g.byHandle.erase(it);
    g.changed.notify_all();
}

}  // namespace

void forgetLockHandle(GrallocBufferHandle* handle) { forget(handle, false); }

namespace gralloc::detail {
void forgetLockQuietly(const GrallocBufferHandle* handle) { forget(handle, true); }
}  // namespace gralloc::detail

long genlockWaitedMs() {
    auto& g = genlock();
    std::lock_guard lock(g.mutex);
    return g.waitedMs;
}

long genlockTimeouts() {
    auto& g = genlock();
    std::lock_guard lock(g.mutex);
    return g.timeouts;
}

}  // namespace sim

using sim::genlock;

extern "C" int genlock_lock_buffer(GrallocBufferHandle* handle, int mode, int timeoutMs) {
    bool fault = sim::serviceCall(sim::svc::GenlockLockBuffer, "%p %s %d", static_cast<void*>(handle),
                                  mode == GENLOCK_READ_LOCK    ? "read"
                                  : mode == GENLOCK_WRITE_LOCK ? "write"
                                                               : "?",
                                  timeoutMs);
    auto& g = genlock();
    std::unique_lock lock(g.mutex);
    sim::LockRef entry = sim::findLocked(g, handle, "genlock_lock_buffer");
    if (entry == nullptr) return sim::failWith(EINVAL);
    if (mode != GENLOCK_READ_LOCK && mode != GENLOCK_WRITE_LOCK) {
        sim::violation(sim::Rule::GenlockBadMode, "genlock_lock_buffer(%p): mode %d is neither read nor write",
                       static_cast<void*>(handle), mode);
        return sim::failWith(EINVAL);
    }
    // Acted on after the argument checks, so a bad handle or mode is reported and gives EINVAL
    // even when the service call was to fail.
    if (fault) return sim::failWith(EIO);
    if (sim::unmanaged(handle)) return 0;
    sim::GenlockState& state = entry->state;
    if (mode == GENLOCK_READ_LOCK) {
        // Also false when the buffer went away during the wait, so that case gives ETIMEDOUT too.
        if (!sim::waitLocked(g, lock, entry, timeoutMs, [&] { return !sim::writerHolds(state); }))
            return sim::failWith(ETIMEDOUT);
        ++state.processReaders;
    } else {
        // The process's own locks count as well: asking for the write lock while the process holds
        // a read or write lock waits out the timeout, as no owner is recorded and a read lock
        // cannot be upgraded.
        if (!sim::waitLocked(g, lock, entry, timeoutMs, [&] { return sim::nobodyHolds(state); }))
            return sim::failWith(ETIMEDOUT);
        state.writeLocked = true;
    }
    sim::account(sim::Resource::GenlockLock, 1);
    return 0;
}

// Never waits for the lock: the writer had it alone, so it can become the first reader at once,
// and timeoutMs is only passed to serviceCall. Nothing is accounted, since one hold replaces
// another.
extern "C" int genlock_write_to_read(GrallocBufferHandle* handle, int timeoutMs) {
    bool fault = sim::serviceCall(sim::svc::GenlockWriteToRead, "%p %d", static_cast<void*>(handle), timeoutMs);
    auto& g = genlock();
    std::lock_guard lock(g.mutex);
    sim::LockRef entry = sim::findLocked(g, handle, "genlock_write_to_read");
    if (entry == nullptr) return sim::failWith(EINVAL);
    if (fault) return sim::failWith(EIO);
    if (sim::unmanaged(handle)) return 0;
    sim::GenlockState& state = entry->state;
    if (!state.writeLocked) return sim::failWith(EINVAL);  // nothing to turn
    state.writeLocked = false;
    ++state.processReaders;
    g.changed.notify_all();
    return 0;
}

extern "C" int genlock_unlock_buffer(GrallocBufferHandle* handle) {
    bool fault = sim::serviceCall(sim::svc::GenlockUnlockBuffer, "%p", static_cast<void*>(handle));
    auto& g = genlock();
    std::lock_guard lock(g.mutex);
    sim::LockRef entry = sim::findLocked(g, handle, "genlock_unlock_buffer");
    if (entry == nullptr) return sim::failWith(EINVAL);
    if (fault) {  // the lock stays as it was
        // Records the refusal, so that forget stays quiet if the buffer goes while this lock is
        // still held.
        sim::releaseRefused(sim::Resource::GenlockLock, reinterpret_cast<uintptr_t>(handle));
        return sim::failWith(EIO);
    }
    if (sim::unmanaged(handle)) return 0;
    sim::GenlockState& state = entry->state;
    // The write flag and process readers never stand together, so one call releases one hold: with
    // 3 readers, 2 remain and writers keep waiting.
    if (state.writeLocked) {
        state.writeLocked = false;
    } else if (state.processReaders > 0) {
        --state.processReaders;
    } else {
        return sim::failWith(EINVAL);  // not locked
    }
    sim::account(sim::Resource::GenlockLock, -1);
    sim::releasedAfterRefusal(sim::Resource::GenlockLock, reinterpret_cast<uintptr_t>(handle));
    g.changed.notify_all();
    return 0;
}
