// The library as the dynamic linker sees it: it exports exactly its external
// interface, imports only the platform's services and the C library, needs
// no library but the C library, and runs nothing of ours when it is loaded.
// The built object is read as a file, so what is checked is what a host
// process would load.
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ashmem.h"
#include "platform/genlock.h"
#include "platform/gralloc.h"
#include "platform/gsl.h"
#include "platform/host.h"
#include "platform/os.h"
#include "platform/properties.h"
#include "support/elf_reader.h"
#include "support/platform_test.h"

namespace {

struct InterfaceSymbol {
    std::string_view name;
    uint8_t type;   // elf::kTypeFunction or elf::kTypeObject
    uint64_t size;  // of a data word; 0 for functions
};

// The library's whole external interface, made by the build from the list
// the version script is made from.
constexpr InterfaceSymbol kInterface[] = {
#include "library_interface.inc"
};

// Each name must be declared by the platform headers (the sizeof makes the
// compiler check it without referring to the symbol).
#define PLATFORM_SERVICE(name) (static_cast<void>(sizeof(&name)), std::string_view(#name))

// The platform's services, which the process that loads the library provides.
constexpr std::string_view kPlatformServices[] = {
    PLATFORM_SERVICE(gsl_memory_map_fd_pure),
    PLATFORM_SERVICE(gsl_memory_unmap_addr_pure),
    PLATFORM_SERVICE(gsl_memory_alloc_pure),
    PLATFORM_SERVICE(gsl_memory_free_pure),
    PLATFORM_SERVICE(gsl_memory_write),
    PLATFORM_SERVICE(gsl_add_timestamp_event),
    PLATFORM_SERVICE(gsl_device_open),
    PLATFORM_SERVICE(gsl_device_getinfo),
    PLATFORM_SERVICE(os_malloc),
    PLATFORM_SERVICE(os_calloc),
    PLATFORM_SERVICE(os_free),
    PLATFORM_SERVICE(os_memset),
    PLATFORM_SERVICE(os_snprintf),
    PLATFORM_SERVICE(os_mutex_create),
    PLATFORM_SERVICE(os_mutex_lock),
    PLATFORM_SERVICE(os_mutex_unlock),
    PLATFORM_SERVICE(os_mutex_free),
    PLATFORM_SERVICE(os_alog),
    PLATFORM_SERVICE(g_alogDebugMask),
    PLATFORM_SERVICE(gfx_os_sleep),
    PLATFORM_SERVICE(property_get),
    PLATFORM_SERVICE(hw_get_module),
    PLATFORM_SERVICE(genlock_lock_buffer),
    PLATFORM_SERVICE(genlock_write_to_read),
    PLATFORM_SERVICE(genlock_unlock_buffer),
    PLATFORM_SERVICE(ashmem_create_region),
    PLATFORM_SERVICE(ashmem_set_prot_region),
    PLATFORM_SERVICE(eglGetCurrentThreadState),
};

#undef PLATFORM_SERVICE

// Weak references that the toolchain's startup files put into every shared
// object (profiling, transactional memory, destructor registration).
constexpr std::string_view kToolchainWeakImports[] = {"__gmon_start__", "__cxa_finalize", "_ITM_deregisterTMCloneTable",
                                                      "_ITM_registerTMCloneTable"};

// C library calls that would bypass the C library's own wrappers, which the
// platform relies on to see the library's system calls.
constexpr std::string_view kForbiddenCLibraryCalls[] = {"syscall"};

constexpr std::string_view kSanitizerPrefixes[] = {"__asan_",      "__ubsan_", "__tsan_",
                                                   "__sanitizer_", "__lsan_",  "__odr_asan"};
constexpr std::string_view kSanitizerRuntimes[] = {"libasan.so", "libubsan.so", "libtsan.so"};

#ifdef EGLSUB_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

template <typename List>
bool contains(const List& list, std::string_view name) {
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

bool startsWithAny(std::string_view name, const auto& prefixes) {
    return std::any_of(std::begin(prefixes), std::end(prefixes),
                       [name](std::string_view prefix) { return name.starts_with(prefix); });
}

const InterfaceSymbol* findInterface(std::string_view name) {
    for (const InterfaceSymbol& symbol : kInterface)
        if (symbol.name == name) return &symbol;
    return nullptr;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += "\n  " + name;
    return text;
}

// The libraries a C-library import may come from: the C library and the
// target's dynamic loader.
std::vector<std::string_view> cLibraries(uint16_t machine) {
    if (machine == elf::kMachineArm) return {"libc.so.6", "ld-linux-armhf.so.3"};
    return {"libc.so.6", "ld-linux-x86-64.so.2"};
}

// Whether the C library itself defines the name. Sanitizer runtimes intercept
// C library calls, and an instrumented object binds those imports to the
// runtime's unversioned definitions.
bool definedByTheCLibrary(const std::string& name) {
    void* library = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!library) return false;
    const bool found = dlsym(library, name.c_str()) != nullptr;
    dlclose(library);
    return found;
}

// Why an import is not one the library may have; empty when it may.
std::string importFault(const elf::DynamicSymbol& symbol, uint16_t machine) {
    const std::string_view name = symbol.name;
    const bool cxxRuntime = name.starts_with("_Z") || (name.starts_with("__cxa_") && name != "__cxa_finalize") ||
                            name.starts_with("__gxx_") || symbol.version.starts_with("GLIBCXX") ||
                            symbol.version.starts_with("CXXABI") || symbol.versionFile.starts_with("libstdc++");
    if (cxxRuntime) return "C++ runtime";
    if (findInterface(name)) return "part of the library's own interface, left undefined";
    if (contains(kPlatformServices, name)) {
        if (symbol.versionIndex >= 2) return "platform service bound to version " + symbol.version;
        return {};
    }
    if (contains(kToolchainWeakImports, name))
        return symbol.binding == elf::kBindWeak ? std::string() : "toolchain symbol referenced strongly";
    if (kSanitized && startsWithAny(name, kSanitizerPrefixes)) return {};
    if (contains(kForbiddenCLibraryCalls, name)) return "raw system call";
    if (symbol.versionIndex < 2) {
        if (kSanitized && definedByTheCLibrary(symbol.name)) return {};
        return "unversioned and not a platform service";
    }
    if (!symbol.version.starts_with("GLIBC_")) return "version " + symbol.version + " is not the C library's";
    if (!contains(cLibraries(machine), symbol.versionFile)) return "from " + symbol.versionFile;
    return {};
}

class LibrarySymbolsTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        std::string error;
        library_ = elf::ElfFile::load(EGLSUB_LIBRARY_PATH, &error);
        ASSERT_TRUE(library_) << error;
        reference_ = elf::ElfFile::load(EGLSUB_REFERENCE_LIBRARY_PATH, &error);
        ASSERT_TRUE(reference_) << error;
    }

    // Defined and visible to other objects.
    static std::vector<const elf::DynamicSymbol*> exported(const elf::ElfFile& file) {
        std::vector<const elf::DynamicSymbol*> symbols;
        for (const elf::DynamicSymbol& symbol : file.dynamicSymbols())
            if (symbol.defined() && symbol.binding != elf::kBindLocal) symbols.push_back(&symbol);
        return symbols;
    }

    static std::set<std::string> exportedNames(const elf::ElfFile& file) {
        std::set<std::string> names;
        for (const elf::DynamicSymbol* symbol : exported(file)) names.insert(symbol->name);
        return names;
    }

    std::optional<elf::ElfFile> library_;
    std::optional<elf::ElfFile> reference_;
};

