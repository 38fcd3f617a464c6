// The sweep the fault suites share: a whole life run once without a fault,
// then with each of a service's first calls failing in turn, then with every
// call of it failing; the caller audits after each life.
#pragma once

#include <functional>
#include <string>

#include "sim/service.h"

namespace fault_sweep {

// The first calls failed one at a time; a life rarely makes more.
inline constexpr unsigned kMostCallsPerService = 6;

// `live(arm)` runs one life and calls arm() once the platform's own objects
// stand; `expectClean(what)` audits after it. Fails the test when the
// service is never called, since the sweep would prove nothing.
void Sweep(sim::Service service, const std::function<void(const std::function<void()>& arm)>& live,
           const std::function<void(const std::string& what)>& expectClean);

// A test name from the service's name: what is not a letter or digit
// becomes '_'.
std::string CaseName(sim::Service service, const std::string& suffix = {});

}  // namespace fault_sweep
