// The layouts the GPU reads YUV images in, worked out by hand for the frame
// sizes that matter: the examples the host was given, odd sizes whose halves
// drop the remainder, and the full-HD frame of the benchmark.
#include <gtest/gtest.h>

#include "image/yuv_layout.h"

namespace {

// Checks three YUV layout functions against literal pitches, offsets and sizes, and checks the
// rounding helper on its own. Each table row pairs a layout function with a frame size and the
// values it must give, and one loop puts all the rows through the same checks. Two-plane rows
// leave v and c at 0, because those columns are read just for three planes.
struct LayoutCase {
    const char* name;
    eglsub::YuvLayout (*layout)(uint32_t, uint32_t);
    uint32_t w, h;
    uint32_t lumaPitch, chromaPitch, y, v, c, total;
};

TEST(YuvLayoutTest, PlaneOffsetsPitchesAndSizesAreThoseWorkedOutByHand) {
    // Three-plane 176x144: luma is 192 x 160 = 30720 bytes, rounded up to 32768. A chroma plane is
    // 96 x 96 = 9216, rounded up to 12288 before the next one, so the second starts at 45056 and
    // ends at 54272.
    const LayoutCase cases[] = {
        {"three-plane 176x144", eglsub::ThreePlaneLayout, 176, 144, 192, 96, 32768, 45056, 9216, 54272},
        {"semi-planar 176x144", eglsub::SemiPlanarLayout, 176, 144, 192, 192, 32768, 0, 0, 51200},
        {"tiled 176x144", eglsub::TiledLayout, 176, 144, 256, 256, 40960, 0, 0, 65536},
        {"three-plane 33x33", eglsub::ThreePlaneLayout, 33, 33, 64, 32, 4096, 8192, 1024, 9216},
        {"semi-planar 33x33", eglsub::SemiPlanarLayout, 33, 33, 64, 64, 4096, 0, 0, 6144},
        {"tiled 33x33", eglsub::TiledLayout, 33, 33, 128, 128, 8192, 0, 0, 16384},
        {"semi-planar 1920x1080", eglsub::SemiPlanarLayout, 1920, 1080, 1920, 1920, 2088960, 0, 0, 3133440},
        {"semi-planar 65x17", eglsub::SemiPlanarLayout, 65, 17, 96, 64, 4096, 0, 0, 6144},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const eglsub::YuvLayout layout = c.layout(c.w, c.h);
        EXPECT_EQ(layout.lumaPitch, c.lumaPitch);
        EXPECT_EQ(layout.chromaPitch, c.chromaPitch);
        EXPECT_EQ(layout.chromaOffset, c.y);
        EXPECT_EQ(layout.total, c.total);
        EXPECT_EQ(layout.planeOffset(0), 0u);
        // Plane 0 reports the size of the whole buffer, not of its luma rows alone.
        EXPECT_EQ(layout.planeSize(0), c.total);
        EXPECT_EQ(layout.planeOffset(1), c.y);
        if (layout.planes == 3) {
            EXPECT_EQ(layout.secondChromaOffset, c.v);
            EXPECT_EQ(layout.chromaBytes, c.c);
            // Runs up to the start of plane 2, so padding counts: 12288 for 9216 chroma bytes at
            // 176x144.
            EXPECT_EQ(layout.planeSize(1), c.v - c.y);
            EXPECT_EQ(layout.planeOffset(2), c.v);
            EXPECT_EQ(layout.planeSize(2), c.c);
        } else {
            EXPECT_EQ(layout.planes, 2);
            EXPECT_EQ(layout.planeSize(1), c.total - c.y);
        }
    }
}

TEST(YuvLayoutTest, AlignUpRoundsToTheNextMultipleOfAPowerOfTwo) {
    EXPECT_EQ(eglsub::AlignUp(0, 32), 0u);
    EXPECT_EQ(eglsub::AlignUp(1, 32), 32u);
    EXPECT_EQ(eglsub::AlignUp(32, 32), 32u);
    EXPECT_EQ(eglsub::AlignUp(33, 32), 64u);
    EXPECT_EQ(eglsub::AlignUp(30720, 4096), 32768u);
}

}  // namespace
