// ashmem: regions are memfd descriptors that the caller owns; their cache
// range requests are recorded.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <mutex>

#include "platform/ashmem.h"
#include "sim/service.h"
#include "sim/src/core/internal.h"
#include "sim/src/core/reset.h"
#include "sim/src/system/ashmem.h"
#include "sim/src/system/descriptors.h"
#include "sim/src/system/ioctl.h"
#include "sim/src/system/real.h"
#include "sim/system.h"

namespace sim {
namespace {

// Creates ashmem regions as memory files and keeps a history of them. A new descriptor goes to the
// descriptor registry, which decides what may be done with it, and to the list here, which records
// what happened to it. Protection changes and closes update the list after the registry has dealt
// with them. Closed regions stay listed until a reset.
struct Regions {
    std::mutex mutex;
    std::vector<AshmemRegion> made;  // since the last reset
};

Regions& regions() {
    static Regions instance;
    return instance;
}

}  // namespace

void detail::resetAshmem() {
    auto& r = regions();
    std::lock_guard lock(r.mutex);
    // Drops only the records. Descriptors stay open and registered, and closing one later simply
    // finds no record to update.
    r.made.clear();
}

namespace {

// The newest record of a region that is open under fd (numbers are reused).
template <typename Update>
void updateOpenRegion(int fd, Update update) {
    // Searches from the back. If descriptor 7 was closed and then reused, the list holds two
    // records for 7, and only the later one is open. The update runs under the lock, so it must
    // not call ashmemRegions.
    auto& r = regions();
    std::lock_guard lock(r.mutex);
    for (auto it = r.made.rbegin(); it != r.made.rend(); ++it) {
        if (it->fd == fd && it->open) {
            update(*it);
            return;
        }
    }
}

}  // namespace

std::vector<AshmemRegion> ashmemRegions() {
    auto& r = regions();
    std::lock_guard lock(r.mutex);
    return r.made;
}

namespace detail {

void noteRegionClosed(int fd) {
    updateOpenRegion(fd, [](AshmemRegion& region) { region.open = false; });
}

int ashmemRequest(int fd, unsigned long request, uintptr_t argument) {
    CacheRequest record;
    record.target = CacheTarget::Ashmem;
    record.fd = fd;
    record.request = request;
    record.argument = argument;
    bool fail = serviceCall(svc::IoctlAshmem, "fd=%d request=%#lx argument=%#" PRIxPTR, fd, request, argument);
    return finishRequest(record, fail ? EINVAL : 0);
}

}  // namespace detail
}  // namespace sim

extern "C" int ashmem_create_region(const char* name, size_t size) {
    using namespace sim;
    if (serviceCall(svc::AshmemCreateRegion, "%s %zu", name ? name : "(null)", size)) {
        errno = ENOMEM;
        return -1;
    }
    // Like the driver, an unnamed region gets a name of its own.
    const char* regionName = name != nullptr && name[0] != '\0' ? name : "dev/ashmem";
    int fd = memfd_create(regionName, MFD_CLOEXEC);
    if (fd < 0) return -1;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        // Closing can change errno, and the caller should see why ftruncate failed. The descriptor
        // is not registered yet, so the real close is used.
        int error = errno;
        detail::real::close(fd);
        errno = error;
        return -1;
    }
    detail::registerCallerDescriptor(fd, detail::DescriptorRole::AshmemRegion, detail::kAshmemMemory, size);
    auto& r = regions();
    std::lock_guard lock(r.mutex);
    // The protection starts at -1 and keeps that value until ashmem_set_prot_region first
    // succeeds.
    r.made.push_back(AshmemRegion{regionName, size, -1, fd, true});
    return fd;
}

extern "C" int ashmem_set_prot_region(int fd, int prot) {
    using namespace sim;
    bool fail = serviceCall(svc::AshmemSetProtRegion, "%d %#x", fd, prot);
    // An injected failure skips the registry call, so the region's protections stay as they were.
    if (fail || !detail::restrictRegionProtections(fd, prot)) {
        errno = EINVAL;
        return -1;
    }
    updateOpenRegion(fd, [prot](AshmemRegion& region) { region.prot = prot; });
    return 0;
}
