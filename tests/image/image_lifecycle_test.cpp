// Images made from native buffers and destroyed again: what each refusal
// reports, the GPU mapping of the mapped formats, the shared CPU mapping of
// the copied formats, and the order in which destruction gives back.
#include <sys/mman.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/genlock.h"
#include "platform/gralloc.h"
#include "services/exported_data.h"
#include "sim/genlock.h"
#include "sim/gpu.h"
#include "sim/log.h"
#include "sim/service.h"
#include "sim/system.h"
#include "support/image_test.h"

namespace {

// Adds no members to ImageTest; the name only groups these tests. A test makes a buffer and an
// image, runs the step it is about, and then compares the result, the error word, the log, the
// call log and the counts of live mappings, allocations and references.
class ImageLifecycleTest : public ImageTest {};

// A log text that ends with a pointer.
std::string WithPointer(const char* text, const void* pointer) {
    // snprintf cuts a text that does not fit instead of running over the end. The longest text
    // passed here, "Invalid native image: ", has 22 characters, so a pointer still fits easily.
    char line[128];
    std::snprintf(line, sizeof line, "%s%p", text, pointer);
    return line;
}

// A marker address that is compared but not dereferenced. It is not null, so a driver that stored
// null through the output on failure would be noticed as well as one that stored an image.
NativeImage* const kUntouched = reinterpret_cast<NativeImage*>(static_cast<uintptr_t>(0x5a5a5a50));

// One row of the refusal table. The last three members have defaults, so a row that passes a good
// target, output and buffer can end at returnLine.
struct Refusal {
    const char* what;
    sim::BufferSpec wanted;
    // Spoils the buffer or arms a fault; the returned step puts the buffer right.
    std::function<std::function<void()>(ANativeWindowBuffer*)> spoil;
    // What driver_.error must hold after the refused call.
    EGLint error;
    const char* line;  // the level 2 line; null for none
    bool returnLine;   // whether the trace ends with "Return FALSE"
    EGLenum target = EGL_NATIVE_BUFFER_ANDROID;
    bool nullOutput = false;
    bool nullBuffer = false;
};

// Gives back a callable that does nothing rather than an empty std::function, because the loop
// calls the restoring step without a test and calling an empty std::function throws.
std::function<void()> Nothing() {
    return [] {};
}

TEST_F(ImageLifecycleTest, EachRefusalReportsItsErrorLineAndLeavesTheBufferAlone) {
    const sim::BufferSpec rgba = ImageBufferSpec(hal::PIXEL_FORMAT_RGBA_8888);
    const sim::BufferSpec yv12 = ImageBufferSpec(hal::PIXEL_FORMAT_YV12);
    sim::BufferSpec noKind = rgba;
    noKind.memory = sim::Memory::Device;  // a kind only back buffers map
    // Builds a spoil step that makes the next call of one service fail. The fault is armed when
    // the step runs, not when the table is built, so the making of the buffer beforehand is not
    // hit. The service is captured by value because the inner lambda outlives the parameter.
    const auto fail = [](sim::Service service) {
        return [service](ANativeWindowBuffer*) {
            sim::failCall(service, 1);
            return Nothing();
        };
    };
    const auto none = [](ANativeWindowBuffer*) { return Nothing(); };
    // The error code does not tell whether "Return FALSE" is traced: a wrong target gives
    // EGL_BAD_ALLOC without that line, a failed mmap gives EGL_BAD_ALLOC with it. That is why the
    // two are separate columns. Rows do not depend on one another, since the loop makes a new
    // buffer for each.
    const Refusal refusals[] = {
        {"another target", rgba, none, EGL_BAD_ALLOC, "Unknown target parameter.", false, 0x3141},
        {"no output", rgba, none, EGL_BAD_ALLOC, "Invalid image return parameter.", false, EGL_NATIVE_BUFFER_ANDROID,
         true},
        {"no buffer", rgba, none, EGL_BAD_PARAMETER, "Invalid Native Buffer or handle", true, EGL_NATIVE_BUFFER_ANDROID,
         false, true},
        {"a record that is no buffer", rgba,
         [](ANativeWindowBuffer* buffer) {
             // Spoils only the tag; the rest of the record stays that of a real buffer, so the
             // refusal can come from nothing but the magic value.
             buffer->common.magic = hal::ANDROID_NATIVE_WINDOW_MAGIC;
             return std::function<void()>([buffer] { buffer->common.magic = hal::ANDROID_NATIVE_BUFFER_MAGIC; });
         },
         EGL_BAD_PARAMETER, "Invalid Native Buffer or handle", true},
        {"no handle", rgba,
         [](ANativeWindowBuffer* buffer) {
             // The handle is kept in the closure because the checks after the call read
             // buffer->handle->base, which would go through a null pointer if it were not put
             // back.
             GrallocBufferHandle* handle = buffer->handle;
             buffer->handle = nullptr;
             return std::function<void()>([buffer, handle] { buffer->handle = handle; });
         },
         EGL_BAD_PARAMETER, "Invalid Native Buffer or handle", true},
        {"RGB 888", ImageBufferSpec(hal::PIXEL_FORMAT_RGB_888), none, EGL_BAD_PARAMETER,
         "Unsupported buffer format: 3.", false},
        {"YCbCr 422 semi-planar", ImageBufferSpec(hal::PIXEL_FORMAT_YCbCr_422_SP), none, EGL_BAD_PARAMETER, nullptr,
         false},
        {"the record", rgba, fail(sim::svc::OsCalloc), EGL_BAD_ALLOC, "Failed to allocate native image.", false},
        {"the memory descriptor", rgba, fail(sim::svc::OsMalloc), EGL_BAD_ALLOC, "Failed to allocate image memdesc.",
         false},
        {"the CPU mapping", yv12, fail(sim::svc::Mmap), EGL_BAD_ALLOC, "Could not mmap Cannot allocate memory", true},
        {"a memory kind the GPU maps", noKind, none, EGL_BAD_PARAMETER, nullptr, true},
        {"the GPU mapping", rgba, fail(sim::svc::GslMemoryMapFdPure), EGL_BAD_PARAMETER, "fail gsl_memory_map.", true},
    };
    // The "Return" lines are logged at trace level, so without this the counts of them below would
    // be zero for every row.
    sim::setTracing(true);
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        ANativeWindowBuffer* buffer = makeBuffer(r.wanted);
        ASSERT_NE(buffer, nullptr);
        // Read before the buffer is spoiled, since one row takes the handle away.
        void* base = buffer->handle->base;
        const long references = sim::bufferReferences(buffer);
        // Taken after makeBuffer, so that the later comparison covers only what the refused
        // creation left behind.
        const long allocations = sim::live(sim::Resource::OsAllocation);
        sim::clearLog();
        const std::function<void()> restore = r.spoil(buffer);
        NativeImage* image = kUntouched;
        // In the "no output" row the driver gets no pointer at all, so the check of image below
        // holds there trivially; in the other rows it shows that the driver did not write.
        const EGLBoolean made = create(r.nullBuffer ? nullptr : buffer, r.nullOutput ? nullptr : &image, r.target);
        // Faults go first and the buffer is put right second, both before any check. A fault that
        // the call did not use up would otherwise hit the next row's makeBuffer.
        sim::clearFaults();
        restore();
        EXPECT_EQ(made, EGL_FALSE);
        EXPECT_EQ(driver_.error, r.error);
        EXPECT_EQ(image, kUntouched) << "nothing is stored through the output";
        // The total over all sources comes first, then the expected text from CreateImage.
        // Together they say that this line is the one error logged; a row with a null line must
        // log no error.
        EXPECT_EQ(sim::countLog(sim::LogLevel::Error), r.line != nullptr ? 1 : 0);
        if (r.line != nullptr) {
            EXPECT_EQ(logCount(sim::LogLevel::Error, r.line, "CreateImage"), 1);
        }
        EXPECT_EQ(logCount(sim::LogLevel::Trace, "Return FALSE", "CreateImage"), r.returnLine ? 1 : 0);
        EXPECT_EQ(logCount(sim::LogLevel::Trace, "Return TRUE"), 0);
        // A refusal that comes after the reference was taken must have dropped it again.
        EXPECT_EQ(sim::bufferReferences(buffer), references);
        EXPECT_EQ(buffer->handle->base, base);
        // A refusal after a successful allocation has to free it. In the row of the GPU mapping,
        // for instance, no allocation is made to fail, so whatever was allocated must be gone
        // again.
        EXPECT_EQ(sim::live(sim::Resource::OsAllocation), allocations);
    }
}

