// Shared plumbing of the simulated platform's parts.
#pragma once

#include <cstdarg>
#include <string>

#include "sim/service.h"

namespace sim {

// Every simulated service enters here: the call is counted, recorded in the
// call log, and told whether a scheduled fault makes it fail (true). The
// optional printf-style arguments describe the call in the call log and are
// formatted only while call logging is on. A failing service returns the
// failure value its own header documents.
bool serviceCall(Service service, const char* format = nullptr, ...) __attribute__((format(printf, 2, 3)));

}  // namespace sim

namespace sim::detail {

// Counts, faults and the call log back to empty, logging on.
void resetServices();

std::string formatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The real C library entry behind an intercepted one.
void* realSymbol(const char* name);

}  // namespace sim::detail
