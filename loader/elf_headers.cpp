/*
 * Decodes the file header, the program and section tables and the section names of an ELF file
 * held in memory. The file header comes first, because its offsets, entry sizes and counts steer
 * the table readers, which share one template that checks the range before it decodes a record.
 * Names come last, as they are found through the section records: the strict reader reports what
 * is wrong, while the loose one leaves a name empty or cut.
 */
#include "loader/elf_headers.h"

#include <algorithm>

#include "formats/byte_order.h"

namespace psp {
namespace {

using Bytes = std::span<const uint8_t>;

SegmentHeader program_header_at(Bytes file, uint64_t at) {
    // The values fill SegmentHeader by position, so the order of these reads must match the order
    // of its members.
    return {read_le32(file, at),      read_le32(file, at + 4),  read_le32(file, at + 8),
            read_le32(file, at + 12), read_le32(file, at + 16), read_le32(file, at + 20),
            read_le32(file, at + 24)};
}

SectionHeader section_header_at(Bytes file, uint64_t at) {
    SectionHeader section;
    section.name_offset = read_le32(file, at);
    section.type = read_le32(file, at + 4);
    section.flags = read_le32(file, at + 8);
    section.address = read_le32(file, at + 12);
    section.offset = read_le32(file, at + 16);
    section.size = read_le32(file, at + 20);
    section.link = read_le32(file, at + 24);
    section.info = read_le32(file, at + 28);
    return section;
}

// A table of `count` entries of `entry_size` bytes, where `min_entry_size` bytes hold a record;
// the product of the two 16-bit fields cannot wrap in 64 bits.
template <typename Record>
bool read_table(Bytes file, uint64_t offset, uint64_t entry_size, uint64_t count,
                uint64_t min_entry_size, Record (*record_at)(Bytes, uint64_t),
                std::vector<Record>& out) {
    out.clear();
    // An empty table passes whatever its offset and entry size are, since nothing will be read.
    if (count == 0) return true;
    // The last entry counts with its full stride: two section entries of 48 bytes need 96 bytes,
    // although the second record ends after 88.
    if (entry_size < min_entry_size || !range_inside(file.size(), offset, count * entry_size)) {
        return false;
    }
    for (uint64_t i = 0; i < count; ++i) out.push_back(record_at(file, offset + i * entry_size));
    return true;
}

}  // namespace

ElfHeaderCheck read_elf_header(Bytes file, ElfHeader& out) {
    static constexpr uint8_t magic[4] = {0x7F, 'E', 'L', 'F'};
    // The size test guards the fixed offsets below; the last field read covers bytes 50 and 51 of
    // the 52.
    if (file.size() < kElfHeaderSize || !std::equal(magic, magic + 4, file.begin())) {
        return ElfHeaderCheck::NotElf;
    }
    // Byte 4 is the class and byte 5 the byte order. Both are tested before the first 16-bit field
    // is loaded as little-endian.
    if (file[4] != 1 || file[5] != 1) return ElfHeaderCheck::NotLittleEndian32;
    if (load_le16(file, 18) != kElfMachineMips) return ElfHeaderCheck::NotMips;
    out.type = load_le16(file, 16);
    out.entry = load_le32(file, 24);
    out.program_offset = load_le32(file, 28);
    out.section_offset = load_le32(file, 32);
    out.flags = load_le32(file, 36);
    out.program_entry_size = load_le16(file, 42);
    out.program_count = load_le16(file, 44);
    out.section_entry_size = load_le16(file, 46);
    out.section_count = load_le16(file, 48);
    out.section_names = load_le16(file, 50);
    return ElfHeaderCheck::Ok;
}

bool read_program_headers(Bytes file, const ElfHeader& header, std::vector<SegmentHeader>& out) {
    return read_table(file, header.program_offset, header.program_entry_size, header.program_count,
                      kElfProgramHeaderSize, program_header_at, out);
}

bool read_section_headers(Bytes file, const ElfHeader& header, std::vector<SectionHeader>& out) {
    return read_table(file, header.section_offset, header.section_entry_size, header.section_count,
                      kElfSectionHeaderSize, section_header_at, out);
}

SectionNamesCheck read_section_names(Bytes file, const ElfHeader& header,
                                     std::vector<SectionHeader>& sections, size_t& bad_section) {
    if (sections.empty()) return SectionNamesCheck::Ok;
    // Also keeps the index below from running past the vector, whose size is the number of
    // sections read.
    if (header.section_names >= sections.size()) return SectionNamesCheck::BadTableIndex;
    const SectionHeader& names = sections[header.section_names];
    if (!range_inside(file.size(), names.offset, names.size)) {
        return SectionNamesCheck::TableOutside;
    }
    // Names are searched in this view alone, so a zero byte that follows the table in the file
    // cannot end one.
    const Bytes table = file.subspan(names.offset, names.size);
    for (size_t i = 0; i < sections.size(); ++i) {
        if (!read_terminated(table, sections[i].name_offset, sections[i].name)) {
            // Sections before this one already have their names; for the other results bad_section
            // is left as it was.
            bad_section = i;
            return SectionNamesCheck::BadName;
        }
    }
    return SectionNamesCheck::Ok;
}

void read_section_names_loosely(Bytes file, const ElfHeader& header,
                                std::vector<SectionHeader>& sections, uint64_t limit) {
    if (header.section_names >= sections.size()) return;
    // The sum is kept in 64 bits, so a name offset of 0xFFFFFFFF points past the file instead of
    // wrapping back into it.
    const uint64_t names_at = sections[header.section_names].offset;
    for (SectionHeader& section : sections) {
        section.name = read_c_string(file, names_at + section.name_offset, limit);
    }
}

}  // namespace psp