// Goes through creation twice on one buffer: first with tracing off, to check the record and the
// reference, then with tracing on, to check the log lines.
TEST_F(ImageLifecycleTest, ACreatedImageIsTaggedHoldsAReferenceAndEndsItsTraceWithTrue) {
    ANativeWindowBuffer* buffer = makeBuffer(ImageBufferSpec(hal::PIXEL_FORMAT_RGBA_8888));
    const long references = sim::bufferReferences(buffer);
    NativeImage* image = createImage(buffer);
    ASSERT_NE(image, nullptr);
    // The line has level Info but is written only while tracing is on: none here, one in the
    // second pass below.
    EXPECT_EQ(logCount(sim::LogLevel::Info, "Android Image"), 0) << "a trace-only line";
    EXPECT_EQ(image->magic, ANDROID_IMAGE_MAGICID);
    EXPECT_EQ(image->target, EGL_NATIVE_BUFFER_ANDROID);
    EXPECT_EQ(image->buffer, buffer);
    EXPECT_EQ(image->lockCount, 0);
    EXPECT_EQ(image->yuvMemdesc[0], nullptr);
    // The image holds one reference of its own, which keeps the buffer alive until destruction
    // takes the count back to where it was.
    EXPECT_EQ(sim::bufferReferences(buffer), references + 1);
    EXPECT_EQ(destroyImage(image), EGL_TRUE);
    EXPECT_EQ(sim::bufferReferences(buffer), references);

    sim::setTracing(true);
    sim::clearLog();
    image = createImage(buffer);
    char enter[96];
    // The target is printed in decimal, so 0x3140 appears as 12608, the number also found in the
    // ValidImageTarget line below.
    std::snprintf(enter, sizeof enter, "Enter target: %d, buffer: %p", EGL_NATIVE_BUFFER_ANDROID,
                  static_cast<void*>(buffer));
    EXPECT_EQ(logCount(sim::LogLevel::Trace, enter, "CreateImage"), 1);
    EXPECT_EQ(logCount(sim::LogLevel::Info, "Android Image", "CreateImage"), 1);
    // CreateImage goes through the two validity entries, and each of them traces a line under its
    // own name before CreateImage ends with its result.
    EXPECT_EQ(logCount(sim::LogLevel::Trace, "Target: 12608, Valid: TRUE", "ValidImageTarget"), 1);
    EXPECT_EQ(logCount(sim::LogLevel::Trace, WithPointer("Buffer: ", buffer) + ", Valid: TRUE", "ValidNativeBuffer"),
              1);
    EXPECT_EQ(logCount(sim::LogLevel::Trace, "Return TRUE", "CreateImage"), 1);
}

