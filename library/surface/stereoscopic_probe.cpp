/*
 * Finds out whether stereoscopic output is enabled by loading a platform library and calling its
 * query function, then keeps the answer in two exported words. A missing library or symbol counts
 * as not running.
 */
#include "surface/stereoscopic_probe.h"

#include <dlfcn.h>

#include "platform/stereoscopic.h"

extern "C" {
int32_t g_s3dIsChecked = 0;
int32_t g_s3dIsRunning = 0;
}

namespace eglsub {

// Plain words: two first creations that race both store the same outcome.
bool StereoscopicRunning() {
    if (__atomic_load_n(&g_s3dIsChecked, __ATOMIC_ACQUIRE) == 0) {
        if (void* library = dlopen(STEREOSCOPIC_LIBRARY_PATH, 0)) {
            auto enabled = reinterpret_cast<S3dIsEnabledFn>(dlsym(library, STEREOSCOPIC_ENABLED_SYMBOL));
            if (enabled != nullptr && enabled() != 0) __atomic_store_n(&g_s3dIsRunning, 1, __ATOMIC_RELEASE);
            dlclose(library);
        }
        // Stored after the result, with release order, so a thread that sees the probe as done
        // also sees its answer.
        __atomic_store_n(&g_s3dIsChecked, 1, __ATOMIC_RELEASE);
    }
    return __atomic_load_n(&g_s3dIsRunning, __ATOMIC_ACQUIRE) == 1;
}

}  // namespace eglsub
