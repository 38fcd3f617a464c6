// The GPU's 32-bit address space: which ranges are mapped, and to what.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

#include "sim/accounting.h"
#include "sim/src/core/internal.h"
#include "sim/src/gpu/internal.h"
#include "sim/src/system/mappings.h"
#include "sim/src/system/real.h"

namespace sim::gpu {
namespace detail {

namespace real = sim::detail::real;

namespace {

// Must be a power of two, as pageAlignUp masks with kPageSize - 1.
constexpr uint64_t kPageSize = 4096;
// Addresses start well above 0 so that 0 and small numbers never look mapped.
constexpr uint64_t kFirstAddress = 0x10000000;
constexpr uint64_t kAddressLimit = 0x100000000;

struct AddressSpace {
    std::mutex mutex;
    std::map<uint32_t, RegionRef> regions;  // by start address
    // Only grows until rewindAddressSpaceIfEmpty, so a removed region's address is not handed out
    // again at once and a late use of it finds nothing mapped.
    uint64_t nextAddress = kFirstAddress;
};

// Never destroyed: the GPU thread may still hold regions at exit.
AddressSpace& space() {
    static AddressSpace* instance = new AddressSpace;
    return *instance;
}

// 5000 becomes 8192; 4096 and 0 stay as they are.
uint64_t pageAlignUp(uint64_t value) { return (value + kPageSize - 1) & ~(kPageSize - 1); }

// The GPU's own views go through the real C library, so that nothing counts
// them as mappings the library made.
void unmapView(void* address, size_t length) {
    if (address != nullptr && address != MAP_FAILED) sim::detail::platformMunmap(address, length);
}

}  // namespace

// Runs when the last RegionRef goes, which may be a job's, after removeRegion. The host mapping is
// unregistered before it is unmapped, because from then on its address may belong to a new
// mapping.
Region::~Region() {
    unmapView(viewMapping, viewMappingLength);
    if (hostMapping != nullptr && hostMapping != MAP_FAILED) sim::detail::unregisterPlatformMapping(hostMapping);
    unmapView(hostMapping, hostMappingLength);
}

bool insertRegion(const RegionRef& region) {
    auto& s = space();
    std::lock_guard lock(s.mutex);
    // Each region is followed by an unmapped guard page, so that running off
    // its end never lands in the next one.
    uint64_t span = pageAlignUp(region->size) + kPageSize;
    // A region of 5000 bytes spans 8192 + 4096 = 12288, so after one at 0x10000000 the next starts
    // at 0x10003000. The guard page counts against the limit too.
    if (s.nextAddress + span > kAddressLimit) {
        violation(Rule::GpuAddressSpaceExhausted, "GPU address space exhausted (%zu regions live)", s.regions.size());
        return false;
    }
    region->gpuaddr = static_cast<uint32_t>(s.nextAddress);
    s.nextAddress += span;
    s.regions.emplace(region->gpuaddr, region);
    return true;
}

RegionRef removeRegion(uint32_t gpuaddr, bool allocation) {
    auto& s = space();
    std::lock_guard lock(s.mutex);
    auto it = s.regions.find(gpuaddr);
    // An address inside a region, or the start of one of the other type, gives null and leaves the
    // space unchanged.
    if (it == s.regions.end() || it->second->allocation != allocation) return nullptr;
    RegionRef region = std::move(it->second);
    s.regions.erase(it);
    // A running job may still hold the region and use its bytes; this flag is how it learns
    // afterwards that the mapping was released meanwhile.
    region->live = false;
    return region;
}

RegionRef findRegion(uint64_t gpuaddr, uint64_t bytes) {
    auto& s = space();
    std::lock_guard lock(s.mutex);
    // Finds the first region that starts beyond gpuaddr; the one before it is the sole candidate.
    // The clamp is needed as keys have 32 bits: 0x110000000 would be cut to 0x10000000 and could
    // look mapped.
    auto it = s.regions.upper_bound(static_cast<uint32_t>(gpuaddr > 0xffffffffu ? 0xffffffffu : gpuaddr));
    if (it == s.regions.begin()) return nullptr;
    const RegionRef& region = std::prev(it)->second;
    uint64_t start = region->gpuaddr;
    uint64_t end = start + region->size;
    // The end is the exact size, not the page's: in a region of 5000 bytes, 1000 bytes from offset
    // 4000 are inside and 1001 are not.
    bool inside = gpuaddr >= start && (bytes == 0 ? gpuaddr < end : gpuaddr + bytes <= end);
    return inside ? region : nullptr;
}

void rewindAddressSpaceIfEmpty() {
    auto& s = space();
    std::lock_guard lock(s.mutex);
    // Rewinding with a region still entered could hand out its address a second time.
    if (s.regions.empty()) s.nextAddress = kFirstAddress;
}

}  // namespace detail

bool isMapped(uint32_t gpuaddr, uint32_t bytes) { return detail::findRegion(gpuaddr, bytes) != nullptr; }

namespace {

long countRegions(bool allocation) {
    auto& s = detail::space();
    std::lock_guard lock(s.mutex);
    long count = 0;
    for (const auto& [address, region] : s.regions)
        if (region->allocation == allocation) ++count;
    return count;
}

}  // namespace

long mappingCount() { return countRegions(false); }
long allocationCount() { return countRegions(true); }

std::vector<MappingRecord> mappings() {
    auto& s = detail::space();
    std::lock_guard lock(s.mutex);
    std::vector<MappingRecord> records;
    for (const auto& [address, region] : s.regions) {
        MappingRecord record;
        record.gpuaddr = region->gpuaddr;
        record.size = region->size;
        record.allocation = region->allocation;
        record.hostptr = region->hostptr;
        record.offset = region->offset;
        record.kind = region->kind;
        record.flags = region->flags;
        record.device = region->identity.device;
        record.inode = region->identity.inode;
        records.push_back(record);
    }
    return records;
}

bool mapsMemoryOf(uint32_t gpuaddr, int fd) {
    auto identity = detail::identityOf(fd);
    detail::RegionRef region = detail::findRegion(gpuaddr, 0);
    // Compares the memory behind the descriptor, not its number; without an identity or a region
    // the answer is false.
    return identity && region && region->identity == *identity;
}

std::optional<std::vector<uint8_t>> readMemory(uint32_t gpuaddr, uint32_t bytes) {
    detail::RegionRef region = detail::findRegion(gpuaddr, bytes);
    if (!region) return std::nullopt;
    std::vector<uint8_t> bytesSeen(bytes);
    // The local reference keeps the view mapped during the copy, though the mutex is free again
    // and another thread may remove the region.
    detail::deviceCopy(bytesSeen.data(), region->view + (gpuaddr - region->gpuaddr), bytes);
    return bytesSeen;
}

}  // namespace sim::gpu
