// Simulated copybit: module "copybit", device "copybit0", open/close/blit.
// Software blits of the rectangles the region yields, clipped to both images
// (an empty or inverted rectangle copies nothing); RGBA copies between
// formats of equal pixel size and RGBA to YUV 4:2:0 conversion.
//
// Fault names: "copybit.open" (result -EIO, no device), "copybit.blit"
// (result -EIO, nothing copied).
#pragma once

#include <vector>

#include "platform/copybit.h"

namespace sim {

enum class CopybitAvailability { Present, Absent, OpenFails };
void setCopybitAvailability(CopybitAvailability availability);

struct BlitRecord {
    CopybitImage dst{};
    CopybitImage src{};
    std::vector<CopybitRect> rects;  // as the region yielded them
    int result = 0;
};

std::vector<BlitRecord> blitLog();
void clearBlitLog();

}  // namespace sim
