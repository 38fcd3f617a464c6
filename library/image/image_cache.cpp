// The cache slots of an image: the buffer it was made from.
#include "image/image_operations.h"
#include "image/native_image.h"
#include "services/buffer_cache.h"

EGLint ImageCacheInvalidate(EglSubDriver* /*driver*/, NativeImage* image) {
    return eglsub::MaintainHandle(eglsub::HandleOf(image), eglsub::CacheInvalidateHandle) ? EGL_TRUE : EGL_FALSE;
}

EGLint ImageCacheFlush(EglSubDriver* /*driver*/, NativeImage* image) {
    return eglsub::MaintainHandle(eglsub::HandleOf(image), eglsub::CacheFlushHandle) ? EGL_TRUE : EGL_FALSE;
}
