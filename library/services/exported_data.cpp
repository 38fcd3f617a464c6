// The library's exported words. Surfaces and images are tagged with the
// addresses held here; validation compares addresses, not characters.
#include "services/exported_data.h"

namespace {
const char kSurfaceMagic[] = "ANS";
const char kImageMagic[] = "ANI";
const char kTrue[] = "TRUE";
const char kFalse[] = "FALSE";
}  // namespace

extern "C" {
const char* const ANDROID_SURFACE_MAGICID = kSurfaceMagic;
const char* const ANDROID_IMAGE_MAGICID = kImageMagic;
const char* const sTRUE = kTrue;
const char* const sFALSE = kFalse;
}
