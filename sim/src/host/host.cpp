// The host EGL library's side: the driver record with its trap sentinels,
// configs and the per-thread host state.
#include "sim/host.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <utility>

#include "sim/accounting.h"
#include "sim/service.h"
#include "sim/src/core/internal.h"
#include "sim/src/core/reset.h"
#include "sim/src/system/requests.h"

namespace sim {
namespace {

// Slots follow the four leading words, one pointer each, up to 0xd8 as
// counted on the 32-bit target.
constexpr unsigned kFirstSlotOffset = 0x10;
constexpr unsigned kLastSlotOffset = 0xd8;
constexpr unsigned kSlotCount = (kLastSlotOffset - kFirstSlotOffset) / 4 + 1;

static_assert(kSlotCount == 51);
static_assert(sizeof(void*) == sizeof(EGLBoolean(*)(EglSubDriver*)), "slots hold code addresses");
static_assert(sizeof(EglSubDriver) == offsetof(EglSubDriver, Initialize) + kSlotCount * sizeof(void*),
              "the slots are consecutive pointers");

// Values a record keeps where the library must not write, or must overwrite.
constexpr uint32_t kHostReserved04 = 0x484f5354;  // "HOST"
constexpr uint32_t kHostReserved08 = 0x5245434f;  // cleared by the library's entry
constexpr EGLint kHostError = 0xdead;

bool slotIndex(unsigned offset, unsigned* index) {
    if (offset < kFirstSlotOffset || offset > kLastSlotOffset || offset % 4 != 0) return false;
    *index = (offset - kFirstSlotOffset) / 4;
    return true;
}

// A call through a slot the library never filled is a fault of the caller.
// The sentinel does not know the slot's signature; it returns 0 in the result
// register whatever the slot's result type.
template <unsigned Index>
uintptr_t slotSentinel() {
    violation(Rule::HostSentinelCalled,
              "host slot 0x%02x was called, but it holds the host's sentinel, not an operation",
              kFirstSlotOffset + 4 * Index);
    return 0;
}

template <size_t... Index>
constexpr std::array<uintptr_t (*)(), sizeof...(Index)> makeSentinels(std::index_sequence<Index...>) {
    return {&slotSentinel<static_cast<unsigned>(Index)>...};
}

constexpr auto kSentinels = makeSentinels(std::make_index_sequence<kSlotCount>());

// The record's byte offset of a slot on this build's pointer size.
size_t slotByteOffset(unsigned index) { return offsetof(EglSubDriver, Initialize) + index * sizeof(void*); }

// Per-thread host state. A reset outdates every thread's own choice by
// moving the generation on, so the library's threads of an earlier test
// fall back to the default.
std::atomic<ThreadStateMode> defaultMode{ThreadStateMode::None};
std::atomic<unsigned> modeGeneration{1};

struct HostThreadState {
    EglThreadState thread{};
    EglHostContextState context{};
    EglHostSurfaceState surface{};
    ThreadStateMode mode = ThreadStateMode::None;
    unsigned generation = 0;  // of `mode`; 0 never matches
};

thread_local HostThreadState tlsState;

}  // namespace

void detail::resetHost() {
    defaultMode = ThreadStateMode::None;
    modeGeneration.fetch_add(1);
}

void initHostRecord(EglSubDriver& driver) {
    std::memset(&driver, 0, sizeof driver);
    driver.version = EGL_SUB_DRIVER_VERSION;
    driver.reserved04 = kHostReserved04;
    driver.reserved08 = kHostReserved08;
    driver.error = kHostError;
    for (unsigned index = 0; index < kSlotCount; ++index) {
        void* sentinel = reinterpret_cast<void*>(kSentinels[index]);
        std::memcpy(reinterpret_cast<unsigned char*>(&driver) + slotByteOffset(index), &sentinel, sizeof sentinel);
    }
}

void* hostSlotSentinel(unsigned offset) {
    unsigned index = 0;
    if (!slotIndex(offset, &index)) {
        violation(Rule::HostNotASlotOffset, "hostSlotSentinel(0x%x): not a slot offset (0x10 to 0xd8, every 4 bytes)",
                  offset);
        return nullptr;
    }
    return reinterpret_cast<void*>(kSentinels[index]);
}

void* slotAt(const EglSubDriver& driver, unsigned offset) {
    unsigned index = 0;
    if (!slotIndex(offset, &index)) {
        violation(Rule::HostNotASlotOffset, "slotAt(0x%x): not a slot offset (0x10 to 0xd8, every 4 bytes)", offset);
        return nullptr;
    }
    void* slot = nullptr;
    std::memcpy(&slot, reinterpret_cast<const unsigned char*>(&driver) + slotByteOffset(index), sizeof slot);
    return slot;
}

DriverConfig makeConfig(int red, int green, int blue, int alpha, int colorFormat, int bufferSize, int configId) {
    DriverConfig config{};
    config.bufferSize = bufferSize != 0 ? bufferSize : red + green + blue + alpha;
    config.redSize = red;
    config.greenSize = green;
    config.blueSize = blue;
    config.alphaSize = alpha;
    config.configID = configId;
    config.colorBufferType = EGL_RGB_BUFFER;
    config.colorFormat = colorFormat;
    return config;
}

void setThreadState(ThreadStateMode mode) {
    tlsState.mode = mode;
    tlsState.generation = modeGeneration.load();
}

void setDefaultThreadState(ThreadStateMode mode) { defaultMode = mode; }

std::thread startHostThread(std::function<void()> body) {
    detail::PlatformThreadScope outOfReach;
    return std::thread(std::move(body));
}

}  // namespace sim

extern "C" EglThreadState* eglGetCurrentThreadState(void) {
    using sim::ThreadStateMode;
    bool fail = sim::serviceCall(sim::svc::EglGetCurrentThreadState);
    sim::HostThreadState& state = sim::tlsState;
    ThreadStateMode mode = state.generation == sim::modeGeneration.load() ? state.mode : sim::defaultMode.load();
    if (fail || mode == ThreadStateMode::None) return nullptr;
    // Rebuilt on every call: what the caller may have scribbled does not last.
    state.thread = {};
    state.context = {};
    state.surface = {};
    if (mode != ThreadStateMode::NoContext) {
        state.thread.contextState = &state.context;
        state.context.surfaceState = &state.surface;
        state.surface.transformHintEnabled = mode == ThreadStateMode::HintEnabled ? 1 : 0;
    }
    return &state.thread;
}
