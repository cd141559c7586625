#include "tools/elf32.h"

#include "formats/byte_order.h"
#include "formats/hex_text.h"

namespace psp {

const ElfSection* ElfFile::find_section(std::string_view name) const {
    for (const ElfSection& s : sections) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

std::optional<uint32_t> ElfFile::symbol_value(std::string_view name) const {
    for (const ElfSymbol& s : symbols) {
        if (s.name == name && s.section != 0) return s.value;
    }
    return std::nullopt;
}

std::span<const uint8_t> section_bytes(std::span<const uint8_t> file, const ElfSection& section) {
    if (section.type == kElfSectionNoBits || !range_inside(file.size(), section.offset, section.size)) return {};
    return file.subspan(section.offset, section.size);
}

bool read_relocations(std::span<const uint8_t> file, const ElfSection& section,
                      std::vector<ElfRelocation>& out, std::string& error) {
    out.clear();
    if (!range_inside(file.size(), section.offset, section.size) || section.size % 8 != 0) {
        error = "relocation section " + section.name + " lies outside the file";
        return false;
    }
    for (uint64_t at = section.offset; at < uint64_t(section.offset) + section.size; at += 8) {
        uint32_t info = read_le32(file, at + 4);
        out.push_back({read_le32(file, at), static_cast<uint8_t>(info & 0xFF), info >> 8});
    }
    return true;
}

bool read_elf32(std::span<const uint8_t> file, ElfFile& out, std::string& error) {
    out = ElfFile{};
    if (file.size() < 52 || file[0] != 0x7F || file[1] != 'E' || file[2] != 'L' || file[3] != 'F') {
        error = "not an ELF file";
        return false;
    }
    if (file[4] != 1 || file[5] != 1) {
        error = "not a 32-bit little-endian ELF file";
        return false;
    }
    out.type = read_le16(file, 16);
    if (read_le16(file, 18) != 8) {
        error = "not a MIPS ELF file";
        return false;
    }
    out.entry = read_le32(file, 24);
    out.flags = read_le32(file, 36);
    uint64_t phoff = read_le32(file, 28), shoff = read_le32(file, 32);
    uint64_t phentsize = read_le16(file, 42), phnum = read_le16(file, 44);
    uint64_t shentsize = read_le16(file, 46), shnum = read_le16(file, 48);
    uint32_t shstrndx = read_le16(file, 50);

    if (phnum && (phentsize < 32 || !range_inside(file.size(), phoff, phnum * phentsize))) {
        error = "program headers lie outside the file";
        return false;
    }
    for (uint64_t i = 0; i < phnum; ++i) {
        uint64_t at = phoff + i * phentsize;
        out.segments.push_back({read_le32(file, at), read_le32(file, at + 4),
                                read_le32(file, at + 8), read_le32(file, at + 12),
                                read_le32(file, at + 16), read_le32(file, at + 20),
                                read_le32(file, at + 24)});
    }

    if (shnum && (shentsize < 40 || !range_inside(file.size(), shoff, shnum * shentsize))) {
        error = "section headers lie outside the file";
        return false;
    }
    std::vector<uint32_t> name_offsets;
    for (uint64_t i = 0; i < shnum; ++i) {
        uint64_t at = shoff + i * shentsize;
        name_offsets.push_back(read_le32(file, at));
        ElfSection s;
        s.type = read_le32(file, at + 4);
        s.flags = read_le32(file, at + 8);
        s.address = read_le32(file, at + 12);
        s.offset = read_le32(file, at + 16);
        s.size = read_le32(file, at + 20);
        s.link = read_le32(file, at + 24);
        s.info = read_le32(file, at + 28);
        out.sections.push_back(s);
    }
    if (shnum) {
        if (shstrndx >= shnum) {
            error = "bad section name table index";
            return false;
        }
        const ElfSection& names = out.sections[shstrndx];
        if (!range_inside(file.size(), names.offset, names.size)) {
            error = "section name table lies outside the file";
            return false;
        }
        auto table = file.subspan(names.offset, names.size);
        for (size_t i = 0; i < out.sections.size(); ++i) {
            if (!read_terminated(table, name_offsets[i], out.sections[i].name)) {
                error = "bad name of section " + std::to_string(i);
                return false;
            }
        }
    }

    for (const ElfSection& s : out.sections) {
        if (s.type != kElfSectionSymbols) continue;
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
        break;
    }
    return true;
}

}  // namespace psp
