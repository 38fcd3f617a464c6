/*
 * Makes buffers and images for a test through the driver's slots and remembers them for cleanup.
 * Images and buffers go into two lists as they are made, and TearDown empties both in the order
 * that their dependence requires. An image that a test destroys itself leaves its list first.
 */
#include "support/image_test.h"

#include <algorithm>

#include "sim/gpu.h"

sim::BufferSpec ImageBufferSpec(int32_t format, int width, int height, int minStride) {
    sim::BufferSpec wanted;
    wanted.format = format;
    wanted.width = width;
    wanted.height = height;
    wanted.minStride = minStride;
    wanted.cpuMapped = !IsCopiedFormat(format);
    return wanted;
}

sim::BufferLayout LayoutOf(const ANativeWindowBuffer* buffer) {
    return sim::bufferLayout(buffer->format, buffer->width, buffer->height, buffer->stride);
}

void FillBuffer(const ANativeWindowBuffer* buffer, uint32_t seed) {
    uint8_t* memory = sim::bufferMemory(buffer);
    const size_t bytes = sim::bufferBytes(buffer);
    // The term i / 251 breaks the 256-byte period of i * 7: with seed 0, byte 0 is 0 and byte 256
    // is 1, where both would otherwise be 0.
    for (size_t i = 0; i < bytes; ++i) memory[i] = static_cast<uint8_t>((i * 7 + i / 251 + seed * 29) ^ (seed >> 3));
}

void ImageTest::TearDown() {
    // EXPECT lets the cleanup go on after a failure, so the remaining images and the buffers are
    // still released.
    for (NativeImage* image : images_) EXPECT_EQ(driver_.DestroyImage(&driver_, image), EGL_TRUE);
    images_.clear();
    sim::gpu::drain();  // timestamp events give back their locks before the buffers go
    for (ANativeWindowBuffer* buffer : buffers_) sim::releaseBuffer(buffer);
    buffers_.clear();
    DriverTest::TearDown();
}

ANativeWindowBuffer* ImageTest::makeBuffer(const sim::BufferSpec& wanted) {
    ANativeWindowBuffer* buffer = sim::allocateBuffer(wanted);
    EXPECT_NE(buffer, nullptr) << "format 0x" << std::hex << wanted.format;
    if (buffer != nullptr) buffers_.push_back(buffer);
    return buffer;
}

EGLBoolean ImageTest::create(ANativeWindowBuffer* buffer, NativeImage** image, EGLenum target) {
    const EGLBoolean made = driver_.CreateImage(&driver_, 0, target, buffer, 0, image);
    // A failed creation is not recorded, so TearDown does not destroy an image that was never
    // made.
    if (made == EGL_TRUE && image != nullptr) images_.push_back(*image);
    return made;
}

NativeImage* ImageTest::createImage(ANativeWindowBuffer* buffer) {
    NativeImage* image = nullptr;
    EXPECT_EQ(create(buffer, &image), EGL_TRUE) << "error word 0x" << std::hex << driver_.error;
    return image;
}

EGLBoolean ImageTest::destroyImage(NativeImage* image) {
    // Forgotten before the call, whatever its result, so TearDown does not destroy it again. An
    // image not in the list still reaches the driver.
    auto it = std::find(images_.begin(), images_.end(), image);
    if (it != images_.end()) images_.erase(it);
    return driver_.DestroyImage(&driver_, image);
}

ImageAttributes ImageTest::attributesOf(NativeImage* image) {
    ImageAttributes attributes{};
    EXPECT_EQ(driver_.GetImageAttributes(&driver_, image, &attributes), EGL_TRUE);
    return attributes;
}

EGLBoolean ImageTest::unlockOnTimestamp(NativeImage* image, uint32_t timestamp) {
    return driver_.UnlockImageOnTimestamp(&driver_, image, sim::gpu::kTimestampId, timestamp);
}