// Where the memory comes from and which flags are added, with the GPU memory kind the mapping must
// then have.
struct KindCase {
    sim::Memory memory;
    uint32_t extraFlags;
    uint32_t kind;
};

// The second row adds the ashmem flag to ion memory and still expects the ion kind, so that flag
// alone does not decide.
TEST_F(ImageLifecycleTest, AMappedFormatGetsItsOwnGpuMappingOfTheKindItsFlagsSay) {
    const KindCase cases[] = {
        {sim::Memory::Ion, 0, GSL_MEMORY_KIND_ION},
        {sim::Memory::Ion, GRALLOC_FLAG_ASHMEM, GSL_MEMORY_KIND_ION},
        {sim::Memory::Ashmem, 0, GSL_MEMORY_KIND_ASHMEM},
    };
    for (int32_t format : kImageFormats) {
        // Copied formats get no GPU mapping at creation; the next test takes exactly the formats
        // skipped here.
        if (IsCopiedFormat(format)) continue;
        for (const KindCase& c : cases) {
            SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << format << " flags 0x" << c.extraFlags);
            sim::BufferSpec wanted = ImageBufferSpec(format);
            wanted.memory = c.memory;
            wanted.extraFlags = c.extraFlags;
            ANativeWindowBuffer* buffer = makeBuffer(wanted);
            NativeImage* image = createImage(buffer);
            ASSERT_NE(image, nullptr);
            const GrallocBufferHandle* handle = buffer->handle;
            // ownsMapping speaks of the CPU mapping. It stays 0 here although the image has a GPU
            // mapping of its own that destruction takes down.
            EXPECT_EQ(image->ownsMapping, 0);
            EXPECT_EQ(image->memdesc->hostptr, handle->base);
            EXPECT_EQ(handle->gpuaddr, 0u) << "the image's mapping is its own, not the handle's";
            const auto mappings = sim::gpu::mappings();
            // Stops the test unless there is exactly one entry, because the lines below index the
            // first. It relies on the previous round having left none, which the last check of the
            // loop makes sure of.
            ASSERT_EQ(mappings.size(), 1u);
            EXPECT_EQ(mappings[0].gpuaddr, image->memdesc->gpuaddr);
            EXPECT_EQ(mappings[0].kind, c.kind);
            EXPECT_EQ(mappings[0].size, handle->size);
            EXPECT_EQ(mappings[0].offset, handle->offset);
            EXPECT_TRUE(sim::gpu::mapsMemoryOf(image->memdesc->gpuaddr, handle->fd));
            EXPECT_EQ(destroyImage(image), EGL_TRUE);
            EXPECT_EQ(sim::gpu::mappingCount(), 0);
        }
    }
}

