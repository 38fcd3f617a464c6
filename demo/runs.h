// The runs of a demo: the window surface (with its picture-in-picture), the
// recordable surface and the images, each frame checked as it arrives, and
// the pictures and the recording written as they are made.
#pragma once

#include <string>
#include <vector>

#include "demo/library.h"
#include "demo/options.h"
#include "demo/output_folder.h"
#include "demo/progress.h"
#include "demo/run_report.h"
#include "platform/host.h"

namespace demo {

struct RunsOutcome {
    std::vector<SurfaceReport> surfaces;
    std::vector<std::string> imageLines;
    std::vector<std::string> wrong;     // the first wrong frame of each surface, and of the images
    std::vector<std::string> failures;  // what the library reported failing
    std::vector<sim::gpu::JobRecord> jobs;
};

RunsOutcome runAll(EglSubDriver& driver, const Library& library, const Options& options, OutputFolder& out,
                   Progress& progress);

}  // namespace demo
