// One printf-formatted line of a results table.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace bench {

// Formats into a string; a line longer than a table's is cut at 255 bytes.
__attribute__((format(printf, 1, 2))) inline std::string Format(const char* format, ...) {
    char line[256];
    va_list values;
    va_start(values, format);
    std::vsnprintf(line, sizeof line, format, values);
    va_end(values);
    return line;
}

}  // namespace bench
