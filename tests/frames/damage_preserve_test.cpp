// The damage-limited preserve copy ("debug.egl.swaprect.damage") against the
// full copy: the same scripted scene runs once in each mode, frame by frame
// in lock step, and every frame a consumer received is compared with what
// the full copy makes of that run's own buffers: outside the swap rectangle
// the frame before, or what the buffer held when no copy was made.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/hal.h"
#include "sim/copybit.h"
#include "sim/gpu.h"
#include "sim/gralloc.h"
#include "sim/host.h"
#include "sim/properties.h"
#include "sim/service.h"
#include "support/surface_test.h"
#include "surface/window_surface.h"
#include "updater/updater_state.h"

namespace {

using namespace std::chrono_literals;

constexpr const char kDamageProperty[] = "debug.egl.swaprect.damage";

bool Empty(const CopybitRect& r) { return r.r <= r.l || r.b <= r.t; }

bool Inside(const CopybitRect& r, int x, int y) { return x >= r.l && x < r.r && y >= r.t && y < r.b; }

CopybitRect Clip(const CopybitRect& r, int width, int height) {
    CopybitRect c{std::clamp(r.l, 0, width), std::clamp(r.t, 0, height), std::clamp(r.r, 0, width),
                  std::clamp(r.b, 0, height)};
    return Empty(c) ? CopybitRect{0, 0, 0, 0} : c;
}

// What the host does in one frame, in the buffer's coordinates.
struct Step {
    int left = 0, top = 0, width = 0, height = 0;  // the swap rectangle
    bool preserve = true;
    CopybitRect draw{};    // drawn this frame; by default the swap rectangle
    bool drawSet = false;  // draw was given
    CopybitRect stray{};   // drawn outside the rectangle: breaks the preserve contract
    int interval = -1;     // SetSwapInterval before the frame
    int hint = -1;         // the window's transform hint turns before the frame
    int resizeWidth = 0;   // the window's default size changes before the frame
    int resizeHeight = 0;
    bool failBlits = false;          // every blit of the frame fails
    int pause = -1;                  // 1: the consumer stops taking frames before this one, 0: it resumes
    bool withoutBackBuffer = false;  // swapped without GetBackBuffer: posted without a lock, nothing drawn
};

using Script = std::function<Step(int frame, int width, int height)>;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// One frame as the host drew it, and where it went.
struct DrawnFrame {
    Step step;
    uint32_t seed = 0;
    size_t firstBlit = 0;  // its blits in the blit log
    size_t blitEnd = 0;
};

struct ModeRun {
    std::vector<DrawnFrame> drawn;
    std::vector<sim::PostedFrame> posted;
    std::vector<sim::BlitRecord> blits;
};

void Fill(Picture& picture, const CopybitRect& rect, uint32_t seed) {
    const CopybitRect c = Clip(rect, picture.width, picture.height);
    for (int y = c.t; y < c.b; ++y)
        for (int x = c.l; x < c.r; ++x)
            picture.pixels[static_cast<size_t>(y) * picture.width + x] = sim::gpu::pixelPattern(seed, x, y);
}

CopybitRect SwapRectOf(const Step& step, int width, int height) {
    return Clip(CopybitRect{step.left, step.top, step.left + step.width, step.top + step.height}, width, height);
}

// The full copy's picture of every posted frame of a run, from the buffers
// the run used: a buffer starts zeroed, the host draws into it, then the
// copy puts the frame before everywhere outside the swap rectangle (within
// both buffers) unless no copy was made.
std::vector<Picture> FullCopyPictures(const ModeRun& run) {
    std::map<const ANativeWindowBuffer*, Picture> held;
    std::vector<Picture> pictures;
    for (size_t i = 0; i < run.posted.size(); ++i) {
        const sim::PostedFrame& posted = run.posted[i];
        const DrawnFrame& frame = run.drawn[i];
        Picture picture;
        auto known = held.find(posted.buffer);
        if (known != held.end() && known->second.width == posted.width && known->second.height == posted.height)
            picture = known->second;
        else
            picture = Picture{posted.width, posted.height,
                              std::vector<uint32_t>(static_cast<size_t>(posted.width) * posted.height, 0)};
        if (!frame.step.withoutBackBuffer) {
            Fill(picture, frame.step.drawSet ? frame.step.draw : SwapRectOf(frame.step, posted.width, posted.height),
                 frame.seed);
            Fill(picture, frame.step.stray, frame.seed + 7777);
        }
        // Nothing is copied out of a buffer posted without a lock.
        const bool previousUnlocked =
            i > 0 && run.drawn[i - 1].step.withoutBackBuffer && run.posted[i - 1].buffer != posted.buffer;
        const bool copied = i > 0 && frame.step.preserve && frame.step.width > 0 && frame.step.height > 0 &&
                            !frame.step.failBlits && !previousUnlocked;
        if (copied) {
            const Picture& before = pictures.back();
            const CopybitRect rect = SwapRectOf(frame.step, posted.width, posted.height);
            for (int y = 0; y < std::min(before.height, picture.height); ++y)
                for (int x = 0; x < std::min(before.width, picture.width); ++x)
                    if (!Inside(rect, x, y))
                        picture.pixels[static_cast<size_t>(y) * picture.width + x] =
                            before.pixels[static_cast<size_t>(y) * before.width + x];
        }
        held[posted.buffer] = picture;
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

uint32_t PixelAt(const sim::PostedFrame& frame, int x, int y) {
    uint32_t value;
    std::memcpy(&value, frame.pixels.data() + (static_cast<size_t>(y) * frame.stride + x) * 4, 4);
    return value;
}

// The pixels of a received frame that differ from the picture.
std::vector<std::pair<int, int>> Differences(const sim::PostedFrame& frame, const Picture& picture) {
    std::vector<std::pair<int, int>> found;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            if (PixelAt(frame, x, y) != picture.pixels[static_cast<size_t>(y) * picture.width + x])
                found.emplace_back(x, y);
    return found;
}

struct Case;
void PrintTo(const Case& c, std::ostream* out);

struct Case {
    const char* name;
    int minUndequeued;  // the window's buffers: this and two more
    bool newestFree = false;
    sim::Consumer consumer = sim::Consumer::Compositor;
    bool reuseFreedBuffers = false;
    int frames = 40;
    Script script;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// A box of a quarter of each side moving over a still background, the swap
// rectangle around it; frame 0 draws everything.
Step MovingBox(int frame, int width, int height) {
    Step step;
    if (frame == 0) {
        step.width = width;
        step.height = height;
        return step;
    }
    const int boxWidth = std::max(width / 4, 1);
    const int boxHeight = std::max(height / 4, 1);
    step.left = (frame * 3) % std::max(width - boxWidth, 1);
    step.top = (frame * 2) % std::max(height - boxHeight, 1);
    step.width = boxWidth;
    step.height = boxHeight;
    return step;
}

const Case kCases[] = {
    {"TwoBuffersMovingBox", 0, false, sim::Consumer::Compositor, false, 40, MovingBox},
    {"ThreeBuffersMovingBox", 1, false, sim::Consumer::Compositor, false, 40, MovingBox},
    {"FourBuffersMovingBox", 2, false, sim::Consumer::Compositor, false, 40, MovingBox},
    {"IntervalsZeroOneTwoWithFramesReplaced", 1, false, sim::Consumer::Compositor, false, 48,
     [](int frame, int width, int height) {
         Step step = MovingBox(frame, width, height);
         if (frame == 6) step.interval = 0;
         // Frames queued now replace each other unseen, and the buffer the
         // consumer holds misses more frames than the history keeps.
         if (frame == 10) step.pause = 1;
         if (frame == 22) step.pause = 0;
         if (frame == 24) step.interval = 2;
         if (frame == 30) step.interval = 0;
         if (frame == 32) step.pause = 1;
         if (frame == 37) step.pause = 0;
         if (frame == 40) step.interval = 1;
         return step;
     }},
    {"BufferCountSetAgainOnBuffersAtFreedAddresses", 1, false, sim::Consumer::Compositor, true, 40,
     [](int frame, int width, int height) {
         Step step = MovingBox(frame, width, height);
         if (frame % 9 == 4) step.interval = (frame / 9) % 2 == 0 ? 0 : 1;
         return step;
     }},
    {"TransformHintTurns", 1, false, sim::Consumer::Compositor, false, 40,
     [](int frame, int width, int height) {
         Step step = MovingBox(frame, width, height);
         const int hints[] = {4, 3, 1, 0, 7};
         if (frame % 8 == 5) step.hint = hints[(frame / 8) % 5];
         if (frame % 8 == 5) {  // the buffers may be new: the host draws them whole
             step.left = step.top = 0;
             step.width = width;
             step.height = height;
         }
         return step;
     }},
    {"RectanglesOverlapTouchEdgesCoverAllOrAreEmpty", 1, false, sim::Consumer::Compositor, false, 40,
     [](int frame, int width, int height) {
         Step step;
         switch (frame % 8) {
             case 0: step = Step{0, 0, width, height}; break;          // the whole frame
             case 1: step = Step{2, 2, width / 2, height / 2}; break;  // overlaps the next
             case 2: step = Step{width / 4, height / 4, width / 2, height / 2}; break;
             case 3: step = Step{0, 0, width / 3, height}; break;        // touches three edges
             case 4: step = Step{width - 5, height - 4, 40, 40}; break;  // past right and bottom
             case 5: step = Step{width + 3, 1, 4, 4}; break;             // wholly outside
             case 6: step = Step{3, 3, 0, 5}; break;                     // empty: no copy
             case 7: step = Step{1, height / 2, 3 * width, 2}; break;    // wider than the buffer
         }
         if (frame % 8 == 6) {  // nothing preserved, nothing drawn
             step.draw = CopybitRect{0, 0, 0, 0};
             step.drawSet = true;
         }
         return step;
     }},
    {"PreserveZeroInBetween", 2, false, sim::Consumer::Compositor, false, 40,
     [](int frame, int width, int height) {
         Step step = MovingBox(frame, width, height);
         if (frame % 7 == 3) {  // the host redraws only a part: the rest is what the buffer held
             step.preserve = false;
             step.draw = CopybitRect{0, 0, width / 2, height};
             step.drawSet = true;
         }
         return step;
     }},
    {"FailedBlitsInBetween", 1, false, sim::Consumer::Compositor, false, 40,
     [](int frame, int width, int height) {
         Step step = MovingBox(frame, width, height);
         step.failBlits = frame % 6 == 4;
         return step;
     }},
    {"FramesSwappedWithoutABackBuffer", 1, false, sim::Consumer::Compositor, false, 40,
     [](int frame, int width, int height) {
         Step step = MovingBox(frame, width, height);
         step.withoutBackBuffer = frame % 5 == 2 || frame == 13;
         return step;
     }},
    {"BuffersHandedBackNewestFirst", 2, true, sim::Consumer::Compositor, false, 40, MovingBox},
    {"EncoderHandsTheBufferStraightBack", 1, true, sim::Consumer::Encoder, false, 40, MovingBox},
    {"BuffersReallocatedAtAnotherSize", 1, false, sim::Consumer::Compositor, true, 40,
     [](int frame, int width, int height) {
         Step step = MovingBox(frame, width, height);
         if (frame == 10) step.resizeWidth = 36, step.resizeHeight = 30;
         if (frame == 25) step.resizeWidth = 48, step.resizeHeight = 32;
         return step;
     }},
};

class DamagePreserveTest : public SurfaceTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        SurfaceTest::SetUp();
        sim::setThreadState(sim::ThreadStateMode::HintEnabled);
        sim::setDefaultThreadState(sim::ThreadStateMode::HintEnabled);
        sim::setCallLogging(false);
    }

    // One run of the case's scene, each frame posted before the next is drawn.
    // The property's value, or null: unset.
    ModeRun play(const Case& c, const char* property) {
        ModeRun run;
        if (property != nullptr)
            sim::setProperty(kDamageProperty, property);
        else
            sim::clearProperty(kDamageProperty);
        sim::setFreedBufferReuse(c.reuseFreedBuffers);
        sim::clearBlitLog();
        sim::WindowOptions options;
        options.width = 48;
        options.height = 32;
        options.consumer = c.consumer;
        options.minUndequeuedBuffers = c.minUndequeued;
        options.maxSwapInterval = 2;
        options.dequeueNewestFree = c.newestFree;
        EXPECT_NE(createSurface(options), nullptr);
        if (surface_ == nullptr) return run;
        size_t blits = 0;
        for (int frame = 0; frame < c.frames; ++frame) {
            drawFrame(c, frame, run, blits);
            if (HasFatalFailure()) return run;
        }
        destroySurface();
        window().view().setConsumerPaused(false);
        EXPECT_TRUE(window().view().waitForFrames(run.drawn.size(), 10s));
        run.posted = window().view().frames();
        run.blits = sim::blitLog();
        return run;
    }

    void drawFrame(const Case& c, int frame, ModeRun& run, size_t& blits) {
        Step peek = c.script(frame, 0, 0);  // what happens before the back buffer is asked for
        if (peek.interval >= 0) {
            ASSERT_EQ(driver_.SetSwapInterval(&driver_, surface_, peek.interval), EGL_TRUE);
        }
        if (peek.hint >= 0) window().view().setTransformHint(peek.hint);
        if (peek.resizeWidth > 0) window().view().setDefaultSize(peek.resizeWidth, peek.resizeHeight);
        if (peek.pause >= 0) window().view().setConsumerPaused(peek.pause == 1);
        BackBuffer target;
        if (!peek.withoutBackBuffer) {
            ASSERT_TRUE(getBackBuffer(target));
        }
        const ANativeWindowBuffer* buffer = surface_->backBuffer;
        ASSERT_NE(buffer, nullptr);
        DrawnFrame drawn;
        drawn.step = c.script(frame, buffer->width, buffer->height);
        drawn.seed = static_cast<uint32_t>(frame) * 13 + 1;
        const Step& step = drawn.step;
        ASSERT_EQ(driver_.SetSwapRectangleANDROID(&driver_, surface_, step.left, step.top, step.width, step.height,
                                                  step.preserve ? 1 : 0),
                  EGL_TRUE);
        const uint32_t strideBytes = static_cast<uint32_t>(buffer->stride) * 4;
        const CopybitRect draw = Clip(step.drawSet ? step.draw : SwapRectOf(step, buffer->width, buffer->height),
                                      buffer->width, buffer->height);
        uint32_t timestamp = 0;
        if (step.withoutBackBuffer) {
            // Only the rectangle is set; the host draws nothing.
        } else if (!Empty(draw))
            timestamp = sim::gpu::submitFill(target.gpuaddr, strideBytes, 4, draw, drawn.seed);
        const CopybitRect stray = Clip(step.stray, buffer->width, buffer->height);
        if (!Empty(stray) && !step.withoutBackBuffer)
            timestamp = sim::gpu::submitFill(target.gpuaddr, strideBytes, 4, stray, drawn.seed + 7777);
        if (step.failBlits) sim::failAlways(sim::svc::CopybitBlit);
        drawn.firstBlit = blits;
        ASSERT_EQ(swap(timestamp), EGL_TRUE);
        updater_flush(surface_->updater);
        if (step.failBlits) sim::clearFaults();
        blits = sim::blitLog().size();
        drawn.blitEnd = blits;
        run.drawn.push_back(drawn);
    }

    // Every frame the consumer received against the full copy's picture of
    // that run; returns the frames checked.
    size_t expectFullCopyPictures(const ModeRun& run, const char* mode) {
        EXPECT_EQ(run.posted.size(), run.drawn.size()) << mode;
        if (run.posted.size() != run.drawn.size()) return 0;
        const std::vector<Picture> pictures = FullCopyPictures(run);
        size_t checked = 0;
        for (size_t i = 0; i < run.posted.size(); ++i) {
            if (run.posted[i].dropped) continue;
            const auto wrong = Differences(run.posted[i], pictures[i]);
            EXPECT_TRUE(wrong.empty()) << mode << " frame " << i << ": " << wrong.size() << " pixels differ, first ("
                                       << wrong[0].first << "," << wrong[0].second << ")";
            if (!wrong.empty()) return checked;
            ++checked;
        }
        return checked;
    }

    // No blit of a run reaches outside either buffer.
    static void expectBlitsInsideBoth(const ModeRun& run) {
        for (const sim::BlitRecord& blit : run.blits)
            for (const sim::RectFit& fit : blit.fits)
                EXPECT_FALSE(fit.inverted || fit.outsideDestination || fit.outsideSource);
    }

    static size_t bytesOf(const ModeRun& run) {
        size_t bytes = 0;
        for (const sim::BlitRecord& blit : run.blits) bytes += blit.bytesWritten;
        return bytes;
    }

    // The damage-limited run's blits for frame i lie outside its swap
    // rectangle, inside the union of the swap rectangles of the frames its
    // buffer missed, and cover no pixel twice; unless the buffer had no
    // usable history and got the full copy.
    static void expectOnlyMissedDamageCopied(const ModeRun& run) {
        std::map<const ANativeWindowBuffer*, size_t> lastHeld;
        for (size_t i = 0; i < run.posted.size(); ++i) {
            const sim::PostedFrame& posted = run.posted[i];
            const DrawnFrame& frame = run.drawn[i];
            const auto known = lastHeld.find(posted.buffer);
            const size_t held = known != lastHeld.end() ? known->second : i;
            const bool wasPosted = known != lastHeld.end();
            lastHeld[posted.buffer] = i;
            const size_t blitCount = frame.blitEnd - frame.firstBlit;
            // A turn of the transform makes the history start over: the full
            // copy, when a copy is made at all.
            const bool copyMade = i > 0 && frame.step.preserve && frame.step.width > 0 && frame.step.height > 0 &&
                                  !run.drawn[i - 1].step.withoutBackBuffer;
            if (copyMade && posted.transform != run.posted[i - 1].transform) {
                EXPECT_EQ(blitCount, 4u) << "frame " << i << " after the transform turned";
            }
            if (blitCount != 1) continue;  // the full copy, or none
            ASSERT_TRUE(wasPosted) << "frame " << i << ": a buffer never posted got bands";
            std::vector<uint8_t> covered(static_cast<size_t>(posted.width) * posted.height, 0);
            const CopybitRect own = SwapRectOf(frame.step, posted.width, posted.height);
            for (const CopybitRect& band : run.blits[frame.firstBlit].rects)
                for (int y = band.t; y < band.b; ++y)
                    for (int x = band.l; x < band.r; ++x) {
                        ASSERT_FALSE(Inside(own, x, y)) << "frame " << i << " copied into its own rectangle";
                        bool missed = false;
                        for (size_t m = held + 1; m < i && !missed; ++m)
                            missed = Inside(SwapRectOf(run.drawn[m].step, posted.width, posted.height), x, y);
                        ASSERT_TRUE(missed) << "frame " << i << " copied (" << x << "," << y
                                            << ") which no frame its buffer missed changed";
                        ASSERT_EQ(covered[static_cast<size_t>(y) * posted.width + x]++, 0) << "copied twice";
                    }
        }
    }
};

TEST_P(DamagePreserveTest, EveryFrameIsThePictureOfTheFullCopy) {
    const Case& c = GetParam();
    const ModeRun full = play(c, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    const ModeRun damage = play(c, "1");
    ASSERT_FALSE(HasFatalFailure());

    // The full copy makes the pictures the model says, and so does the
    // damage-limited copy on its own run's buffers.
    const size_t checkedFull = expectFullCopyPictures(full, "full copy");
    const size_t checkedDamage = expectFullCopyPictures(damage, "damage-limited");
    // Frames replaced unseen at interval 0 are not checked, and how many are
    // replaced depends on the threads' timing: on two loaded cores one run
    // of 48 frames showed only 23. The frames at intervals 1 and 2 are
    // always shown, so a third of them is a floor timing cannot reach.
    EXPECT_GT(checkedFull, full.posted.size() / 3);
    EXPECT_GT(checkedDamage, damage.posted.size() / 3);
    // Without faults the pictures depend on the scene alone: frame for frame
    // the two runs show the same.
    bool faults = false;
    for (const DrawnFrame& frame : full.drawn)
        faults = faults || frame.step.failBlits || !frame.step.preserve || frame.step.withoutBackBuffer;
    if (!faults)
        for (size_t i = 0; i < std::min(full.posted.size(), damage.posted.size()); ++i)
            if (!full.posted[i].dropped && !damage.posted[i].dropped) {
                EXPECT_EQ(full.posted[i].pixels, damage.posted[i].pixels) << "frame " << i;
            }

    // A case that stops the consumer at interval 0 has frames replaced unseen.
    bool paused = false;
    for (const DrawnFrame& frame : full.drawn) paused = paused || frame.step.pause == 1;
    auto dropped = [](const ModeRun& run) {
        return std::count_if(run.posted.begin(), run.posted.end(), [](const auto& f) { return f.dropped; });
    };
    if (paused) {
        EXPECT_GT(dropped(full), 0);
        EXPECT_GT(dropped(damage), 0);
    }

    expectBlitsInsideBoth(full);
    expectBlitsInsideBoth(damage);
    expectOnlyMissedDamageCopied(damage);
    EXPECT_LT(bytesOf(damage), bytesOf(full));
}

using DamagePreserveContractTest = DamagePreserveTest;

// A host that draws outside the swap rectangle breaks the preserve flag's
// contract. The full copy overwrites what it drew there; the damage-limited
// copy leaves it wherever no band of a later copy reaches, in that buffer
// and in what is copied out of it. That is the whole difference.
TEST_F(DamagePreserveContractTest, DrawingOutsideTheRectangleShowsOnlyWhereItWasDrawn) {
    const CopybitRect stray{36, 24, 44, 30};
    const Case c{"Stray", 1, false, sim::Consumer::Compositor, false, 30, [stray](int frame, int width, int height) {
                     Step step = MovingBox(frame, width, height);
                     if (frame == 4 || frame == 5) step.stray = stray;  // the box is far from it then
                     return step;
                 }};
    const ModeRun full = play(c, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    const ModeRun damage = play(c, "1");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(expectFullCopyPictures(full, "full copy"), full.posted.size());
    ASSERT_EQ(damage.posted.size(), damage.drawn.size());
    const std::vector<Picture> pictures = FullCopyPictures(damage);
    size_t framesDiffering = 0;
    for (size_t i = 0; i < damage.posted.size(); ++i) {
        const auto wrong = Differences(damage.posted[i], pictures[i]);
        if (i < 4) {
            EXPECT_TRUE(wrong.empty()) << "frame " << i << " before anything was drawn outside";
        }
        for (const auto& [x, y] : wrong)
            ASSERT_TRUE(Inside(stray, x, y)) << "frame " << i << " (" << x << "," << y << ")";
        if (!wrong.empty()) ++framesDiffering;
    }
    EXPECT_GT(framesDiffering, 0u) << "the stray drawing was copied over as the full copy does";
}

// Unset, 0 or empty, the property keeps the full copy: every frame after
// the first makes the four blits of the bands around its swap rectangle.
TEST_F(DamagePreserveContractTest, UnsetOrZeroKeepsTheFourBandsOfTheFullCopy) {
    const char* values[] = {nullptr, "0", ""};
    const Case c{"Default", 1, false, sim::Consumer::Compositor, false, 12, MovingBox};
    for (const char* value : values) {
        SCOPED_TRACE(value != nullptr ? std::string("\"") + value + "\"" : std::string("unset"));
        const ModeRun run = play(c, value);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(run.posted.size(), run.drawn.size());
        for (size_t i = 1; i < run.drawn.size(); ++i) {
            const DrawnFrame& frame = run.drawn[i];
            const int w = run.posted[i].width;
            const int h = run.posted[i].height;
            const Step& s = frame.step;
            const int right = s.left + s.width;
            const int bottom = s.top + s.height;
            const CopybitRect bands[] = {Clip({0, 0, w, s.top}, w, h), Clip({0, bottom, w, h}, w, h),
                                         Clip({right, s.top, w, bottom}, w, h), Clip({0, s.top, s.left, bottom}, w, h)};
            ASSERT_EQ(frame.blitEnd - frame.firstBlit, 4u) << "frame " << i;
            for (size_t b = 0; b < 4; ++b) {
                const sim::BlitRecord& blit = run.blits[frame.firstBlit + b];
                ASSERT_EQ(blit.rects.size(), 1u);
                const CopybitRect& got = blit.rects[0];
                if (Empty(bands[b])) {
                    EXPECT_TRUE(Empty(got)) << "frame " << i << " band " << b;
                } else {
                    EXPECT_TRUE(got.l == bands[b].l && got.t == bands[b].t && got.r == bands[b].r &&
                                got.b == bands[b].b)
                        << "frame " << i << " band " << b;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagePreserveTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
