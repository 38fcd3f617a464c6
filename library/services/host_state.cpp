/*
 * Follows pointers from the calling thread's state through its context to the surface, testing
 * each before reading the flag.
 */
#include "services/host_state.h"

#include "platform/host.h"

namespace eglsub {

bool TransformHintEnabled() {
    EglThreadState* thread = eglGetCurrentThreadState();
    if (thread == nullptr || thread->contextState == nullptr) return false;
    EglHostSurfaceState* surface = thread->contextState->surfaceState;
    return surface != nullptr && surface->transformHintEnabled != 0;
}

}  // namespace eglsub
