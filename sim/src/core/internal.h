// Shared plumbing of the simulated platform's parts.
#pragma once

#include <cstdarg>
#include <string>

namespace sim::detail {

// Each part of the platform registers how it returns to its defaults.
struct ResetHook {
    explicit ResetHook(void (*reset)());
};
void runResetHooks();
// Counts, faults and the call log back to empty, logging on.
void resetServices();

std::string formatV(const char* format, va_list args);
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The real C library entry behind an intercepted one.
void* realSymbol(const char* name);

}  // namespace sim::detail
