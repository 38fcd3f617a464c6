// Keeping the CPU's view of a buffer coherent with memory: flush writes the
// buffer's cache lines back, invalidate discards them. Each memory kind the
// handle's flags name gets its own request.
#pragma once

#include "platform/gralloc.h"

namespace eglsub {

// 1 on success, 0 when a request failed or the ION device cannot be opened.
[[nodiscard]] int CacheFlushHandle(GrallocBufferHandle* handle);
[[nodiscard]] int CacheInvalidateHandle(GrallocBufferHandle* handle);

// What the slot operations share: no handle fails; a buffer that needs no
// maintenance succeeds without a request.
[[nodiscard]] int MaintainHandle(GrallocBufferHandle* handle, int (*operation)(GrallocBufferHandle*));

}  // namespace eglsub
