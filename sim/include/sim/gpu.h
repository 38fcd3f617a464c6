// The simulated GPU and its memory service.
//
// The GPU has its own 32-bit address space. gsl_memory_map_fd_pure maps a
// descriptor's memory there (the GPU's own view of the memory, through the
// descriptor and offset it was given); gsl_memory_alloc_pure allocates GPU
// memory with a CPU mapping. Addresses are never reused, so a stale address
// stays invalid. Unmapping an address that is not mapped, a job that touches
// an address that is not mapped (when it runs) and a write out of bounds are
// violations.
//
// Jobs run on the GPU's own thread in order of submission; each takes the set
// duration and then retires its timestamp (1, 2, 3, ...). Timestamp events
// registered with gsl_add_timestamp_event release a read lock when their
// timestamp retires (at once when it already has).
//
// Fault names: "gsl_memory_map_fd_pure" (-1), "gsl_memory_alloc_pure" (-4),
// "gsl_memory_write" (-1), "gsl_add_timestamp_event" (-1),
// "gsl_device_open" (0), "gsl_device_getinfo" (-1), "waitFunc" (the host's
// frame wait returns 0 at once).
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/copybit.h"

namespace sim::gpu {

void setJobDuration(std::chrono::microseconds duration);

// Fills `rect` of a pixel surface at `gpuaddr` (rows `strideBytes` apart,
// `bytesPerPixel` bytes a pixel) with pixelPattern(seed, x, y). Returns the
// job's timestamp.
uint32_t submitFill(uint32_t gpuaddr, uint32_t strideBytes, uint32_t bytesPerPixel, CopybitRect rect,
                    uint32_t seed);
// Reads `bytes` at `gpuaddr` and stores their FNV-1a hash in *checksum when
// the job runs.
uint32_t submitChecksum(uint32_t gpuaddr, uint32_t bytes, uint64_t* checksum);

uint32_t submittedTimestamp();
uint32_t retiredTimestamp();
bool waitForTimestamp(uint32_t timestamp, std::chrono::milliseconds timeout);
// Waits until every submitted job has retired.
void drain();

// The pixel value of the fill pattern, little-endian in bytesPerPixel bytes.
uint32_t pixelPattern(uint32_t seed, int x, int y);

bool isMapped(uint32_t gpuaddr, uint32_t bytes);
long mappingCount();
long faultCount();  // jobs that touched unmapped memory

// True while a submitted, unretired job writes into the memory behind `fd`
// (the same memory through any descriptor).
bool memoryBusy(int fd);
// The timestamp of the last job that wrote into the memory behind fd, 0 if none.
uint32_t lastWriteTimestamp(int fd);

void setGpuId(uint32_t id);  // reported by gsl_device_getinfo; default 225

// The host's frame wait, as the host passes it to SwapBuffers: waits until
// waitTs retired (bounded; a wait that runs out is a violation) and returns 1.
int waitFunc(void* waitState, uint32_t waitId, uint32_t waitTs);

}  // namespace sim::gpu
