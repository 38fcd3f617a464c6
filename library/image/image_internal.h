// What the image files share.
#pragma once

#include "image/native_image.h"

namespace eglsub {

// Frees the plane descriptors the image holds and forgets them.
void FreePlaneDescriptors(NativeImage* image);

}  // namespace eglsub