TEST_F(LibrarySymbolsTest, IsASharedObjectForTheMachineThatRunsThisTest) {
#if defined(__arm__)
    constexpr uint16_t kMachine = elf::kMachineArm;
#elif defined(__x86_64__)
    constexpr uint16_t kMachine = elf::kMachineX86_64;
#else
#error "no ELF machine number for this target"
#endif
    for (const elf::ElfFile* file : {&*library_, &*reference_}) {
        EXPECT_EQ(file->fileType(), elf::kTypeShared);
        EXPECT_EQ(file->machine(), kMachine);
        EXPECT_EQ(file->pointerSize(), sizeof(void*));
    }
}

TEST_F(LibrarySymbolsTest, ExportsNothingOutsideItsInterface) {
    std::vector<std::string> extra;
    for (const std::string& name : exportedNames(*library_)) {
        if (!findInterface(name)) extra.push_back(name);
    }
    EXPECT_TRUE(extra.empty()) << "exported but not part of the interface:" << joined(extra);
}

TEST_F(LibrarySymbolsTest, ExportsEveryPartOfTheInterface) {
    const std::set<std::string> names = exportedNames(*library_);
    std::vector<std::string> missing;
    for (const InterfaceSymbol& symbol : kInterface)
        if (names.count(std::string(symbol.name)) == 0) missing.emplace_back(symbol.name);
    EXPECT_TRUE(missing.empty()) << "interface symbols not exported:" << joined(missing);
}

