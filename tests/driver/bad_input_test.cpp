// Arguments a host or a caller of the exports may get wrong: each is refused
// before anything is touched through it, and nothing is taken.
#include <vector>

#include "harness/surface_host.h"
#include "platform/hal.h"
#include "platform/os.h"
#include "services/exported_data.h"
#include "shadow/shadow_copy.h"
#include "shadow/shadow_window.h"
#include "sim/copybit.h"
#include "sim/gralloc.h"
#include "sim/service.h"
#include "support/driver_test.h"
#include "surface/window_surface.h"
#include "updater/copybit_blit.h"

namespace {

class BadInputTest : public DriverTest {};

TEST_F(BadInputTest, CreateWindowSurfaceWithoutConfigOrOutputTakesNothing) {
    sim::NativeWindow window;
    DriverConfig config = harness::SurfaceHost::defaultConfig();
    WindowSurface* surface = nullptr;
    EXPECT_EQ(driver_.CreateWindowSurface(&driver_, nullptr, window.window(), 0, &surface), EGL_FALSE);
    EXPECT_EQ(surface, nullptr);
    EXPECT_EQ(driver_.CreateWindowSurface(&driver_, &config, window.window(), 0, nullptr), EGL_FALSE);
    EXPECT_EQ(window.view().references(), 0);
    EXPECT_EQ(sim::callCount(sim::svc::WindowIncRef), 0u);
    EXPECT_EQ(sim::callCount(sim::svc::OsCalloc), 0u);
    EXPECT_EQ(sim::countLog(sim::LogLevel::Error), 2);
}

// Records the host may pass that are not window surfaces: untyped (type 0)
// and of another type. The native window word points nowhere, so that an
// operation that reached through it would crash.
TEST_F(BadInputTest, WindowOperationsRefuseRecordsOfOtherTypes) {
    for (int32_t type : {0, 2}) {
        SCOPED_TRACE(type);
        WindowSurface record{};
        record.magic = ANDROID_SURFACE_MAGICID;
        record.surfaceType = type;
        record.window = reinterpret_cast<ANativeWindow*>(0x10);
        sim::clearLog();
        driver_.error = 0;
        EXPECT_EQ(driver_.SetSwapInterval(&driver_, &record, 0), EGL_FALSE);
        EXPECT_EQ(driver_.error, EGL_SUCCESS);
        EXPECT_EQ(logCount(sim::LogLevel::Error, "interval: 0 not set", "SetSwapInterval"), 1);
        EXPECT_EQ(record.desiredSwapInterval, 0);
        EGLint red = -1;
        EXPECT_EQ(driver_.GetPixelOffsets(&driver_, &record, &red, nullptr, nullptr, nullptr), EGL_FALSE);
        EXPECT_EQ(red, -1);
        EXPECT_EQ(sim::countLog(sim::LogLevel::Error), 2);
        EXPECT_EQ(sim::callCount(sim::svc::WindowQuery), 0u);
    }
}

// A record of another type has no window, updater or back buffer of ours to
// release: DestroySurface frees the record alone (the audit proves it).
TEST_F(BadInputTest, DestroyingARecordOfAnotherTypeFreesOnlyTheRecord) {
    auto* record = static_cast<WindowSurface*>(os_calloc(1, sizeof(WindowSurface)));
    ASSERT_NE(record, nullptr);
    record->magic = ANDROID_SURFACE_MAGICID;
    record->surfaceType = 2;
    record->window = reinterpret_cast<ANativeWindow*>(0x10);
    record->updater = reinterpret_cast<UpdaterSurfaceState*>(0x20);
    record->backBuffer = reinterpret_cast<ANativeWindowBuffer*>(0x30);
    EXPECT_EQ(driver_.DestroySurface(&driver_, record), EGL_TRUE);
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
    EXPECT_EQ(sim::callCount(sim::svc::OsFree), 1u);
    EXPECT_EQ(sim::callCount(sim::svc::WindowDecRef), 0u);
}

// The exported conversions and blits with a null on either side do nothing.
TEST_F(BadInputTest, ExportedCopiesWithNullArgumentsDoNothing) {
    ShadowWindow* window = ShadowWindowCreate(1, hal::PIXEL_FORMAT_RGBA_8888);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->copybit_device, nullptr);
    ShadowBuffer* shadow = nullptr;
    ASSERT_EQ(window->dequeue_buffer(window, 0, 16, 16, &shadow), 1);
    ANativeWindowBuffer* native = sim::allocateBuffer(sim::BufferSpec{16, 16, hal::PIXEL_FORMAT_NV12_ENCODEABLE});
    ASSERT_NE(native, nullptr);
    uint8_t* memory = sim::bufferMemory(native);
    const std::vector<uint8_t> before(memory, memory + sim::bufferBytes(native));
    GrallocBufferHandle* handle = native->handle;

    CPUCopyConvert(nullptr, native);
    CPUCopyConvert(shadow, nullptr);
    native->handle = nullptr;
    CPUCopyConvert(shadow, native);
    native->handle = handle;
    EXPECT_EQ(EglCopybitCopyConvert(window->copybit_device, nullptr, native), 1);
    EXPECT_EQ(EglCopybitCopyConvert(window->copybit_device, shadow, nullptr), 1);
    EglCopybitBlit(window->copybit_device, nullptr, native, 0, 0, 4, 4);
    EglCopybitBlit(window->copybit_device, native, nullptr, 0, 0, 4, 4);
    EglCopybitBlit(nullptr, native, native, 0, 0, 4, 4);
    EXPECT_EQ(sim::callCount(sim::svc::CopybitBlit), 0u);
    EXPECT_TRUE(std::vector<uint8_t>(memory, memory + sim::bufferBytes(native)) == before)
        << "a refused copy wrote into the buffer";

    window->queue_buffer(window, shadow);
    window->destroy(window);
    sim::releaseBuffer(native);
}

}  // namespace
