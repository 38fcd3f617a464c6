// Read locks of an image's buffer while the GPU reads it: given back at once,
// or by the GPU memory service when the GPU retires a timestamp.
#include "image/image_operations.h"
#include "image/image_validation.h"
#include "image/native_image.h"
#include "platform/genlock.h"
#include "platform/gsl.h"
#include "services/error_word.h"
#include "services/logging.h"

namespace {

enum class Entry {
    NothingToDo,  // null, or a record of another kind of image: accepted as is
    Invalid,
    Image,
};

// The target first: a record whose target is not ours is not a native-buffer
// image, and nothing else of it is read.
Entry EntryTest(const NativeImage* image) {
    if (image == nullptr || image->target != EGL_NATIVE_BUFFER_ANDROID) return Entry::NothingToDo;
    return ValidImage(image) ? Entry::Image : Entry::Invalid;
}

}  // namespace

EGLBoolean LockImage(EglSubDriver* driver, NativeImage* image) {
    eglsub::SetError(driver, EGL_SUCCESS);
    const Entry entry = EntryTest(image);
    if (entry != Entry::Image) return entry == Entry::NothingToDo ? EGL_TRUE : EGL_FALSE;
    if (genlock_lock_buffer(eglsub::HandleOf(image), GENLOCK_READ_LOCK, GENLOCK_TIMEOUT_MS) != 0) {
        EGLSUB_LOG(eglsub::LOG_ERROR, "genlock_lock_buffer GENLOCK_READ_LOCK failed");
        return EGL_FALSE;
    }
    ++image->lockCount;
    return EGL_TRUE;
}

EGLBoolean UnlockImage(EglSubDriver* driver, NativeImage* image) {
    eglsub::SetError(driver, EGL_SUCCESS);
    const Entry entry = EntryTest(image);
    if (entry != Entry::Image) return entry == Entry::NothingToDo ? EGL_TRUE : EGL_FALSE;
    if (genlock_unlock_buffer(eglsub::HandleOf(image)) != 0) {
        EGLSUB_LOG(eglsub::LOG_ERROR, "genlock_unlock_buffer failed");
        return EGL_FALSE;
    }
    --image->lockCount;
    return EGL_TRUE;
}

EGLBoolean UnlockImageOnTimestamp(EglSubDriver* driver, NativeImage* image, uint32_t timestampId, uint32_t timestamp) {
    eglsub::SetError(driver, EGL_SUCCESS);
    const Entry entry = EntryTest(image);
    if (entry != Entry::Image) return entry == Entry::NothingToDo ? EGL_TRUE : EGL_FALSE;
    const GrallocBufferHandle* handle = eglsub::HandleOf(image);
    // Such a buffer's lock is not released on a timestamp: nothing to hand over.
    if ((handle->flags & GRALLOC_FLAG_NO_TIMESTAMP_RELEASE) != 0) {
        --image->lockCount;
        return EGL_TRUE;
    }
    if (gsl_add_timestamp_event(timestampId, timestamp, handle->lockHandle) == 0) {
        // The service owns the lock now and releases it when the GPU gets there.
        --image->lockCount;
        return EGL_TRUE;
    }
    EGLSUB_LOG(eglsub::LOG_ERROR, "gsl_add_timestamp_event failed");
    return UnlockImage(driver, image);
}
