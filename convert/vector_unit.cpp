// Whether the processor has the 128-bit SIMD unit the vector kernels need.
// Every ARMv7-A core runs the library; only those with NEON run the kernels.
#include "convert/vector_kernels.h"

#if defined(__arm__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace eglsub::convert {

#if defined(__arm__)
namespace {

enum : int {
    kUnknown = 0,
    kAbsent = 1,
    kPresent = 2
};
// Asked once; threads that race here all store the same answer.
int g_neonState = kUnknown;

}  // namespace

bool VectorUnitAvailable() {
    int state = __atomic_load_n(&g_neonState, __ATOMIC_RELAXED);
    if (state == kUnknown) {
        state = (getauxval(AT_HWCAP) & HWCAP_NEON) != 0 ? kPresent : kAbsent;
        __atomic_store_n(&g_neonState, state, __ATOMIC_RELAXED);
    }
    return state == kPresent;
}
#elif defined(__aarch64__) || defined(__x86_64__)
// Advanced SIMD and SSE2 belong to the base architecture.
bool VectorUnitAvailable() { return true; }
#else
bool VectorUnitAvailable() { return false; }
#endif

}  // namespace eglsub::convert