// The version script and the export marks in the sources say the same: the
// objects linked without the script export the interface and nothing else
// but what the toolchain exports from an empty object.
TEST_F(LibrarySymbolsTest, ExportMarksMakeExactlyTheInterfaceVisible) {
    std::string error;
    const std::optional<elf::ElfFile> unscripted = elf::ElfFile::load(EGLSUB_UNSCRIPTED_LIBRARY_PATH, &error);
    ASSERT_TRUE(unscripted) << error;
    const std::set<std::string> marked = exportedNames(*unscripted);
    const std::set<std::string> toolchain = exportedNames(*reference_);
    std::vector<std::string> unlisted, unmarked;
    for (const std::string& name : marked)
        if (!findInterface(name) && toolchain.count(name) == 0 &&
            !(kSanitized && startsWithAny(name, kSanitizerPrefixes)))
            unlisted.push_back(name);
    for (const InterfaceSymbol& symbol : kInterface)
        if (marked.count(std::string(symbol.name)) == 0) unmarked.emplace_back(symbol.name);
    EXPECT_TRUE(unlisted.empty()) << "marked for export but not in the interface list:" << joined(unlisted);
    EXPECT_TRUE(unmarked.empty()) << "in the interface list but not marked for export:" << joined(unmarked);
}

TEST_F(LibrarySymbolsTest, ExportedSymbolsHaveTheKindSizeAndVisibilityOfTheInterface) {
    std::vector<std::string> wrong;
    for (const elf::DynamicSymbol* symbol : exported(*library_)) {
        const InterfaceSymbol* entry = findInterface(symbol->name);
        if (!entry) continue;  // reported by ExportsNothingOutsideItsInterface
        if (symbol->binding != elf::kBindGlobal && symbol->binding != elf::kBindWeak)
            wrong.push_back(symbol->name + ": binding " + std::to_string(symbol->binding));
        if (symbol->visibility != elf::kVisibilityDefault)
            wrong.push_back(symbol->name + ": visibility " + std::to_string(symbol->visibility));
        if (symbol->type != entry->type)
            wrong.push_back(symbol->name + ": type " + std::to_string(symbol->type) + ", expected " +
                            std::to_string(entry->type));
        if (entry->type == elf::kTypeObject && symbol->size != entry->size)
            wrong.push_back(symbol->name + ": " + std::to_string(symbol->size) + " bytes, expected " +
                            std::to_string(entry->size));
        if (entry->type == elf::kTypeFunction && symbol->size == 0) wrong.push_back(symbol->name + ": empty function");
    }
    EXPECT_TRUE(wrong.empty()) << "exported symbols of the wrong form:" << joined(wrong);
}

