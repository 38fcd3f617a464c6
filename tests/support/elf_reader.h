// A reader for the dynamic-linking view of a little-endian ELF shared object,
// 32-bit or 64-bit: its sections, its dynamic symbols with their versions,
// its dynamic entries and its needed libraries. Tests use it to check what a
// built object exports, imports and runs at load time without running any
// tool on it.
//
// The reader never trusts the file: every offset and size is checked against
// the bytes it was given, and a malformed object yields an error text, not a
// partial result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elf {

// Values of the ELF format that the checks name.
constexpr uint8_t kClass32 = 1;
constexpr uint8_t kClass64 = 2;
constexpr uint16_t kMachineArm = 40;
constexpr uint16_t kMachineX86_64 = 62;
constexpr uint16_t kTypeShared = 3;

constexpr uint32_t kSectionDynamic = 6;
constexpr uint32_t kSectionDynSym = 11;
constexpr uint32_t kSectionInitArray = 14;
constexpr uint32_t kSectionFiniArray = 15;
constexpr uint32_t kSectionPreinitArray = 16;
constexpr uint32_t kSectionVersionDefinitions = 0x6ffffffd;
constexpr uint32_t kSectionVersionNeeds = 0x6ffffffe;
constexpr uint32_t kSectionVersionSymbols = 0x6fffffff;

constexpr uint8_t kBindLocal = 0;
constexpr uint8_t kBindGlobal = 1;
constexpr uint8_t kBindWeak = 2;
constexpr uint8_t kBindGnuUnique = 10;

constexpr uint8_t kTypeNoType = 0;
constexpr uint8_t kTypeObject = 1;
constexpr uint8_t kTypeFunction = 2;
constexpr uint8_t kTypeTls = 6;

constexpr uint8_t kVisibilityDefault = 0;

constexpr uint64_t kDynamicNeeded = 1;
constexpr uint64_t kDynamicInit = 12;
constexpr uint64_t kDynamicFini = 13;
constexpr uint64_t kDynamicInitArray = 25;
constexpr uint64_t kDynamicInitArraySize = 27;
constexpr uint64_t kDynamicPreinitArray = 32;
constexpr uint64_t kDynamicPreinitArraySize = 33;

struct Section {
    std::string name;
    uint32_t type = 0;
    uint64_t address = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t entrySize = 0;
    uint32_t link = 0;
    uint32_t info = 0;
};

struct DynamicSymbol {
    std::string name;
    uint8_t binding = 0;
    uint8_t type = 0;
    uint8_t visibility = 0;
    uint16_t sectionIndex = 0;  // 0: undefined, an import
    uint64_t value = 0;
    uint64_t size = 0;

    // From .gnu.version: 0 local, 1 global and unversioned, 2 and up an index
    // into the version definitions or needs.
    uint16_t versionIndex = 1;
    bool versionHidden = false;
    std::string version;      // e.g. "GLIBC_2.4"; empty when unversioned
    std::string versionFile;  // for an import, the library the version needs

    bool defined() const { return sectionIndex != 0; }
};

struct DynamicEntry {
    uint64_t tag = 0;
    uint64_t value = 0;
};

class ElfFile {
public:
    // Reads and parses the file; nullopt with *error set when it cannot.
    static std::optional<ElfFile> load(const std::string& path, std::string* error);
    static std::optional<ElfFile> parse(std::vector<uint8_t> bytes, std::string* error);

    uint8_t elfClass() const { return class_; }
    uint16_t machine() const { return machine_; }
    uint16_t fileType() const { return type_; }
    unsigned pointerSize() const { return class_ == kClass64 ? 8 : 4; }

    const std::vector<Section>& sections() const { return sections_; }
    const Section* section(std::string_view name) const;
    const std::vector<DynamicSymbol>& dynamicSymbols() const { return symbols_; }
    const std::vector<DynamicEntry>& dynamicEntries() const { return dynamic_; }
    std::vector<std::string> neededLibraries() const { return needed_; }

    // The value of the first dynamic entry with the tag, if any.
    std::optional<uint64_t> dynamicValue(uint64_t tag) const;

private:
    ElfFile() = default;

    uint8_t class_ = 0;
    uint16_t machine_ = 0;
    uint16_t type_ = 0;
    std::vector<Section> sections_;
    std::vector<DynamicSymbol> symbols_;
    std::vector<DynamicEntry> dynamic_;
    std::vector<std::string> needed_;

    friend class Parser;
};

}  // namespace elf
