// A sub-driver that is the real one but for a block it takes and never gives
// back: what a leak looks like to the demo. The real library's path comes
// from the environment, as the demo test starts it.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>

#include "platform/host.h"
#include "platform/os.h"

namespace {

using Entry = EGLBoolean (*)(EglSubDriver*);
using Convert = void (*)(const uint8_t*, uint32_t, uint32_t, uint32_t, uint8_t*, uint8_t*, uint32_t);

void* real() {
    static void* handle = [] {
        const char* path = std::getenv("EGLSUB_LEAKY_REAL_LIBRARY");
        return path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    }();
    return handle;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) EGLBoolean eglSubDriverMain(EglSubDriver* driver) {
    auto entry = real() != nullptr ? reinterpret_cast<Entry>(dlsym(real(), "eglSubDriverMain")) : nullptr;
    if (entry == nullptr) return EGL_FALSE;
    // The leak: never freed, though still reachable (this library stays
    // loaded once the host closes it), so that only the platform's
    // accounting tells, not a leak checker of the process.
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&eglSubDriverMain), &self) == 0 || self.dli_fname == nullptr ||
        dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) == nullptr)
        return EGL_FALSE;
    static void* const kept = os_malloc(64);
    if (kept == nullptr) return EGL_FALSE;
    return entry(driver);
}

extern "C" __attribute__((visibility("default"))) void pxlRGBA8888toNV21C(const uint8_t* src, uint32_t srcStride,
                                                                          uint32_t width, uint32_t height, uint8_t* y,
                                                                          uint8_t* uv, uint32_t dstStride) {
    auto convert = real() != nullptr ? reinterpret_cast<Convert>(dlsym(real(), "pxlRGBA8888toNV21C")) : nullptr;
    if (convert != nullptr) convert(src, srcStride, width, height, y, uv, dstStride);
}
