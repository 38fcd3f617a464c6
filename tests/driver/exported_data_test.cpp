// The exported words as the host uses them: read by name from the loaded
// library, the magic words tell this library's surfaces and images from any
// other record, and the booleans are the texts its trace lines print.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "image/native_image.h"
#include "sim/gralloc.h"
#include "sim/log.h"
#include "support/image_test.h"
#include "support/surface_test.h"
#include "surface/window_surface.h"

namespace {

class ExportedDataTest : public SurfaceTest {
protected:
    void SetUp() override {
        SurfaceTest::SetUp();
        library_ = dlopen(EGLSUB_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(library_, nullptr) << dlerror();
    }
    void TearDown() override {
        if (library_ != nullptr) dlclose(library_);
        SurfaceTest::TearDown();
    }

    // The word the host reads under `name`: the address of a string.
    const char* word(const char* name) const {
        const auto* address = static_cast<const char* const*>(dlsym(library_, name));
        EXPECT_NE(address, nullptr) << name << " is not exported";
        return address != nullptr ? *address : nullptr;
    }

    static std::string surfaceLine(const void* surface, const char* truth) {
        char line[96];
        std::snprintf(line, sizeof line, "Surface: %p, Valid: %s", surface, truth);
        return line;
    }

private:
    void* library_ = nullptr;
};

TEST_F(ExportedDataTest, TheSurfaceMagicIsTheWordALiveSurfaceStartsWith) {
    const char* magic = word("ANDROID_SURFACE_MAGICID");
    ASSERT_NE(magic, nullptr);
    EXPECT_STREQ(magic, "ANS");
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->magic, magic);
    EXPECT_EQ(driver_.GetSurfaceKind(&driver_, surface), 2);

    // The address decides, not the text: a record of the host's own that
    // holds the word is a surface to the library, one holding another "ANS"
    // is not.
    WindowSurface forged{};
    forged.magic = magic;
    EXPECT_EQ(driver_.ValidSurface(&driver_, &forged), EGL_TRUE);
    static const char kOtherCopy[] = "ANS";
    forged.magic = kOtherCopy;
    EXPECT_EQ(driver_.ValidSurface(&driver_, &forged), EGL_FALSE);
    EXPECT_EQ(driver_.GetSurfaceKind(&driver_, &forged), 0);
}

TEST_F(ExportedDataTest, TheImageMagicIsTheWordALiveImageStartsWithAndNoSurfaceHas) {
    const char* magic = word("ANDROID_IMAGE_MAGICID");
    ASSERT_NE(magic, nullptr);
    EXPECT_STREQ(magic, "ANI");
    ANativeWindowBuffer* buffer = sim::allocateBuffer(ImageBufferSpec(hal::PIXEL_FORMAT_RGBA_8888));
    ASSERT_NE(buffer, nullptr);
    NativeImage* image = nullptr;
    ASSERT_EQ(driver_.CreateImage(&driver_, 0, EGL_NATIVE_BUFFER_ANDROID, buffer, 0, &image), EGL_TRUE);
    EXPECT_EQ(image->magic, magic);
    EXPECT_EQ(driver_.LockImage(&driver_, image), EGL_TRUE);
    EXPECT_EQ(driver_.UnlockImage(&driver_, image), EGL_TRUE);

    // Each record kind answers only to its own word.
    WindowSurface surfaceWithImageMagic{};
    surfaceWithImageMagic.magic = magic;
    EXPECT_EQ(driver_.ValidSurface(&driver_, &surfaceWithImageMagic), EGL_FALSE);
    NativeImage imageWithSurfaceMagic = *image;
    imageWithSurfaceMagic.magic = word("ANDROID_SURFACE_MAGICID");
    EXPECT_EQ(driver_.LockImage(&driver_, &imageWithSurfaceMagic), EGL_FALSE);

    EXPECT_EQ(driver_.DestroyImage(&driver_, image), EGL_TRUE);
    sim::releaseBuffer(buffer);
}

TEST_F(ExportedDataTest, TheBooleansAreTheTextsTraceLinesPrint) {
    const char* truth = word("sTRUE");
    const char* falsehood = word("sFALSE");
    ASSERT_NE(truth, nullptr);
    ASSERT_NE(falsehood, nullptr);
    EXPECT_STREQ(truth, "TRUE");
    EXPECT_STREQ(falsehood, "FALSE");
    WindowSurface* surface = createSurface();
    ASSERT_NE(surface, nullptr);
    sim::setTracing(true);
    sim::clearLog();
    EXPECT_EQ(driver_.ValidSurface(&driver_, surface), EGL_TRUE);
    EXPECT_EQ(driver_.ValidSurface(&driver_, nullptr), EGL_FALSE);
    EXPECT_EQ(logCount(sim::LogLevel::Trace, surfaceLine(surface, truth), "ValidSurface"), 1);
    EXPECT_EQ(logCount(sim::LogLevel::Trace, surfaceLine(nullptr, falsehood), "ValidSurface"), 1);
}

}  // namespace
