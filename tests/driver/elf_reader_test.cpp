// The ELF reader behind the library symbol checks: it reads the built
// library's imports, exports and versions, and refuses a damaged object with
// a reason instead of reading outside it.
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/elf_reader.h"
#include "support/platform_test.h"

namespace {

// Declared ahead because Damage names the fixture in its function signature while the fixture's
// check() takes a Damage.
class ElfReaderTest;

// One way to break the library: apply edits a copy of its bytes, asking the fixture where a field
// lies, and reason is a fragment that the parse error must contain, not the whole message.
struct Damage {
    const char* what;
    std::function<void(const ElfReaderTest&, std::vector<uint8_t>&)> apply;
    const char* reason;
};

class ElfReaderTest : public PlatformTest {
public:
    void SetUp() override {
        PlatformTest::SetUp();
        // A file that cannot be opened yields no bytes, so the size check below reports it. More
        // than 64 bytes also keeps the header fields read by the helpers in range, as the last of
        // them ends at 0x3e + 2 = 64.
        std::ifstream in(EGLSUB_LIBRARY_PATH, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes_.size(), 64u) << "cannot read " << EGLSUB_LIBRARY_PATH;
        std::string error;
        auto file = elf::ElfFile::parse(bytes_, &error);
        ASSERT_TRUE(file) << error;
        file_ = std::move(*file);
        // The offset helpers below depend on this flag, so none of them may be used before this
        // point.
        is64_ = file_->elfClass() == elf::kClass64;
    }

    // Field access written from the format, independently of the reader.
    bool is64() const { return is64_; }
    unsigned wordSize() const { return is64_ ? 8 : 4; }
    // Returns the value stored in the header, whereas the three functions below return the
    // position of a field, ready for get() or put().
    uint64_t sectionTableOffset() const { return get(is64_ ? 0x28 : 0x20, wordSize()); }
    uint64_t sectionCountOffset() const { return is64_ ? 0x3c : 0x30; }
    uint64_t sectionEntrySizeOffset() const { return is64_ ? 0x3a : 0x2e; }
    uint64_t sectionNamesOffset() const { return is64_ ? 0x3e : 0x32; }
    // A header takes 64 bytes in a 64-bit object and 40 in a 32-bit one, so header 2 starts 128 or
    // 80 bytes into the table. The index is not checked here.
    uint64_t sectionHeader(size_t index) const { return sectionTableOffset() + index * (is64_ ? 64 : 40); }
    uint64_t typeField(size_t index) const { return sectionHeader(index) + 4; }
    // Two 4-byte fields, name and type, come first, then the flags and the address as words. The
    // offset is thus at 8 + 2 * 8 = 24 in a 64-bit header and at 8 + 2 * 4 = 16 in a 32-bit one.
    uint64_t offsetField(size_t index) const { return sectionHeader(index) + 8 + 2 * wordSize(); }
    uint64_t sizeField(size_t index) const { return sectionHeader(index) + 8 + 3 * wordSize(); }
    // Two more 4-byte fields, link and info, follow the size, then the alignment word, which gives
    // 16 + 5 * 8 = 56 or 16 + 5 * 4 = 36.
    uint64_t entrySizeField(size_t index) const { return sectionHeader(index) + 16 + 5 * wordSize(); }

