#pragma once
// A bounds-checked reader of 32-bit little-endian ELF files: the headers, sections and symbols
// that the module maker and the guest-program checks need. The headers are read as the loader
// reads them; only the rules on broken tables are stricter.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Its users read the words of a file with these bounds-checked readers.
#include "formats/byte_order.h"
#include "loader/module.h"

namespace psp {

inline constexpr uint32_t kElfSectionNull = 0;
inline constexpr uint32_t kElfSectionSymbols = 2;
inline constexpr uint32_t kElfSectionNoBits = 8;
inline constexpr uint32_t kElfSectionRel = 9;
inline constexpr uint32_t kElfFlagAlloc = 0x2;
inline constexpr uint32_t kElfFlagExec = 0x4;
inline constexpr uint16_t kElfSymbolAbsolute = 0xFFF1;

// The same records as the loader's.
using ElfSegment = SegmentHeader;
using ElfSection = SectionHeader;

struct ElfSymbol {
    std::string name;
    uint32_t value = 0;
    uint16_t section = 0;
};

struct ElfRelocation {
    uint32_t offset = 0;
    uint8_t type = 0;
    uint32_t symbol = 0;
};

struct ElfFile {
    uint16_t type = 0;
    uint32_t entry = 0;
    uint32_t flags = 0;
    std::vector<ElfSegment> segments;
    std::vector<ElfSection> sections;
    std::vector<ElfSymbol> symbols;  // of the first symbol table; index 0 is the null symbol

    const ElfSection* find_section(std::string_view name) const;
    std::optional<uint32_t> symbol_value(std::string_view name) const;
};

// Reads the header, program headers, section headers with their names, and the symbol table.
// Any table or name that does not lie inside the file is an error; nothing is read outside it.
bool read_elf32(std::span<const uint8_t> file, ElfFile& out, std::string& error);

// The bytes of a section that has file contents; empty for one outside the file.
std::span<const uint8_t> section_bytes(std::span<const uint8_t> file, const ElfSection& section);

// The entries of an SHT_REL section; false when the section lies outside the file.
bool read_relocations(std::span<const uint8_t> file, const ElfSection& section,
                      std::vector<ElfRelocation>& out, std::string& error);

}  // namespace psp
