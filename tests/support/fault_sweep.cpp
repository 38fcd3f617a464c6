/*
 * Runs a caller's scenario repeatedly with different injected faults and has the caller audit
 * after each run. The faultless run comes first, since its call count sets how many single
 * failures follow.
 */
#include "support/fault_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace fault_sweep {

void Sweep(sim::Service service, const std::function<void(const std::function<void()>& arm)>& live,
           const std::function<void(const std::string& what)>& expectClean) {
    live([] {});
    const unsigned calls = sim::callCount(service);
    ASSERT_GT(calls, 0u) << service << " is never called: the sweep would prove nothing";
    expectClean("no fault");
    // With 9 calls counted, calls 1 to 6 fail in turn; with 2, just those two.
    const unsigned swept = std::min(calls, kMostCallsPerService);
    for (unsigned nth = 1; nth <= swept; ++nth) {
        sim::clearCallLog();
        live([&] { sim::failCall(service, nth); });
        expectClean(std::string(service.name()) + " call " + std::to_string(nth) + " failing");
    }
    live([&] { sim::failAlways(service); });
    expectClean(std::string(service.name()) + " failing always");
}

std::string CaseName(sim::Service service, const std::string& suffix) {
    std::string name = service.name();
    // The cast matters: isalnum is undefined for a negative char.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name + suffix;
}

}  // namespace fault_sweep
