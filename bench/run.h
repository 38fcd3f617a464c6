// A benchmark's run on the simulated platform, driven through the harness
// (harness/surface_host.h, harness/platform_run.h).
#pragma once

#include "harness/platform_run.h"
#include "harness/surface_host.h"
#include "sim/accounting.h"
#include "sim/window.h"

namespace bench {

using harness::RenderTarget;

// Resets the platform for a fresh run: host thread state with the transform
// hint enabled on every thread (as a host shows it), and the call log off, so
// that recording every call does not weigh on the figures (calls are still
// counted). Returns the accounting to audit against.
sim::AccountingSnapshot ResetPlatformForRun();

// The default window with its compositor, keeping a checksum of each frame
// rather than thousands of copies of its bytes.
sim::WindowOptions BenchWindow();

// A host with one surface, on a window of `options`, on a platform reset for
// a run; finish() destroys it and audits the platform.
class SurfaceRun : public harness::Host {
public:
    explicit SurfaceRun(const sim::WindowOptions& options);

    // False when the entry point or the surface creation failed.
    bool ready() const { return ready_; }
    harness::SurfaceHost& host() { return surfaces(); }

private:
    bool ready_ = false;
};

}  // namespace bench
