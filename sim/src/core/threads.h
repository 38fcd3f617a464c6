// Which thread calls: a number per thread that is never handed out again
// (pthread_t values are reused once a thread is joined), and whether the
// thread behind a number still runs. Parts that tie a contract to a thread
// (the owner of a mutex, the thread that blits on a device) keep these.
#pragma once

#include <cstdint>

namespace sim::detail {

using ThreadNumber = uint64_t;
constexpr ThreadNumber kNoThread = 0;

// The calling thread's number, from 1 up in the order threads first ask.
ThreadNumber currentThread();

// False once the thread behind `thread` has ended (its thread-local objects
// are gone, so before a join of it returns).
bool threadRunning(ThreadNumber thread);

}  // namespace sim::detail
