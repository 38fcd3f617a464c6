// GetImageAttributes and BindTextureExternal on hostile buffer descriptions:
// a real buffer of every accepted format, random sizes, row strides, memory
// kinds and flags, with and without a CPU mapping; then, as a producing
// process could forge them, its width, height, stride, format and its
// handle's size and offset overwritten, each drawn on its own (near the
// truth, zero, negative, huge, a power of two, a value that wraps at 32 bits
// when multiplied, any word), so that they disagree with the memory the
// buffer really has. The platform keeps its own record of that memory, and a
// CPU mapping given to the library covers what the handle's size claims (no
// more than the memory) between two inaccessible pages.
// The image is then locked, bound, sampled by the GPU through the attributes
// it reported, released on the sample's timestamp, flushed, invalidated and
// destroyed, in an order and with repeats the input chooses; and the image
// slots run on records that are not live images of ours. After every input
// the platform is audited: a leak or a broken contract (a mapping beyond the
// buffer's memory, the GPU reading outside what the image mapped or copied)
// ends the run as a crash would, and so does a CPU access outside the buffer.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "guarded_mapping.h"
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

// A signed field as a forger writes it, from the true value.
int32_t ForgedField(fuzz::Input& input, int32_t truth) {
    // Factors whose products with the other fields pass 2^32: 65536 x 131104
    // rows of NV12 wrap to 4 MiB, 46341 squared passes 2^31.
    constexpr int32_t kWrapping[] = {65536, 131104,     65537,      46341,
                                     32768, 0x40000000, 0x7fffffff, std::numeric_limits<int32_t>::min()};
    switch (input.byte() % 8) {
        case 0:
            return static_cast<int32_t>(static_cast<uint32_t>(truth) +
                                        static_cast<uint32_t>(static_cast<int8_t>(input.byte())));
        case 1: return -input.within(1, 256);
        case 2: return 0;
        case 3: return static_cast<int32_t>(1u << (input.byte() % 31));
        case 4: return kWrapping[input.byte() % std::size(kWrapping)];
        case 5: return static_cast<int32_t>(static_cast<uint32_t>(truth) * static_cast<uint32_t>(input.within(2, 64)));
        case 6: return std::numeric_limits<int32_t>::max() - input.byte();
        default: return static_cast<int32_t>(input.word());
    }
}

// An unsigned byte count or offset of the handle, from the true one (the
// buffer's memory in whole pages).
uint32_t ForgedBytes(fuzz::Input& input, uint32_t truth) {
    constexpr uint32_t kPage = 4096;
    switch (input.byte() % 8) {
        case 0: return truth + static_cast<uint32_t>(static_cast<int8_t>(input.byte()));
        case 1: return truth - kPage * input.within(0, 4);   // fewer pages than the memory
        case 2: return truth + kPage * input.within(1, 16);  // more
        case 3: {
            const uint32_t pages = static_cast<uint32_t>(input.within(0, 3));
            return pages * kPage + input.byte();  // a page boundary or just past one
        }
        case 4: return 0;
        case 5: return 0xffffffffu - input.byte();
        case 6: return 1u << (input.byte() % 32);
        default: return input.word();
    }
}

// The description fields the input overwrites, one bit each.
enum ForgedFields : uint8_t {
    kForgeWidth = 1,
    kForgeHeight = 2,
    kForgeStride = 4,
    kForgeFormat = 8,
    kForgeSize = 16,
    kForgeOffset = 32,
};

// The fields of `buffer` that `forged` names, as the producing process wrote
// them; the platform keeps its record of the real memory.
sim::ForgedDescription Forgery(fuzz::Input& input, uint8_t forged, const ANativeWindowBuffer& buffer) {
    sim::ForgedDescription description;
    if ((forged & kForgeWidth) != 0) description.width = ForgedField(input, buffer.width);
    if ((forged & kForgeHeight) != 0) description.height = ForgedField(input, buffer.height);
    if ((forged & kForgeStride) != 0) description.stride = ForgedField(input, buffer.stride);
    if ((forged & kForgeFormat) != 0)
        description.format =
            input.byte() % 4 == 0 ? static_cast<int32_t>(input.word()) : kFormats[input.byte() % std::size(kFormats)];
    if ((forged & kForgeSize) != 0) description.size = ForgedBytes(input, buffer.handle->size);
    if ((forged & kForgeOffset) != 0) description.offset = ForgedBytes(input, 0);
    return description;
}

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
    wanted.height = input.within(1, 80);
    wanted.minStride = input.byte() % 3 == 0 ? wanted.width + input.within(0, 40) : 0;
    const sim::Memory memories[] = {sim::Memory::Ion, sim::Memory::Ashmem, sim::Memory::Device, sim::Memory::Other,
                                    sim::Memory::None};
    wanted.memory = memories[input.byte() % 5];
    // A copied format's buffer with or without a CPU mapping (the image then
    // makes its own); a mapped format's with it, as its importer maps it
    // (decided again below for the format the description ends up with).
    const bool mappedIfCopied = eglsub::GroupOf(wanted.format) != eglsub::ImageGroup::Copied || input.byte() % 2 == 0;
    const uint32_t flags[] = {0, GRALLOC_FLAG_NO_CACHE_MAINTENANCE, GRALLOC_FLAG_NO_TIMESTAMP_RELEASE,
                              GRALLOC_FLAG_DEVICE_MEMORY | GRALLOC_FLAG_ASHMEM};
    wanted.extraFlags = flags[input.byte() % 4];
    wanted.cpuMapped = false;  // the CPU mapping handed in is the guarded one below
    ANativeWindowBuffer* buffer = sim::allocateBuffer(wanted);
    if (buffer == nullptr) return 0;  // a description the platform makes no buffer of
    uint8_t* memory = sim::bufferMemory(buffer);
    const size_t bytes = sim::bufferBytes(buffer);
    for (size_t i = 0; i < bytes; ++i) memory[i] = static_cast<uint8_t>(i * 13 + i / 97);
    // A quarter of the descriptions honest, so that the image's life past
    // its creation is fuzzed as much as its refusals.
    const uint8_t forged = input.byte();
    if (forged < 0xc0) sim::forgeDescription(buffer, Forgery(input, forged, *buffer));
    // The process's CPU mapping covers what the handle's size claims, as the
    // importer maps it. A claim past the memory there is gets no mapping:
    // ION and ashmem refuse it, and the buffer arrives without one.
    std::optional<fuzz::GuardedMapping> mapping;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const uint64_t claimed = (uint64_t{buffer->handle->size} + page - 1) / page * page;
    const bool cpuMapped = eglsub::GroupOf(buffer->format) != eglsub::ImageGroup::Copied || mappedIfCopied;
    if (cpuMapped && claimed > 0 && claimed <= bytes) {
        mapping.emplace(buffer->handle->fd, static_cast<size_t>(claimed));
        if (mapping->memory() == nullptr) std::abort();
        buffer->handle->base = mapping->memory();
    }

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
    mapping.reset();
    sim::releaseBuffer(buffer);
    const std::vector<std::string> findings = harness::auditPlatform(before);
    if (!findings.empty()) {
        for (const std::string& finding : findings) std::fprintf(stderr, "image: %s\n", finding.c_str());
        std::abort();
    }
    return 0;
}
