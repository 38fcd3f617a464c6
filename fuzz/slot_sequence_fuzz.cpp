// Random sequences of slot calls on window surfaces and images with random
// arguments, on windows of random formats and consumers, now and then with a
// platform call failing; and the same slots on records that are not live
// surfaces or images of ours (untyped, of another type, a copy of the tag's
// text, and a surface as DestroySurface leaves it, for the two slots that may
// see one). After every
// sequence the surface is destroyed and the platform audited: a leak or a
// broken platform contract ends the run as a crash would.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "harness/platform_run.h"
#include "harness/surface_host.h"
#include "image/native_image.h"
#include "platform/hal.h"
#include "platform/host.h"
#include "services/exported_data.h"
#include "sim/gpu.h"
#include "sim/gralloc.h"
#include "sim/service.h"
#include "sim/window.h"
#include "started_driver.h"
#include "surface/window_surface.h"

namespace {

constexpr size_t kMostCalls = 48;

// The buffer id of a GetBackBuffer: the one a host with two shadow slots
// takes (they alternate with the swaps), or one the shadow window refuses.
// A host that asks for the id of a shadow buffer still in a queued frame
// gets it again, as the contract allows, and races its own GPU with the
// conversion: that is the host's fault, not one to look for here.
EGLint BufferId(fuzz::Input& input) {
    const EGLint ids[] = {-1, -1, -1, 2, 7, 100};
    return ids[input.byte() % 6];
}

// The queries and cache slots, on any record.
void Queries(EglSubDriver& driver, WindowSurface* surface, fuzz::Input& input) {
    EGLint a = 0, b = 0, c = 0, d = 0;
    switch (input.byte() % 7) {
        case 0:
            driver.GetSurfaceSize(&driver, surface, input.byte() % 2 ? &a : nullptr, input.byte() % 2 ? &b : nullptr,
                                  input.byte() % 2 ? &c : nullptr, input.byte() % 2 ? &d : nullptr);
            break;
        case 1: driver.GetPixelOffsets(&driver, surface, &a, input.byte() % 2 ? &b : nullptr, &c, nullptr); break;
        case 2: driver.GetTransformHint(&driver, surface, &a, input.byte() % 2 ? &b : nullptr); break;
        case 3: driver.SurfaceAttrib(&driver, surface, 0x3000 + input.byte(), input.byte()); break;
        case 4: driver.SurfaceCacheFlush(&driver, surface); break;
        case 5: driver.SurfaceCacheInvalidate(&driver, surface); break;
        case 6: driver.GetRenderBufferANDROID(&driver, surface); break;
    }
}

// The image slots on an image (made now and then) of a platform buffer, or
// on a record that is not one of ours.
void OnImage(EglSubDriver& driver, NativeImage*& image, ANativeWindowBuffer*& buffer, int& locks, fuzz::Input& input) {
    if (buffer == nullptr) {
        const int32_t formats[] = {hal::PIXEL_FORMAT_RGBA_8888, hal::PIXEL_FORMAT_RGB_565,
                                   hal::PIXEL_FORMAT_YCrCb_420_SP, hal::PIXEL_FORMAT_YV12};
        sim::BufferSpec wanted;
        wanted.format = formats[input.byte() % 4];
        wanted.width = input.within(1, 40);
        wanted.height = input.within(1, 30);
        // A copied format with or without the platform's CPU mapping (the
        // image then makes its own); a mapped one with it.
        wanted.cpuMapped = eglsub::GroupOf(wanted.format) != eglsub::ImageGroup::Copied || input.byte() % 2 == 0;
        buffer = sim::allocateBuffer(wanted);
        if (buffer == nullptr) std::abort();
    }
    static const char copyOfTheTag[] = "ANI";
    NativeImage stranger{};
    stranger.magic = copyOfTheTag;
    stranger.buffer = buffer;
    NativeImage* target = input.byte() % 4 == 0 ? &stranger : image;
    ImageAttributes attributes{};
    switch (input.byte() % 7) {
        case 0:
            if (image == nullptr) driver.CreateImage(&driver, 0, EGL_NATIVE_BUFFER_ANDROID, buffer, 0, &image);
            break;
        case 1: driver.GetImageAttributes(&driver, target, &attributes); break;
        case 2: driver.BindTextureExternal(&driver, target); break;
        case 3:
            if (driver.LockImage(&driver, target) == EGL_TRUE && target == image) ++locks;
            break;
        case 4:
            if ((target != image || locks > 0) && driver.UnlockImage(&driver, target) == EGL_TRUE && target == image)
                --locks;
            break;
        case 5:
            input.byte() % 2 ? driver.ImageCacheFlush(&driver, target) : driver.ImageCacheInvalidate(&driver, target);
            break;
        case 6:
            if (target == image && image != nullptr) {
                while (locks > 0 && driver.UnlockImage(&driver, image) == EGL_TRUE) --locks;
                if (driver.DestroyImage(&driver, image) != EGL_TRUE) std::abort();
                image = nullptr;
                locks = 0;
            } else {
                driver.DestroyImage(&driver, target);
            }
            break;
    }
}

// The slots that change a surface, on a record that is not one of ours.
void OnForeign(EglSubDriver& driver, WindowSurface* record, fuzz::Input& input) {
    void* hostptr = nullptr;
    uint32_t gpuaddr = 0, bytes = 0;
    switch (input.byte() % 5) {
        case 0: driver.SetSwapInterval(&driver, record, input.within(-2, 4)); break;
        case 1: driver.SetSwapRectangleANDROID(&driver, record, 0, 0, 4, 4, 1); break;
        case 2: driver.SwapBuffers(&driver, record, 0, nullptr, nullptr, 0, 0); break;
        case 3: driver.GetBackBuffer(&driver, record, 0, &hostptr, &gpuaddr, &bytes); break;
        default: Queries(driver, record, input); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::StartedDriver started;
    EglSubDriver& driver = started.driver;
    fuzz::Input input(data, size);
    const sim::AccountingSnapshot before = harness::resetPlatform();
    sim::setCallLogging(false);

    sim::WindowOptions options;
    const int formats[] = {1, 2, 4, 0x102, 5};
    options.format = formats[input.byte() % 5];
    const sim::Consumer consumers[] = {sim::Consumer::Compositor, sim::Consumer::Encoder, sim::Consumer::Dropping};
    options.consumer = consumers[input.byte() % 3];
    options.width = input.within(1, 48);
    options.height = input.within(1, 32);
    options.hasCancelBuffer = input.byte() % 4 != 0;
    options.dequeueNewestFree = input.byte() % 2 == 1;
    options.maxSwapInterval = input.within(1, 3);
    options.hangBound = std::chrono::milliseconds(300);
    DriverConfig config = harness::SurfaceHost::defaultConfig();
    config.recordable = input.byte() % 3 == 0 ? 1 : 0;
    // A host renders RGBA pixels: into an encoder's YUV window only through
    // the shadow buffers of a recordable config.
    if (options.format == 0x102) config.recordable = 1;

    // Records that are not live surfaces of ours.
    WindowSurface untyped{};
    untyped.magic = ANDROID_SURFACE_MAGICID;
    WindowSurface otherType = untyped;
    otherType.surfaceType = 2;
    WindowSurface* foreign[] = {&untyped, &otherType, nullptr};

    ANativeWindowBuffer* buffer = nullptr;  // the image's, made at the first image call
    NativeImage* image = nullptr;
    int locks = 0;
    {
        harness::SurfaceHost host(driver);
        host.createSurface(options, config);
        uint32_t timestamp = 0;
        for (size_t call = 0; call < kMostCalls && input.more(); ++call) {
            WindowSurface* surface = host.surface();
            switch (input.byte() % 13) {
                case 0: {
                    harness::RenderTarget target;
                    if (surface != nullptr && host.getBackBuffer(target, BufferId(input)))
                        timestamp = host.renderWhole(target, input.byte());
                    break;
                }
                case 1:
                    // With the timestamp of what was drawn, as a host swaps.
                    if (surface != nullptr) host.swap(timestamp);
                    timestamp = 0;
                    break;
                case 2: driver.SetSwapInterval(&driver, surface, input.within(-2, 4)); break;
                case 3:
                    driver.SetSwapRectangleANDROID(&driver, surface, input.within(-1, 60), input.within(-1, 40),
                                                   input.within(-1, 60), input.within(-1, 40), input.byte() % 2);
                    break;
                case 4: Queries(driver, surface, input); break;
                case 5:
                    if (surface != nullptr) host.window().view().setTransformHint(formats[input.byte() % 5] % 8);
                    break;
                case 6:
                    // A host lets the GPU finish what it drew before it
                    // destroys the surface; the old surface and window go.
                    sim::gpu::drain();
                    host.createSurface(options, config);
                    timestamp = 0;
                    break;
                case 7: OnForeign(driver, foreign[input.byte() % 3], input); break;
                case 8: {
                    // A surface as DestroySurface leaves it, for the slots that
                    // may be handed one: its tag is gone.
                    WindowSurface destroyed = surface != nullptr ? *surface : untyped;
                    destroyed.magic = nullptr;
                    if (driver.ValidSurface(&driver, &destroyed) != EGL_FALSE) std::abort();
                    if (driver.DestroySurface(&driver, &destroyed) != EGL_TRUE) std::abort();
                    break;
                }
                case 9: {
                    const sim::Service services[] = {
                        sim::svc::WindowDequeueBuffer, sim::svc::GenlockLockBuffer, sim::svc::GslMemoryMapFdPure,
                        sim::svc::WindowQuery,         sim::svc::OsCalloc,          sim::svc::AshmemCreateRegion};
                    sim::failCall(services[input.byte() % 6], input.within(1, 3));
                    break;
                }
                case 10:
                    if (surface != nullptr && driver.ValidSurface(&driver, surface) != EGL_TRUE) std::abort();
                    break;
                case 11: {
                    // A back buffer asked for and not drawn.
                    harness::RenderTarget target;
                    if (surface != nullptr) host.getBackBuffer(target, BufferId(input));
                    break;
                }
                case 12: OnImage(driver, image, buffer, locks, input); break;
            }
        }
        sim::clearFaults();
        sim::gpu::drain();
    }  // the surface, then the window
    if (image != nullptr) {
        while (locks-- > 0) driver.UnlockImage(&driver, image);
        if (driver.DestroyImage(&driver, image) != EGL_TRUE) std::abort();
    }
    sim::gpu::drain();
    if (buffer != nullptr) sim::releaseBuffer(buffer);
    const std::vector<std::string> findings = harness::auditPlatform(before);
    if (!findings.empty()) {
        for (const std::string& finding : findings) std::fprintf(stderr, "slot sequence: %s\n", finding.c_str());
        std::abort();
    }
    return 0;
}
