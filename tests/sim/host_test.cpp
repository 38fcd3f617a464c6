// The host side: the driver record with its sentinels, configs and the
// per-thread host state.
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

#include "platform/host.h"
#include "sim/host.h"
#include "sim/platform.h"
#include "sim/service.h"
#include "support/platform_test.h"

namespace {

// Checks the simulated host that the driver library runs against. One group of tests fills a
// driver record and compares its fields with the lookups by offset, including bad offsets and
// calls through slots nobody has replaced. Others check the config builder, and that threads
// started by the host escape injected thread faults. The last group selects a thread state per
// thread or as a default, then reads it back through eglGetCurrentThreadState from the test's
// thread and from short-lived ones.
constexpr unsigned kFirstSlot = 0x10;
constexpr unsigned kLastSlot = 0xd8;

// GoogleTest builds a new fixture for every test, so each one starts with a zeroed record that
// SetUp then fills. A slot overwritten in one test is therefore not seen by the next.
class HostTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        sim::initHostRecord(driver_);
    }
    EglSubDriver driver_{};
};

// Copies the bytes of a function pointer into a void*, so that slots of different signatures can
// be compared with what slotAt returns. The static_assert stops the build where the two pointer
// kinds differ in size, since the memcpy would then read too much or drop part of the value.
template <typename Slot>
void* asPointer(Slot slot) {
    void* pointer = nullptr;
    static_assert(sizeof slot == sizeof pointer);
    std::memcpy(&pointer, &slot, sizeof pointer);
    return pointer;
}

TEST_F(HostTest, RecordCarriesTheVersionAndHostValuesTheLibraryCanBeCheckedAgainst) {
    EXPECT_EQ(driver_.version, EGL_SUB_DRIVER_VERSION);
    EXPECT_NE(driver_.reserved04, 0u);
    EXPECT_NE(driver_.reserved08, 0u) << "the entry's clearing of this word must show";
    EXPECT_NE(driver_.error, EGL_SUCCESS) << "the entry's EGL_SUCCESS must show";
}

// The host's own threads are out of reach of a thread fault meant for the
// library, which stays armed for the library's first call.
TEST_F(HostTest, AHostThreadIsNoCallOfTheLibrarysPthreadCreate) {
    sim::failCall(sim::svc::PthreadCreate);
    bool ran = false;
    std::thread host = sim::startHostThread([&] { ran = true; });
    ASSERT_TRUE(host.joinable());
    host.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(sim::callCount(sim::svc::PthreadCreate), 0u);
    pthread_t thread{};
    // This direct call stands in for the library's and takes the armed fault, so EAGAIN is
    // expected and there is no thread to join.
    EXPECT_EQ(pthread_create(
                  &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr),
              EAGAIN);
    EXPECT_EQ(sim::injectedFailures(sim::svc::PthreadCreate), 1u);
}

TEST_F(HostTest, EverySlotHoldsItsOwnSentinel) {
    std::set<void*> seen;
    // Offsets step by 4 and both ends are included: (0xd8 - 0x10) / 4 + 1 = 51 slots, the set size
    // expected below. Two slots sharing a sentinel would make the set smaller.
    for (unsigned offset = kFirstSlot; offset <= kLastSlot; offset += 4) {
        void* sentinel = sim::hostSlotSentinel(offset);
        ASSERT_NE(sentinel, nullptr) << std::hex << offset;
        EXPECT_EQ(sim::slotAt(driver_, offset), sentinel) << std::hex << offset;
        seen.insert(sentinel);
    }
    EXPECT_EQ(seen.size(), 51u) << "sentinels are distinct";
}

TEST_F(HostTest, SlotAtNamesTheFieldAtThatTargetOffset) {
    struct Case {
        unsigned offset;
        void* field;
    };
    // Function slots go through asPointer, while the hostSlot fields already convert to void*. The
    // table includes the first and last slots, 0x10 and 0xd8, so a shift at either end of the
    // mapping shows.
    const Case cases[] = {
        {0x10, asPointer(driver_.Initialize)},
        {0x1c, driver_.hostSlot1c},
        {0x30, asPointer(driver_.SwapBuffers)},
        {0x94, asPointer(driver_.UnlockImageOnTimestamp)},
        {0xc8, driver_.hostSlotc8},
        {0xd0, asPointer(driver_.IsRecordableRGBA8888)},
        {0xd8, asPointer(driver_.ImageCacheFlush)},
    };
    for (const Case& c : cases) EXPECT_EQ(sim::slotAt(driver_, c.offset), c.field) << std::hex << c.offset;

    // A slot the library writes reads back as what it wrote; its neighbours keep theirs.
    driver_.GetBackBuffer = [](EglSubDriver*, WindowSurface*, EGLint, void**, uint32_t*, uint32_t*) -> EGLBoolean {
        return EGL_TRUE;
    };
    EXPECT_EQ(sim::slotAt(driver_, 0xa4), asPointer(driver_.GetBackBuffer));
    EXPECT_NE(sim::slotAt(driver_, 0xa4), sim::hostSlotSentinel(0xa4));
    EXPECT_EQ(sim::slotAt(driver_, 0xa0), sim::hostSlotSentinel(0xa0));
    EXPECT_EQ(sim::slotAt(driver_, 0xa8), sim::hostSlotSentinel(0xa8));
}

