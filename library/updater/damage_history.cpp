/*
 * Works out which parts of the previously posted picture have to be copied into the buffer of the
 * current frame. For each frame BeginFrame comes first, as it sets the frame number that
 * PlanPreserve and RecordPosted read from the shared DamageHistory. DamageOf turns the swap
 * rectangle into the damage both of them take. PlanPreserve then unites the damage of the frames
 * the buffer missed, and RecordPosted stores the outcome for later plans. Where the history does
 * not suffice, the plan falls back to the full copy.
 */
#include "updater/damage_history.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace eglsub {
namespace {

BufferShape ShapeOf(const ANativeWindowBuffer* buffer) {
    return BufferShape{buffer, buffer->handle, buffer->width, buffer->height, buffer->stride, buffer->format};
}

bool SameShape(const BufferShape& a, const BufferShape& b) {
    return a.buffer == b.buffer && a.handle == b.handle && a.width == b.width && a.height == b.height &&
           a.stride == b.stride && a.format == b.format;
}

// Same pixel layout, whichever buffer.
bool SameLayout(const BufferShape& a, const BufferShape& b) {
    return a.width == b.width && a.height == b.height && a.stride == b.stride && a.format == b.format;
}

bool IsEmpty(const CopybitRect& rect) { return rect.r <= rect.l || rect.b <= rect.t; }

int32_t SaturatingSum(int32_t origin, int32_t extent) {
    const int64_t sum = static_cast<int64_t>(origin) + extent;
    return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

// A slot marked invalid is not found even if its address matches, so its buffer counts as unknown.
BufferHistory* FindBuffer(DamageHistory& history, const ANativeWindowBuffer* buffer) {
    for (BufferHistory& slot : history.buffers)
        if (slot.valid != 0 && slot.shape.buffer == buffer) return &slot;
    return nullptr;
}

const BufferHistory* FindBuffer(const DamageHistory& history, const ANativeWindowBuffer* buffer) {
    // Casting const away is sound here because the search writes nothing and the result is const
    // again.
    return FindBuffer(const_cast<DamageHistory&>(history), buffer);
}

// A free slot, or the one that has waited longest.
BufferHistory& SlotFor(DamageHistory& history, const ANativeWindowBuffer* buffer) {
    if (BufferHistory* known = FindBuffer(history, buffer)) return *known;
    BufferHistory* oldest = &history.buffers[0];
    for (BufferHistory& slot : history.buffers) {
        if (slot.valid == 0) return slot;
        // The lowest frame number marks the buffer posted longest ago. If an evicted buffer
        // returns, it is unknown and gets the full copy.
        if (slot.frame < oldest->frame) oldest = &slot;
    }
    return *oldest;
}

// A handful of values: insertion sort, without the library sort's
// unrolled paths for long arrays.
template <typename T, typename Less>
void SortFew(T* values, int count, Less less) {
    for (int i = 1; i < count; ++i) {
        const T value = values[i];
        int j = i;
        for (; j > 0 && less(value, values[j - 1]); --j) values[j] = values[j - 1];
        values[j] = value;
    }
}

// The x intervals of one horizontal strip of the union, outside `cut`.
struct Strip {
    // The arrays hold one entry more than there are rectangles: merged spans are disjoint, so the
    // cut can split only one of them in two.
    int32_t count;
    int32_t left[kDamageFrames + 1];
    int32_t right[kDamageFrames + 1];
};

// Expects y0 and y1 to be neighbouring edges from Bands, so that each rectangle covers the strip's
// full height or none of it.
void StripAt(const CopybitRect* rects, int count, const CopybitRect& cut, int32_t y0, int32_t y1, Strip& strip) {
    struct Span {
        int32_t l, r;
    };
    Span spans[kDamageFrames];
    int n = 0;
    for (int i = 0; i < count; ++i)
        if (rects[i].t <= y0 && rects[i].b >= y1) spans[n++] = Span{rects[i].l, rects[i].r};
    SortFew(spans, n, [](const Span& a, const Span& b) { return a.l < b.l; });
    const bool cutHere = !IsEmpty(cut) && cut.t <= y0 && cut.b >= y1;
    strip.count = 0;
    auto add = [&strip](int32_t l, int32_t r) {
        if (r <= l) return;
        strip.left[strip.count] = l;
        strip.right[strip.count] = r;
        ++strip.count;
    };
    for (int i = 0; i < n;) {
        int32_t l = spans[i].l;
        int32_t r = spans[i].r;
        // Sorted by left edge, spans that overlap or touch merge in one pass. Spans 0-40, 30-60
        // and 80-90 become 0-60 and 80-90; a cut of 50-85 then leaves 0-50 and 85-90, and add
        // drops the empty remainders.
        for (++i; i < n && spans[i].l <= r; ++i) r = std::max(r, spans[i].r);
        if (!cutHere || r <= cut.l || l >= cut.r) {
            add(l, r);
        } else {  // the cut lies inside one merged span at most once per side
            add(l, std::min(r, cut.l));
            add(std::max(l, cut.r), r);
        }
    }
}

bool SameStrip(const Strip& a, const Strip& b) {
    if (a.count != b.count) return false;
    for (int i = 0; i < a.count; ++i)
        if (a.left[i] != b.left[i] || a.right[i] != b.right[i]) return false;
    return true;
}

// The union of `rects` outside `cut` as disjoint bands, strip by strip, with
// a strip that repeats the one above it joined to its bands. False when it
// takes more bands than a plan holds.
bool Bands(const CopybitRect* rects, int count, const CopybitRect& cut, PreservePlan& plan) {
    // Room for the top and bottom of each rectangle and of the cut.
    int32_t edges[2 * kDamageFrames + 2];
    int n = 0;
    for (int i = 0; i < count; ++i) {
        edges[n++] = rects[i].t;
        edges[n++] = rects[i].b;
    }
    if (!IsEmpty(cut)) {
        edges[n++] = cut.t;
        edges[n++] = cut.b;
    }
    SortFew(edges, n, [](int32_t a, int32_t b) { return a < b; });
    // std::unique removes only adjacent duplicates, hence the sort before it. Without duplicates
    // no strip has zero height.
    n = static_cast<int>(std::unique(edges, edges + n) - edges);

    plan.count = 0;
    Strip above{};
    int firstOfAbove = 0;
    for (int e = 0; e + 1 < n; ++e) {
        Strip strip{};
        StripAt(rects, count, cut, edges[e], edges[e + 1], strip);
        // A rectangle (0, 0, 100, 100) with a cut of (20, 30, 60, 50) gives strips 0-30, 30-50 and
        // 50-100 and four bands, as the middle strip differs from both neighbours. Equal strips
        // grow the earlier bands downwards instead. The count tests come first so that
        // firstOfAbove refers to an existing band.
        if (strip.count > 0 && SameStrip(strip, above) && plan.count > 0 && plan.bands[firstOfAbove].b == edges[e]) {
            for (int i = 0; i < strip.count; ++i) plan.bands[firstOfAbove + i].b = edges[e + 1];
            continue;
        }
        // Returns with the plan partly filled; PlanPreserve resets the count.
        if (plan.count + strip.count > kMaxPreserveBands) return false;
        firstOfAbove = plan.count;
        for (int i = 0; i < strip.count; ++i)
            plan.bands[plan.count++] = CopybitRect{strip.left[i], edges[e], strip.right[i], edges[e + 1]};
        above = strip;
    }
    return true;
}

}  // namespace

void ForgetDamage(DamageHistory& history) {
    // The damage records and the frame number can stay: a plan reads only frames later than the
    // one a valid slot holds.
    for (BufferHistory& slot : history.buffers) slot = BufferHistory{};
}

void BeginFrame(DamageHistory& history, const ANativeWindowBuffer* buffer, int32_t transform) {
    // Counting before use makes the first frame 1, so a zeroed damage record, with frame 0, cannot
    // pass for a real frame.
    ++history.frame;
    const BufferShape shape = ShapeOf(buffer);
    if (history.hasPrevious != 0 &&
        (!SameLayout(shape, history.previousShape) || transform != history.previousTransform))
        ForgetDamage(history);
    // A slot of this buffer with another handle or layout is another buffer
    // at the same address: what it held is not this one's.
    if (BufferHistory* known = FindBuffer(history, buffer); known != nullptr && !SameShape(known->shape, shape))
        *known = BufferHistory{};
    history.hasPrevious = 1;
    history.previousShape = shape;
    history.previousTransform = transform;
}

CopybitRect DamageOf(const ANativeWindowBuffer* buffer, int32_t left, int32_t top, int32_t width, int32_t height) {
    const int32_t right = SaturatingSum(left, width);
    const int32_t bottom = SaturatingSum(top, height);
    auto clampX = [buffer](int32_t x) { return std::clamp(x, 0, std::max(buffer->width, 0)); };
    // The inner std::max keeps the clamp's upper bound from falling below 0 if a buffer reports a
    // negative size.
    auto clampY = [buffer](int32_t y) { return std::clamp(y, 0, std::max(buffer->height, 0)); };
    CopybitRect rect{clampX(left), clampY(top), clampX(right), clampY(bottom)};
    if (IsEmpty(rect)) return CopybitRect{0, 0, 0, 0};
    return rect;
}

void PlanPreserve(const DamageHistory& history, const ANativeWindowBuffer* buffer, const CopybitRect& damage,
                  PreservePlan& plan) {
    // Starts from the full copy, so each early return below asks for it.
    plan.full = true;
    plan.count = 0;
    const BufferHistory* known = FindBuffer(history, buffer);
    if (known == nullptr || known->frame >= history.frame) return;
    // A buffer that holds frame 5 when frame 8 is being posted has missed 2 frames, 6 and 7. With
    // none missed, no rectangle is collected and the plan ends with no bands. The test above keeps
    // this unsigned subtraction from wrapping.
    const uint64_t missed = history.frame - known->frame - 1;
    if (missed > static_cast<uint64_t>(kDamageFrames)) return;
    CopybitRect rects[kDamageFrames];
    int count = 0;
    for (uint64_t frame = known->frame + 1; frame < history.frame; ++frame) {
        const FrameDamage& damaged = history.frames[frame % kDamageFrames];
        // Frames 6 and 14 share a ring entry, so the stored number must match. It does not if the
        // frame was begun but never recorded.
        if (damaged.frame != frame || damaged.whole != 0) return;
        if (!IsEmpty(damaged.rect)) rects[count++] = damaged.rect;
    }
    // The frame's own damage is cut out because the host redraws that area itself.
    if (!Bands(rects, count, damage, plan)) {
        plan.count = 0;
        return;
    }
    plan.full = false;
}

void RecordPosted(DamageHistory& history, const ANativeWindowBuffer* buffer, const CopybitRect& damage,
                  bool copyTrusted, bool bufferTrusted) {
    FrameDamage& damaged = history.frames[history.frame % kDamageFrames];
    // When the copy is not trusted, `whole` overrides the rectangle, and a plan that reaches this
    // frame falls back to the full copy.
    damaged = FrameDamage{history.frame, copyTrusted ? 0 : 1, damage};
    BufferHistory& slot = SlotFor(history, buffer);
    // An untrusted buffer overwrites its entry with valid 0, which also frees the slot for another
    // buffer.
    slot = BufferHistory{ShapeOf(buffer), history.frame, bufferTrusted ? 1 : 0};
}

}  // namespace eglsub
