// What the library asks of the C library about its process and threads:
// getlogin (answered by the simulation), setpriority and prctl (recorded,
// then done for real), pthread_create (can be made to fail).
#include <pthread.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include "sim/accounting.h"
#include "sim/service.h"
#include "sim/src/core/internal.h"
#include "sim/src/core/reset.h"
#include "sim/src/system/real.h"
#include "sim/src/system/requests.h"
#include "sim/system.h"

namespace sim {
namespace {

struct Requests {
    std::mutex mutex;
    std::optional<std::string> login;
    std::vector<int> nice;
    std::vector<std::string> names;
    unsigned refusedPlatformThreads = 0;
};

Requests& requests() {
    static Requests instance;
    return instance;
}

}  // namespace

void detail::resetRequests() {
    auto& r = requests();
    std::lock_guard lock(r.mutex);
    r.login.reset();
    r.nice.clear();
    r.names.clear();
    r.refusedPlatformThreads = 0;
}

namespace {

thread_local bool platformThreads = false;

// The name as the kernel keeps it: at most 15 characters.
std::string threadName(const char* name) {
    if (name == nullptr) return {};
    return std::string(name, strnlen(name, 15));
}

}  // namespace

void setLogin(std::optional<std::string> login) {
    auto& r = requests();
    std::lock_guard lock(r.mutex);
    r.login = std::move(login);
}

std::vector<int> niceRequests() {
    auto& r = requests();
    std::lock_guard lock(r.mutex);
    return r.nice;
}

std::vector<std::string> threadNameRequests() {
    auto& r = requests();
    std::lock_guard lock(r.mutex);
    return r.names;
}

namespace detail {

PlatformThreadScope::PlatformThreadScope() : outer_(platformThreads) { platformThreads = true; }
PlatformThreadScope::~PlatformThreadScope() { platformThreads = outer_; }

std::thread startPlatformThread(Rule rule, const char* role, std::function<void()> body) {
    PlatformThreadScope platform;
    try {
        {
            auto& r = requests();
            std::lock_guard lock(r.mutex);
            if (r.refusedPlatformThreads > 0) {
                --r.refusedPlatformThreads;
                throw std::system_error(EAGAIN, std::generic_category(), "refused for the test");
            }
        }
        return std::thread(std::move(body));
    } catch (const std::system_error& error) {
        violation(rule, "the platform could not start %s: %s", role, error.what());
        return {};
    }
}

void refusePlatformThreads(unsigned count) {
    auto& r = requests();
    std::lock_guard lock(r.mutex);
    r.refusedPlatformThreads = count;
}

}  // namespace detail

#if defined(__SANITIZE_THREAD__)
#define SIM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SIM_THREAD_SANITIZER 1
#endif
#endif

#if defined(SIM_THREAD_SANITIZER)
namespace {

// The thread sanitizer starts a thread of its own at the process's first
// pthread_create. Have that happen at load, so that it never meets a
// scheduled fault nor counts as a thread that a test left behind.
struct StartSanitizerThread {
    StartSanitizerThread() {
        detail::PlatformThreadScope platform;
        pthread_t thread;
        if (pthread_create(
                &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0)
            pthread_join(thread, nullptr);
    }
} startSanitizerThread;

}  // namespace
#endif
}  // namespace sim

extern "C" {

char* interposedGetlogin() SIM_INTERPOSER(getlogin);
int interposedGetloginR(char* name, size_t size) SIM_INTERPOSER(getlogin_r);
int interposedSetpriority(int which, unsigned who, int prio) SIM_INTERPOSER(setpriority);
int interposedPrctl(int option, ...) SIM_INTERPOSER(prctl);
int interposedPthreadCreate(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument)
    SIM_INTERPOSER(pthread_create);

// Never the real login: the answer is the one the test set.
char* interposedGetlogin() {
    static thread_local char login[256];
    auto& r = sim::requests();
    bool fail = sim::serviceCall(sim::svc::Getlogin);
    std::lock_guard lock(r.mutex);
    if (fail || !r.login) {
        errno = ENXIO;
        return nullptr;
    }
    std::snprintf(login, sizeof login, "%s", r.login->c_str());
    return login;
}

int interposedGetloginR(char* name, size_t size) {
    auto& r = sim::requests();
    bool fail = sim::serviceCall(sim::svc::Getlogin);
    std::lock_guard lock(r.mutex);
    if (fail || !r.login) return ENXIO;
    if (r.login->size() + 1 > size) return ERANGE;
    std::memcpy(name, r.login->c_str(), r.login->size() + 1);
    return 0;
}

int interposedSetpriority(int which, unsigned who, int prio) {
    {
        auto& r = sim::requests();
        std::lock_guard lock(r.mutex);
        r.nice.push_back(prio);
    }
    if (sim::serviceCall(sim::svc::Setpriority, "%d %u %d", which, who, prio)) {
        errno = EACCES;
        return -1;
    }
    return sim::detail::real::setpriority(which, who, prio);
}

int interposedPrctl(int option, ...) {
    // Like the C library: the kernel takes up to four words after the option.
    va_list args;
    va_start(args, option);
    unsigned long words[4];
    for (auto& word : words) word = va_arg(args, unsigned long);
    va_end(args);
    if (option == PR_SET_NAME) {
        auto& r = sim::requests();
        std::lock_guard lock(r.mutex);
        r.names.push_back(sim::threadName(reinterpret_cast<const char*>(words[0])));
    }
    if (sim::serviceCall(sim::svc::Prctl, "%d %#lx", option, words[0])) {
        errno = EINVAL;
        return -1;
    }
    return sim::detail::real::prctl(option, words[0], words[1], words[2], words[3]);
}

int interposedPthreadCreate(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                            void* argument) {
    if (!sim::platformThreads && sim::serviceCall(sim::svc::PthreadCreate)) return EAGAIN;
    return sim::detail::real::pthreadCreate(thread, attributes, start, argument);
}

}  // extern "C"
