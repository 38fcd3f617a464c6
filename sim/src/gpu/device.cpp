// The gsl_ device services: opening the GPU device and its information block.
#include <atomic>
#include <cinttypes>
#include <cstring>

#include "platform/gsl.h"
#include "sim/accounting.h"
#include "sim/gpu.h"
#include "sim/service.h"
#include "sim/src/core/internal.h"
#include "sim/src/core/reset.h"

namespace sim::gpu {
namespace {

constexpr uint32_t kDefaultGpuId = 225;
constexpr uint32_t kDeviceHandle = 0x6e310001;  // the one device there is
constexpr uint32_t kDeviceId = 1;

std::atomic<uint32_t> gpuId{kDefaultGpuId};

}  // namespace

void detail::resetDevice() { gpuId = kDefaultGpuId; }

void setGpuId(uint32_t id) { gpuId = id; }

}  // namespace sim::gpu

extern "C" {

uint32_t gsl_device_open(uint32_t device, uint32_t flags) {
    if (sim::serviceCall(sim::svc::GslDeviceOpen, "%" PRIu32 ", %" PRIu32, device, flags)) return 0;
    if (device != sim::gpu::kDeviceId || flags != 0) return 0;  // no such device
    return sim::gpu::kDeviceHandle;
}

int gsl_device_getinfo(uint32_t device, void* info) {
    if (sim::serviceCall(sim::svc::GslDeviceGetinfo, "0x%08" PRIx32 ", %p", device, info)) return -1;
    if (device != sim::gpu::kDeviceHandle || info == nullptr) {
        sim::violation(sim::Rule::GpuDeviceInfoArgument, "gsl_device_getinfo(0x%08" PRIx32 ", %p): %s", device, info,
                       info == nullptr ? "no block to fill" : "not a handle from gsl_device_open");
        return -1;
    }
    // Only the GPU id has a meaning; the other words are recognisable filler.
    const uint32_t words[GSL_DEVICE_INFO_SIZE / 4] = {
        sim::gpu::kDeviceId, 0x11110002u, 0x11110003u, 0x11110004u, sim::gpu::gpuId.load(), 0x11110006u,
    };
    static_assert(GSL_DEVICE_INFO_GPU_ID_OFFSET == 4 * 4);
    std::memcpy(info, words, sizeof words);
    return 0;
}

}  // extern "C"
