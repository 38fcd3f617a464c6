/*
 * Asks the running processor about AVX2, so callers can skip the AVX2 pass.
 */
#include "bench/bandwidth_bound.h"

namespace bench {

bool Avx2Available() { return __builtin_cpu_supports("avx2") != 0; }

}  // namespace bench
