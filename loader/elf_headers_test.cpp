/*
 * Exercises the header, table and name readers on a built sample module, on a buffer of counting
 * words and on a small handmade file with three sections. Case tables place values on both sides
 * of a limit, such as a table that ends at byte 200 or 204 of a 200-byte file. The strict and the
 * loose name reader run over the same fixture, so their answers to one change, such as a name
 * table index of 3, can be compared.
 */
#include "loader/elf_headers.h"

#include <gtest/gtest.h>

#include <string>

#include "formats/byte_order.h"
#include "loader/test_module_builder.h"

namespace psp {
namespace {

TEST(ElfHeaders, HeaderChecksInOrder) {
    struct Case {
        size_t at;  // byte changed, or the size the file is cut to
        int value;  // -1: cut the file
        ElfHeaderCheck expected;
    };
    // A file of 51 bytes is one short of the header. Changing byte 19 to 1 makes the machine
    // 0x0108, which shows that both of its bytes count. Byte 16 belongs to the type, which
    // read_elf_header stores without judging, so 0x42 still gives Ok.
    for (const Case& c :
         {Case{51, -1, ElfHeaderCheck::NotElf}, Case{1, 'e', ElfHeaderCheck::NotElf},
          Case{4, 2, ElfHeaderCheck::NotLittleEndian32},
          Case{5, 2, ElfHeaderCheck::NotLittleEndian32},
          // The class is checked before the machine.
          Case{4, 0, ElfHeaderCheck::NotLittleEndian32}, Case{18, 10, ElfHeaderCheck::NotMips},
          Case{19, 1, ElfHeaderCheck::NotMips}, Case{16, 0x42, ElfHeaderCheck::Ok}}) {
        std::vector<uint8_t> file = test::sample_prx().build();
        if (c.value < 0) {
            file.resize(c.at);
        } else {
            file[c.at] = uint8_t(c.value);
        }
        // Breaks the machine field too, so both checks would fail and the result shows which one
        // runs first.
        if (c.at == 4) file[18] = 0;
        ElfHeader header;
        EXPECT_EQ(read_elf_header(file, header), c.expected) << c.at;
    }
}

TEST(ElfHeaders, HeaderFields) {
    const std::vector<uint8_t> file = test::sample_prx().build();
    ElfHeader header;
    ASSERT_EQ(read_elf_header(file, header), ElfHeaderCheck::Ok);
    EXPECT_EQ(header.type, kElfTypePrx);
    EXPECT_EQ(header.entry, 0x10u);
    EXPECT_EQ(header.program_offset, 52u);
    EXPECT_EQ(header.program_entry_size, 32);
    EXPECT_EQ(header.program_count, 2);
    // The section table's place depends on how the builder lays out the file, so the expected
    // value is taken from the file's own bytes.
    EXPECT_EQ(header.section_offset, load_le32(file, 32));
    EXPECT_EQ(header.section_entry_size, 40);
    EXPECT_EQ(header.section_count, 5);  // null, three sections, names
    EXPECT_EQ(header.section_names, 4);
}

// 200 bytes whose every word is its own offset, so a record shows where it was read.
std::vector<uint8_t> counting_bytes() {
    std::vector<uint8_t> bytes(200);
    for (uint32_t at = 0; at < bytes.size(); at += 4) store_le32(bytes, at, at);
    return bytes;
}

TEST(ElfHeaders, TablesLieWhollyInsideTheFile) {
    struct Case {
        uint32_t offset;
        uint16_t entry_size;
        uint16_t count;
        bool programs_ok;  // program headers need 32 bytes an entry, section headers 40
        bool sections_ok;
    };
    const std::vector<uint8_t> file = counting_bytes();
    // Five entries of 40 bytes end exactly at byte 200; from offset 4 they would end at 204. At
    // 168 a 32-byte entry just fits, but is too short for a section header. A count of 0 passes
    // even at 0xFFFFFFFF. In the last case the end is 0xFFFFFFF0 + 0xFFFE0001 = 0x1FFFDFFF1, which
    // needs more than 32 bits.
    for (const Case& c :
         {Case{0, 40, 5, true, true}, Case{4, 40, 5, false, false}, Case{0, 40, 0, true, true},
          Case{0xFFFFFFFF, 40, 0, true, true}, Case{160, 40, 1, true, true},
          Case{164, 40, 1, false, false}, Case{168, 32, 1, true, false},
          Case{0, 39, 1, true, false}, Case{0, 31, 1, false, false},
          Case{0xFFFFFFF0, 0xFFFF, 0xFFFF, false, false}}) {
        ElfHeader header;
        header.program_offset = header.section_offset = c.offset;
        header.program_entry_size = header.section_entry_size = c.entry_size;
        header.program_count = header.section_count = c.count;
        // Whatever the vectors held before is gone either way.
        std::vector<SegmentHeader> segments(3);
        std::vector<SectionHeader> sections(3);
        EXPECT_EQ(read_program_headers(file, header, segments), c.programs_ok)
            << c.offset << " " << c.entry_size;
        EXPECT_EQ(read_section_headers(file, header, sections), c.sections_ok)
            << c.offset << " " << c.entry_size;
        // A refused table must leave the vector empty, not filled with the records that would have
        // fitted.
        EXPECT_EQ(segments.size(), c.programs_ok ? c.count : 0u);
        EXPECT_EQ(sections.size(), c.sections_ok ? c.count : 0u);
    }
}

// The stride of 48 is longer than either record, so a reader that stepped by record size would
// miss the second entry. That entry starts at 8 + 48 = 56; flags lie 24 bytes into a program
// header, giving 80, and info 28 bytes into a section header, giving 84.
TEST(ElfHeaders, RecordsAreReadAtTheirStride) {
    const std::vector<uint8_t> file = counting_bytes();
    ElfHeader header;
    header.program_offset = header.section_offset = 8;
    header.program_entry_size = header.section_entry_size = 48;
    header.program_count = header.section_count = 2;
    std::vector<SegmentHeader> segments;
    std::vector<SectionHeader> sections;
    ASSERT_TRUE(read_program_headers(file, header, segments));
    ASSERT_TRUE(read_section_headers(file, header, sections));
    EXPECT_EQ(segments[1].type, 56u);
    EXPECT_EQ(segments[1].flags, 80u);
    EXPECT_EQ(sections[1].name_offset, 56u);
    EXPECT_EQ(sections[1].info, 84u);
    EXPECT_TRUE(sections[1].name.empty());
}

// Three sections whose name table "\0.text\0.names\0" lies at offset 8, followed by "!\0".
struct NamedSections {
    std::vector<uint8_t> file;
    ElfHeader header;
    std::vector<SectionHeader> sections;

