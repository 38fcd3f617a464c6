// The entry point as the host meets it: a record of the right version gets
// its slots, anything else is refused and left as it was.
#include <cstring>
#include <set>

#include "platform/host.h"
#include "sim/host.h"
#include "support/driver_test.h"

namespace {

// Every slot of the table; every other slot must keep the host's value.
constexpr unsigned kFilledSlots[] = {0x10, 0x14, 0x18, 0x20, 0x30, 0x38, 0x3c, 0x4c, 0x60, 0x68, 0x6c,
                                     0x70, 0x74, 0x78, 0x84, 0x88, 0x8c, 0x90, 0x94, 0x9c, 0xa0, 0xa4,
                                     0xa8, 0xac, 0xb0, 0xb4, 0xb8, 0xbc, 0xcc, 0xd0, 0xd4, 0xd8};
// The slots the host keeps for itself.
constexpr unsigned kHostSlots[] = {0x1c, 0x24, 0x28, 0x2c, 0x34, 0x40, 0x44, 0x48, 0x50, 0x54,
                                   0x58, 0x5c, 0x64, 0x7c, 0x80, 0x98, 0xc0, 0xc4, 0xc8};

// Takes a byte offset into the record, not a slot number.
bool IsFilled(unsigned offset) {
    for (unsigned filled : kFilledSlots)
        if (filled == offset) return true;
    return false;
}

// Gives each test its own record, prepared as the host would, so a test changes only what it is
// about.
class EntryTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        sim::initHostRecord(record_);
    }
    EglSubDriver record_{};
};

TEST_F(EntryTest, NullRecordIsRefusedWithItsLine) {
    EXPECT_EQ(eglSubDriverMain(nullptr), EGL_FALSE);
    EXPECT_EQ(logCount(sim::LogLevel::Error, "eglSubDriverMain() driver is NULL", "eglSubDriverMain"), 1);
}

TEST_F(EntryTest, RecordOfAnotherVersionIsLeftExactlyAsTheHostGaveIt) {
    // The nearest version on either side is tried as well as zero, so a check that accepts older
    // or newer records would fail here.
    for (uint32_t version : {EGL_SUB_DRIVER_VERSION - 1, EGL_SUB_DRIVER_VERSION + 1, 0u}) {
        record_.version = version;
        // The copy is taken after the version is changed, so the comparison covers the whole
        // record, version and reserved fields included.
        EglSubDriver before;
        std::memcpy(&before, &record_, sizeof before);
        EXPECT_EQ(eglSubDriverMain(&record_), EGL_FALSE) << version;
        EXPECT_EQ(std::memcmp(&before, &record_, sizeof before), 0) << "record changed for version " << version;
    }
    // One line for each of the three versions, counted together after the loop.
    EXPECT_EQ(logCount(sim::LogLevel::Error, "eglSubDriverMain() version doesn't match", "eglSubDriverMain"), 3);
}

TEST_F(EntryTest, SuccessFillsTheTableSlotsAndKeepsTheHostsOthers) {
    ASSERT_EQ(eglSubDriverMain(&record_), EGL_TRUE);
    EXPECT_EQ(record_.reserved08, 0u);
    EXPECT_EQ(record_.error, EGL_SUCCESS);
    // Slots are 4 bytes apart, so 0x10 to 0xd8 makes 51 of them: 32 for the library and 19 for the
    // host.
    for (unsigned offset = 0x10; offset <= 0xd8; offset += 4) {
        void* slot = sim::slotAt(record_, offset);
        if (IsFilled(offset)) {
            EXPECT_NE(slot, nullptr) << std::hex << offset;
            // A slot that still holds the host's value is not null, so the null check alone would
            // miss one that was never filled.
            EXPECT_NE(slot, sim::hostSlotSentinel(offset)) << "slot 0x" << std::hex << offset << " not filled";
        } else {
            EXPECT_EQ(slot, sim::hostSlotSentinel(offset)) << "slot 0x" << std::hex << offset << " overwritten";
        }
    }
}

// Checks the two lists themselves. An insert that fails means an offset is listed twice, in one
// list or across both, and the final comparison finds an offset that neither list names.
TEST_F(EntryTest, EverySlotIsEitherTheLibrarysOrTheHosts) {
    std::set<unsigned> seen;
    for (unsigned offset : kFilledSlots) EXPECT_TRUE(seen.insert(offset).second) << std::hex << offset;
    for (unsigned offset : kHostSlots) EXPECT_TRUE(seen.insert(offset).second) << std::hex << offset;
    std::set<unsigned> all;
    for (unsigned offset = 0x10; offset <= 0xd8; offset += 4) all.insert(offset);
    EXPECT_EQ(seen, all);
}

TEST_F(EntryTest, CallingAgainWritesTheSameSlots) {
    ASSERT_EQ(eglSubDriverMain(&record_), EGL_TRUE);
    EglSubDriver first;
    std::memcpy(&first, &record_, sizeof first);
    // The error field is changed between the calls and set back afterwards, so the byte comparison
    // covers everything but that field.
    record_.error = 0x1234;
    ASSERT_EQ(eglSubDriverMain(&record_), EGL_TRUE);
    record_.error = first.error;
    EXPECT_EQ(std::memcmp(&first, &record_, sizeof first), 0);
}

TEST_F(EntryTest, SuccessLineIsATraceLine) {
    ASSERT_EQ(eglSubDriverMain(&record_), EGL_TRUE);
    // With tracing off the successful call must leave no such line, so the single line counted
    // below comes from the second call.
    EXPECT_EQ(logCount(sim::LogLevel::Trace, "Return success"), 0);
    sim::setTracing(true);
    ASSERT_EQ(eglSubDriverMain(&record_), EGL_TRUE);
    EXPECT_EQ(logCount(sim::LogLevel::Trace, "Return success", "eglSubDriverMain"), 1);
    // Goes through all lines logged so far, not just the trace line.
    for (const auto& line : sim::logLines()) EXPECT_EQ(line.tag, "Zorvan200-EGLSUB");
}

}  // namespace
