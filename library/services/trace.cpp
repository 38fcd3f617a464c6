// The trace gate and the boolean texts of log lines.
#include "services/trace.h"
#include "services/exported_data.h"
#include "services/logging.h"

extern "C" {

int IsTraceEnabled(void) {
    unsigned int mask = __atomic_load_n(&g_alogDebugMask, __ATOMIC_RELAXED);
    return (mask & 8u) != 0 ? 1 : 0;
}

const char* BoolToStr(int value) { return value != 0 ? sTRUE : sFALSE; }

}  // extern "C"
