// What the damage-limited preserve copy knows of a window's buffers: which
// frame each buffer last held and the swap rectangles of the frames since,
// so that a buffer that comes back is brought up to date by copying only
// what changed while it was away.
//
// A buffer counts as holding frame m when its pixels are exactly the picture
// posted as frame m. A frame whose copy was made and trusted differs from the
// one before only inside its swap rectangle (the preserve flag's contract:
// the host draws only there); any other frame (no copy, a failed copy, a
// copy skipped) counts as changing the whole buffer.
#pragma once

#include <cstdint>

#include "platform/copybit.h"
#include "platform/native_window.h"

namespace eglsub {

inline constexpr int kDamageFrames = 8;       // swap rectangles of the last frames kept
inline constexpr int kTrackedBuffers = 8;     // buffers of the window remembered
inline constexpr int kMaxPreserveBands = 32;  // more than this, and the full copy is made

// What makes a buffer the same buffer for its pixels.
struct BufferShape {
    const ANativeWindowBuffer* buffer;
    const GrallocBufferHandle* handle;
    int32_t width;
    int32_t height;
    int32_t stride;
    int32_t format;
};

struct BufferHistory {
    BufferShape shape;
    uint64_t frame;  // the frame the buffer holds
    int32_t valid;   // 0: the slot is free or its pixels are not known
};

struct FrameDamage {
    uint64_t frame;
    int32_t whole;     // the frame may have changed every pixel
    CopybitRect rect;  // else: what it changed, inside the buffer
};

// Plain data, valid when zeroed: the updater thread's own, in its state.
struct DamageHistory {
    uint64_t frame;  // the frame being posted; frames are numbered from 1
    int32_t hasPrevious;
    BufferShape previousShape;
    int32_t previousTransform;
    FrameDamage frames[kDamageFrames];
    BufferHistory buffers[kTrackedBuffers];
};

// The copy a frame needs: the full copy around the swap rectangle, or the
// bands listed (none: the buffer is up to date outside the swap rectangle).
struct PreservePlan {
    bool full;
    int32_t count;
    CopybitRect bands[kMaxPreserveBands];
};

// Every buffer loses its history (a buffer count set again).
void ForgetDamage(DamageHistory& history);

// Numbers the frame about to be posted into `buffer`; a buffer whose shape
// or a transform that differs from the frame before's makes the history
// start over.
void BeginFrame(DamageHistory& history, const ANativeWindowBuffer* buffer, int32_t transform);

// The swap rectangle as the frame changes the buffer: clipped to it, empty
// when inverted. Edges saturate.
CopybitRect DamageOf(const ANativeWindowBuffer* buffer, int32_t left, int32_t top, int32_t width, int32_t height);

// What the frame begun last must copy from the buffer posted before, given
// its damage: the union of the damage of the frames its buffer missed,
// outside its own, as disjoint bands; the full copy when the buffer has no
// usable history.
void PlanPreserve(const DamageHistory& history, const ANativeWindowBuffer* buffer, const CopybitRect& damage,
                  PreservePlan& plan);

// Records the frame begun last as posted: its damage when its copy was made
// and trusted, the whole buffer otherwise; its buffer now holds it, unless
// its pixels cannot be trusted (posted without a lock, the host may draw
// into it).
void RecordPosted(DamageHistory& history, const ANativeWindowBuffer* buffer, const CopybitRect& damage,
                  bool copyTrusted, bool bufferTrusted);

}  // namespace eglsub
