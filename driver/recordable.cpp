/*
 * A null record skips the slot and gets the library's answer, as an empty slot does.
 */
#include "driver/recordable.h"

#include "driver/operations.h"

namespace eglsub {

EGLBoolean RecordableThroughRecord(EglSubDriver* driver) {
    if (driver != nullptr && driver->IsRecordableRGBA8888 != nullptr) return driver->IsRecordableRGBA8888(driver);
    return IsRecordableRGBA8888(driver);
}

}  // namespace eglsub
