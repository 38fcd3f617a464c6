// The image operations behind the record's slots. Each receives the host's
// record first; see platform/host.h for the slot each fills.
#pragma once

#include "platform/host.h"

EGLBoolean CreateImage(EglSubDriver* driver, uintptr_t ignored, EGLenum target, ANativeWindowBuffer* buffer,
                       uintptr_t ignored2, NativeImage** imageOut);
EGLBoolean DestroyImage(EglSubDriver* driver, NativeImage* image);
EGLBoolean ValidImageTarget(EglSubDriver* driver, EGLenum target);
EGLBoolean GetImageAttributes(EglSubDriver* driver, NativeImage* image, ImageAttributes* attributes);
EGLBoolean BindTextureExternal(EglSubDriver* driver, NativeImage* image);
EGLBoolean LockImage(EglSubDriver* driver, NativeImage* image);
EGLBoolean UnlockImage(EglSubDriver* driver, NativeImage* image);
EGLBoolean UnlockImageOnTimestamp(EglSubDriver* driver, NativeImage* image, uint32_t timestampId, uint32_t timestamp);
EGLint ImageCacheInvalidate(EglSubDriver* driver, NativeImage* image);
EGLint ImageCacheFlush(EglSubDriver* driver, NativeImage* image);
