// The registry of platform descriptors and the close() interposer.
#include "sim/src/system/descriptors.h"

#include <cerrno>
#include <map>
#include <mutex>

#include "sim/accounting.h"
#include "sim/service.h"
#include "sim/src/core/internal.h"
#include "sim/src/system/ashmem.h"
#include "sim/src/system/real.h"

namespace sim::detail {
namespace {

// Maps each descriptor number the platform knows to its role, memory kinds and permitted
// protections. Registration adds an entry, and the matching close removes it before the kernel can
// reuse the number. The close interposer uses the role to choose between passing the call on,
// refusing it, and closing with accounting. The mutex covers the map but is released before other
// modules' records are updated.
struct Registry {
    std::mutex mutex;
    std::map<int, DescriptorInfo> descriptors;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

bool callerOwned(DescriptorRole role) { return role != DescriptorRole::PlatformBuffer; }

void insert(int fd, const DescriptorInfo& info) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto [it, inserted] = r.descriptors.try_emplace(fd, info);
    if (inserted) return;
    // The kernel only reuses a number that was closed behind the registry's back.
    violation(Rule::SystemDescriptorRegisteredTwice, "descriptor %d registered again while the platform still knew it",
              fd);
    // The replaced entry was counted, but its close was never seen. Taking it off here balances
    // the books: when a caller descriptor replaces another, registerCallerDescriptor adds one
    // again and the total stays the same.
    if (callerOwned(it->second.role)) account(Resource::Descriptor, -1);
    it->second = info;
}

}  // namespace

void registerPlatformDescriptor(int fd, unsigned memory, size_t size) {
    insert(fd, DescriptorInfo{DescriptorRole::PlatformBuffer, memory, size, kAllProtections});
}

void closePlatformDescriptor(int fd) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.descriptors.find(fd);
    if (it == r.descriptors.end() || it->second.role != DescriptorRole::PlatformBuffer) {
        violation(Rule::SystemPlatformClosedForeign, "the platform closed descriptor %d that is not one of its buffers",
                  fd);
        return;
    }
    // Forgotten before the real close, because the kernel may hand the number to another thread at
    // once. That thread's registration would then collide with the stale entry.
    r.descriptors.erase(it);
    real::close(fd);
}

void registerCallerDescriptor(int fd, DescriptorRole role, unsigned memory, size_t size) {
    insert(fd, DescriptorInfo{role, memory, size, kAllProtections});
    account(Resource::Descriptor, 1);
}

std::optional<DescriptorInfo> descriptorInfo(int fd) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.descriptors.find(fd);
    if (it == r.descriptors.end()) return std::nullopt;
    return it->second;
}

// Compares against what is left, not against the original set. With only PROT_READ (1) left, a
// request for read and write (3) gives 3 & ~1 = 2, which is not zero, so it is refused and nothing
// changes.
bool restrictRegionProtections(int fd, int protections) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.descriptors.find(fd);
    if (it == r.descriptors.end() || it->second.role != DescriptorRole::AshmemRegion) return false;
    // Like the ashmem driver: protections can be taken away, never given back.
    if ((protections & ~it->second.protections) != 0) return false;
    it->second.protections = protections;
    return true;
}

}  // namespace sim::detail

using namespace sim;
using namespace sim::detail;

extern "C" int interposedClose(int fd) SIM_INTERPOSER(close);

extern "C" int interposedClose(int fd) {
    std::optional<DescriptorRole> role;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.descriptors.find(fd);
        if (it != r.descriptors.end()) {
            role = it->second.role;
            // Erasing under the lock lets only one of two racing closes take the caller's entry. A
            // buffer's entry stays, since that close is refused below.
            if (callerOwned(*role)) r.descriptors.erase(it);
        }
    }
    // Also taken by a second close of a caller's descriptor, whose entry is already gone; the
    // kernel then judges the number.
    if (!role) return real::close(fd);
    if (*role == DescriptorRole::PlatformBuffer) {
        violation(Rule::SystemCloseOfBufferDescriptor, "close(%d): the descriptor belongs to a platform buffer", fd);
        errno = EBADF;
        return -1;
    }
    bool fail = serviceCall(svc::Close, "%d", fd);
    // Must precede the real close. Afterwards the number could already belong to a new region,
    // whose record would be marked closed instead.
    if (*role == DescriptorRole::AshmemRegion) noteRegionClosed(fd);
    account(Resource::Descriptor, -1);
    int result = real::close(fd);
    // An injected failure still closes the descriptor and ends its count; only the result changes.
    // If the real close failed, its own errno is kept.
    if (fail && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}
