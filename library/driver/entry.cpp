// The entry point: checks the host's record and fills its operation slots.
#include "core/export.h"
#include "driver/driver_operations.h"
#include "image/image_operations.h"
#include "services/logging.h"
#include "services/recordable.h"
#include "surface/surface_operations.h"

namespace {

// The one place where slots meet their operations: every slot of the table.
// The host's own slots (0x1c, 0x24, ...) keep whatever the host put there.
void FillSlots(EglSubDriver* driver) {
    // Plain stores without a lock: the host has to let the entry point return before other threads
    // use the record. Nothing is acquired here, so there is nothing to undo, and filling the same
    // record again stores the same pointers.
    driver->Initialize = Initialize;
    driver->FixupConfig = FixupConfig;
    driver->CreateWindowSurface = CreateWindowSurface;
    driver->DestroySurface = DestroySurface;
    driver->SwapBuffers = SwapBuffers;
    driver->ValidSurface = ValidSurface;
    driver->ValidNativeWindow = ValidNativeWindow;
    driver->GetSurfaceSize = GetSurfaceSize;
    driver->GetPixelOffsets = GetPixelOffsets;
    driver->CreateImage = CreateImage;
    driver->GetImageAttributes = GetImageAttributes;
    driver->BindTextureExternal = BindTextureExternal;
    driver->DestroyImage = DestroyImage;
    driver->ValidImageTarget = ValidImageTarget;
    driver->SetSwapInterval = SetSwapInterval;
    driver->NoOperation = NoOperation;
    driver->LockImage = LockImage;
    driver->UnlockImage = UnlockImage;
    driver->UnlockImageOnTimestamp = UnlockImageOnTimestamp;
    driver->GetExtensionString = GetExtensionString;
    driver->GetSurfaceKind = GetSurfaceKind;
    driver->GetBackBuffer = GetBackBuffer;
    driver->GetRenderBufferANDROID = GetRenderBufferANDROID;
    driver->SetSwapRectangleANDROID = SetSwapRectangleANDROID;
    driver->ConfigWindowMatch = ConfigWindowMatch;
    driver->SurfaceAttrib = SurfaceAttrib;
    driver->SurfaceCacheInvalidate = SurfaceCacheInvalidate;
    driver->ImageCacheInvalidate = ImageCacheInvalidate;
    driver->GetTransformHint = GetTransformHint;
    // A default answer: FixupConfig asks through the record for RGBA 8888 instead of calling this
    // function directly. Whatever the slot held before the entry point ran is overwritten.
    driver->IsRecordableRGBA8888 = IsRecordableRGBA8888;
    driver->SurfaceCacheFlush = SurfaceCacheFlush;
    driver->ImageCacheFlush = ImageCacheFlush;
}

}  // namespace

// C linkage and default visibility keep the plain name findable in the library's dynamic symbol
// table, where other symbols are hidden.
extern "C" EGLSUB_EXPORT EGLBoolean eglSubDriverMain(EglSubDriver* driver) {
    if (driver == nullptr) {
        EGLSUB_LOG(eglsub::LOG_ERROR, "eglSubDriverMain() driver is NULL");
        return EGL_FALSE;
    }
    // Checked before the first write, because the slots are stored at the offsets of this one
    // record layout. A refused record is left exactly as it came, its error word included, so the
    // host learns of the refusal from the return value alone.
    if (driver->version != EGL_SUB_DRIVER_VERSION) {
        EGLSUB_LOG(eglsub::LOG_ERROR, "eglSubDriverMain() version doesn't match");
        return EGL_FALSE;
    }
    FillSlots(driver);
    driver->reserved08 = 0;
    driver->error = EGL_SUCCESS;
    EGLSUB_TRACE("Return success");
    return EGL_TRUE;
}
