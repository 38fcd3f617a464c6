// Whether RGBA configs are recordable: the property that says so, and the
// answer of the host's record.
#pragma once

#include "platform/host.h"

// The library's own answer, behind the record's slot: the property
// "debug.egl.recordable.rgba8888" read as a number, nonzero meaning yes.
// Never writes the error word; any thread.
EGLBoolean IsRecordableRGBA8888(EglSubDriver* driver);

namespace eglsub {

// Asks the record's slot (the host may have put its own function there); a
// record without one gets the library's own answer.
EGLBoolean RecordableThroughRecord(EglSubDriver* driver);

}  // namespace eglsub
