/*
 * Reads a MIPS ELF file into its header values, segments, sections and symbols, and gives access
 * to section contents and relocations. read_elf32 works from the header through the tables to the
 * symbols, since each step needs the ones before it, and stops at the first error; `out` then
 * keeps what was read so far. Offsets and sizes taken from the file are checked against its length
 * before they are used. Section contents are views into the caller's buffer, which must outlive
 * them.
 */
#include "tools/elf32.h"

#include "formats/byte_order.h"
#include "formats/hex_text.h"
#include "loader/elf_headers.h"

namespace psp {

namespace {

bool read_header(std::span<const uint8_t> file, ElfHeader& header, std::string& error) {
    switch (read_elf_header(file, header)) {
    case ElfHeaderCheck::Ok: return true;
    case ElfHeaderCheck::NotElf: error = "not an ELF file"; break;
    case ElfHeaderCheck::NotLittleEndian32: error = "not a 32-bit little-endian ELF file"; break;
    case ElfHeaderCheck::NotMips: error = "not a MIPS ELF file"; break;
    }
    return false;
}

bool name_sections(std::span<const uint8_t> file, const ElfHeader& header,
                   std::vector<ElfSection>& sections, std::string& error) {
    // Used in the message for BadName only.
    size_t bad = 0;
    switch (read_section_names(file, header, sections, bad)) {
    case SectionNamesCheck::Ok: return true;
    case SectionNamesCheck::BadTableIndex: error = "bad section name table index"; break;
    case SectionNamesCheck::TableOutside:
        error = "section name table lies outside the file";
        break;
    case SectionNamesCheck::BadName: error = "bad name of section " + std::to_string(bad); break;
    }
    return false;
}

}  // namespace

// The first match wins. The pointer leads into `sections` and is valid only while that vector is
// unchanged.
const ElfSection* ElfFile::find_section(std::string_view name) const {
    for (const ElfSection& s : sections) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

std::optional<uint32_t> ElfFile::symbol_value(std::string_view name) const {
    for (const ElfSymbol& s : symbols) {
        // Section 0 marks an undefined symbol, whose value means nothing, so the search goes on to
        // a defined one of the same name.
        if (s.name == name && s.section != 0) return s.value;
    }
    return std::nullopt;
}

std::span<const uint8_t> section_bytes(std::span<const uint8_t> file, const ElfSection& section) {
    // A NOBITS section has a size but no bytes in the file, so its range would cover unrelated
    // data.
    if (section.type == kElfSectionNoBits ||
        !range_inside(file.size(), section.offset, section.size)) {
        return {};
    }
    return file.subspan(section.offset, section.size);
}

bool read_relocations(std::span<const uint8_t> file, const ElfSection& section,
                      std::vector<ElfRelocation>& out, std::string& error) {
    out.clear();
    // An entry takes 8 bytes, so a size of 12, for example, is refused with the same message.
    if (!range_inside(file.size(), section.offset, section.size) || section.size % 8 != 0) {
        error = "relocation section " + section.name + " lies outside the file";
        return false;
    }
    // The sum is made in 64 bits, as offset plus size could wrap in 32.
    for (uint64_t at = section.offset; at < uint64_t(section.offset) + section.size; at += 8) {
        uint32_t info = read_le32(file, at + 4);
        // The low byte of `info` is the type and the rest the symbol index: 0x00000502 gives type
        // 2, symbol 5.
        out.push_back({read_le32(file, at), static_cast<uint8_t>(info & 0xFF), info >> 8});
    }
    return true;
}

bool read_elf32(std::span<const uint8_t> file, ElfFile& out, std::string& error) {
    out = ElfFile{};
    ElfHeader header;
    if (!read_header(file, header, error)) return false;
    out.type = header.type;
    out.entry = header.entry;
    out.flags = header.flags;
    if (!read_program_headers(file, header, out.segments)) {
        error = "program headers lie outside the file";
        return false;
    }
    if (!read_section_headers(file, header, out.sections)) {
        error = "section headers lie outside the file";
        return false;
    }
    if (!name_sections(file, header, out.sections, error)) return false;

    for (const ElfSection& s : out.sections) {
        if (s.type != kElfSectionSymbols) continue;
        // `link` is the index of the section that holds the symbol names, so it must be checked
        // before it is used below.
        if (!range_inside(file.size(), s.offset, s.size) || s.link >= out.sections.size()) {
            error = "symbol table lies outside the file";
            return false;
        }
        const ElfSection& strings = out.sections[s.link];
        if (!range_inside(file.size(), strings.offset, strings.size)) {
            error = "symbol name table lies outside the file";
            return false;
        }
        auto table = file.subspan(strings.offset, strings.size);
        // Symbols take 16 bytes each and an incomplete last one is skipped: a table of 40 bytes
        // gives two.
        for (uint64_t at = s.offset; at + 16 <= uint64_t(s.offset) + s.size; at += 16) {
            ElfSymbol symbol;
            if (!read_terminated(table, read_le32(file, at), symbol.name)) {
                error = "bad symbol name at " + hex8(static_cast<uint32_t>(at));
                return false;
            }
            symbol.value = read_le32(file, at + 4);
            symbol.section = read_le16(file, at + 14);
            out.symbols.push_back(std::move(symbol));
        }
        // Only the first symbol table is read; a file with none succeeds with no symbols.
        break;
    }
    return true;
}

}  // namespace psp
