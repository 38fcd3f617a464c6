// Cache flush and invalidate of an image's buffer: the request its memory
// gets, and the buffers that need none.
#include "platform/ashmem.h"
#include "sim/service.h"
#include "sim/system.h"
#include "support/image_test.h"

namespace {

// Checks flush and invalidate by reading back the cache requests that the simulated system
// recorded. Both calls return 1 or 0 and report through that result alone, leaving the error word
// as it was. The memory behind the buffer decides the request, and a buffer with nothing to
// maintain counts as success without one. Logs are cleared after the images are made, since
// creation makes calls of its own.
class ImageCacheTest : public ImageTest {
protected:
    EGLint flush(NativeImage* image) { return driver_.ImageCacheFlush(&driver_, image); }
    EGLint invalidate(NativeImage* image) { return driver_.ImageCacheInvalidate(&driver_, image); }
};

TEST_F(ImageCacheTest, TheBuffersMemoryGetsItsRequestsAndTheErrorWordIsLeftAlone) {
    // The RGBA buffer comes with its CPU mapping and the YV12 buffer gets one from the image, so
    // both sources of the base address are covered.
    for (int32_t format : {hal::PIXEL_FORMAT_RGBA_8888, hal::PIXEL_FORMAT_YV12}) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << format);
        NativeImage* image = createImage(ImageBufferSpec(format));
        ASSERT_NE(image, nullptr);
        const GrallocBufferHandle* handle = image->buffer->handle;
        sim::clearCacheRequests();
        driver_.error = 0x1234;
        EXPECT_EQ(flush(image), 1);
        EXPECT_EQ(invalidate(image), 1);
        EXPECT_EQ(driver_.error, 0x1234);
        const auto requests = sim::cacheRequests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].request, cache_request::ION_CACHE_FLUSH);
        EXPECT_EQ(requests[1].request, cache_request::ION_CACHE_INVALIDATE);
        EXPECT_EQ(requests[0].ion.fd, handle->fd);
        EXPECT_EQ(requests[0].ion.base, handle->base) << "the mapping the image made or found";
        EXPECT_EQ(requests[0].ion.length, handle->size);
    }
    sim::BufferSpec ashmem = ImageBufferSpec(hal::PIXEL_FORMAT_RGBA_8888);
    ashmem.memory = sim::Memory::Ashmem;
    NativeImage* image = createImage(ashmem);
    ASSERT_NE(image, nullptr);
    sim::clearCacheRequests();
    EXPECT_EQ(invalidate(image), 1);
    const auto requests = sim::cacheRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request, cache_request::ASHMEM_CACHE_INV_RANGE);
    // An ashmem request goes to the buffer's own descriptor, whereas an Ion request carries that
    // descriptor inside its data.
    EXPECT_EQ(requests[0].fd, image->buffer->handle->fd);
}

TEST_F(ImageCacheTest, BuffersThatNeedNoMaintenanceSucceedWithoutASystemCall) {
    sim::BufferSpec uncached = ImageBufferSpec(hal::PIXEL_FORMAT_RGBA_8888);
    uncached.extraFlags = GRALLOC_FLAG_NO_CACHE_MAINTENANCE;
    NativeImage* flagged = createImage(uncached);
    ANativeWindowBuffer* shared = makeBuffer(ImageBufferSpec(hal::PIXEL_FORMAT_YCrCb_420_SP));
    // Must be made before the borrower: the first image maps the buffer for the CPU, and
    // destroying it takes that mapping away from both.
    NativeImage* owner = createImage(shared);
    NativeImage* borrower = createImage(shared);
    ASSERT_NE(flagged, nullptr);
    ASSERT_NE(borrower, nullptr);
    ASSERT_EQ(destroyImage(owner), EGL_TRUE);  // the buffer has no CPU mapping now
    sim::clearCallLog();
    EXPECT_EQ(flush(flagged), 1);
    EXPECT_EQ(invalidate(flagged), 1);
    EXPECT_EQ(flush(borrower), 1);
    EXPECT_EQ(invalidate(borrower), 1);
    EXPECT_TRUE(sim::callLog().empty());
    EXPECT_TRUE(sim::cacheRequests().empty());
}

TEST_F(ImageCacheTest, NoImageOrNoBufferFails) {
    EXPECT_EQ(flush(nullptr), 0);
    EXPECT_EQ(invalidate(nullptr), 0);
    NativeImage* image = createImage(ImageBufferSpec(hal::PIXEL_FORMAT_RGBA_8888));
    ASSERT_NE(image, nullptr);
    NativeImage bufferless = *image;
    bufferless.buffer = nullptr;
    EXPECT_EQ(flush(&bufferless), 0);
    EXPECT_EQ(invalidate(&bufferless), 0);
}

TEST_F(ImageCacheTest, AFailedRequestFails) {
    NativeImage* image = createImage(ImageBufferSpec(hal::PIXEL_FORMAT_RGBA_8888));
    ASSERT_NE(image, nullptr);
    // Two points of failure: here the Ion request itself is refused, below the Ion device cannot
    // be opened.
    sim::failCall(sim::svc::IoctlIon, 1);
    EXPECT_EQ(flush(image), 0);
    sim::failCall(sim::svc::OpenIon, 1);
    EXPECT_EQ(invalidate(image), 0);
    // Both faults were for one call, so success here shows that a failure leaves nothing behind.
    EXPECT_EQ(flush(image), 1);
}

}  // namespace
