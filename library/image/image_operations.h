// The image operations behind the record's slots. Each receives the host's
// record first; see platform/host.h for the slot each fills.
//
// Common to every slot here, unless its own note says otherwise:
// - Error word: EGL_SUCCESS stored on entry; an error code only where the
//   note names one. Every other failure leaves EGL_SUCCESS, and the boolean
//   alone reports it.
// - Threads: the host's, one operation of an image at a time; the library
//   takes no lock of its own for images, and an image shares nothing with a
//   surface or its updater.
// - A live image is one ValidImage (image_validation.h) accepts: its magic is
//   ANDROID_IMAGE_MAGICID.
#pragma once

#include "platform/host.h"

// Makes an image of `buffer` and stores it in *imageOut; the host owns it
// until DestroyImage. Takes one reference on the buffer. A mapped format gets
// its own GPU mapping of the buffer; a copied format reads it through the
// handle's CPU mapping, made here (and owned by this image) when the handle
// has none, else borrowed. The buffer's description is checked against its
// handle's memory before anything is mapped. EGL_BAD_ALLOC for a target
// other than EGL_NATIVE_BUFFER_ANDROID, a null output, a record that cannot
// be allocated or a CPU mapping that cannot be made; EGL_BAD_PARAMETER for a
// missing or foreign buffer or handle, a format images do not take, a
// description its memory does not hold, or memory the GPU cannot map.
// Everything taken is given back on a failure. Blocks on nothing.
EGLBoolean CreateImage(EglSubDriver* driver, uintptr_t ignored, EGLenum target, ANativeWindowBuffer* buffer,
                       uintptr_t ignored2, NativeImage** imageOut);

// Gives back what the image holds and frees it: the read locks LockImage
// took and nobody gave back (stopping at the first unlock that fails), the
// CPU mapping it made, its GPU mapping or GPU copy, its plane descriptors
// and its buffer reference. False for null or a pointer that is not a live
// image (nothing is touched then). Never gives back a lock handed to a
// timestamp. The pointer is dead afterwards.
EGLBoolean DestroyImage(EglSubDriver* driver, NativeImage* image);

// Whether images are made of this target: EGL_NATIVE_BUFFER_ANDROID only.
// Never writes the error word; blocks on nothing; any thread.
EGLBoolean ValidImageTarget(EglSubDriver* driver, EGLenum target);

// Tells the host how the GPU samples the image: zeroes and fills the host's
// record. For YUV formats it makes the plane descriptors and, for the copied
// formats, the GPU copy's memory; the image owns them, keeps them while the
// layout stays the same (the addresses the host was given stay good) and
// remakes them when it changes. EGL_BAD_ALLOC when a layout does not fit the
// GPU's 32-bit addresses or its memory cannot be had (nothing of it is left
// then). False with no code, the record untouched, for a null image or
// record, a target not ours or no buffer; false for a format without a
// description. Does not test the magic. Blocks on nothing.
EGLBoolean GetImageAttributes(EglSubDriver* driver, NativeImage* image, ImageAttributes* attributes);

// Refreshes what the GPU samples: a copied format's pixels are copied from
// the buffer's CPU mapping, row by row, into the GPU copy that
// GetImageAttributes laid out; a mapped format is sampled in place and
// nothing is done. False for a pointer that is not a live image, a copied
// format without a CPU mapping or before its attributes were asked. Takes
// no lock: the copy reads the buffer as it is.
EGLBoolean BindTextureExternal(EglSubDriver* driver, NativeImage* image);

// The image locks: a genlock read lock of the image's buffer, counted in the
// image. Each successful LockImage is matched by one successful UnlockImage
// or UnlockImageOnTimestamp, or else by DestroyImage. All three accept null
// and a record whose target is not EGL_NATIVE_BUFFER_ANDROID with 1 and do
// nothing; a record with our target that is not a live image gets 0. No
// error code.
//
// LockImage blocks up to genlock's timeout while a writer holds the buffer;
// 0, the count unchanged, when the lock is not granted.
EGLBoolean LockImage(EglSubDriver* driver, NativeImage* image);
// Gives one read lock back at once; 0, the count unchanged, when genlock
// refuses.
EGLBoolean UnlockImage(EglSubDriver* driver, NativeImage* image);
// Hands one read lock to the GPU memory service, which releases it when the
// GPU reaches the timestamp; the image no longer counts it. Does not wait.
// A buffer whose handle says its lock is not released on a timestamp gets
// no event and no unlock, only the count lowered. When the service refuses
// the event, the lock is given back at once, as UnlockImage does, and that
// is the result.
EGLBoolean UnlockImageOnTimestamp(EglSubDriver* driver, NativeImage* image, uint32_t timestampId, uint32_t timestamp);

// Cache maintenance of the image's buffer. 1, or 0 for null, an image
// without a buffer, or a failed request; a buffer that needs no maintenance
// gets no request and 1. Never writes the error word. Keeps no state and
// takes no lock; the ION device is opened and closed by the call.
EGLint ImageCacheInvalidate(EglSubDriver* driver, NativeImage* image);
EGLint ImageCacheFlush(EglSubDriver* driver, NativeImage* image);
