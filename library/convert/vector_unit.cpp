// Which SIMD forms the processor can run, asked once and kept in a plain
// integer (no static initialiser: threads that race on the first call all
// store the same answer), and the kernels of each form.
#include "convert/conversion_forms.h"
#include "convert/vector_kernels.h"

#include <unistd.h>

#if defined(__arm__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#elif defined(__x86_64__)
#include <cpuid.h>
#include <xmmintrin.h>
#endif

namespace eglsub::convert {

namespace {

enum : int {
    kAsked = 1,  // 0 until the processor has been asked
    kHasNeon = 2,
    kHasSsse3 = 4,
    kHasAvx2 = 8,
};
int g_units = 0;

#if defined(__x86_64__)
// The register state the operating system saves on a switch (XCR0).
uint64_t SavedRegisterState() {
    uint32_t low = 0;
    uint32_t high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<uint64_t>(high) << 32) | low;
}
#endif

int AskProcessor() {
    int units = kAsked;
#if defined(__arm__)
    if ((getauxval(AT_HWCAP) & HWCAP_NEON) != 0) units |= kHasNeon;
#elif defined(__aarch64__)
    units |= kHasNeon;
#elif defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return units;
    if ((ecx & bit_SSSE3) != 0) units |= kHasSsse3;
    // AVX2 needs the processor's support and the operating system's saving
    // of the SSE and AVX halves of the registers.
    const bool osSavesAvx = (ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0 && (SavedRegisterState() & 6) == 6;
    if (osSavesAvx && (units & kHasSsse3) != 0 && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 &&
        (ebx & bit_AVX2) != 0)
        units |= kHasAvx2;
#endif
    return units;
}

// The core's own cache in bytes (the second level), asked once like the
// units; 1 MiB where the system does not say.
long g_coreCacheBytes = 0;

long CoreCacheBytes() {
    long bytes = __atomic_load_n(&g_coreCacheBytes, __ATOMIC_RELAXED);
    if (bytes == 0) {
#if defined(_SC_LEVEL2_CACHE_SIZE)
        bytes = sysconf(_SC_LEVEL2_CACHE_SIZE);
#endif
        if (bytes <= 0) bytes = 1L << 20;
        __atomic_store_n(&g_coreCacheBytes, bytes, __ATOMIC_RELAXED);
    }
    return bytes;
}

int Units() {
    int units = __atomic_load_n(&g_units, __ATOMIC_RELAXED);
    if (units == 0) {
        units = AskProcessor();
        __atomic_store_n(&g_units, units, __ATOMIC_RELAXED);
    }
    return units;
}

}  // namespace

bool FormAvailable(Form form) {
    switch (form) {
        case Form::Portable: return true;
#if defined(EGLSUB_VECTOR_KERNELS_X86)
        case Form::Sse2: return true;
        case Form::Ssse3: return (Units() & kHasSsse3) != 0;
        case Form::Avx2: return (Units() & kHasAvx2) != 0;
#endif
#if defined(EGLSUB_VECTOR_KERNELS_NEON)
        case Form::Neon: return (Units() & kHasNeon) != 0;
#endif
        default: return false;
    }
}

Form BestForm() {
    constexpr Form kFastestFirst[] = {Form::Avx2, Form::Ssse3, Form::Sse2, Form::Neon};
    for (Form form : kFastestFirst)
        if (FormAvailable(form)) return form;
    return Form::Portable;
}

Stores StoresFor(size_t outputBytes) {
    return outputBytes > static_cast<size_t>(CoreCacheBytes()) ? Stores::Streaming : Stores::Cached;
}

void FenceStreamingStores() {
#if defined(__x86_64__)
    _mm_sfence();
#endif
}

BlockKernel KernelOf(Form form, ChromaOrder order, Stores stores, Range range) {
    if (!FormAvailable(form)) return nullptr;
    const bool cbFirst = order == ChromaOrder::CbCr;
    const bool stream = stores == Stores::Streaming;
    const bool video = range == Range::Video;
    switch (form) {
#if defined(EGLSUB_VECTOR_KERNELS_X86)
        case Form::Sse2:
            if (video) return cbFirst ? Sse2VideoBlocksCbCr : Sse2VideoBlocksCrCb;
            return cbFirst ? Sse2BlocksCbCr : Sse2BlocksCrCb;
        case Form::Ssse3:
            if (video && stream) return cbFirst ? Ssse3VideoStreamBlocksCbCr : Ssse3VideoStreamBlocksCrCb;
            if (video) return cbFirst ? Ssse3VideoBlocksCbCr : Ssse3VideoBlocksCrCb;
            if (stream) return cbFirst ? Ssse3StreamBlocksCbCr : Ssse3StreamBlocksCrCb;
            return cbFirst ? Ssse3BlocksCbCr : Ssse3BlocksCrCb;
        case Form::Avx2:
            if (video && stream) return cbFirst ? Avx2VideoStreamBlocksCbCr : Avx2VideoStreamBlocksCrCb;
            if (video) return cbFirst ? Avx2VideoBlocksCbCr : Avx2VideoBlocksCrCb;
            if (stream) return cbFirst ? Avx2StreamBlocksCbCr : Avx2StreamBlocksCrCb;
            return cbFirst ? Avx2BlocksCbCr : Avx2BlocksCrCb;
#endif
#if defined(EGLSUB_VECTOR_KERNELS_NEON)
        case Form::Neon:
            if (video) return cbFirst ? VectorVideoBlocksCbCr : VectorVideoBlocksCrCb;
            return cbFirst ? VectorBlocksCbCr : VectorBlocksCrCb;
#endif
        default:
            (void)stream;
            (void)video;
            return nullptr;
    }
}

RowPairsKernel RowPairsKernelOf(Form form, ChromaOrder order, Range range) {
#if defined(__arm__)
    if (form == Form::Neon && FormAvailable(form)) {
        const bool cbFirst = order == ChromaOrder::CbCr;
        if (range == Range::Video) return cbFirst ? VectorVideoRowPairsCbCr : VectorVideoRowPairsCrCb;
        return cbFirst ? VectorRowPairsCbCr : VectorRowPairsCrCb;
    }
#endif
    (void)form;
    (void)order;
    (void)range;
    return nullptr;
}

}  // namespace eglsub::convert
