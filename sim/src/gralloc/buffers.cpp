// Gralloc buffers: memfd memory, the ANativeWindowBuffer record with its
// GrallocBufferHandle, and the buffer's references.
//
// The creator holds one reference, the buffer's own (a window's, for the
// buffers of its queue); every incRef adds one that is counted as
// Resource::BufferReference, and a decRef drops one of those, never the
// buffer's own. The memory goes when the last reference goes.
// A freed record stays allocated (and known as freed) until the next reset,
// so that a late incRef or decRef is reported instead of touching freed
// memory. Its address is not handed out again meanwhile, unless the reuse of
// freed records is on: then the next allocation takes the record freed last,
// as a heap would.
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/hal.h"
#include "sim/accounting.h"
#include "sim/genlock.h"
#include "sim/service.h"
#include "sim/src/core/internal.h"
#include "sim/src/core/reset.h"
#include "sim/src/gralloc/internal.h"
#include "sim/src/system/descriptors.h"
#include "sim/src/system/mappings.h"
#include "sim/src/system/real.h"

namespace sim::gralloc::detail {
namespace {

using MapFunction = void* (*)(void*, size_t, int, int, int, off64_t);
using UnmapFunction = int (*)(void*, size_t);
using CloseFunction = int (*)(int);

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(sim::detail::realSymbol(name));
}

}  // namespace

void* mapShared(int fd, size_t length, uint64_t offset) {
    void* address = sim::detail::platformMmap64(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                                                static_cast<int64_t>(offset));
    return address == MAP_FAILED ? nullptr : address;
}

void unmap(void* address, size_t length) {
    if (address != nullptr) sim::detail::platformMunmap(address, length);
}

void closeDescriptor(int fd) {
    static const CloseFunction closeFunction = real<CloseFunction>("close");
    if (fd >= 0) closeFunction(fd);
}

}  // namespace sim::gralloc::detail

