// Images made from buffers of each format the library takes, bound and
// sampled by the simulated GPU, locked and released on timestamps as a
// compositor does.
#pragma once

#include <string>
#include <vector>

#include "demo/options.h"
#include "platform/host.h"

namespace demo {

// True when the library filled the image slots of the record (the entry
// point leaves a slot it does not fill as the host set it).
bool imageSlotsFilled(const EglSubDriver& driver);

struct ImageStageResult {
    bool ran = false;
    std::vector<std::string> lines;     // one per format, for the summary
    std::vector<std::string> failures;  // what the library reported failing
    int wrong = 0;                      // images whose sampled pixels were not the buffer's
    std::string firstWrong;
};

ImageStageResult runImageStage(EglSubDriver& driver, const Options& options);

}  // namespace demo
