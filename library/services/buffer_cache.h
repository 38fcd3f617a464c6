// Keeping the CPU's view of a buffer coherent with memory: flush writes the
// buffer's cache lines back, invalidate discards them. Each memory kind the
// handle's flags name gets its own request.
#pragma once

#include "platform/gralloc.h"

namespace eglsub {

// False when a request failed or the ION device cannot be opened.
[[nodiscard]] bool CacheFlushHandle(GrallocBufferHandle* handle);
[[nodiscard]] bool CacheInvalidateHandle(GrallocBufferHandle* handle);

// What the slot operations share: no handle fails; a buffer that needs no
// maintenance succeeds without a request.
[[nodiscard]] bool MaintainHandle(GrallocBufferHandle* handle, bool (*operation)(GrallocBufferHandle*));

}  // namespace eglsub