    // Reads little-endian from the intact bytes_, never from a damaged copy: bytes 34 12 give
    // 0x1234. A position past the end throws from at().
    uint64_t get(uint64_t at, unsigned length) const {
        uint64_t value = 0;
        for (unsigned i = 0; i < length; ++i) value |= uint64_t{bytes_.at(at + i)} << (8 * i);
        return value;
    }
    // Writes into the vector it is given and leaves bytes_ alone. Bits of value above length bytes
    // are dropped.
    void put(std::vector<uint8_t>& bytes, uint64_t at, unsigned length, uint64_t value) const {
        for (unsigned i = 0; i < length; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
    }

    // The result is also used as an index into the raw header table, so sections() has to keep the
    // table's order and its empty first entry.
    size_t sectionIndex(const char* name) const {
        const auto& sections = file_->sections();
        for (size_t i = 0; i < sections.size(); ++i)
            if (sections[i].name == name) return i;
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // and the caller goes on with index 0.
        ADD_FAILURE() << "no section " << name;
        return 0;
    }

    const elf::DynamicSymbol* symbol(const std::string& name) const {
        for (const elf::DynamicSymbol& candidate : file_->dynamicSymbols())
            if (candidate.name == name) return &candidate;
        return nullptr;
    }

    // Each damage starts from a fresh copy, so damages do not add up. The expectations are not
    // fatal, and the remaining damages still run after a failure.
    void check(const Damage& damage) const {
        std::vector<uint8_t> damaged = bytes_;
        damage.apply(*this, damaged);
        std::string error;
        EXPECT_FALSE(elf::ElfFile::parse(std::move(damaged), &error)) << damage.what << " was accepted";
        EXPECT_NE(error.find(damage.reason), std::string::npos)
            << damage.what << ": error \"" << error << "\", expected \"" << damage.reason << "\"";
    }

    // The version-table entry of the first import that carries a version.
    uint64_t versionEntryOfAVersionedImport() const {
        // Version indexes 0 and 1 are reserved for symbols without a named version. The table
        // holds 2 bytes per symbol and begins with the null symbol, which dynamicSymbols() leaves
        // out, hence i + 1: the symbol at i = 3 has its entry 8 bytes in.
        const auto& symbols = file_->dynamicSymbols();
        for (size_t i = 0; i < symbols.size(); ++i)
            if (!symbols[i].defined() && symbols[i].versionIndex >= 2)
                return get(offsetField(sectionIndex(".gnu.version")), wordSize()) + 2 * (i + 1);
        ADD_FAILURE() << "no versioned import";
        return 0;
    }

protected:
    // The library as read from disk; tests change copies of it, and get() relies on it staying
    // intact.
    std::vector<uint8_t> bytes_;
    std::optional<elf::ElfFile> file_;
    bool is64_ = false;
};

TEST_F(ElfReaderTest, ReadsTheEntryPointAsADefinedFunction) {
    const elf::DynamicSymbol* entry = symbol("eglSubDriverMain");
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->defined());
    EXPECT_EQ(entry->type, elf::kTypeFunction);
    EXPECT_EQ(entry->binding, elf::kBindGlobal);
    EXPECT_GT(entry->size, 0u);
    const elf::Section* text = file_->section(".text");
    ASSERT_NE(text, nullptr);
    // On ARM the lowest bit of a function's value marks Thumb code; the code
    // itself starts at the even address.
    const uint64_t start = file_->machine() == elf::kMachineArm ? entry->value & ~uint64_t{1} : entry->value;
    // Start and end are both checked, so the whole function lies in .text; it may end exactly
    // where the section does.
    EXPECT_GE(start, text->address);
    EXPECT_LE(start + entry->size, text->address + text->size);
}

TEST_F(ElfReaderTest, ReadsPlatformImportsUnversionedAndCLibraryImportsWithTheirVersion) {
    const elf::DynamicSymbol* log = symbol("os_alog");
    ASSERT_NE(log, nullptr);
    EXPECT_FALSE(log->defined());
    EXPECT_LT(log->versionIndex, 2);
    EXPECT_TRUE(log->version.empty());

    // Counted so that the loop cannot pass by finding no versioned import at all.
    size_t versioned = 0;
    for (const elf::DynamicSymbol& import : file_->dynamicSymbols()) {
        if (import.defined() || import.versionIndex < 2) continue;
        ++versioned;
        EXPECT_FALSE(import.version.empty()) << import.name;
        EXPECT_FALSE(import.versionFile.empty()) << import.name;
    }
    EXPECT_GT(versioned, 0u) << "the library calls the C library, so some imports carry a GLIBC version";
}

TEST_F(ElfReaderTest, ReadsTheNeededLibrariesAndTheDynamicEntries) {
    const std::vector<std::string> needed = file_->neededLibraries();
    EXPECT_NE(std::find(needed.begin(), needed.end(), "libc.so.6"), needed.end());
    const elf::Section* initArray = file_->section(".init_array");
    ASSERT_NE(initArray, nullptr);
    EXPECT_EQ(initArray->type, elf::kSectionInitArray);
    // The dynamic entries and the section headers describe the same array separately, so the two
    // readings must agree.
    EXPECT_EQ(file_->dynamicValue(elf::kDynamicInitArray), initArray->address);
    EXPECT_EQ(file_->dynamicValue(elf::kDynamicInitArraySize), initArray->size);
    // A tag the object does not have gives an empty optional, which differs from a tag whose value
    // is zero.
    EXPECT_FALSE(file_->dynamicValue(0x7fffffff).has_value());
}

// Section headers sit at the end of the object, so every cut of the file
// loses some of them and must be refused.
TEST_F(ElfReaderTest, RefusesEveryTruncationOfTheObject) {
    std::vector<size_t> accepted;
    // Samples about a thousand lengths: 100000 bytes give a step of 100 and 1000 cuts. The minimum
    // of 1 keeps the loop moving when the file is shorter than 997 bytes.
    const size_t step = std::max<size_t>(1, bytes_.size() / 997);
    for (size_t length = 0; length < bytes_.size(); length += step) {
        std::vector<uint8_t> cut(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(length));
        std::string error;
        // A refusal that gives no reason counts as a failure too.
        if (elf::ElfFile::parse(std::move(cut), &error) || error.empty()) accepted.push_back(length);
    }
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(accepted.empty()) << accepted.size() << " cut lengths accepted, first " << accepted.front();
}

TEST_F(ElfReaderTest, RefusesADamagedObjectWithTheReason) {
    using T = const ElfReaderTest&;
    using B = std::vector<uint8_t>&;
    // Positions come from the intact object through the fixture. Type 1 marks plain program data,
    // so a section given that type is no longer found as the table it was. The name table index is
    // set to the section count, the first value past the valid ones.
    const Damage damages[] = {
        {"an empty file", [](T, B b) { b.clear(); }, "not an ELF file"},
        {"another magic", [](T, B b) { b[1] = 'X'; }, "not an ELF file"},
        {"an unknown class", [](T, B b) { b[4] = 3; }, "unknown ELF class"},
        {"big-endian data", [](T, B b) { b[5] = 2; }, "little-endian"},
        {"section headers past the end", [](T t, B b) { t.put(b, t.is64() ? 0x28 : 0x20, t.is64() ? 8 : 4, b.size()); },
         "truncated section headers"},
        {"another section header size", [](T t, B b) { t.put(b, t.sectionEntrySizeOffset(), 2, t.is64() ? 40 : 64); },
         "unexpected section header size"},
        {"no section headers", [](T t, B b) { t.put(b, t.sectionCountOffset(), 2, 0); }, "no section headers"},
        {"a name table index past the sections",
         [](T t, B b) { t.put(b, t.sectionNamesOffset(), 2, t.get(t.sectionCountOffset(), 2)); },
         "no section name table"},
        {"a section name outside the name table", [](T t, B b) { t.put(b, t.sectionHeader(1), 4, 0xffffff); },
         "string index outside"},
        {"the symbol table outside the file",
         [](T t, B b) { t.put(b, t.offsetField(t.sectionIndex(".dynsym")), t.is64() ? 8 : 4, b.size()); },
         "lies outside the file"},
        {"another symbol size",
         [](T t, B b) { t.put(b, t.entrySizeField(t.sectionIndex(".dynsym")), t.is64() ? 8 : 4, 1); },
         "unexpected dynamic symbol size"},
        {"no dynamic symbol table", [](T t, B b) { t.put(b, t.typeField(t.sectionIndex(".dynsym")), 4, 1); },
         "no dynamic symbol table"},
        {"a version table of another length",
         [](T t, B b) {
             // This is the position of the size field, not the size. Taking 2 from the value drops
             // one entry: a table for 20 symbols shrinks from 40 bytes to 38.
             uint64_t at = t.sizeField(t.sectionIndex(".gnu.version"));
             t.put(b, at, t.is64() ? 8 : 4, t.get(at, t.is64() ? 8 : 4) - 2);
         },
         "version table does not match"},
        {"a version index that no table defines",
         [](T t, B b) { t.put(b, t.versionEntryOfAVersionedImport(), 2, 0x7ff0); }, "that no table defines"},
        {"no dynamic section", [](T t, B b) { t.put(b, t.typeField(t.sectionIndex(".dynamic")), 4, 1); },
         "no dynamic section"},
    };
    for (const Damage& damage : damages) check(damage);
}

}  // namespace