TEST_F(HostTest, OffsetsOutsideTheSlotsAreRefused) {
    // One case for each way to miss: 0x0c is the word just before the first slot, 0x12 is in range
    // but not a multiple of 4 from 0x10, 0xdc is just past the last slot, and 0x100 is far beyond
    // it.
    for (unsigned offset : {0x0cu, 0x12u, 0xdcu, 0x100u}) {
        EXPECT_EQ(sim::slotAt(driver_, offset), nullptr) << std::hex << offset;
        EXPECT_EQ(sim::hostSlotSentinel(offset), nullptr) << std::hex << offset;
        // Both lookups above report a violation, hence two. Taking them here also clears them, so
        // the next offset starts its count from zero.
        EXPECT_EQ(takeViolations({sim::Rule::HostNotASlotOffset}).size(), 2u) << std::hex << offset;
    }
}

TEST_F(HostTest, CallingASentinelIsAViolationNamingItsSlot) {
    // An untouched slot can be called without crashing: it returns zero or null in its own return
    // type and records a violation. The violations come back in call order, which the indexes into
    // found rely on.
    EXPECT_EQ(driver_.Initialize(&driver_), 0u);
    EXPECT_EQ(driver_.GetSurfaceKind(&driver_, nullptr), 0);
    EXPECT_EQ(driver_.GetRenderBufferANDROID(&driver_, nullptr), nullptr);
    auto found = takeViolations({sim::Rule::HostSentinelCalled});
    ASSERT_EQ(found.size(), 3u);
    EXPECT_NE(found[0].find("0x10"), std::string::npos) << found[0];
    EXPECT_NE(found[1].find("0xa0"), std::string::npos) << found[1];
    EXPECT_NE(found[2].find("0xa8"), std::string::npos) << found[2];
}

TEST_F(HostTest, ConfigHasTheSizesAndAnRgbColourBuffer) {
    struct Case {
        int red, green, blue, alpha, colorFormat, bufferSize, configId;
        int expectedBufferSize;
    };
    // A bufferSize of 0 asks for the sum of the channels: 5 + 6 + 5 + 0 = 16 in the second case. A
    // nonzero value is kept as given, so the third case stays at 32 although its channels add up
    // to 24.
    const Case cases[] = {
        {8, 8, 8, 8, 0x30C3, 0, 1, 32},
        {5, 6, 5, 0, 0x30C1, 0, 4, 16},
        {8, 8, 8, 0, 0x312F, 32, 9, 32},
    };
    for (const Case& c : cases) {
        DriverConfig config = sim::makeConfig(c.red, c.green, c.blue, c.alpha, c.colorFormat, c.bufferSize, c.configId);
        EXPECT_EQ(config.redSize, c.red);
        EXPECT_EQ(config.greenSize, c.green);
        EXPECT_EQ(config.blueSize, c.blue);
        EXPECT_EQ(config.alphaSize, c.alpha);
        EXPECT_EQ(config.colorFormat, c.colorFormat);
        EXPECT_EQ(config.bufferSize, c.expectedBufferSize);
        EXPECT_EQ(config.configID, c.configId);
        EXPECT_EQ(config.colorBufferType, EGL_RGB_BUFFER);
        EXPECT_EQ(config.nativeVisualFormat, 0) << "left for FixupConfig";
        EXPECT_EQ(config.recordable, 0);
        EXPECT_EQ(config.surfaceTypeBits, 0);
    }
}

// What the library sees, following the chain as it does.
enum class Seen {
    NoState,
    NoContext,
    HintOff,
    HintOn
};

