// Thread numbers: each thread takes one at its first call, and gives up its
// place among the running threads when its thread-local objects go.
#include "sim/src/core/threads.h"

#include <atomic>
#include <mutex>
#include <set>

namespace sim::detail {
namespace {

struct Running {
    std::mutex mutex;
    std::set<ThreadNumber> threads;
};

// Never destroyed: threads end after the platform's statics are gone.
Running& running() {
    static Running* instance = new Running;
    return *instance;
}

struct ThreadTag {
    ThreadNumber number;
    ThreadTag() {
        static std::atomic<ThreadNumber> next{1};
        number = next.fetch_add(1);
        auto& r = running();
        std::lock_guard lock(r.mutex);
        r.threads.insert(number);
    }
    ~ThreadTag() {
        auto& r = running();
        std::lock_guard lock(r.mutex);
        r.threads.erase(number);
    }
    ThreadTag(const ThreadTag&) = delete;
    ThreadTag& operator=(const ThreadTag&) = delete;
};

}  // namespace

ThreadNumber currentThread() {
    thread_local ThreadTag tag;
    return tag.number;
}

bool threadRunning(ThreadNumber thread) {
    auto& r = running();
    std::lock_guard lock(r.mutex);
    return r.threads.contains(thread);
}

}  // namespace sim::detail
