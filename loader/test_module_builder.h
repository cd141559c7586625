/*
 * Assembles module files in memory in two layers. A SegmentImage collects the bytes of one segment
 * by address and notes a relocation for each pointer put into a relocatable image; sample_tables
 * fills one with a fixed set of module tables. An ElfFile then holds segments and sections, and
 * build turns them into file bytes. The sample functions join both layers and return the ElfFile
 * unbuilt, so a test can change its parts first or patch header fields in the built bytes
 * afterwards.
 */
#pragma once
// Test-only: writes small ELF/PRX files (headers, segments, sections, relocations and the module
// information, import and export tables) so that loader tests and fuzz seeds need no binaries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/byte_order.h"
#include "loader/module.h"
#include "loader/nid.h"

namespace psp::test {

// The writers grow the bytes as needed.
inline void put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    // Growth fills with zeros and leaves existing bytes alone, so writes may come in any order and
    // gaps read as 0.
    if (bytes.size() < at + 2) bytes.resize(at + 2);
    store_le16(bytes, at, value);
}

inline void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    if (bytes.size() < at + 4) bytes.resize(at + 4);
    store_le32(bytes, at, value);
}

inline uint32_t get32(const std::vector<uint8_t>& bytes, size_t at) {
    // Unlike the writers this never grows the bytes: at() throws std::out_of_range when the word
    // runs past the end.
    return uint32_t(bytes.at(at)) | uint32_t(bytes.at(at + 1)) << 8 |
           uint32_t(bytes.at(at + 2)) << 16 | uint32_t(bytes.at(at + 3)) << 24;
}

// ELF header field offsets that tests patch.
inline constexpr size_t kEntryField = 24;
inline constexpr size_t kProgramHeaderOffsetField = 28;
inline constexpr size_t kSectionHeaderOffsetField = 32;
inline constexpr size_t kProgramHeaderCountField = 44;
inline constexpr size_t kSectionHeaderCountField = 48;
// Sizes of one ELF32 table entry; entry i of a table starts at the table's offset plus i times
// this.
inline constexpr size_t kProgramHeaderSize = 32;
inline constexpr size_t kSectionHeaderSize = 40;

// A relocation before packing. Type 2 is the MIPS 32-bit relocation, which patches a whole word.
struct Rel {
    uint32_t offset = 0;
    uint8_t type = 2;
    uint8_t offset_base = 0;
    uint8_t address_base = 0;
};

inline std::vector<uint8_t> relocation_bytes(const std::vector<Rel>& entries) {
    std::vector<uint8_t> out;
    for (const Rel& r : entries) {
        // Each entry packs into 8 bytes, the offset and then an info word. Type 2 with offset base
        // 1 and address base 0 gives the info word 0x00000102.
        const size_t at = out.size();
        put32(out, at, r.offset);
        put32(out, at + 4,
              uint32_t(r.type) | uint32_t(r.offset_base) << 8 | uint32_t(r.address_base) << 16);
    }
    return out;
}

// A memory size above the data size describes zero-filled memory with no bytes in the file. The
// default flags, 5, mean readable and executable; 6 means readable and writable.
struct ElfSegment {
    uint32_t type = kProgramLoad;
    uint32_t virtual_address = 0;
    uint32_t physical_address = 0;
    std::vector<uint8_t> data;
    std::optional<uint32_t> memory_size;  // the data size when not given
    std::optional<uint32_t> file_offset;  // the next free 16-byte boundary when not given
    uint32_t flags = 5;
};

// With a file offset given, build does not write `data`, so `size` has to be given as well or the
// header records the size of `data`.
struct ElfSection {
    std::string name;
    uint32_t type = 1;
    uint32_t address = 0;
    std::vector<uint8_t> data;
    // When given, the section describes bytes already in the file (a part of a segment).
    std::optional<uint32_t> file_offset;
    std::optional<uint32_t> size;
};

// Program headers follow the ELF header; segment data, section data, the section name table and
// the section headers follow in that order. Section 0 is the null section; the name table is last.
struct ElfFile {
    uint16_t type = kElfTypePrx;
    uint32_t entry = 0;
    std::vector<ElfSegment> segments;
    std::vector<ElfSection> sections;

