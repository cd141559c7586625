#pragma once
// The headers of a 32-bit little-endian MIPS ELF file: the file header, the program headers and
// the section headers with their names. Every table is checked against the file before it is read;
// what a missing or broken table means is left to the caller (the loader treats sections as
// optional, the module maker refuses the file).

#include <cstdint>
#include <span>
#include <vector>

#include "loader/module.h"

namespace psp {

inline constexpr uint64_t kElfHeaderSize = 52;
inline constexpr uint64_t kElfProgramHeaderSize = 32;
inline constexpr uint64_t kElfSectionHeaderSize = 40;
inline constexpr uint16_t kElfMachineMips = 8;

struct ElfHeader {
    uint16_t type = 0;
    uint32_t entry = 0;
    uint32_t flags = 0;
    uint32_t program_offset = 0;
    uint16_t program_entry_size = 0;
    uint16_t program_count = 0;
    uint32_t section_offset = 0;
    uint16_t section_entry_size = 0;
    uint16_t section_count = 0;
    uint16_t section_names = 0;  // index of the section that holds the section names
};

enum class ElfHeaderCheck { Ok, NotElf, NotLittleEndian32, NotMips };

// Checks the magic, the 32-bit little-endian class and the MIPS machine, in that order, and reads
// the header when all three hold.
ElfHeaderCheck read_elf_header(std::span<const uint8_t> file, ElfHeader& out);

// False, with nothing read, when the entries are shorter than a program header or the table does
// not lie inside the file. A file without program headers reads as no segments.
bool read_program_headers(std::span<const uint8_t> file, const ElfHeader& header,
                          std::vector<SegmentHeader>& out);

// The same for the section headers; their names are not read yet, only `name_offset`.
bool read_section_headers(std::span<const uint8_t> file, const ElfHeader& header,
                          std::vector<SectionHeader>& out);

enum class SectionNamesCheck { Ok, BadTableIndex, TableOutside, BadName };

// Names every section from the section name table, where each name must end with a zero byte.
// On BadName, `bad_section` is the index of the first section whose name runs past the table.
// A file without sections needs no name table.
SectionNamesCheck read_section_names(std::span<const uint8_t> file, const ElfHeader& header,
                                     std::vector<SectionHeader>& sections, size_t& bad_section);

// For a reader that does without names: each is read from the name table's offset up to a zero
// byte, `limit` characters or the end of the file, and all stay empty without a name table.
void read_section_names_loosely(std::span<const uint8_t> file, const ElfHeader& header,
                                std::vector<SectionHeader>& sections, uint64_t limit);

}  // namespace psp
