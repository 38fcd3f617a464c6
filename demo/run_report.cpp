/*
 * Maps exit statuses to short fixed phrases for people to read.
 */
#include "demo/run_report.h"

namespace demo {

const char* exitStatusName(ExitStatus status) {
    switch (status) {
        case kFine: return "passed";
        case kWrongFrame: return "wrong frame";
        case kPlatformFinding: return "platform finding";
        case kLibraryFailure: return "library failure";
        case kNotStarted: return "not started";
        case kOutputFailure: return "output not written";
        case kUsage: return "usage";
    }
    // Reached only by a value that matches none of the cases above.
    return "unknown";
}

}  // namespace demo
