// The hardware-module loader: "gralloc" and "copybit", when present.
#include <cerrno>
#include <cstring>

#include "sim/accounting.h"
#include "sim/service.h"
#include "sim/src/core/internal.h"
#include "sim/src/gralloc/internal.h"

// Each failure is a negative errno: -EINVAL for a null argument, -ENOENT for an injected fault, an
// unknown id or a module that is currently absent.
extern "C" int hw_get_module(const char* id, const hw_module_t** module) {
    bool fault = sim::serviceCall(sim::svc::HwGetModule, "%s", id != nullptr ? id : "(null)");
    if (id == nullptr || module == nullptr) {
        sim::violation(sim::Rule::GrallocModuleNullArgument, "hw_get_module(%s, %p): null argument",
                       id != nullptr ? id : "(null)", static_cast<const void*>(module));
        return -EINVAL;
    }
    *module = nullptr;
    // Checked after *module is cleared, so a caller that ignores the error finds null there and
    // not a stale pointer.
    if (fault) return -ENOENT;
    const hw_module_t* found = nullptr;
    if (std::strcmp(id, "gralloc") == 0)
        found = sim::gralloc::detail::grallocModule();
    else if (std::strcmp(id, "copybit") == 0)
        found = sim::gralloc::detail::copybitModule();
    if (found == nullptr) return -ENOENT;
    *module = found;
    return 0;
}
