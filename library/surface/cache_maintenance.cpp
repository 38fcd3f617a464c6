// The cache slots of a window surface: the buffer the host renders into
// this frame.
#include "services/buffer_cache.h"
#include "shadow/shadow_window.h"
#include "surface/surface_operations.h"
#include "surface/surface_validation.h"
#include "surface/window_surface.h"

namespace {

// The shadow buffer the surface renders into this frame, else its back buffer.
GrallocBufferHandle* SurfaceHandle(const WindowSurface* surface) {
    if (eglsub::ShapeOf(surface) == eglsub::SurfaceShape::Missing) return nullptr;
    if (surface->shadowBuffer != nullptr) return surface->shadowBuffer->handle;
    return surface->backBuffer != nullptr ? surface->backBuffer->handle : nullptr;
}

}  // namespace

EGLint SurfaceCacheInvalidate(EglSubDriver* /*driver*/, WindowSurface* surface) {
    return eglsub::MaintainHandle(SurfaceHandle(surface), eglsub::CacheInvalidateHandle) ? EGL_TRUE : EGL_FALSE;
}

EGLint SurfaceCacheFlush(EglSubDriver* /*driver*/, WindowSurface* surface) {
    return eglsub::MaintainHandle(SurfaceHandle(surface), eglsub::CacheFlushHandle) ? EGL_TRUE : EGL_FALSE;
}