    // Places all contents first and remembers where they went, because the headers written
    // afterwards hold those offsets. The object is not changed, so it can be altered and built
    // again.
    std::vector<uint8_t> build() const {
        // Reserves the 52-byte ELF header and the program headers, so that segments without an
        // offset of their own land behind them.
        std::vector<uint8_t> out(52 + kProgramHeaderSize * segments.size(), 0);
        // Rounds the end of the file up to a multiple of 16: with one segment the headers take 52
        // + 32 = 84 bytes and the data starts at 96.
        auto align = [&out] { out.resize((out.size() + 15) / 16 * 16, 0); };
        std::vector<uint32_t> segment_offsets;
        for (const ElfSegment& s : segments) {
            align();
            // Pads up to the requested offset but never shrinks the file; an offset below the
            // current end makes the copy overwrite bytes already placed there.
            if (s.file_offset) out.resize(std::max<size_t>(out.size(), *s.file_offset), 0);
            const size_t at = s.file_offset.value_or(uint32_t(out.size()));
            if (out.size() < at + s.data.size()) out.resize(at + s.data.size(), 0);
            std::copy(s.data.begin(), s.data.end(), out.begin() + at);
            segment_offsets.push_back(uint32_t(at));
        }
        std::vector<uint32_t> section_offsets;
        for (const ElfSection& s : sections) {
            align();
            // A section with a given offset only points at existing bytes and adds none of its
            // own.
            section_offsets.push_back(s.file_offset.value_or(uint32_t(out.size())));
            if (!s.file_offset) out.insert(out.end(), s.data.begin(), s.data.end());
        }
        // The table opens with a NUL so that name offset 0 is the empty name, which the null
        // section uses. The first section's name is therefore at 1; after ".text" and its
        // terminator the next is at 7.
        std::string names(1, '\0');
        std::vector<uint32_t> name_offsets;
        for (const ElfSection& s : sections) {
            name_offsets.push_back(uint32_t(names.size()));
            names += s.name + '\0';
        }
        const auto names_name = uint32_t(names.size());
        // The terminator is added as a character, because a std::string made from a literal leaves
        // the literal's own one out.
        names += std::string(".shstrtab") + '\0';
        align();
        const auto names_at = uint32_t(out.size());
        out.insert(out.end(), names.begin(), names.end());
        align();
        const auto section_headers_at = uint32_t(out.size());
        // The two extra headers are the null section and the name table: three sections give a
        // count of 5, with the name table at index 4.
        const size_t section_count = sections.size() + 2;

        out[0] = 0x7F;
        out[1] = 'E';
        out[2] = 'L';
        out[3] = 'F';
        // The identification bytes after the magic say 32-bit, little-endian and ELF version 1.
        out[4] = 1;
        out[5] = 1;
        out[6] = 1;
        put16(out, 16, type);
        // Machine number 8 is MIPS.
        put16(out, 18, 8);
        put32(out, 20, 1);
        put32(out, kEntryField, entry);
        put32(out, kProgramHeaderOffsetField, 52);
        put32(out, kSectionHeaderOffsetField, section_headers_at);
        put16(out, 40, 52);
        put16(out, 42, uint16_t(kProgramHeaderSize));
        put16(out, kProgramHeaderCountField, uint16_t(segments.size()));
        put16(out, 46, uint16_t(kSectionHeaderSize));
        put16(out, kSectionHeaderCountField, uint16_t(section_count));
        put16(out, 50, uint16_t(section_count - 1));
        for (size_t i = 0; i < segments.size(); ++i) {
            const ElfSegment& s = segments[i];
            const size_t at = 52 + kProgramHeaderSize * i;
            put32(out, at, s.type);
            put32(out, at + 4, segment_offsets[i]);
            put32(out, at + 8, s.virtual_address);
            put32(out, at + 12, s.physical_address);
            put32(out, at + 16, uint32_t(s.data.size()));
            put32(out, at + 20, s.memory_size.value_or(uint32_t(s.data.size())));
            put32(out, at + 24, s.flags);
            put32(out, at + 28, 16);
        }
        // Makes room for all section headers as zeros. Index 0 is never written, which leaves it
        // as the null section, and fields that the lambda skips, such as the flags at +8, stay 0.
        out.resize(section_headers_at + kSectionHeaderSize * section_count, 0);
        auto section_header = [&out, section_headers_at](size_t index, uint32_t name, uint32_t kind,
                                                         uint32_t address, uint32_t offset,
                                                         uint32_t size) {
            const size_t at = section_headers_at + kSectionHeaderSize * index;
            put32(out, at, name);
            put32(out, at + 4, kind);
            put32(out, at + 12, address);
            put32(out, at + 16, offset);
            put32(out, at + 20, size);
        };
        for (size_t i = 0; i < sections.size(); ++i) {
            const ElfSection& s = sections[i];
            section_header(i + 1, name_offsets[i], s.type, s.address, section_offsets[i],
                           s.size.value_or(uint32_t(s.data.size())));
        }
        // Kind 3 marks a string table.
        section_header(section_count - 1, names_name, 3, 0, names_at, uint32_t(names.size()));
        return out;
    }
};

