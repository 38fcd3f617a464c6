#include "support/surface_record.h"

#include "shadow/shadow_window.h"
#include "surface/window_surface.h"

RecordedTarget RecordedTargetOf(const WindowSurface* surface) {
    RecordedTarget target;
    const ANativeWindowBuffer* buffer = surface->backBuffer;
    if (buffer == nullptr) return target;
    target.backBuffer = true;
    target.width = buffer->width;
    target.height = buffer->height;
    target.format = buffer->format;
    target.stride = buffer->stride;
    target.bufferBase = buffer->handle->base;
    if (const ShadowBuffer* shadow = surface->shadowBuffer) {
        target.shadowed = true;
        target.shadowBase = shadow->hostptr;
        target.shadowStrideBytes = shadow->stride;
    }
    return target;
}
