/*
 * Turns a flat list of timestamped calls into stage intervals per frame. updaterStages() picks out
 * one thread's calls, then walks them once: a WaitFunc opens a frame, and later calls fill in its
 * copy, conversion and post. The converting flag decides whether a copybit blit counts as copy or
 * as conversion.
 */
#include "demo/pipeline.h"

namespace demo {

std::vector<UpdaterFrame> updaterStages(const SurfaceRunResult& run) {
    std::vector<const sim::CallRecord*> calls;
    for (const auto& call : run.calls)
        if (run.updaterThread != 0 && call.thread == run.updaterThread) calls.push_back(&call);
    std::vector<UpdaterFrame> frames;
    // With calls at 10, 14 and 15 ms the first ends at 14; the last has no successor and gets zero
    // length.
    auto endOf = [&](size_t i) { return i + 1 < calls.size() ? calls[i + 1]->at : calls[i]->at; };
    bool converting = false;
    for (size_t i = 0; i < calls.size(); ++i) {
        const sim::CallRecord& call = *calls[i];
        if (call.service == sim::svc::WaitFunc) {
            frames.emplace_back();
            frames.back().wait = Interval{call.at, endOf(i)};
            converting = false;
            continue;
        }
        // Calls before the first wait belong to no frame.
        if (frames.empty()) continue;
        UpdaterFrame& frame = frames.back();
        if (call.service == sim::svc::CopybitBlit && !converting && !frame.post) {
            // The first blit fixes the beginning; later ones only move the end.
            if (!frame.copy) frame.copy = Interval{call.at, call.at};
            frame.copy->end = endOf(i);
        } else if (call.service == sim::svc::GenlockWriteToRead && !frame.post) {
            converting = run.shadowed;
            // Time the CPU spends converting falls in this interval, as it runs to the thread's
            // next call.
            if (converting) frame.conversion = Interval{call.at, endOf(i)};
        } else if (converting &&
                   (call.service == sim::svc::CopybitBlit || call.service == sim::svc::CopybitSetParameter ||
                    call.service == sim::svc::CopybitGet)) {
            frame.conversion->end = endOf(i);
        } else if (call.service == sim::svc::WindowQueueBuffer && !frame.post) {
            converting = false;
            frame.post = Interval{call.at, endOf(i)};
        } else {
            converting = false;
        }
    }
    return frames;
}

}  // namespace demo