// The bytes of one segment, addressed by link-time address. Pointers written into a relocatable
// image are recorded as 32-bit relocations, as a linker would emit them.
struct SegmentImage {
    // The address of the first byte. Addresses given to the writers must not lie below it, since
    // the unsigned subtraction would wrap to a huge offset.
    uint32_t base = 0;
    bool relocatable = true;
    std::vector<uint8_t> bytes;
    std::vector<Rel> relocations;

    void word(uint32_t address, uint32_t value) { put32(bytes, address - base, value); }
    void half(uint32_t address, uint16_t value) { put16(bytes, address - base, value); }
    void byte(uint32_t address, uint8_t value) {
        if (bytes.size() <= address - base) bytes.resize(address - base + 1);
        bytes[address - base] = value;
    }
    // Stores the link-time address as it is and records where it sits, counted from the start of
    // the segment. Values that are not addresses, such as NIDs and counts, go through word or half
    // so that relocation leaves them alone.
    void pointer(uint32_t address, uint32_t value) {
        word(address, value);
        if (relocatable) relocations.push_back({address - base, 2, 0, 0});
    }
    void text(uint32_t address, std::string_view s) {
        for (size_t i = 0; i < s.size(); ++i) byte(address + uint32_t(i), uint8_t(s[i]));
        byte(address + uint32_t(s.size()), 0);
    }

    // Writes the 52-byte module information record; both table ends are exclusive.
    void module_info(uint32_t at, std::string_view name, uint32_t gp, uint32_t exports,
                     uint32_t exports_end, uint32_t imports, uint32_t imports_end) {
        half(at, 0x0000);
        byte(at + 2, 1);  // minor
        byte(at + 3, 2);  // major
        // The name field covers offsets 4 to 31, enough for 27 characters and the terminator. The
        // pointers are written after it and would overwrite the end of a longer name.
        text(at + 4, name);
        pointer(at + 32, gp);
        pointer(at + 36, exports);
        pointer(at + 40, exports_end);
        pointer(at + 44, imports);
        pointer(at + 48, imports_end);
    }

    // Writes five words, 20 bytes. `words` changes only the size byte, so a test can state a size
    // that differs from what is written.
    void import_entry(uint32_t at, uint32_t name, uint16_t functions, uint32_t nids, uint32_t stubs,
                      uint8_t words = 5) {
        pointer(at, name);
        half(at + 4, 0x0011);
        half(at + 6, 0x4001);
        byte(at + 8, words);
        byte(at + 9, 0);
        half(at + 10, functions);
        pointer(at + 12, nids);
        pointer(at + 16, stubs);
    }

    void export_entry(uint32_t at, uint32_t name, uint8_t variables, uint16_t functions,
                      uint32_t values, uint8_t words = 4) {
        // A missing name is written as a plain 0. Through pointer it would be relocated, and the
        // loaded entry could seem to have a name.
        if (name != 0) {
            pointer(at, name);
        } else {
            word(at, 0);
        }
        half(at + 4, 0x0000);
        half(at + 6, 0x8000);
        byte(at + 8, words);
        byte(at + 9, variables);
        half(at + 10, functions);
        pointer(at + 12, values);
    }
};

// The first three are offsets from the start of the segment, to be added to the image's base.
inline constexpr uint32_t kInfoAt = 0x100;
inline constexpr uint32_t kExportsAt = 0x200;
inline constexpr uint32_t kImportsAt = 0x240;
inline constexpr uint32_t kSampleTestLibNid = 0x12345678;