// Creation maps the buffer with mmap and writes the address into the shared handle; destruction
// unmaps it and sets the handle's base to null again.
TEST_F(ImageLifecycleTest, ACopiedFormatMapsAnUnmappedBufferForTheCpuAndOwnsTheMapping) {
    for (int32_t format : kImageFormats) {
        if (!IsCopiedFormat(format)) continue;
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << format);
        ANativeWindowBuffer* buffer = makeBuffer(ImageBufferSpec(format));
        GrallocBufferHandle* handle = buffer->handle;
        ASSERT_EQ(handle->base, nullptr);
        NativeImage* image = createImage(buffer);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->ownsMapping, 1);
        const auto cpu = sim::cpuMappings();
        ASSERT_EQ(cpu.size(), 1u);
        // The address is kept in the handle and not just in the image, which is how a second image
        // of the same buffer comes to find and borrow it.
        EXPECT_EQ(cpu[0].address, handle->base);
        EXPECT_EQ(cpu[0].fd, handle->fd);
        EXPECT_EQ(cpu[0].length, handle->size);
        // The CPU mapping starts at 0 and covers handle->size bytes, whereas the GPU mapping of
        // the mapped formats carries handle->offset.
        EXPECT_EQ(cpu[0].offset, 0);
        EXPECT_EQ(cpu[0].prot, PROT_READ | PROT_WRITE);
        // A shared mapping shows what others write to the buffer; a private one could go on
        // showing old contents.
        EXPECT_EQ(cpu[0].flags, MAP_SHARED);
        // Creation leaves the descriptor of a copied format empty: no host pointer, no GPU address
        // and no size, and nothing mapped for the GPU.
        EXPECT_EQ(image->memdesc->hostptr, nullptr);
        EXPECT_EQ(image->memdesc->gpuaddr, 0u);
        EXPECT_EQ(image->memdesc->size, 0u);
        EXPECT_EQ(sim::gpu::mappingCount(), 0);
        EXPECT_EQ(destroyImage(image), EGL_TRUE);
        // A stale address left here would be taken by the next image for a mapping it could
        // borrow.
        EXPECT_EQ(handle->base, nullptr);
        EXPECT_TRUE(sim::cpuMappings().empty());
    }
}

