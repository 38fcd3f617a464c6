// Formatting and the lookup of real C library entries.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "sim/src/core/internal.h"

namespace sim::detail {

// Formats twice, first to measure and then to write. The measuring pass uses up its va_list, hence
// the copy. A formatting error gives an empty string, just like empty output.
std::string formatV(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return {};
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

std::string format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatV(format, args);
    va_end(args);
    return text;
}

// RTLD_NEXT searches the libraries after this one, so an interposer does not find itself and
// recurse.
void* realSymbol(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "simulated platform: no real %s behind the interposer\n", name);
        std::abort();
    }
    return symbol;
}

}  // namespace sim::detail