// Each use makes one counted eglGetCurrentThreadState call on the calling thread. The surfaceState
// pointer is followed unchecked, so a mode that supplies a context must supply a surface state
// too.
Seen seenByCaller() {
    EglThreadState* state = eglGetCurrentThreadState();
    if (state == nullptr) return Seen::NoState;
    if (state->contextState == nullptr) return Seen::NoContext;
    return state->contextState->surfaceState->transformHintEnabled != 0 ? Seen::HintOn : Seen::HintOff;
}

Seen expectedFor(sim::ThreadStateMode mode) {
    switch (mode) {
        case sim::ThreadStateMode::None: return Seen::NoState;
        case sim::ThreadStateMode::NoContext: return Seen::NoContext;
        case sim::ThreadStateMode::HintDisabled: return Seen::HintOff;
        case sim::ThreadStateMode::HintEnabled: return Seen::HintOn;
    }
    // Reached only for a value outside the four enumerators. With no default label in the switch,
    // a compiler can warn when a new mode is left unhandled.
    return Seen::NoState;
}

constexpr sim::ThreadStateMode kModes[] = {sim::ThreadStateMode::None, sim::ThreadStateMode::HintDisabled,
                                           sim::ThreadStateMode::HintEnabled, sim::ThreadStateMode::NoContext};

TEST_F(HostTest, ThreadStateFollowsEachThreadsOwnMode) {
    EXPECT_EQ(seenByCaller(), Seen::NoState) << "default mode None";
    for (sim::ThreadStateMode mine : kModes) {
        for (sim::ThreadStateMode theirs : kModes) {
            sim::setThreadState(mine);
            Seen seenThere = Seen::NoState;
            EglThreadState* stateThere = nullptr;
            std::thread other([&] {
                sim::setThreadState(theirs);
                seenThere = seenByCaller();
                stateThere = eglGetCurrentThreadState();
            });
            // The join must come before the reads below: it makes the other thread's writes to
            // seenThere and stateThere visible here. Afterwards stateThere is only compared, never
            // dereferenced, as its thread has ended.
            other.join();
            EXPECT_EQ(seenThere, expectedFor(theirs));
            EXPECT_EQ(seenByCaller(), expectedFor(mine)) << "another thread's mode is not mine";
            EglThreadState* stateHere = eglGetCurrentThreadState();
            // Mode None gives a null state, so the addresses are compared in 9 of the 16 pairs.
            if (stateHere != nullptr && stateThere != nullptr) {
                EXPECT_NE(stateHere, stateThere) << "each thread has its own records";
            }
        }
    }
}

TEST_F(HostTest, ThreadsThatNeverChoseUseTheDefault) {
    sim::setThreadState(sim::ThreadStateMode::HintDisabled);
    for (sim::ThreadStateMode mode : kModes) {
        sim::setDefaultThreadState(mode);
        Seen seenThere = Seen::NoState;
        // A new thread is needed for every mode, because it must never have called setThreadState
        // itself. The test's own thread chose HintDisabled before the loop and has to keep it
        // through all four defaults.
        std::thread fresh([&] { seenThere = seenByCaller(); });
        fresh.join();
        EXPECT_EQ(seenThere, expectedFor(mode));
        EXPECT_EQ(seenByCaller(), Seen::HintOff) << "a thread that chose keeps its choice";
    }
}

TEST_F(HostTest, ResetForgetsEveryThreadsChoice) {
    sim::setThreadState(sim::ThreadStateMode::HintEnabled);
    // The default is set as well as the thread's own choice, so NoState after the reset proves
    // that both were dropped. If either survived, the result would still be HintOn.
    sim::setDefaultThreadState(sim::ThreadStateMode::HintEnabled);
    ASSERT_EQ(seenByCaller(), Seen::HintOn);
    sim::resetPlatform();
    EXPECT_EQ(seenByCaller(), Seen::NoState);
}

TEST_F(HostTest, StateCallsAreCountedAndCanFail) {
    sim::setThreadState(sim::ThreadStateMode::HintEnabled);
    ASSERT_NE(eglGetCurrentThreadState(), nullptr);
    // The fault is used up by one call: the next returns null and the one after succeeds again.
    // The failed call counts too, which gives 3 with the successful call before it.
    sim::failCall(sim::svc::EglGetCurrentThreadState);
    EXPECT_EQ(eglGetCurrentThreadState(), nullptr);
    EXPECT_NE(eglGetCurrentThreadState(), nullptr);
    EXPECT_EQ(sim::callCount(sim::svc::EglGetCurrentThreadState), 3u);
}

}  // namespace