TEST_F(ImageLifecycleTest, ACopiedFormatBorrowsAMappingThatIsThereAndLeavesIt) {
    sim::BufferSpec wanted = ImageBufferSpec(hal::PIXEL_FORMAT_YCrCb_420_SP);
    // The handle then has a base before any image exists, which makes creation borrow instead of
    // map.
    wanted.cpuMapped = true;
    ANativeWindowBuffer* buffer = makeBuffer(wanted);
    void* base = buffer->handle->base;
    ASSERT_NE(base, nullptr);
    NativeImage* image = createImage(buffer);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->ownsMapping, 0);
    EXPECT_EQ(sim::callCount(sim::svc::Mmap), 0u);
    // Uses the image between creation and destruction, so that the mapping is shown to survive a
    // used image and not just an idle one.
    attributesOf(image);
    EXPECT_EQ(destroyImage(image), EGL_TRUE);
    EXPECT_EQ(buffer->handle->base, base);
    EXPECT_EQ(sim::callCount(sim::svc::Munmap), 0u);
}

// The mapping belongs to the image that called mmap, and borrowers are not counted. Destroying the
// maker unmaps the buffer while the borrower lives on, whose next bind then fails.
TEST_F(ImageLifecycleTest, TheImageThatMadeTheMappingTakesItAwayFromTheOnesThatBorrowedIt) {
    ANativeWindowBuffer* buffer = makeBuffer(ImageBufferSpec(hal::PIXEL_FORMAT_YV12));
    NativeImage* maker = createImage(buffer);
    NativeImage* borrower = createImage(buffer);
    ASSERT_NE(maker, nullptr);
    ASSERT_NE(borrower, nullptr);
    EXPECT_EQ(maker->ownsMapping, 1);
    EXPECT_EQ(borrower->ownsMapping, 0);
    EXPECT_EQ(sim::callCount(sim::svc::Mmap), 1u);
    attributesOf(borrower);
    // This bind succeeds, so the failure further down can come only from the loss of the mapping.
    EXPECT_EQ(bind(borrower), EGL_TRUE);
    EXPECT_EQ(destroyImage(maker), EGL_TRUE);
    EXPECT_EQ(buffer->handle->base, nullptr);
    EXPECT_TRUE(sim::cpuMappings().empty());
    sim::clearLog();
    EXPECT_EQ(bind(borrower), EGL_FALSE);
    // The failed bind leaves EGL_SUCCESS in the error word; the result and the log line are what
    // tell of it.
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "BindTextureExternal: Invalid base address", "BindTextureExternal"), 1);
}

// The services destruction gives back through, in the order it calls them.
std::vector<sim::Service> ReleasesInOrder() {
    std::vector<sim::Service> order;
    // Walks the calls outside and the services inside, so the result keeps the order of the calls
    // and repeats a service as often as it was called. Calls of other services are left out. The
    // log must be cleared just before the destruction, or releases made earlier would be listed
    // too.
    for (const sim::CallRecord& call : sim::callLog()) {
        for (sim::Service s : {sim::svc::GenlockUnlockBuffer, sim::svc::Munmap, sim::svc::GslMemoryFreePure,
                               sim::svc::GslMemoryUnmapAddrPure, sim::svc::WindowBufferDecRef, sim::svc::OsFree})
            if (call.service == s) order.push_back(s);
    }
    return order;
}

