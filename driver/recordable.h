// Whether RGBA configs are recordable, as the host's record decides it.
#pragma once

#include "platform/host.h"

namespace eglsub {

// Asks the record's slot (the host may have put its own function there); a
// record without one gets the library's own answer.
EGLBoolean RecordableThroughRecord(EglSubDriver* driver);

}  // namespace eglsub
