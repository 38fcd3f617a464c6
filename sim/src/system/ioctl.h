// The requests sent on platform descriptors, as the devices behind them
// record them.
#pragma once

#include "sim/system.h"

namespace sim::detail {

// Appends to cacheRequests(); sets errno to `error` when the request failed.
// Returns the request's result.
int finishRequest(CacheRequest record, int error);

}  // namespace sim::detail
