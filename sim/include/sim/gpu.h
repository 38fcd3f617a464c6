// The simulated GPU and its memory service.
//
// The GPU has its own 32-bit address space. gsl_memory_map_fd_pure maps a
// descriptor's memory there (the GPU's own view of the memory, through the
// descriptor and offset it was given); gsl_memory_alloc_pure allocates GPU
// memory with a CPU mapping, which belongs to the service (the caller frees
// it with gsl_memory_free_pure, never with munmap). Addresses are never
// reused, so a stale address stays invalid. Unmapping an address that is not
// mapped, a job that touches an address that is not mapped (when it runs)
// and a write out of bounds are violations.
//
// Whatever the host submits, a job faults before it touches a byte unless
// every byte it would touch lies inside one live range: worked out in 64
// bits with every step checked, as the rectangle, stride and address are the
// host's. A fill's rows must also lie in the range that holds its surface's
// address (rows that run on into another buffer's memory fault). A faulted
// job counts in faultCount(), is a violation of Rule::Gpu, touches nothing
// and retires its timestamp in its turn.
//
// What gsl_memory_map_fd_pure checks of its arguments (each a violation of
// its own rule; the call fails with -1 and stores nothing):
// - fd names platform memory: a gralloc buffer's descriptor or an ashmem
//   region (GpuMapUnknownDescriptor: any other descriptor, a closed one, the
//   ION device);
// - kind is that memory's: for a gralloc buffer as its handle's flags say at
//   the call (GRALLOC_FLAG_ION kind 3, GRALLOC_FLAG_ASHMEM kind 1,
//   GRALLOC_FLAG_DEVICE_MEMORY or GRALLOC_FLAG_OTHER_MEMORY kind 0), for an
//   ashmem region kind 1 (GpuMapWrongKind); a kind none of 0, 1, 3 is Gpu;
// - a size of 0, or a range [offset, offset + size) past the memory, fails
//   without a violation (a kernel driver checks both, since size and offset
//   come from a buffer description another process wrote);
// - [hostptr, hostptr + size) lies inside one live CPU mapping of the same
//   memory, the caller's or the platform's own (GpuMapHostptrNotMapped).
//
// Locks tied to access: a job that writes the memory of a buffer whose lock
// genlock manages (a gralloc buffer; not shadow memory or allocations,
// which no lock manages) while the process does not hold its write lock is
// GpuWriteWithoutWriteLock; one that reads it while the process holds none
// of its locks (a read lock handed to a pending timestamp event counts; a
// consumer's does not, nor another process's write lock) is
// GpuReadWithoutLock. Both are checked when the job touches the memory, not
// when it is submitted: that is when another holder of the lock would see
// the access. The job runs all the same. A sample is such a read.
//
// The sampler (submitSample) reads an image as the GPU's texture unit does,
// through the GPU addresses of the host's ImageAttributes record only (never
// its hostptr words), in the layout the record announces:
// - yuvLayout 0, RGB: a pixel is a little-endian word of 8, 16 or 32 bits,
//   the smallest that holds the highest component bit (24 bits used is a
//   32-bit word); rows `stride` bytes apart from `gpuaddr`, width x height.
//   Each component is taken by its size and shift and widened to 8 bits by
//   bit replication (a wider one keeps its top 8 bits). A colour of size 0
//   reads as 0 and an alpha of size 0 as 0xff, as a texture unit fills what
//   a format lacks; so an RGBX pixel samples opaque.
// - YUV: the pitches follow from the width alone, as in the GPU's layouts:
//   luma ALIGN(w, 32); semi-planar chroma 2 x ALIGN(w/2, 32); three-plane
//   chroma ALIGN(w/2, 32) each; tiled luma ALIGN(w, 128). The record's
//   `stride` is not read for YUV: the GPU takes the layout's own pitch, so a
//   copy that keeps a wider source pitch samples wrong bytes. Layouts 3 and
//   6 are semi-planar (planeGpuaddr[0] luma, [1] interleaved chroma pairs),
//   5 three-plane ([1] and [2] the chroma planes in the order they were
//   copied, YV12's Cr first), 4 tiled (no per-pixel addressing here: plane 0
//   is read as the Y = ALIGN(ALIGN(w, 128) x ALIGN(h, 32), 8192) bytes of the
//   luma, plane 1 as the rest of the layout's total, ALIGN(Y + ALIGN(w, 128)
//   x ALIGN(h/2, 32), 8192) bytes).
// - Every byte the sample reads must lie in a live mapping or allocation
//   when the job runs (each plane's rows inside one range). Otherwise the job
//   faults: it counts in faultCount(), is a violation of Rule::Gpu ("not
//   inside one live GPU mapping", as for the other jobs), reads nothing and
//   its result is faulted; it still retires its timestamp.
// - A buffer that genlock manages is read only under a lock of the process
//   (GpuReadWithoutLock below, checked when the job reads); allocations and
//   shadow memory need none.
// - A record the GPU cannot sample (an unknown yuvLayout, a width or height
//   of 0 or less, an RGB stride of 0 or less than a row of pixels, component
//   sizes or shifts outside the 32-bit word or no component at all, a plane
//   that would reach past the 32-bit address space) is a violation of
//   Rule::Gpu at submission; the job reads nothing, is faulted (not counted
//   in faultCount) and retires in its turn.
//
// Jobs run on the GPU's own thread in order of submission; each takes the set
// duration and then retires its timestamp (1, 2, 3, ... of the counter
// kTimestampId). Timestamp events registered with gsl_add_timestamp_event
// release a read lock when their timestamp retires (at once when it already
// has); an event on another timestamp id is TimestampIdMismatch and is not
// registered (result -1, the lock stays held). The retired count moves
// before the events it makes due fire, as a device's counter is visible by
// the time its interrupt lets their locks go; waitForTimestamp, drain and
// waitFunc return once those locks are back as well.
//
// A reset lets a held GPU go, drains it, drops pending events and the event
// observer, and restores duration 0 and GPU id 225; timestamps count from 1
// again. Live mappings and allocations survive it (they stay accounted: a
// leak is the test's failure).
//
// Faults (sim/service.h): svc::GslMemoryMapFdPure (-1),
// svc::GslMemoryUnmapAddrPure (-1, the mapping stays), svc::GslMemoryAllocPure
// (-4), svc::GslMemoryWrite (-1), svc::GslAddTimestampEvent (-1),
// svc::GslDeviceOpen (0), svc::GslDeviceGetinfo (-1), svc::WaitFunc (as after
// a GPU reset: every job not yet run is discarded and retires at once without
// touching memory; a job already writing finishes; then the host's frame wait
// returns 0), svc::GslMemoryFreePure (no result to say so: the allocation
// stays). A mapping or allocation kept so is a refused release
// (sim/accounting.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/copybit.h"
#include "platform/host.h"

