// GetImageAttributes and BindTextureExternal on random buffer descriptions:
// every accepted format, random sizes, row strides,
// memory kinds and flags, with and without the platform's CPU mapping; the
// image then locked, bound, sampled by the GPU through the attributes it
// reported, released on the sample's timestamp, flushed, invalidated and
// destroyed, in an order and with repeats the input chooses; and the image
// slots on records that are not live images of ours. After every input the
// platform is audited: a leak or a broken contract (the GPU reading outside
// what the image mapped or copied, say) ends the run as a crash would.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "harness/platform_run.h"
#include "harness/surface_host.h"
#include "image/native_image.h"
#include "platform/gralloc.h"
#include "platform/hal.h"
#include "platform/host.h"
#include "sim/gpu.h"
#include "sim/gralloc.h"
#include "sim/service.h"
#include "started_driver.h"

namespace {

constexpr int32_t kFormats[] = {
    hal::PIXEL_FORMAT_RGBA_8888,    hal::PIXEL_FORMAT_RGBX_8888,
    hal::PIXEL_FORMAT_RGB_565,      hal::PIXEL_FORMAT_BGRA_8888,
    hal::PIXEL_FORMAT_R_8,          hal::PIXEL_FORMAT_RG_88,
    hal::PIXEL_FORMAT_GPU_NV12,     hal::PIXEL_FORMAT_GPU_NV12_TILED,
    hal::PIXEL_FORMAT_YCrCb_420_SP, hal::PIXEL_FORMAT_NV12_ENCODEABLE,
    hal::PIXEL_FORMAT_YCbCr_420_SP, hal::PIXEL_FORMAT_YV12,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::StartedDriver started;
    EglSubDriver& driver = started.driver;
    fuzz::Input input(data, size);
    const sim::AccountingSnapshot before = harness::resetPlatform();
    sim::setCallLogging(false);

    sim::BufferSpec wanted;
    wanted.format = kFormats[input.byte() % std::size(kFormats)];
    wanted.width = input.within(1, 80);
    wanted.height = input.within(1, 60);
    wanted.minStride = input.byte() % 3 == 0 ? wanted.width + input.within(0, 40) : 0;
    const sim::Memory memories[] = {sim::Memory::Ion, sim::Memory::Ashmem, sim::Memory::Device, sim::Memory::Other,
                                    sim::Memory::None};
    wanted.memory = memories[input.byte() % 5];
    // A copied format's buffer with or without the platform's CPU mapping (the
    // image then makes its own); a mapped format's always with it: the memory
    // service maps a CPU range into the GPU, and the simulated one refuses a
    // buffer that has none.
    wanted.cpuMapped = eglsub::GroupOf(wanted.format) != eglsub::ImageGroup::Copied || input.byte() % 2 == 0;
    const uint32_t flags[] = {0, GRALLOC_FLAG_NO_CACHE_MAINTENANCE, GRALLOC_FLAG_NO_TIMESTAMP_RELEASE,
                              GRALLOC_FLAG_DEVICE_MEMORY | GRALLOC_FLAG_ASHMEM};
    wanted.extraFlags = flags[input.byte() % 4];
    ANativeWindowBuffer* buffer = sim::allocateBuffer(wanted);
    if (buffer == nullptr) return 0;  // a description the platform makes no buffer of
    uint8_t* memory = sim::bufferMemory(buffer);
    for (size_t i = 0; i < sim::bufferBytes(buffer); ++i) memory[i] = static_cast<uint8_t>(i * 13 + i / 97);

    // Records that are not live images of ours.
    static const char copyOfTheTag[] = "ANI";  // the same text at another address is not our tag
    NativeImage foreign{};
    foreign.magic = copyOfTheTag;
    foreign.buffer = buffer;
    NativeImage untagged{};
    NativeImage* strangers[] = {&foreign, &untagged, nullptr};

    NativeImage* image = nullptr;
    const EGLenum targets[] = {EGL_NATIVE_BUFFER_ANDROID, EGL_NATIVE_BUFFER_ANDROID, EGL_NATIVE_BUFFER_ANDROID, 0x30B0};
    driver.CreateImage(&driver, 0, targets[input.byte() % 4], buffer, 0, &image);
    int locks = 0;
    std::deque<sim::gpu::SampledImage> samples;  // written by the GPU until it drains
    for (int step = 0; step < 16 && input.more(); ++step) {
        ImageAttributes attributes{};
        switch (input.byte() % 8) {
            case 0: driver.GetImageAttributes(&driver, image, &attributes); break;
            case 1: driver.BindTextureExternal(&driver, image); break;
            case 2:
                if (image != nullptr && driver.LockImage(&driver, image) == EGL_TRUE) ++locks;
                break;
            case 3:
                // The GPU samples what the image reported, under a lock the
                // sample's timestamp gives back.
                if (image != nullptr && locks > 0 &&
                    driver.GetImageAttributes(&driver, image, &attributes) == EGL_TRUE) {
                    const uint32_t timestamp = sim::gpu::submitSample(attributes, &samples.emplace_back());
                    driver.UnlockImageOnTimestamp(&driver, image, sim::gpu::kTimestampId, timestamp);
                    --locks;
                }
                break;
            case 4:
                if (image != nullptr && locks > 0 && driver.UnlockImage(&driver, image) == EGL_TRUE) --locks;
                break;
            case 5: driver.ImageCacheFlush(&driver, image); break;
            case 6: driver.ImageCacheInvalidate(&driver, image); break;
            case 7: {
                NativeImage* stranger = strangers[input.byte() % 3];
                driver.GetImageAttributes(&driver, stranger, &attributes);
                driver.BindTextureExternal(&driver, stranger);
                driver.LockImage(&driver, stranger);
                driver.UnlockImage(&driver, stranger);
                driver.ImageCacheFlush(&driver, stranger);
                driver.DestroyImage(&driver, stranger);
                break;
            }
        }
    }
    sim::gpu::drain();  // every sample done, its timestamp events fired
    if (image != nullptr) {
        while (locks-- > 0) driver.UnlockImage(&driver, image);
        if (driver.DestroyImage(&driver, image) != EGL_TRUE) std::abort();
    }
    sim::gpu::drain();
    sim::releaseBuffer(buffer);
    const std::vector<std::string> findings = harness::auditPlatform(before);
    if (!findings.empty()) {
        for (const std::string& finding : findings) std::fprintf(stderr, "image: %s\n", finding.c_str());
        std::abort();
    }
    return 0;
}
