// Images made from buffers of each format the library takes: created, their
// attributes asked, bound as external textures, locked, sampled by the
// simulated GPU and released on the sample's timestamp, then destroyed; each
// sample checked against what the buffer's producer wrote.
#pragma once

#include <string>
#include <vector>

#include "demo/options.h"
#include "demo/png_output.h"
#include "platform/host.h"

namespace demo {

// True when the library filled the image slots of the record (the entry
// point leaves a slot it does not fill as the host set it).
bool imageSlotsFilled(const EglSubDriver& driver);

struct ImageStageResult {
    bool ran = false;
    std::vector<std::string> lines;     // one per format, for the summary
    std::vector<std::string> failures;  // what the library reported failing
    int wrong = 0;                      // images whose samples were not the buffer's picture
    std::string firstWrong;
    Picture sheet;  // the samples side by side, in the order of the formats
};

ImageStageResult runImageStage(EglSubDriver& driver, const Options& options);

}  // namespace demo
