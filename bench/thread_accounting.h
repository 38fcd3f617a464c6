// What threads of this process have used: CPU time and context switches of
// the calling thread and of a thread someone else started, found by its name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace bench {

// CPU time (user and system) the calling thread has used, in nanoseconds.
int64_t ThisThreadCpuNs();

// The thread id of a thread of this process whose name (its comm) is `name`,
// or nullopt when there is none. The first one found when there are several.
std::optional<pid_t> FindThreadByName(std::string_view name);

// Every thread of this process whose name is `name`, in no particular order.
std::vector<pid_t> FindThreadsByName(std::string_view name);

// CPU time another thread of this process has used, in nanoseconds; -1 when
// the thread no longer exists.
int64_t ThreadCpuNs(pid_t tid);

// CPU time (user and system) every thread of this process has used, in
// nanoseconds.
int64_t ProcessCpuNs();

// The thread id of the calling thread.
pid_t ThisThreadId();

// Context switches of a thread of this process so far, voluntary (it
// blocked) and involuntary (it was preempted); -1 each when it has ended.
struct ContextSwitches {
    long voluntary = -1;
    long involuntary = -1;
};
ContextSwitches ThreadContextSwitches(pid_t tid);

// What one pair of ThisThreadCpuNs() calls adds to the interval between them,
// in nanoseconds: the median of many back-to-back pairs.
int64_t ClockPairOverheadNs();

}  // namespace bench
