#include "demo/image_stage.h"

#include "sim/host.h"

namespace demo {

bool imageSlotsFilled(const EglSubDriver& driver) {
    for (unsigned offset : {0x68u, 0x6cu, 0x70u, 0x74u, 0x8cu, 0x90u, 0x94u, 0xbcu, 0xd8u})
        if (sim::slotAt(driver, offset) == sim::hostSlotSentinel(offset)) return false;
    return true;
}

ImageStageResult runImageStage(EglSubDriver& driver, const Options& /*options*/) {
    ImageStageResult result;
    if (!imageSlotsFilled(driver)) {
        result.lines.push_back("images: slots not filled by this library");
        return result;
    }
    result.lines.push_back("images: the image slots are filled; the image stage needs the GPU's sampling job");
    return result;
}

}  // namespace demo
