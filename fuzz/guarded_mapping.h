// A CPU mapping of a buffer's memory with an inaccessible page on each side,
// so that a read or write before or past the buffer faults at once instead of
// landing, unseen, in whatever mapping the kernel placed next to it.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace fuzz {

class GuardedMapping {
public:
    // The first `bytes` of the memory behind `fd` (whole pages).
    GuardedMapping(int fd, size_t bytes) : bytes_(bytes) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* reserved = mmap(nullptr, bytes + 2 * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (reserved == MAP_FAILED) return;
        reserved_ = static_cast<uint8_t*>(reserved);
        void* memory = mmap(reserved_ + page_, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
        if (memory == MAP_FAILED) {
            munmap(reserved_, bytes + 2 * page_);
            reserved_ = nullptr;
            return;
        }
        memory_ = static_cast<uint8_t*>(memory);
    }
    // The buffer's mapping first (the platform records it), then the guards.
    ~GuardedMapping() {
        if (reserved_ == nullptr) return;
        munmap(memory_, bytes_);
        munmap(reserved_, page_);
        munmap(memory_ + bytes_, page_);
    }
    GuardedMapping(const GuardedMapping&) = delete;
    GuardedMapping& operator=(const GuardedMapping&) = delete;

    uint8_t* memory() const { return memory_; }

private:
    size_t bytes_ = 0;
    size_t page_ = 0;
    uint8_t* reserved_ = nullptr;
    uint8_t* memory_ = nullptr;
};

}  // namespace fuzz
