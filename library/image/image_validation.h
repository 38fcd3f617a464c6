// The one place that tells what an image or buffer pointer from the host is.
// Lifecycle, attributes, binding and locking all validate through it, and it
// calls none of them.
#pragma once

#include "image/native_image.h"

// Tagged by this library while it lives: an address comparison with
// ANDROID_IMAGE_MAGICID, since another copy of the text is not our tag.
[[nodiscard]] bool ValidImage(const NativeImage* image);

// A native buffer record: not null, with the buffer magic.
[[nodiscard]] bool ValidNativeBuffer(const ANativeWindowBuffer* buffer);
