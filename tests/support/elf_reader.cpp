/*
 * Turns the bytes of an ELF object into an ElfFile by running a chain of read steps over one
 * buffer. ElfFile::load reads a path and hands the bytes to ElfFile::parse, which gives them to a
 * Parser made for that one run. The order of the steps is fixed: the header gives the word width
 * and the place of the section table, the sections give the tables that later steps find by type,
 * and versions are matched to symbols by position. A failing step returns false and leaves its
 * text in a shared error field.
 */
#include "support/elf_reader.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

namespace elf {

// Walks the bytes of one object. Every read is bounds-checked; the first
// failure is kept in error_ and makes the whole parse fail.
class Parser {
public:
    explicit Parser(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    // The chain stops at the first false, so each step starts with error_ still empty, which the
    // section lookups rely on. A partly filled file is dropped.
    std::optional<ElfFile> run(std::string* error) {
        ElfFile file;
        if (readHeader(file) && readSections(file) && readDynamicSymbols(file) && readVersions(file) &&
            readDynamic(file))
            return file;
        if (error) *error = error_;
        return std::nullopt;
    }

private:
    // Returns false so that a check can fail and leave its method in one statement. A later text
    // does not replace the first.
    bool fail(std::string text) {
        if (error_.empty()) error_ = std::move(text);
        return false;
    }

    // Subtracts instead of adding, since offset + length could wrap around for values taken from
    // the file. With 100 bytes, offset 90 and length 20, it compares 20 with 10 and refuses.
    bool inBounds(uint64_t offset, uint64_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }

    // Little-endian unsigned value of `length` bytes at `offset`; the caller
    // has checked the bounds.
    uint64_t word(uint64_t offset, unsigned length) const {
        uint64_t value = 0;
        // Each byte is widened before the shift, because a shift by 32 or more would be undefined
        // on an int. The bytes 34 12 give 0x1234.
        for (unsigned i = 0; i < length; ++i) value |= uint64_t{bytes_[offset + i]} << (8 * i);
        return value;
    }

    bool read(uint64_t offset, unsigned length, uint64_t* value, const char* what) {
        if (!inBounds(offset, length)) return fail(std::string("truncated ") + what);
        *value = word(offset, length);
        return true;
    }

    // A word of the native width of the object: 4 bytes for ELF32, 8 for ELF64.
    unsigned addressSize() const { return is64_ ? 8 : 4; }

    // Tables are read from the file, so a table must lie inside it.
    bool inFile(const Section& section) {
        // Still needed after readSections, which lets sections of type 8 through unchecked, and a
        // link or the name index may point at one of those.
        if (inBounds(section.offset, section.size)) return true;
        return fail("section " + section.name + " lies outside the file");
    }

    bool stringAt(const Section& table, uint64_t index, std::string* out) {
        if (!inFile(table)) return false;
        // With the table known to lie in the file, this keeps start below end, so the sums below
        // cannot wrap and the scan stays inside the buffer.
        if (index >= table.size) return fail("string index outside its table " + table.name);
        uint64_t start = table.offset + index;
        uint64_t end = table.offset + table.size;
        uint64_t stop = start;
        while (stop < end && bytes_[stop] != 0) ++stop;
        // The terminator must lie in the table itself. For a table at offset 100 with size 10,
        // index 9 starts at byte 109; if that byte is not zero, stop reaches 110 and the lookup
        // fails.
        if (stop == end) return fail("unterminated string in " + table.name);
        out->assign(reinterpret_cast<const char*>(bytes_.data() + start), stop - start);
        return true;
    }

    // Section 0 is the reserved null section, so a link of 0 means no table. The pointer returned
    // points into sections_, which must not grow while it is in use; no step after readSections
    // adds to it.
    const Section* linkedTable(const ElfFile& file, const Section& section) {
        if (section.link == 0 || section.link >= file.sections_.size()) {
            fail("section " + section.name + " links to no string table");
            return nullptr;
        }
        return &file.sections_[section.link];
    }

    bool readHeader(ElfFile& file) {
        if (!inBounds(0, 16) || std::memcmp(bytes_.data(),
                                            "\x7f"
                                            "ELF",
                                            4) != 0)
            return fail("not an ELF file");
        file.class_ = bytes_[4];
        if (file.class_ != kClass32 && file.class_ != kClass64) return fail("unknown ELF class");
        if (bytes_[5] != 1) return fail("not a little-endian ELF file");
        // Must be set before the reads below, since addressSize() and the choice of offsets depend
        // on it.
        is64_ = file.class_ == kClass64;
        uint64_t type = 0, machine = 0;
        if (!read(0x10, 2, &type, "ELF header") || !read(0x12, 2, &machine, "ELF header")) return false;
        file.type_ = static_cast<uint16_t>(type);
        file.machine_ = static_cast<uint16_t>(machine);
        uint64_t headerBase = is64_ ? 0x28 : 0x20;  // e_shoff
        uint64_t countBase = is64_ ? 0x3a : 0x2e;   // e_shentsize, e_shnum, e_shstrndx
        if (!read(headerBase, addressSize(), &sectionTable_, "ELF header") ||
            !read(countBase, 2, &sectionEntrySize_, "ELF header") ||
            !read(countBase + 2, 2, &sectionCount_, "ELF header") ||
            !read(countBase + 4, 2, &sectionNames_, "ELF header"))
            return false;
        return true;
    }

    bool readSections(ElfFile& file) {
        const uint64_t expected = is64_ ? 64 : 40;
        if (sectionCount_ == 0) return fail("no section headers");
        if (sectionEntrySize_ != expected) return fail("unexpected section header size");
        // The entry size is already pinned to 40 or 64 and the count is a 16-bit value, so the
        // product cannot overflow. Once this passes, the loop may call word() on the headers
        // without further checks.
        if (!inBounds(sectionTable_, sectionCount_ * sectionEntrySize_)) return fail("truncated section headers");
        // Names wait for a second pass, because the table that holds them is itself a section and
        // may come after the ones it names.
        std::vector<uint64_t> nameIndex;
        for (uint64_t i = 0; i < sectionCount_; ++i) {
            uint64_t at = sectionTable_ + i * sectionEntrySize_;
            Section section;
            // Both layouts share one set of formulas, as the fields that change size are all w
            // bytes wide. The file offset sits at 8 + 2 * w: 24 in a 64-bit header, 16 in a 32-bit
            // one.
            uint64_t w = addressSize();
            nameIndex.push_back(word(at, 4));
            section.type = static_cast<uint32_t>(word(at + 4, 4));
            section.address = word(at + 8 + w, w);
            section.offset = word(at + 8 + 2 * w, w);
            section.size = word(at + 8 + 3 * w, w);
            section.link = static_cast<uint32_t>(word(at + 8 + 4 * w, 4));
            section.info = static_cast<uint32_t>(word(at + 12 + 4 * w, 4));
            section.entrySize = word(at + 16 + 5 * w, w);
            // Such a section, .bss for example, has a size in memory but no bytes in the file, so
            // its range may run past the end.
            const bool occupiesFile = section.type != 8;  // SHT_NOBITS
            if (occupiesFile && !inBounds(section.offset, section.size))
                return fail("section " + std::to_string(i) + " lies outside the file");
            file.sections_.push_back(section);
        }
        if (sectionNames_ >= file.sections_.size()) return fail("no section name table");
        // A copy, because the loop writes the name of each section, this one included, while the
        // table is being read.
        const Section names = file.sections_[sectionNames_];
        for (size_t i = 0; i < file.sections_.size(); ++i)
            if (!stringAt(names, nameIndex[i], &file.sections_[i].name)) return false;
        return true;
    }

    // Null means either that there is no such section or that there are two. Callers tell them
    // apart by error_, which is set just for the second case.
    const Section* onlySectionOfType(const ElfFile& file, uint32_t type) {
        const Section* found = nullptr;
        for (const Section& section : file.sections_) {
            if (section.type != type) continue;
            if (found) {
                fail("more than one section of type " + std::to_string(type));
                return nullptr;
            }
            found = &section;
        }
        return found;
    }

    bool readDynamicSymbols(ElfFile& file) {
        const Section* symbols = onlySectionOfType(file, kSectionDynSym);
        if (!error_.empty()) return false;
        if (!symbols) return fail("no dynamic symbol table");
        if (!inFile(*symbols)) return false;
        const uint64_t entry = is64_ ? 24 : 16;
        // With a fixed entry size and the table inside the file, the loop can read whole entries
        // unchecked. A 64-bit table of 72 bytes holds three entries, so i takes 1 and 2; an empty
        // table gives no symbols.
        if (symbols->entrySize != entry) return fail("unexpected dynamic symbol size");
        const Section* strings = linkedTable(file, *symbols);
        if (!strings) return false;
        // Entry 0 is the reserved null symbol.
        for (uint64_t i = 1; i < symbols->size / entry; ++i) {
            uint64_t at = symbols->offset + i * entry;
            DynamicSymbol symbol;
            uint8_t info = 0, other = 0;
            // The two classes order the fields differently: the 64-bit entry puts info, other and
            // the section index before the value, the 32-bit entry puts them last. The name offset
            // comes first in both and is read once below.
            if (is64_) {
                info = bytes_[at + 4];
                other = bytes_[at + 5];
                symbol.sectionIndex = static_cast<uint16_t>(word(at + 6, 2));
                symbol.value = word(at + 8, 8);
                symbol.size = word(at + 16, 8);
            } else {
                symbol.value = word(at + 4, 4);
                symbol.size = word(at + 8, 4);
                info = bytes_[at + 12];
                other = bytes_[at + 13];
                symbol.sectionIndex = static_cast<uint16_t>(word(at + 14, 2));
            }
            // Binding is the high half of the byte and type the low half: 0x12 is a global (1)
            // function (2).
            symbol.binding = static_cast<uint8_t>(info >> 4);
            symbol.type = static_cast<uint8_t>(info & 0xf);
            symbol.visibility = static_cast<uint8_t>(other & 0x3);
            if (!stringAt(*strings, word(at, 4), &symbol.name)) return false;
            // Entry i of the table lands at symbols_[i - 1]; readVersions depends on that shift.
            file.symbols_.push_back(std::move(symbol));
        }
        return true;
    }

    // Version index -> (version name, file that provides it), from the
    // definitions (the object's own) and the needs (its imports).
    bool readVersionDefinitions(const ElfFile& file, std::map<uint16_t, std::pair<std::string, std::string>>* names) {
        const Section* definitions = onlySectionOfType(file, kSectionVersionDefinitions);
        if (!error_.empty()) return false;
        // An object may define no versions of its own, so a missing section is not an error.
        if (!definitions) return true;
        if (!inFile(*definitions)) return false;
        const Section* strings = linkedTable(file, *definitions);
        if (!strings) return false;
        uint64_t at = definitions->offset;
        const uint64_t end = definitions->offset + definitions->size;
        // The section's info field holds the number of records. It bounds the walk even if the
        // next offsets never reach zero.
        for (uint32_t n = 0; n < definitions->info; ++n) {
            if (at + 20 > end) return fail("truncated version definitions");
            uint16_t index = static_cast<uint16_t>(word(at + 4, 2));
            uint64_t aux = word(at + 12, 4), next = word(at + 16, 4);
            // The offsets are 32-bit values added to a position inside the file, so these 64-bit
            // sums do not wrap.
            if (at + aux + 8 > end) return fail("truncated version definition names");
            std::string name;
            // Takes the first name of the record, which is the version itself; further ones would
            // name its parents.
            if (!stringAt(*strings, word(at + aux, 4), &name)) return false;
            (*names)[index] = {name, std::string()};
            if (next == 0) break;
            at += next;
        }
        return true;
    }

    // Walks two nested chains: one record per library, and under it one entry per version wanted
    // from that library. Both the count and a zero offset can end either chain.
    bool readVersionNeeds(const ElfFile& file, std::map<uint16_t, std::pair<std::string, std::string>>* names) {
        const Section* needs = onlySectionOfType(file, kSectionVersionNeeds);
        if (!error_.empty()) return false;
        if (!needs) return true;
        if (!inFile(*needs)) return false;
        const Section* strings = linkedTable(file, *needs);
        if (!strings) return false;
        uint64_t at = needs->offset;
        const uint64_t end = needs->offset + needs->size;
        for (uint32_t n = 0; n < needs->info; ++n) {
            if (at + 16 > end) return fail("truncated version needs");
            uint64_t count = word(at + 2, 2), aux = word(at + 8, 4), next = word(at + 12, 4);
            std::string library;
            if (!stringAt(*strings, word(at + 4, 4), &library)) return false;
            // The offset counts from the start of the library record, while the steps below count
            // from the current entry.
            uint64_t entry = at + aux;
            for (uint64_t k = 0; k < count; ++k) {
                if (entry + 16 > end) return fail("truncated version need entries");
                // Drops the top bit, as readVersions does with a symbol's index, so that both
                // sides use the same key: 0x8003 becomes 3.
                uint16_t index = static_cast<uint16_t>(word(entry + 6, 2) & 0x7fff);
                std::string name;
                if (!stringAt(*strings, word(entry + 8, 4), &name)) return false;
                (*names)[index] = {name, library};
                uint64_t step = word(entry + 12, 4);
                if (step == 0) break;
                entry += step;
            }
            if (next == 0) break;
            at += next;
        }
        return true;
    }

    bool readVersions(ElfFile& file) {
        const Section* versions = onlySectionOfType(file, kSectionVersionSymbols);
        if (!error_.empty()) return false;
        if (!versions) return true;  // an unversioned object
        if (!inFile(*versions)) return false;
        // The version table has a slot for the null symbol, which symbols_ leaves out. Two stored
        // symbols need three 2-byte slots, 6 bytes.
        if (versions->size / 2 != file.symbols_.size() + 1) return fail("version table does not match the symbols");
        std::map<uint16_t, std::pair<std::string, std::string>> names;
        if (!readVersionDefinitions(file, &names) || !readVersionNeeds(file, &names)) return false;
        for (size_t i = 0; i < file.symbols_.size(); ++i) {
            DynamicSymbol& symbol = file.symbols_[i];
            // Skips the null symbol's slot. A raw value of 0x8002 gives a hidden symbol with
            // version index 2.
            uint16_t raw = static_cast<uint16_t>(word(versions->offset + 2 * (i + 1), 2));
            symbol.versionHidden = (raw & 0x8000) != 0;
            symbol.versionIndex = static_cast<uint16_t>(raw & 0x7fff);
            // Indexes 0 and 1 are reserved and carry no version name, so they are not looked up.
            if (symbol.versionIndex < 2) continue;
            auto found = names.find(symbol.versionIndex);
            if (found == names.end())
                return fail("symbol " + symbol.name + " has version index " + std::to_string(symbol.versionIndex) +
                            " that no table defines");
            symbol.version = found->second.first;
            symbol.versionFile = found->second.second;
        }
        return true;
    }

    bool readDynamic(ElfFile& file) {
        const Section* dynamic = onlySectionOfType(file, kSectionDynamic);
        if (!error_.empty()) return false;
        if (!dynamic) return fail("no dynamic section");
        if (!inFile(*dynamic)) return false;
        const Section* strings = linkedTable(file, *dynamic);
        if (!strings) return false;
        const unsigned w = addressSize();
        // Steps over tag and value pairs, 16 bytes each in a 64-bit object and 8 in a 32-bit one.
        // The walk ends at the null tag, which is not stored, or when no whole pair is left.
        for (uint64_t at = dynamic->offset; at + 2 * w <= dynamic->offset + dynamic->size; at += 2 * w) {
            DynamicEntry entry{word(at, w), word(at + w, w)};
            if (entry.tag == 0) break;  // DT_NULL
            file.dynamic_.push_back(entry);
            // The value is an offset into the string table. The entry stays in dynamic_ as well,
            // and needed_ keeps the order of the file.
            if (entry.tag == kDynamicNeeded) {
                std::string library;
                if (!stringAt(*strings, entry.value, &library)) return false;
                file.needed_.push_back(std::move(library));
            }
        }
        return true;
    }

    std::vector<uint8_t> bytes_;
    // Empty means that nothing has failed so far.
    std::string error_;
    bool is64_ = false;
    uint64_t sectionTable_ = 0;
    uint64_t sectionEntrySize_ = 0;
    uint64_t sectionCount_ = 0;
    uint64_t sectionNames_ = 0;
};

std::optional<ElfFile> ElfFile::load(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return std::nullopt;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A local text lets the path be put in front of the reason, even when the caller passes no
    // error pointer.
    std::string why;
    auto file = parse(std::move(bytes), &why);
    if (!file && error) *error = path + ": " + why;
    return file;
}

std::optional<ElfFile> ElfFile::parse(std::vector<uint8_t> bytes, std::string* error) {
    return Parser(std::move(bytes)).run(error);
}

// Gives the first match, or null. The pointer belongs to this ElfFile and must not outlive it.
const Section* ElfFile::section(std::string_view name) const {
    for (const Section& candidate : sections_)
        if (candidate.name == name) return &candidate;
    return nullptr;
}

// An empty result tells a missing tag from an entry whose value is 0.
std::optional<uint64_t> ElfFile::dynamicValue(uint64_t tag) const {
    for (const DynamicEntry& entry : dynamic_)
        if (entry.tag == tag) return entry.value;
    return std::nullopt;
}

}  // namespace elf