TEST_F(ImageLifecycleTest, DestructionGivesBackLocksThenMemoryThenTheReferenceThenTheRecords) {
    const sim::Service unlock = sim::svc::GenlockUnlockBuffer;
    const sim::Service decRef = sim::svc::WindowBufferDecRef;
    // Hides the C library's free within this test.
    const sim::Service free = sim::svc::OsFree;
    {
        NativeImage* image = createImage(ImageBufferSpec(hal::PIXEL_FORMAT_YV12));
        ASSERT_NE(image, nullptr);
        // Creation gives a copied format no GPU memory, so without this step there would be no GPU
        // copy for the destruction to free.
        attributesOf(image);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(lock(image), EGL_TRUE);
        sim::clearCallLog();
        EXPECT_EQ(destroyImage(image), EGL_TRUE);
        // Eleven entries: three unlocks, the munmap, the freed GPU memory, the dropped reference
        // and five frees. The reference goes after the mapping and the locks because those are
        // reached through the buffer's handle.
        const std::vector<sim::Service> expected = {
            unlock, unlock, unlock, sim::svc::Munmap, sim::svc::GslMemoryFreePure, decRef, free, free,
            free,   free,   free};
        EXPECT_EQ(ReleasesInOrder(), expected) << "three locks, then the CPU mapping and the GPU copy";
        EXPECT_EQ(sim::gpu::allocationCount(), 0);
    }
    {
        // A mapped format has no CPU mapping of its own and no copy, so a single GPU unmap stands
        // where the other case has munmap and a memory free, and four frees follow instead of
        // five.
        NativeImage* image = createImage(ImageBufferSpec(hal::PIXEL_FORMAT_GPU_NV12));
        ASSERT_NE(image, nullptr);
        attributesOf(image);
        ASSERT_EQ(lock(image), EGL_TRUE);
        sim::clearCallLog();
        EXPECT_EQ(destroyImage(image), EGL_TRUE);
        const std::vector<sim::Service> expected = {unlock, sim::svc::GslMemoryUnmapAddrPure, decRef, free, free, free,
                                                    free};
        EXPECT_EQ(ReleasesInOrder(), expected) << "the lock, then the GPU mapping";
    }
}

TEST_F(ImageLifecycleTest, NullOrForeignRecordsAreNotDestroyed) {
    // A value that is no result of the call, so that finding EGL_SUCCESS afterwards proves that
    // DestroyImage reset the word even while returning EGL_FALSE.
    driver_.error = 0x1234;
    EXPECT_EQ(driver_.DestroyImage(&driver_, nullptr), EGL_FALSE);
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
    NativeImage* image = createImage(ImageBufferSpec(hal::PIXEL_FORMAT_RGBA_8888));
    ASSERT_NE(image, nullptr);
    // The same text at another address is not our tag.
    static const char kOtherCopy[] = "ANI";
    // A copy of a live image that differs only in its tag. Were it accepted, the real image's
    // memory and reference would be given back, and the call log would show it.
    NativeImage foreign = *image;
    foreign.magic = kOtherCopy;
    sim::setTracing(true);
    sim::clearCallLog();
    EXPECT_EQ(driver_.DestroyImage(&driver_, &foreign), EGL_FALSE);
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
    EXPECT_EQ(logCount(sim::LogLevel::Trace, WithPointer("Invalid native image: ", &foreign), "DestroyImage"), 1);
    // The check leaves two trace lines, one from ValidImage with the verdict and one from
    // DestroyImage, which then returns without calling a service.
    EXPECT_EQ(logCount(sim::LogLevel::Trace, WithPointer("Image: ", &foreign) + ", Valid: FALSE", "ValidImage"), 1);
    EXPECT_TRUE(sim::callLog().empty()) << "nothing of a foreign record is given back";
    EXPECT_EQ(sim::countLog(sim::LogLevel::Error), 0);
}