namespace sim::gpu {

// The id of the GPU's one timestamp counter. Not a number a timestamp of it
// takes early on, so that an id and a timestamp mixed up show.
constexpr uint32_t kTimestampId = 0x7100;

void setJobDuration(std::chrono::microseconds duration);
// While held, no job starts (one that runs finishes; a job lost in a broken
// wait still retires): a test's gate for what must happen before the GPU
// gets to a job. A job's duration counts from the release at the earliest.
void holdJobs(bool held);
// Called as each timestamp event fires, on the thread that fires it (the
// GPU's, or the caller of gsl_add_timestamp_event for a timestamp retired
// already), just before the event's read lock goes back; null for none.
void setEventObserver(std::function<void(uint32_t timestamp, uint32_t lockHandle)> observer);

// Fills `rect` of a pixel surface at `gpuaddr` (rows `strideBytes` apart,
// `bytesPerPixel` bytes a pixel) with pixelPattern(seed, x, y). Returns the
// job's timestamp.
uint32_t submitFill(uint32_t gpuaddr, uint32_t strideBytes, uint32_t bytesPerPixel, CopybitRect rect, uint32_t seed);
// The same with one pixel value (little-endian in bytesPerPixel bytes) in
// every pixel of `rect`.
uint32_t submitSolidFill(uint32_t gpuaddr, uint32_t strideBytes, uint32_t bytesPerPixel, CopybitRect rect,
                         uint32_t value);
// The same with the caller's values, one per pixel of `rect`, row after row
// (as a textured draw writes what its shader made); a count that does not
// match the rectangle is a violation of Rule::Gpu at submission, and the job
// draws nothing (not counted in faultCount) and retires in its turn.
uint32_t submitPixelFill(uint32_t gpuaddr, uint32_t strideBytes, uint32_t bytesPerPixel, CopybitRect rect,
                         std::vector<uint32_t> pixels);
// Reads `bytes` at `gpuaddr` and stores their frameHash (sim/frame_hash.h)
// in *checksum when the job runs.
uint32_t submitChecksum(uint32_t gpuaddr, uint32_t bytes, uint64_t* checksum);

// ImageAttributes::yuvLayout codes the sampler knows; 0 is RGB.
constexpr int32_t kYuvLayoutSemiPlanar = 3;       // 0x11 and the GPU's own semi-planar format
constexpr int32_t kYuvLayoutTiled = 4;            // "NV12 Tiled"
constexpr int32_t kYuvLayoutThreePlane = 5;       // the copy of YV12
constexpr int32_t kYuvLayoutSemiPlanarYCbCr = 6;  // 0x102 and 0x109; read as code 3

// What a sample saw. Written by the GPU's thread when the job runs; read it
// once its timestamp retired.
struct SampledImage {
    bool done = false;     // the job ran (one lost in a GPU reset retires without running)
    bool faulted = false;  // refused or faulted: nothing was read, the bytes stay empty
    int width = 0;
    int height = 0;
    // RGB: width x height pixels of R, G, B, A bytes, rows without padding.
    std::vector<uint8_t> rgba;
    // YUV, rows without padding: luma w x h bytes; semi-planar chroma h/2
    // rows of 2 x (w/2) bytes in planes[1]; three-plane chroma h/2 rows of
    // w/2 bytes in planes[1] and planes[2]; tiled: each plane's whole extent.
    std::vector<uint8_t> planes[3];
};
// Samples the image the record describes (copied at submission, as the GPU
// takes its descriptor; the memory is read when the job runs) into *out.
// Returns the job's timestamp.
uint32_t submitSample(const ImageAttributes& attributes, SampledImage* out);

uint32_t submittedTimestamp();
uint32_t retiredTimestamp();
bool waitForTimestamp(uint32_t timestamp, std::chrono::milliseconds timeout);
// Waits until every submitted job has retired.
void drain();

// The pixel value of the fill pattern, little-endian in bytesPerPixel bytes.
uint32_t pixelPattern(uint32_t seed, int x, int y);

// When a job ran on the GPU's thread: from the start of its duration (its
// submission, or the retirement of the job before it, whichever is later:
// one GPU runs one job at a time, so records never overlap) to the moment
// its timestamp moved. In retirement order, since the last reset.
struct JobRecord {
    uint32_t timestamp = 0;
    std::chrono::steady_clock::time_point submitted{};
    std::chrono::steady_clock::time_point started{};
    std::chrono::steady_clock::time_point retired{};
    bool discarded = false;  // lost in a broken wait: it touched no memory
};
std::vector<JobRecord> jobRecords();
// The kernel's id of the GPU's thread (as CallRecord::thread names threads).
int gpuThreadId();

bool isMapped(uint32_t gpuaddr, uint32_t bytes);
long mappingCount();     // live gsl_memory_map_fd_pure mappings
long allocationCount();  // live gsl_memory_alloc_pure allocations
long faultCount();       // jobs that touched unmapped memory (samples included)

// A live range of the GPU address space, as the service recorded it.
struct MappingRecord {
    uint32_t gpuaddr = 0;
    uint32_t size = 0;
    bool allocation = false;  // gsl_memory_alloc_pure, else gsl_memory_map_fd_pure
    void* hostptr = nullptr;  // as given to the map, or as the allocation filled it
    uint32_t offset = 0;      // of the mapping in its descriptor
    uint32_t kind = 0;        // memory kind of the mapping
    uint32_t flags = 0;       // of the allocation
    uint64_t device = 0;      // identity of the memory (st_dev, st_ino)
    uint64_t inode = 0;
};
std::vector<MappingRecord> mappings();  // in address order

// True when gpuaddr lies in a live range whose memory is that behind fd.
bool mapsMemoryOf(uint32_t gpuaddr, int fd);
// The bytes the GPU sees at [gpuaddr, gpuaddr + bytes), read at once (not a
// job); nullopt when the range is not inside one live range.
std::optional<std::vector<uint8_t>> readMemory(uint32_t gpuaddr, uint32_t bytes);

// True while a submitted, unretired job writes into the memory behind `fd`
// (the same memory through any descriptor).
bool memoryBusy(int fd);
// The timestamp of the last job submitted to write into the memory behind fd
// (retired or not: compare with retiredTimestamp), 0 if none.
uint32_t lastWriteTimestamp(int fd);

void setGpuId(uint32_t id);  // reported by gsl_device_getinfo; default 225

// The host's frame wait, as the host passes it to SwapBuffers: waits until
// waitTs retired (bounded; a wait that runs out is a violation) and returns 1.
// Under its fault it breaks off as described above and returns 0.
int waitFunc(void* waitState, uint32_t waitId, uint32_t waitTs);

}  // namespace sim::gpu