TEST_F(LibrarySymbolsTest, ImportsOnlyPlatformServicesAndTheCLibrary) {
    std::vector<std::string> faults;
    size_t imports = 0;
    for (const elf::DynamicSymbol& symbol : library_->dynamicSymbols()) {
        if (symbol.defined()) continue;
        ++imports;
        std::string fault = importFault(symbol, library_->machine());
        if (fault.empty()) continue;
        std::string name = symbol.name;
        if (!symbol.version.empty()) name += "@" + symbol.version + " (" + symbol.versionFile + ")";
        faults.push_back(name + ": " + fault);
    }
    EXPECT_GT(imports, 0u) << "the library logs through the platform, so it imports at least os_alog";
    EXPECT_TRUE(faults.empty()) << "imports the library may not have:" << joined(faults);
}

TEST_F(LibrarySymbolsTest, NeedsOnlyTheCLibrary) {
    const std::vector<std::string> needed = library_->neededLibraries();
    const std::vector<std::string_view> allowed = cLibraries(library_->machine());
    std::vector<std::string> extra;
    for (const std::string& library : needed) {
        if (contains(allowed, library)) continue;
        if (kSanitized && startsWithAny(library, kSanitizerRuntimes)) continue;
        extra.push_back(library);
    }
    EXPECT_TRUE(extra.empty()) << "needed libraries besides the C library:" << joined(extra);
    EXPECT_TRUE(contains(needed, "libc.so.6")) << "the C library is not named as needed";

    // Every library that an import's version comes from is named as needed,
    // so the loader checks the versions against it.
    std::vector<std::string> unnamed;
    for (const elf::DynamicSymbol& symbol : library_->dynamicSymbols())
        if (!symbol.defined() && !symbol.versionFile.empty() && !contains(needed, symbol.versionFile))
            unnamed.push_back(symbol.name + " from " + symbol.versionFile);
    EXPECT_TRUE(unnamed.empty()) << "imports from libraries not named as needed:" << joined(unnamed);
}

TEST_F(LibrarySymbolsTest, HasNoPreinitialiser) {
    EXPECT_EQ(library_->section(".preinit_array"), nullptr);
    EXPECT_FALSE(library_->dynamicValue(elf::kDynamicPreinitArray).has_value());
    EXPECT_FALSE(library_->dynamicValue(elf::kDynamicPreinitArraySize).has_value());
}

// The toolchain's startup files register their own initialiser in every
// shared object; anything beyond what they put into an empty object is ours.
TEST_F(LibrarySymbolsTest, RunsNothingOfOursAtLoadTime) {
    if (kSanitized) GTEST_SKIP() << "sanitizer instrumentation registers constructors of its own";
    auto sectionSize = [](const elf::ElfFile& file, std::string_view name) -> std::optional<uint64_t> {
        const elf::Section* section = file.section(name);
        if (!section) return std::nullopt;
        return section->size;
    };
    const int64_t pointer = library_->pointerSize();
    for (std::string_view name : {".init_array", ".ctors"}) {
        std::optional<uint64_t> ours = sectionSize(*library_, name);
        std::optional<uint64_t> theirs = sectionSize(*reference_, name);
        EXPECT_EQ(ours.has_value(), theirs.has_value()) << name << " present in only one of the objects";
        if (ours && theirs) {
            EXPECT_EQ(*ours, *theirs) << name << " holds " << (static_cast<int64_t>(*ours - *theirs) / pointer)
                                      << " entries more than the toolchain's own";
        }
    }
    EXPECT_EQ(sectionSize(*library_, ".init"), sectionSize(*reference_, ".init"))
        << ".init holds code beyond the toolchain's";
    EXPECT_EQ(library_->dynamicValue(elf::kDynamicInitArraySize), reference_->dynamicValue(elf::kDynamicInitArraySize))
        << "the dynamic loader would run initialisers beyond the toolchain's";
    EXPECT_EQ(library_->dynamicValue(elf::kDynamicInit).has_value(),
              reference_->dynamicValue(elf::kDynamicInit).has_value());
}

}  // namespace