    NamedSections() {
        // The length is passed because the text starts with a zero byte, at which a plain C string
        // would end. In the table, ".text" starts at 1, ".names" at 7 and the final zero is at 13.
        const std::string names("\0.text\0.names\0", 14);
        file.assign(8, 'x');
        file.insert(file.end(), names.begin(), names.end());
        // The table fills bytes 8 to 21, so '!' is byte 22 and the last zero byte 23 of a 24-byte
        // file.
        file.insert(file.end(), {'!', 0});
        sections.resize(3);
        sections[1].name_offset = 1;
        sections[2].name_offset = 7;
        sections[2].offset = 8;
        sections[2].size = uint32_t(names.size());
        header.section_names = 2;
    }
};

TEST(ElfHeaders, StrictNamesEndInsideTheirTable) {
    struct Case {
        const char* what;
        void (*change)(NamedSections&);
        SectionNamesCheck expected;
        size_t bad_section;
    };
    // A size of 17 ends the table at 8 + 17 = 25, one byte past the file. With size 13 the zero at
    // index 13 falls outside the table, so section 2 fails after section 1 was named. A name
    // offset of 14 equals the table size and leaves no byte to read.
    const Case cases[] = {
        {"as built", [](NamedSections&) {}, SectionNamesCheck::Ok, 0},
        {"index past the sections", [](NamedSections& n) { n.header.section_names = 3; },
         SectionNamesCheck::BadTableIndex, 0},
        {"table past the file", [](NamedSections& n) { n.sections[2].size = 17; },
         SectionNamesCheck::TableOutside, 0},
        {"table far outside", [](NamedSections& n) { n.sections[2].offset = 0xFFFFFFF0; },
         SectionNamesCheck::TableOutside, 0},
        // The file's zero after the table does not end a name inside it.
        {"name runs past the table", [](NamedSections& n) { n.sections[2].size = 13; },
         SectionNamesCheck::BadName, 2},
        {"name starts past the table", [](NamedSections& n) { n.sections[1].name_offset = 14; },
         SectionNamesCheck::BadName, 1},
    };
    for (const Case& c : cases) {
        // Built anew for each case, since both the change and the reader write to it.
        NamedSections n;
        c.change(n);
        size_t bad = 99;
        EXPECT_EQ(read_section_names(n.file, n.header, n.sections, bad), c.expected) << c.what;
        if (c.expected == SectionNamesCheck::BadName) {
            EXPECT_EQ(bad, c.bad_section) << c.what;
        }
        if (c.expected == SectionNamesCheck::Ok) {
            EXPECT_EQ(n.sections[0].name, "");
            EXPECT_EQ(n.sections[1].name, ".text");
            EXPECT_EQ(n.sections[2].name, ".names");
        }
    }
    std::vector<SectionHeader> none;
    size_t bad = 0;
    // The default name table index 0 is not below a section count of 0, so Ok here depends on the
    // empty case being tested before the index.
    EXPECT_EQ(read_section_names({}, ElfHeader{}, none, bad), SectionNamesCheck::Ok);
}

TEST(ElfHeaders, LooseNamesReadOnToTheLimitOrTheFileEnd) {
    struct Case {
        const char* what;
        void (*change)(NamedSections&);
        uint64_t limit;
        const char* text;
        const char* names;
    };
    // Byte 21 is the zero that ends ".names"; once overwritten, reading goes on through '!' to the
    // zero at 23, or to the end of the file when that is replaced too. For the name outside the
    // file, 8 + 0xFFFFFFFF in 32 bits would wrap to 7 and give "x", the filler byte before the
    // table.
    const Case cases[] = {
        {"as built", [](NamedSections&) {}, 256, ".text", ".names"},
        {"cut at the limit", [](NamedSections&) {}, 3, ".te", ".na"},
        // Past the table's size, to the zero after it.
        {"table size ignored", [](NamedSections& n) { n.file[21] = 'X'; }, 256, ".text",
         ".namesX!"},
        {"ends at the file end",
         [](NamedSections& n) {
             n.file[21] = 'X';
             n.file.back() = '?';
         },
         256, ".text", ".namesX!?"},
        {"name outside the file", [](NamedSections& n) { n.sections[1].name_offset = 0xFFFFFFFF; },
         256, "", ".names"},
        {"no name table", [](NamedSections& n) { n.header.section_names = 3; }, 256, "", ""},
    };
    for (const Case& c : cases) {
        NamedSections n;
        c.change(n);
        read_section_names_loosely(n.file, n.header, n.sections, c.limit);
        EXPECT_EQ(n.sections[1].name, c.text) << c.what;
        EXPECT_EQ(n.sections[2].name, c.names) << c.what;
    }
}

}  // namespace
}  // namespace psp
