// The operating-system layer of the GPU driver stack: memory, mutexes,
// formatted output, sleeping and logging.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

void* os_malloc(size_t size);
void* os_calloc(size_t count, size_t size);
void os_free(void* pointer);
void* os_memset(void* pointer, int value, size_t count);
// As snprintf: at most size bytes with the terminator; returns the length the
// whole text would have.
int os_snprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// A mutex handle, null on failure.
void* os_mutex_create(const char* name);
int os_mutex_lock(void* mutex);
int os_mutex_unlock(void* mutex);
int os_mutex_free(void* mutex);

void gfx_os_sleep(unsigned int duration);

// One log line: level (1, 2 failures; 3 information; 5 trace), tag, 0, the
// source line, the calling function's name and a printf format.
void os_alog(int level, const char* tag, int zero, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

// Bit 3 (value 8) switches trace lines on; read afresh on every decision.
extern unsigned int g_alogDebugMask;

}  // extern "C"