namespace sim {
namespace {

size_t pageSize() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

// The buffer's memory followed by an inaccessible page, as a device's
// allocator leaves the next allocation out of reach: a read or write one
// byte past the handle's size faults instead of landing in whatever the
// process mapped next. Null on failure.
uint8_t* mapGuarded(int fd, size_t length) {
    void* reserved = sim::detail::platformMmap64(nullptr, length + pageSize(), PROT_NONE,
                                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) return nullptr;
    void* memory = sim::detail::platformMmap64(reserved, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    if (memory == MAP_FAILED) {
        sim::detail::platformMunmap(reserved, length + pageSize());
        return nullptr;
    }
    return static_cast<uint8_t*>(memory);
}

void unmapGuarded(uint8_t* memory, size_t length) {
    if (memory != nullptr) sim::detail::platformMunmap(memory, length + pageSize());
}

constexpr uint32_t kBufferTag = 0x67627566;  // 'gbuf'

struct BufferRecord {
    // First member: the library's ANativeWindowBuffer pointer is the record's.
    ANativeWindowBuffer buffer{};
    GrallocBufferHandle handle{};
    uint32_t tag = kBufferTag;
    BufferSpec wanted;
    int fd = -1;
    sim::detail::MemoryIdentity identity;
    uint8_t* memory = nullptr;  // the platform's own mapping
    size_t bytes = 0;
    bool live = true;
    bool creatorHolds = true;
    long references = 0;  // beyond the creator's
};

struct Buffers {
    std::mutex mutex;
    std::map<const ANativeWindowBuffer*, std::unique_ptr<BufferRecord>> live;
    std::map<const ANativeWindowBuffer*, std::unique_ptr<BufferRecord>> freed;
    // Freed records whose lock identity is gone too, freed last at the back;
    // taken again only while reuse is on.
    std::vector<const ANativeWindowBuffer*> reusable;
    bool reuseFreed = false;
};

// Never destroyed: buffers may be released by threads that outlive statics.
Buffers& buffers() {
    static Buffers* instance = new Buffers;
    return *instance;
}

uint32_t memoryFlags(Memory memory) {
    switch (memory) {
        case Memory::Ion: return GRALLOC_FLAG_ION;
        case Memory::Ashmem: return GRALLOC_FLAG_ASHMEM;
        case Memory::Device: return GRALLOC_FLAG_DEVICE_MEMORY;
        case Memory::Other: return GRALLOC_FLAG_OTHER_MEMORY;
        case Memory::None: return 0;
    }
    return 0;
}

// The kinds of cache maintenance the buffer's memory answers to.
unsigned descriptorMemory(uint32_t flags) {
    unsigned memory = 0;
    if ((flags & GRALLOC_FLAG_DEVICE_MEMORY) != 0) memory |= detail::kDeviceMemory;
    if ((flags & GRALLOC_FLAG_ION) != 0) memory |= detail::kIonMemory;
    if ((flags & GRALLOC_FLAG_ASHMEM) != 0) memory |= detail::kAshmemMemory;
    return memory;
}

const char* memoryName(Memory memory) {
    switch (memory) {
        case Memory::Ion: return "ion";
        case Memory::Ashmem: return "ashmem";
        case Memory::Device: return "device";
        case Memory::Other: return "other";
        case Memory::None: return "none";
    }
    return "?";
}

void incRefHook(android_native_base_t* base);
void decRefHook(android_native_base_t* base);

// Frees the memory of a record that lost its last reference; called with the
// registry locked. The lock identity goes after the registry is unlocked.
void freeMemoryLocked(Buffers& b, BufferRecord& record) {
    record.live = false;
    detail::unregisterPlatformMapping(record.memory);
    unmapGuarded(record.memory, record.bytes);
    detail::closePlatformDescriptor(record.fd);
    record.memory = nullptr;
    auto node = b.live.extract(&record.buffer);
    b.freed.insert(std::move(node));
}

// Drops one reference; `byCreator` for releaseBuffer. True when the buffer's
// memory went with it.
bool dropReference(const ANativeWindowBuffer* buffer, bool byCreator, const char* operation) {
    auto& b = buffers();
    BufferRecord* record = nullptr;
    {
        std::lock_guard lock(b.mutex);
        auto it = b.live.find(buffer);
        if (it == b.live.end()) {
            bool wasFreed = b.freed.contains(buffer);
            violation(wasFreed ? Rule::GrallocBufferFreed : Rule::GrallocNotABuffer, "%s(%p): %s", operation,
                      static_cast<const void*>(buffer),
                      wasFreed ? "the buffer was already freed (more references dropped than taken)"
                               : "not a gralloc buffer");
            return false;
        }
        record = it->second.get();
        if (byCreator) {
            if (!record->creatorHolds) {
                violation(Rule::GrallocReleasedTwice,
                          "%s(%p): the creator's reference is gone already (released twice)", operation,
                          static_cast<const void*>(buffer));
                return false;
            }
            record->creatorHolds = false;
        } else if (record->references == 0) {
            // On a device this frees the buffer under its owner's feet; here
            // the call is reported where it is made and takes nothing.
            violation(Rule::BufferOwnReference,
                      "%s(%p): no reference taken by incRef is left; this one would take the buffer's own "
                      "(its window's while it is in a queue)",
                      operation, static_cast<const void*>(buffer));
            return false;
        } else {
            --record->references;
            account(Resource::BufferReference, -1);
        }
        if (record->references > 0 || record->creatorHolds) return false;
        freeMemoryLocked(b, *record);
    }
    // The record stays allocated until the next reset (or its reuse, which
    // waits for this), so the handle is valid here.
    forgetLockHandle(&record->handle);
    std::lock_guard lock(b.mutex);
    if (b.freed.contains(buffer)) b.reusable.push_back(buffer);
    return true;
}

// A freed record to build the next buffer in, while reuse is on; the record
// freed last comes first.
std::unique_ptr<BufferRecord> takeReusableLocked(Buffers& b) {
    if (!b.reuseFreed || b.reusable.empty()) return nullptr;
    const ANativeWindowBuffer* address = b.reusable.back();
    b.reusable.pop_back();
    auto node = b.freed.extract(address);
    if (node.empty()) return nullptr;
    *node.mapped() = BufferRecord{};
    return std::move(node.mapped());
}

void incRefHook(android_native_base_t* base) {
    const auto* buffer = reinterpret_cast<const ANativeWindowBuffer*>(base);
    serviceCall(svc::WindowBufferIncRef, "%p", static_cast<const void*>(buffer));
    auto& b = buffers();
    std::lock_guard lock(b.mutex);
    auto it = b.live.find(buffer);
    if (it == b.live.end()) {
        const bool wasFreed = b.freed.contains(buffer);
        violation(wasFreed ? Rule::GrallocBufferFreed : Rule::GrallocNotABuffer, "incRef(%p): %s",
                  static_cast<const void*>(buffer), wasFreed ? "the buffer was already freed" : "not a gralloc buffer");
        return;
    }
    ++it->second->references;
    account(Resource::BufferReference, 1);
}

void decRefHook(android_native_base_t* base) {
    const auto* buffer = reinterpret_cast<const ANativeWindowBuffer*>(base);
    serviceCall(svc::WindowBufferDecRef, "%p", static_cast<const void*>(buffer));
    dropReference(buffer, false, "decRef");
}

}  // namespace

void detail::resetGrallocBuffers() {
    auto& b = buffers();
    std::lock_guard lock(b.mutex);
    b.freed.clear();
    b.reusable.clear();
    b.reuseFreed = false;
}

ANativeWindowBuffer* allocateBuffer(const BufferSpec& wanted) {
    if (serviceCall(svc::GrallocAlloc, "%dx%d format 0x%x memory %s usage 0x%x", wanted.width, wanted.height,
                    static_cast<unsigned>(wanted.format), memoryName(wanted.memory),
                    static_cast<unsigned>(wanted.usage)))
        return nullptr;
    BufferLayout layout = bufferLayout(wanted.format, wanted.width, wanted.height, wanted.minStride);
    if (layout.bytes == 0) {
        violation(Rule::GrallocNoLayout, "gralloc: cannot allocate a %dx%d buffer of format 0x%x (minimum stride %d)",
                  wanted.width, wanted.height, static_cast<unsigned>(wanted.format), wanted.minStride);
        return nullptr;
    }
    int fd = memfd_create("gralloc-buffer", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    auto identity = detail::identityOf(fd);
    if (!identity || ftruncate(fd, static_cast<off_t>(layout.bytes)) != 0) {
        gralloc::detail::closeDescriptor(fd);
        return nullptr;
    }
    uint8_t* memory = mapGuarded(fd, layout.bytes);
    if (memory == nullptr) {
        gralloc::detail::closeDescriptor(fd);
        return nullptr;
    }

    std::unique_ptr<BufferRecord> record;
    {
        auto& b = buffers();
        std::lock_guard lock(b.mutex);
        record = takeReusableLocked(b);
    }
    if (record == nullptr) record = std::make_unique<BufferRecord>();
    record->wanted = wanted;
    record->fd = fd;
    record->identity = *identity;
    record->memory = memory;
    record->bytes = layout.bytes;

    ANativeWindowBuffer& buffer = record->buffer;
    buffer.common.magic = hal::ANDROID_NATIVE_BUFFER_MAGIC;
    buffer.common.version = static_cast<int32_t>(sizeof(ANativeWindowBuffer));
    buffer.common.incRef = &incRefHook;
    buffer.common.decRef = &decRefHook;
    buffer.width = wanted.width;
    buffer.height = wanted.height;
    buffer.stride = layout.stride;
    buffer.format = wanted.format;
    buffer.usage = wanted.usage;
    buffer.handle = &record->handle;

    GrallocBufferHandle& handle = record->handle;
    handle.version = 12;  // the native handle header's own size
    handle.numFds = 1;
    handle.numInts = static_cast<int32_t>((sizeof(GrallocBufferHandle) - 16) / 4);
    handle.fd = fd;
    handle.flags = memoryFlags(wanted.memory) | wanted.extraFlags;
    handle.size = static_cast<uint32_t>(layout.bytes);
    handle.offset = 0;
    handle.base = wanted.cpuMapped ? memory : nullptr;
    handle.gpuaddr = 0;
    handle.lockHandle = newLockHandle(&handle);

    detail::registerPlatformDescriptor(fd, descriptorMemory(handle.flags), layout.bytes);
    detail::registerPlatformMapping(memory, layout.bytes, *identity);
    ANativeWindowBuffer* result = &record->buffer;
    auto& b = buffers();
    std::lock_guard lock(b.mutex);
    b.live.emplace(result, std::move(record));
    return result;
}

void releaseBuffer(ANativeWindowBuffer* buffer) {
    if (buffer == nullptr) return;
    dropReference(buffer, true, "releaseBuffer");
}

void forgeDescription(ANativeWindowBuffer* buffer, const ForgedDescription& forged) {
    auto& b = buffers();
    std::lock_guard lock(b.mutex);
    auto it = b.live.find(buffer);
    if (it == b.live.end()) {
        violation(Rule::GrallocNotABuffer, "forgeDescription(%p): not a live gralloc buffer",
                  static_cast<const void*>(buffer));
        return;
    }
    ANativeWindowBuffer& record = it->second->buffer;
    GrallocBufferHandle& handle = it->second->handle;
    record.width = forged.width.value_or(record.width);
    record.height = forged.height.value_or(record.height);
    record.stride = forged.stride.value_or(record.stride);
    record.format = forged.format.value_or(record.format);
    handle.size = forged.size.value_or(handle.size);
    handle.offset = forged.offset.value_or(handle.offset);
}

uint8_t* bufferMemory(const ANativeWindowBuffer* buffer) {
    auto& b = buffers();
    std::lock_guard lock(b.mutex);
    auto it = b.live.find(buffer);
    return it == b.live.end() ? nullptr : it->second->memory;
}

size_t bufferBytes(const ANativeWindowBuffer* buffer) {
    auto& b = buffers();
    std::lock_guard lock(b.mutex);
    auto it = b.live.find(buffer);
    return it == b.live.end() ? 0 : it->second->bytes;
}

void setFreedBufferReuse(bool on) {
    auto& b = buffers();
    std::lock_guard lock(b.mutex);
    b.reuseFreed = on;
}

namespace gralloc::detail {

std::optional<BufferMapping> platformMappingOf(int fd) {
    auto& b = buffers();
    std::lock_guard lock(b.mutex);
    for (const auto& [address, record] : b.live)
        if (record->fd == fd) return BufferMapping{record->memory, record->bytes};
    return std::nullopt;
}

}  // namespace gralloc::detail

bool isLiveBuffer(const ANativeWindowBuffer* buffer) {
    auto& b = buffers();
    std::lock_guard lock(b.mutex);
    return b.live.contains(buffer);
}

long liveBufferCount() {
    auto& b = buffers();
    std::lock_guard lock(b.mutex);
    return static_cast<long>(b.live.size());
}

long bufferReferences(const ANativeWindowBuffer* buffer) {
    auto& b = buffers();
    std::lock_guard lock(b.mutex);
    auto it = b.live.find(buffer);
    if (it == b.live.end()) return 0;
    return it->second->references + (it->second->creatorHolds ? 1 : 0);
}

}  // namespace sim

namespace sim::gralloc::detail {

const GrallocBufferHandle* bufferHandleOfMemory(const sim::detail::MemoryIdentity& memory) {
    auto& b = buffers();
    std::lock_guard lock(b.mutex);
    for (const auto& [buffer, record] : b.live)
        if (record->identity == memory) return &record->handle;
    return nullptr;
}

std::optional<uint32_t> bufferFlagsOfDescriptor(int fd) {
    auto& b = buffers();
    std::lock_guard lock(b.mutex);
    for (const auto& [buffer, record] : b.live)
        if (record->fd == fd) return record->handle.flags;
    return std::nullopt;
}

}  // namespace sim::gralloc::detail
