#include "bench/thread_accounting.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace bench {
namespace {

int64_t ReadClock(clockid_t clock) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0) return -1;
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The kernel's CPU clock of one thread, named by its thread id. The threads
// we measure were started by the library, so there is no pthread_t for
// pthread_getcpuclockid; the utime and stime of /proc/self/task/<tid>/stat
// count in clock ticks (10 ms), far too coarse for microseconds a frame; and
// /proc/self/task/<tid>/schedstat is there only on kernels built with
// scheduler statistics. The clock id itself is a stable kernel ABI (the C
// library builds the ids pthread_getcpuclockid returns the same way):
// ((~tid) << 3) | CPUCLOCK_PERTHREAD_MASK (4) | CPUCLOCK_SCHED (2), which reads
// the thread's scheduler run time in nanoseconds.
clockid_t ThreadClockId(pid_t tid) {
    constexpr unsigned kPerThreadSchedClock = 4u | 2u;
    return static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | kPerThreadSchedClock);
}

}  // namespace

int64_t ThisThreadCpuNs() { return ReadClock(CLOCK_THREAD_CPUTIME_ID); }

std::optional<pid_t> FindThreadByName(std::string_view name) {
    const std::vector<pid_t> found = FindThreadsByName(name);
    if (found.empty()) return std::nullopt;
    return found.front();
}

std::vector<pid_t> FindThreadsByName(std::string_view name) {
    std::vector<pid_t> found;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return found;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string threadName;
        if (std::getline(comm, threadName) && threadName == name)
            found.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
    }
    closedir(tasks);
    return found;
}

int64_t ThreadCpuNs(pid_t tid) { return ReadClock(ThreadClockId(tid)); }

int64_t ProcessCpuNs() { return ReadClock(CLOCK_PROCESS_CPUTIME_ID); }

pid_t ThisThreadId() { return gettid(); }

ContextSwitches ThreadContextSwitches(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    ContextSwitches switches;
    std::string line;
    while (std::getline(status, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        if (key == "voluntary_ctxt_switches")
            switches.voluntary = std::stol(line.substr(colon + 1));
        else if (key == "nonvoluntary_ctxt_switches")
            switches.involuntary = std::stol(line.substr(colon + 1));
    }
    return switches;
}

int64_t ClockPairOverheadNs() {
    std::vector<int64_t> samples(2001);
    for (auto& sample : samples) {
        const int64_t first = ThisThreadCpuNs();
        sample = ThisThreadCpuNs() - first;
    }
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

}  // namespace bench
