// How each part of the platform returns to its defaults. Only the
// platform's reset calls these, in the one order it states
// (sim/src/core/platform.cpp).
#pragma once

namespace sim::gpu::detail {

void resetJobs();    // lets a held GPU go, drains its queue, drops events and records
void resetDevice();  // the GPU id back to its default

}  // namespace sim::gpu::detail

namespace sim::detail {

void resetCopybit();         // availability, the blit log, closed devices
void resetGenlock();         // the waits' counters
void resetGrallocBuffers();  // freed and reusable buffer records
void resetGrallocModule();   // wrapped handles, the module's availability
void resetHost();            // the host's thread-state mode
void resetOs();              // os_ state and the log gates
void resetAshmem();          // regions made
void resetIon();             // device opens
void resetMappings();        // CPU mappings released
void resetRequests();        // login, nice and thread names, refused threads
void resetStereoscopic();    // the stereoscopic library (reports one left open)

}  // namespace sim::detail