TEST_F(ImageLifecycleTest, AFailedUnlockStopsTheUnlockingButNotTheDestruction) {
    ANativeWindowBuffer* buffer = makeBuffer(ImageBufferSpec(hal::PIXEL_FORMAT_RGBA_8888));
    NativeImage* image = createImage(buffer);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(lock(image), EGL_TRUE);
    ASSERT_EQ(lock(image), EGL_TRUE);
    // Every unlock fails from here on, so the count of calls tells whether the loop went on: two
    // locks are held, yet one attempt is expected.
    sim::failAlways(sim::svc::GenlockUnlockBuffer);
    sim::clearCallLog();
    EXPECT_EQ(destroyImage(image), EGL_TRUE);
    // Must come before the unlocks at the end, which would fail as well.
    sim::clearFaults();
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
    EXPECT_EQ(sim::callCount(sim::svc::GenlockUnlockBuffer), 1u) << "the first failure ends the unlocking";
    EXPECT_EQ(logCount(sim::LogLevel::Error, "Failed to release EGL image lock", "DestroyImage"), 1);
    EXPECT_EQ(sim::gpu::mappingCount(), 0);
    // The platform could not take the locks back; the test gives them back for it.
    EXPECT_EQ(genlock_unlock_buffer(buffer->handle), 0);
    // Called twice because two locks were taken; the handle is still there, as the test's buffer
    // outlives the image.
    EXPECT_EQ(genlock_unlock_buffer(buffer->handle), 0);
}

TEST_F(ImageLifecycleTest, AFailedUnmapIsLoggedAndLeavesTheMappingToTheHandle) {
    ANativeWindowBuffer* buffer = makeBuffer(ImageBufferSpec(hal::PIXEL_FORMAT_YCbCr_420_SP));
    NativeImage* image = createImage(buffer);
    ASSERT_NE(image, nullptr);
    void* base = buffer->handle->base;
    // Only the first munmap fails; destroyImage uses that failure up, so the test's own munmap
    // below can succeed.
    sim::failCall(sim::svc::Munmap, 1);
    EXPECT_EQ(destroyImage(image), EGL_TRUE);
    EXPECT_EQ(driver_.error, EGL_SUCCESS);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "Could not munmap Invalid argument", "DestroyImage"), 1);
    // The memory is still mapped, and the handle keeps the address so that it can be unmapped
    // later.
    EXPECT_EQ(buffer->handle->base, base);
    EXPECT_EQ(sim::bufferReferences(buffer), 1) << "the buffer's reference is dropped all the same";
    // What the platform kept mapped, the test takes down itself.
    EXPECT_EQ(munmap(base, buffer->handle->size), 0);
    // Does what a successful destruction would have done, so the handle does not point at memory
    // that is gone.
    buffer->handle->base = nullptr;
}

TEST_F(ImageLifecycleTest, ValidImageTargetAcceptsOnlyNativeBuffersAndLeavesTheErrorWord) {
    // The same marker value as in the destruction test, but here it must survive: this entry only
    // answers and does not touch the error word.
    driver_.error = 0x1234;
    EXPECT_EQ(driver_.ValidImageTarget(&driver_, EGL_NATIVE_BUFFER_ANDROID), EGL_TRUE);
    EXPECT_EQ(driver_.ValidImageTarget(&driver_, EGL_NATIVE_BUFFER_ANDROID + 1), EGL_FALSE);
    EXPECT_EQ(driver_.ValidImageTarget(&driver_, 0), EGL_FALSE);
    EXPECT_EQ(driver_.error, 0x1234);
    sim::setTracing(true);
    EXPECT_EQ(driver_.ValidImageTarget(&driver_, 0x30b0), EGL_FALSE);
    // 0x30b0 is printed in decimal, as 12464.
    EXPECT_EQ(logCount(sim::LogLevel::Trace, "Target: 12464, Valid: FALSE", "ValidImageTarget"), 1);
}

}  // namespace
