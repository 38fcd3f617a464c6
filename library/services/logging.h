// Every line goes through os_alog with the library's tag and the name of the
// function that logs it. Trace lines are formatted only while tracing is on.
#pragma once

#include "platform/os.h"

namespace eglsub {

inline constexpr const char* kLogTag = "Zorvan200-EGLSUB";

enum LogLevel : int {
    LOG_WARNING = 1,
    LOG_ERROR = 2,
    LOG_INFO = 3,
    LOG_TRACE = 5,
};

}  // namespace eglsub

extern "C" {
// Bit 3 of g_alogDebugMask, read afresh on every call.
int IsTraceEnabled(void);
}

#define EGLSUB_LOG(level, ...) os_alog((level), ::eglsub::kLogTag, 0, __LINE__, __func__, __VA_ARGS__)

#define EGLSUB_TRACE(...)                                                   \
    do {                                                                    \
        if (IsTraceEnabled()) EGLSUB_LOG(::eglsub::LOG_TRACE, __VA_ARGS__); \
    } while (0)

// For helpers that log on behalf of the operation that called them.
#define EGLSUB_LOG_AS(function, level, ...) os_alog((level), ::eglsub::kLogTag, 0, __LINE__, (function), __VA_ARGS__)

#define EGLSUB_TRACE_AS(function, ...)                                                     \
    do {                                                                                   \
        if (IsTraceEnabled()) EGLSUB_LOG_AS((function), ::eglsub::LOG_TRACE, __VA_ARGS__); \
    } while (0)
