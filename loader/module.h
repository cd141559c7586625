#pragma once
// The loaded ELF/PRX module: its laid-out image, headers, relocations and import/export tables.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace psp {

inline constexpr uint32_t kModuleLoadBase = 0x08804000;
// Largest image that fits the PSP's main memory.
inline constexpr uint64_t kMaxImageSize = 0x4000000;
inline constexpr uint16_t kElfTypeExecutable = 2;
inline constexpr uint16_t kElfTypePrx = 0xFFA0;
inline constexpr uint32_t kProgramLoad = 1;
inline constexpr uint32_t kPspRelocations = 0x700000A0;
inline constexpr uint32_t kPspRelocationsNewFormat = 0x700000A1;
// The MIPS relocation types that a PRX's relocations apply; other types are counted as unsupported.
inline constexpr uint8_t kRelocationNone = 0;
inline constexpr uint8_t kRelocation32 = 2;
inline constexpr uint8_t kRelocation26 = 4;
inline constexpr uint8_t kRelocationHigh16 = 5;
inline constexpr uint8_t kRelocationLow16 = 6;
// Texts of unsupported relocations are kept for the first few only.
inline constexpr size_t kMaxUnsupportedTexts = 8;

struct SegmentHeader {
    uint32_t type = 0;
    uint32_t offset = 0;
    uint32_t virtual_address = 0;
    uint32_t physical_address = 0;
    uint32_t file_size = 0;
    uint32_t memory_size = 0;
    uint32_t flags = 0;
};

struct SectionHeader {
    std::string name;
    uint32_t name_offset = 0;  // of the name inside the section name table
    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t address = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t link = 0;
    uint32_t info = 0;
};

struct AppliedRelocation {
    uint32_t address = 0;  // guest address of the word written
    uint8_t type = 0;
};

struct ImportedFunction {
    uint32_t nid = 0;
    uint32_t stub_address = 0;
};

struct ImportedLibrary {
    std::string name;
    uint16_t version = 0;
    uint16_t attributes = 0;
    uint8_t variable_count = 0;
    std::vector<ImportedFunction> functions;
};

struct ExportedSymbol {
    uint32_t nid = 0;
    uint32_t value = 0;
};

struct ExportedLibrary {
    std::string name;  // empty for the module's own unnamed export
    uint16_t version = 0;
    uint16_t attributes = 0;
    std::vector<ExportedSymbol> functions;
    std::vector<ExportedSymbol> variables;
};

struct LoadedModule {
    std::string name;
    uint16_t attributes = 0;
    uint8_t version_major = 0;
    uint8_t version_minor = 0;
    uint32_t gp = 0;
    bool is_prx = false;
    uint32_t load_address = 0;
    std::vector<uint8_t> image;
    uint32_t entry = 0;
    std::vector<SegmentHeader> segments;
    std::vector<SectionHeader> sections;
    std::vector<uint32_t> segment_bases;  // virtual address of every loadable segment
    // Their count is relocations_applied.size().
    std::vector<AppliedRelocation> relocations_applied;
    uint32_t relocations_unsupported = 0;
    std::vector<std::string> unsupported_texts;  // of the first kMaxUnsupportedTexts
    std::vector<ImportedLibrary> imports;
    std::vector<ExportedLibrary> exports;
};

// Resets `out`, then checks the header, lays the segments out (a PRX at `load_base`), applies a
// PRX's relocations and reads the module tables. Returns false with the failing step's text.
bool load_module(std::span<const uint8_t> file, uint32_t load_base, LoadedModule& out,
                 std::string& error);

// Reads the module information, imports and exports out of the laid-out image.
bool read_module_tables(LoadedModule& module, std::string& error);

// (stub address, NID) of every imported function, over all libraries in table order.
std::vector<std::pair<uint32_t, uint32_t>> stub_list(const LoadedModule& module);

}  // namespace psp