// Fills a segment with the tables of the sample module: two imported libraries (three functions),
// an unnamed export with module_start and module_info, and a named export with one function.
inline void sample_tables(SegmentImage& image) {
    const uint32_t b = image.base;
    // The ends follow from the entry sizes: two exports of 16 bytes make 0x20 and two imports of
    // 20 bytes make 0x28.
    image.module_info(b + kInfoAt, "LoaderTest", b + 0x8800, b + kExportsAt, b + kExportsAt + 0x20,
                      b + kImportsAt, b + kImportsAt + 0x28);
    image.export_entry(b + kExportsAt, 0, 1, 1, b + 0x300);
    // An export's value table holds the NIDs, functions before variables, and then the addresses
    // in the same order: NIDs at 0x300 and 0x304, their addresses at 0x308 and 0x30C.
    image.word(b + 0x300, nid_of("module_start"));
    image.word(b + 0x304, nid_of("module_info"));
    image.pointer(b + 0x308, b + 0x000);
    image.pointer(b + 0x30C, b + kInfoAt);
    image.export_entry(b + kExportsAt + 0x10, b + 0x380, 0, 1, b + 0x310);
    // With one function and no variables the address directly follows the NID.
    image.word(b + 0x310, kSampleTestLibNid);
    image.pointer(b + 0x314, b + 0x50);
    image.text(b + 0x380, "LoaderTestLib");
    // The libraries use consecutive runs: the first has NIDs at 0x400 and 0x404 with stubs at
    // 0x500 and 0x508, the second the NID at 0x408 and the stub at 0x510.
    image.import_entry(b + kImportsAt, b + 0x390, 2, b + 0x400, b + 0x500);
    image.import_entry(b + kImportsAt + 0x14, b + 0x3B0, 1, b + 0x408, b + 0x510);
    image.text(b + 0x390, "ThreadManForUser");
    image.text(b + 0x3B0, "IoFileMgrForUser");
    image.word(b + 0x400, nid_of("sceKernelCreateThread"));
    image.word(b + 0x404, nid_of("sceKernelStartThread"));
    image.word(b + 0x408, nid_of("sceIoOpen"));
    // Three stubs of 8 bytes each, a return and a nop in its delay slot, so an unpatched stub
    // simply returns to its caller.
    for (uint32_t stub = 0x500; stub < 0x518; stub += 8) {
        image.word(b + stub, 0x03E00008);  // jr ra
        image.word(b + stub + 4, 0);
    }
    // Writing the last word stretches the segment to 0x600 bytes.
    image.word(b + 0x5FC, 0);
}

// A PRX linked at 0 with one code-and-data segment, a bss segment and a relocation section.
// `extra` relocations follow the table pointers.
inline ElfFile sample_prx(const std::vector<Rel>& extra = {},
                          void (*code)(SegmentImage&) = nullptr) {
    SegmentImage image;
    sample_tables(image);
    // Runs after the tables, so it can overwrite them, and before the relocations are copied, so
    // pointers it writes are relocated too.
    if (code) code(image);
    std::vector<Rel> relocations = image.relocations;
    relocations.insert(relocations.end(), extra.begin(), extra.end());
    ElfFile file;
    file.type = kElfTypePrx;
    file.entry = 0x10;
    // The physical address holds the file offset of the module information, 0x100 + 0x100 = 0x200,
    // with the top bit set. It relies on the segment's fixed file offset of 0x100.
    file.segments.push_back(
        {kProgramLoad, 0, 0x80000000u | (0x100 + kInfoAt), image.bytes, std::nullopt, 0x100, 5});
    // No file data and 0x800 bytes of memory at 0x1000.
    file.segments.push_back({kProgramLoad, 0x1000, 0, {}, 0x800, std::nullopt, 6});
    // Both sections describe parts of the first segment, hence the explicit offsets and sizes;
    // only the relocation section brings bytes of its own.
    file.sections.push_back({".text", 1, 0, {}, 0x100, 0x100});
    file.sections.push_back({".rodata.sceModuleInfo", 1, kInfoAt, {}, 0x100 + kInfoAt, 52});
    file.sections.push_back({".rel.text", kPspRelocations, 0, relocation_bytes(relocations),
                             std::nullopt, std::nullopt});
    return file;
}

// A fixed-address executable at 0x08804000 with the same tables and no relocations.
inline ElfFile sample_executable() {
    SegmentImage image;
    // The tables now hold absolute addresses, and with relocatable off no relocations are recorded
    // for them.
    image.base = kModuleLoadBase;
    image.relocatable = false;
    sample_tables(image);
    ElfFile file;
    file.type = kElfTypeExecutable;
    file.entry = kModuleLoadBase + 0x10;
    // Here the physical address is the memory address of the module information, not a file offset
    // as in sample_prx.
    file.segments.push_back({kProgramLoad, kModuleLoadBase, kModuleLoadBase + kInfoAt, image.bytes,
                             std::nullopt, std::nullopt, 5});
    return file;
}

}  // namespace psp::test
