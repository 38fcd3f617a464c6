// Simulated gralloc: buffers in anonymous shared memory (memfd) with a
// GrallocBufferHandle, for every HAL format the library meets. Module
// "gralloc" is served by hw_get_module; its perform entry wraps memory that
// the caller owns (GRALLOC_PERFORM_WRAP_MEMORY).
//
// Faults (sim/service.h): svc::HwGetModule (result -ENOENT, module null),
// svc::GrallocPerform (result -EINVAL, no handle stored), svc::GrallocAlloc
// (allocateBuffer returns null). Also counted: svc::GrallocOpen, and buffer
// references as svc::WindowBufferIncRef and svc::WindowBufferDecRef.
//
// Layouts: RGB rows are padded to 32 pixels; 0x102 has a 16-pixel luma
// pitch and its chroma plane at the next 2 KiB boundary; 0x11 and 0x109 a
// 32-pixel pitch with the chroma plane right after the luma; YV12 a 16-pixel
// luma pitch, then Cr and Cb planes of h/2 rows with pitch ALIGN(stride/2, 16);
// the GPU formats the layouts the GPU samples. The memory is rounded up to
// whole pages, which the handle's size gives, and the platform's CPU mapping
// of it is followed by an inaccessible page. Semi-planar chroma planes hold
// (h + 1) / 2 rows.
// BufferSpec::minStride widens every row as if the buffer were that many
// pixels wide (the format's alignment applied to it): RGB rows, the luma
// pitch, and the chroma pitches and plane offsets that follow from them
// (YV12's ALIGN(stride/2, 16) included); the width stays. So a test can make
// a buffer whose stride exceeds the pitch of the GPU's layout for its width.
//
// A buffer's CPU mapping (the handle's base as made) is the platform's: the
// caller may use it, and map the buffer's descriptor itself, but unmapping
// it is a violation (sim/system.h). The GPU writes a buffer only under the
// process's write lock and reads it only under a lock of the process
// (sim/gpu.h); wrapped handles name the caller's memory and are not checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/gralloc.h"
#include "platform/native_window.h"

namespace sim {

enum class Memory {
    Ion,     // flags GRALLOC_FLAG_ION
    Ashmem,  // flags GRALLOC_FLAG_ASHMEM
    Device,  // flags GRALLOC_FLAG_DEVICE_MEMORY
    Other,   // flags GRALLOC_FLAG_OTHER_MEMORY
    None,    // no memory-kind flag at all
};

struct BufferSpec {
    int width = 64;
    int height = 64;
    int format = 1;
    Memory memory = Memory::Ion;
    bool cpuMapped = true;    // base set to the platform's own CPU mapping
    uint32_t extraFlags = 0;  // ORed into the handle's flags
    int usage = 0;
    int minStride = 0;  // pixels the rows are laid out for at least; 0: the format's own rule
};

// One plane of a buffer's memory: where it starts, bytes from one row of
// samples to the next, and its rows. Plane 0 is RGB or luma; the semi-planar
// formats' plane 1 holds interleaved chroma pairs, YV12's planes 1 and 2 Cr
// and Cb.
struct BufferPlane {
    size_t offset = 0;
    size_t pitch = 0;
    size_t rows = 0;
};

// Byte layout of a buffer of a format: stride in pixels (the buffer's stride
// member), the size of its memory in bytes, and its planes. All zero for a
// format the platform does not know.
struct BufferLayout {
    int stride = 0;
    size_t bytes = 0;
    int planeCount = 0;
    BufferPlane planes[3]{};
};
BufferLayout bufferLayout(int format, int width, int height, int minStride = 0);

// A new buffer; null (and a violation) for a format the platform does not
// know. The caller holds the buffer's own reference and drops it with
// releaseBuffer; a window holds it so for every buffer of its queue. The
// memory is freed when the last reference goes.
//
// References (common.incRef / common.decRef): each incRef takes one, each
// decRef drops one of those. A decRef with none left would take the
// buffer's own reference (on a device: free the buffer while its window
// still queues it); it is a violation (Rule::BufferOwnReference) at that
// call and drops nothing. A reference call on a freed buffer or on a record
// that is no buffer, and a second releaseBuffer, are violations of
// Rule::Gralloc.
ANativeWindowBuffer* allocateBuffer(const BufferSpec& wanted);
void releaseBuffer(ANativeWindowBuffer* buffer);

// Off by default, and at every reset: freed buffer records stay apart until
// the reset, so a late call on one is reported. On: the next allocation
// reuses the record freed last, at the same address, as a heap does; code
// that compares a buffer pointer it kept past the buffer's free then meets a
// different buffer under it, and a late reference call lands on that one.
void setFreedBufferReuse(bool on);

// What a producing process writes into the description it hands over, and
// so what a forged one may carry: the buffer's width, height, stride and
// format, and its handle's size and offset. Unset fields keep the buffer's.
// Only the description changes: the memory (and the platform's mapping of
// it, followed by an inaccessible page) stays as allocated, and is freed as
// allocated. Forging a buffer that is not live is a violation of
// Rule::Gralloc.
struct ForgedDescription {
    std::optional<int> width{};
    std::optional<int> height{};
    std::optional<int> stride{};
    std::optional<int> format{};
    std::optional<uint32_t> size{};
    std::optional<uint32_t> offset{};
};
void forgeDescription(ANativeWindowBuffer* buffer, const ForgedDescription& forged);

// The platform's own CPU view of the buffer's memory (independent of the
// handle's base, which the library may change).
uint8_t* bufferMemory(const ANativeWindowBuffer* buffer);
size_t bufferBytes(const ANativeWindowBuffer* buffer);

// True for a buffer this platform made and has not freed.
bool isLiveBuffer(const ANativeWindowBuffer* buffer);
long liveBufferCount();
// References held on a live buffer, its creator's included; 0 once freed.
long bufferReferences(const ANativeWindowBuffer* buffer);

// Handles made through the wrap perform (never released by their users;
// the platform drops them at reset).
long wrappedHandleCount();

// The flags a wrapped handle starts with (its user rewrites them).
constexpr uint32_t kWrappedHandleFlags = GRALLOC_FLAG_ION;

// The arguments of one successful wrap perform, and the handle it made.
struct WrapRecord {
    int fd = -1;
    uint32_t size = 0;
    uint32_t offset = 0;
    void* base = nullptr;
    int width = 0;
    int height = 0;
    int format = 0;
    int usage = 0;
    GrallocBufferHandle* handle = nullptr;
};
std::vector<WrapRecord> wrapRecords();

// Lets tests make the "gralloc" module unavailable.
void setGrallocAvailable(bool available);

}  // namespace sim
