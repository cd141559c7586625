/*
 * These tests feed PARAM.SFO bytes to parse_sfo and entries to build_sfo. Malformed and unusual
 * input comes from raw_sfo and one_entry, which write the header, the index and the tables without
 * checking them, so a test can make offsets and lengths contradict the data. Writer output is
 * checked field by field at computed offsets with get16 and get32, then read back through
 * parse_sfo. The last test writes seed files, and only when an environment variable names the
 * folder.
 */
#include "formats/sfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "formats/byte_order.h"
#include "formats/file_write.h"

namespace psp {
namespace {

// "K" + std::to_string(n) in a loop draws a false -Wrestrict alarm from GCC 12.
std::string numbered(const char* prefix, int n) {
    std::string out(prefix);
    out += std::to_string(n);
    return out;
}

// One 16-byte index record, with the fields in file order. Nothing ties them to each other or to
// the tables, so a test can store a used length or an offset that points outside the file.
struct RawIndex {
    uint16_t key_offset;
    uint16_t format;
    uint32_t used;
    uint32_t max;
    uint32_t data_offset;
};

// The writers grow the bytes as needed; the readers fail the test outside them.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    // A gap between the old end and `at` is filled with zeros, and bytes already past `at` stay.
    if (b.size() < at + 2) b.resize(at + 2);
    store_le16(b, at, v);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    store_le32(b, at, v);
}
// Little-endian: the bytes 0x34 0x12 read as 0x1234. `at()` throws outside the vector, and
// GoogleTest reports the exception as a failure of the running test.
uint16_t get16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    // The high half is widened first, so the shift by 16 works on an unsigned 32-bit value and not
    // on a promoted signed int.
    return get16(b, at) | (uint32_t{get16(b, at + 2)} << 16);
}

// A hand-made file: header, index, then `tail` (key and data tables) right after the index.
std::vector<uint8_t> raw_sfo(uint32_t key_table, uint32_t data_table,
                             const std::vector<RawIndex>& index, const std::string& tail,
                             uint32_t count_override = UINT32_MAX) {
    std::vector<uint8_t> b = {0x00, 0x50, 0x53, 0x46, 0x01, 0x01, 0x00, 0x00};
    // Both table offsets count from the start of the file and are stored as given, even when they
    // disagree with the place where `tail` ends up.
    put32(b, 8, key_table);
    put32(b, 12, data_table);
    // UINT32_MAX means "use the real number of records", so that one value cannot be tested as a
    // count.
    put32(b, 16,
          count_override != UINT32_MAX ? count_override : static_cast<uint32_t>(index.size()));
    for (size_t i = 0; i < index.size(); ++i) {
        // Records follow the 20-byte header: the first is at 20, the second at 36. The tail
        // therefore starts at 36 for one record and at 52 for two.
        const size_t at = 20 + 16 * i;
        put16(b, at, index[i].key_offset);
        put16(b, at + 2, index[i].format);
        put32(b, at + 4, index[i].used);
        put32(b, at + 8, index[i].max);
        put32(b, at + 12, index[i].data_offset);
    }
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// One entry: key table right after the index, key "K", data table at 24 bytes past the key
// table start.
std::vector<uint8_t> one_entry(uint16_t format, uint32_t used, const std::string& data) {
    // The explicit length keeps the zero bytes, where a plain conversion would stop after "K". The
    // index ends at 20 + 16 = 36, where the key table starts, and these 4 bytes put the data table
    // at 40.
    std::string tail = std::string("K\0\0\0", 4);
    return raw_sfo(36, 40, {{0, format, used, used, 0}}, tail + data);
}

TEST(Sfo, EmptyIndexIsAnEmptyMap) {
    // The old entry shows that a successful parse replaces the contents of the map and does not
    // add to them.
    SfoMap map = {{"OLD", SfoValue{1u}}};
    std::string error;
    EXPECT_TRUE(parse_sfo(raw_sfo(20, 20, {}, ""), map, error));
    EXPECT_TRUE(map.empty());
}

TEST(Sfo, ErrorTexts) {
    std::vector<uint8_t> wrong_magic = raw_sfo(20, 20, {}, "");
    wrong_magic[1] = 'Q';
    std::vector<uint8_t> short_header = raw_sfo(20, 20, {}, "");
    short_header.pop_back();
    // All 4097 records are really present as zero bytes, so the file is long enough and only the
    // limit on the count can refuse it.
    std::vector<uint8_t> too_many = raw_sfo(20, 20, {}, std::string(16 * 4097, '\0'), 4097);
    // The wrapping cases have sums that look harmless in 32 bits: 0xFFFFFFFF + 1 becomes 0,
    // 0xFFFFFFF0 + 0x14 becomes 4, and 40 + 0xFFFFFFFF becomes 39. The case that is one byte too
    // long needs the data to reach 40 + 5 = 45 in a file of 44 bytes. In "key at the end" the key
    // would start at 36, exactly the file size, which is refused although a value of length 0 may
    // start there.
    const struct {
        const char* what;
        std::vector<uint8_t> file;
        const char* error;
    } cases[] = {
        {"empty buffer", {}, "not a PARAM.SFO"},
        {"19 bytes", short_header, "not a PARAM.SFO"},
        {"wrong magic", wrong_magic, "not a PARAM.SFO"},
        {"count over 4096", too_many, "PARAM.SFO index out of range"},
        {"index past the end", raw_sfo(20, 20, {}, std::string(16, '\0'), 2),
         "PARAM.SFO index out of range"},
        {"count that wraps 32 bits", raw_sfo(20, 20, {}, "", 0x10000001),
         "PARAM.SFO index out of range"},
        {"key at the end", raw_sfo(36, 36, {{0, kSfoText, 0, 0, 0}}, ""),
         "PARAM.SFO entry out of range"},
        {"key offset past the end", raw_sfo(36, 36, {{9, kSfoText, 0, 0, 0}}, "K\0\0\0"),
         "PARAM.SFO entry out of range"},
        {"value past the end", raw_sfo(36, 36, {{0, kSfoText, 0, 0, 5}}, "K\0\0\0"),
         "PARAM.SFO entry out of range"},
        {"used length one too long", one_entry(kSfoText, 5, "abcd"),
         "PARAM.SFO entry out of range"},
        // Offsets whose sums wrap to small numbers in 32 bits.
        {"key table offset wraps", raw_sfo(0xFFFFFFFF, 36, {{1, kSfoText, 0, 0, 0}}, "K\0\0\0"),
         "PARAM.SFO entry out of range"},
        {"data offset wraps", raw_sfo(36, 0xFFFFFFF0, {{0, kSfoText, 1, 1, 0x14}}, "K\0\0\0"),
         "PARAM.SFO entry out of range"},
        {"used length wraps", one_entry(kSfoText, 0xFFFFFFFF, "abcd"),
         "PARAM.SFO entry out of range"},
        {"integer of 2 bytes", one_entry(kSfoInteger, 2, "ab\0\0"), "PARAM.SFO integer too short"},
        {"integer of 0 bytes", one_entry(kSfoInteger, 0, ""), "PARAM.SFO integer too short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting with an entry proves that a failed parse also clears what the caller had in the
        // map.
        SfoMap map = {{"OLD", SfoValue{1u}}};
        std::string error;
        EXPECT_FALSE(parse_sfo(c.file, map, error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(map.empty());
    }
}

TEST(Sfo, FailureLeavesNoHalfMap) {
    // The first entry is good, the second points past the end.
    const auto file = raw_sfo(52, 56, {{0, kSfoText, 2, 4, 0}, {0, kSfoText, 1, 4, 100}},
                              std::string("K\0\0\0ab\0\0", 8));
    SfoMap map;
    std::string error;
    EXPECT_FALSE(parse_sfo(file, map, error));
    EXPECT_EQ(error, "PARAM.SFO entry out of range");
    // The good entry, "K" with the value "ab", must not remain. The second one reaches 56 + 100 =
    // 156 in a file of 60 bytes.
    EXPECT_TRUE(map.empty());
}

// Everything but an integer reads as text, which ends at the first zero byte or at the used
// length, whichever comes first. That is why the bytes 1, 2, 0, 3 give a string of two characters.
// An integer takes its first four bytes, little-endian, and ignores the rest.
TEST(Sfo, ValuesAsRead) {
    const struct {
        const char* what;
        std::vector<uint8_t> file;
        SfoValue value;
    } cases[] = {
        {"trailing zero bytes", one_entry(kSfoText, 8, std::string("TITLE\0\0\0", 8)),
         SfoValue{std::string("TITLE")}},
        {"zero in the middle", one_entry(kSfoText, 8, std::string("AB\0CD\0\0\0", 8)),
         SfoValue{std::string("AB")}},
        {"no zero at all", one_entry(kSfoText, 4, "WXYZ"), SfoValue{std::string("WXYZ")}},
        {"used length 0 at the end", one_entry(kSfoText, 0, ""), SfoValue{std::string()}},
        {"bytes format reads as text", one_entry(kSfoBytes, 4, std::string("\x01\x02\0\x03", 4)),
         SfoValue{std::string("\x01\x02")}},
        {"unknown format reads as text", one_entry(0x1234, 3, "abc"), SfoValue{std::string("abc")}},
        {"integer", one_entry(kSfoInteger, 4, "\x78\x56\x34\x12"), SfoValue{0x12345678u}},
        {"integer of 8 bytes",
         one_entry(kSfoInteger, 8, std::string("\x01\0\0\0\xFF\xFF\xFF\xFF", 8)), SfoValue{1u}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SfoMap map;
        std::string error;
        ASSERT_TRUE(parse_sfo(c.file, map, error)) << error;
        ASSERT_EQ(map.size(), 1u);
        // Comparing the whole SfoValue checks the kind as well as the content, so the text "1"
        // would not pass for the number 1.
        EXPECT_EQ(map.at("K"), c.value);
    }
}

// The key takes the bytes 36 to 38 and the file ends at 39, so the end of the buffer serves as the
// terminator. The empty value also points at 36, which is allowed to overlap the key.
TEST(Sfo, KeyWithoutZeroEndsAtTheBuffer) {
    SfoMap map;
    std::string error;
    ASSERT_TRUE(parse_sfo(raw_sfo(36, 36, {{0, kSfoText, 0, 0, 0}}, "KEY"), map, error)) << error;
    EXPECT_EQ(map.count("KEY"), 1u);
}

TEST(Sfo, LaterEntryReplacesEarlier) {
    // Both entries name key "K"; the second one changes the kind of value.
    const auto file = raw_sfo(52, 56, {{0, kSfoText, 2, 4, 0}, {0, kSfoInteger, 4, 4, 4}},
                              std::string("K\0\0\0ab\0\0\x07\0\0\0", 12));
    SfoMap map;
    std::string error;
    ASSERT_TRUE(parse_sfo(file, map, error)) << error;
    ASSERT_EQ(map.size(), 1u);
    // The integer lies at 56 + 4 = 60. The kind must change along with the value, so nothing of
    // the text "ab" is left.
    EXPECT_EQ(map.at("K"), SfoValue{7u});
}

TEST(Sfo, ValueAsText) {
    EXPECT_EQ(value_as_text(SfoValue{std::string("ULUS12345")}), "ULUS12345");
    EXPECT_EQ(value_as_text(SfoValue{0u}), "0");
    // The largest value shows that the number is printed as unsigned; a signed conversion would
    // give "-1".
    EXPECT_EQ(value_as_text(SfoValue{4294967295u}), "4294967295");
}

// The stored form of a text entry: its bytes and one closing zero byte, with no padding up to the
// maximum.
std::vector<uint8_t> text_data(const std::string& text) {
    std::vector<uint8_t> v(text.begin(), text.end());
    v.push_back(0);
    return v;
}

// The maximum counts the closing zero byte, so 8 leaves room for 7 characters and 1 leaves room
// for none. A maximum of 0 means no limit; sfo_text keeps that 0 in the entry, and build_sfo later
// replaces it with the real length.
TEST(Sfo, TextEntries) {
    const struct {
        std::string text;
        uint32_t max;
        std::string stored;
    } cases[] = {
        {"0123456789", 8, "0123456"},  // cut to 7 characters and a zero byte
        {"01234567", 8, "0123456"},
        {"0123456", 8, "0123456"},
        {"abc", 8, "abc"},
        {"", 4, ""},
        {"abc", 1, ""},
        {"whole text", 0, "whole text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.max));
        const SfoEntry e = sfo_text("T", c.text, c.max);
        EXPECT_EQ(e.key, "T");
        EXPECT_EQ(e.format, kSfoText);
        EXPECT_EQ(e.data, text_data(c.stored));
        EXPECT_EQ(e.max_length, c.max);
    }
}

TEST(Sfo, IntegerAndBytesEntries) {
    const SfoEntry number = sfo_integer("N", 0x01020304);
    EXPECT_EQ(number.format, kSfoInteger);
    // The lowest byte comes first: 0x01020304 is stored as 4, 3, 2, 1.
    EXPECT_EQ(number.data, (std::vector<uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(number.max_length, 4u);

    const std::vector<uint8_t> five = {1, 2, 3, 4, 5};
    const SfoEntry cut = sfo_bytes("B", five, 3);
    EXPECT_EQ(cut.format, kSfoBytes);
    EXPECT_EQ(cut.data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(cut.max_length, 3u);
    // sfo_bytes makes the data exactly as long as the maximum, by cutting or by adding zeros.
    // Unlike in sfo_text, a maximum of 0 is therefore no "unlimited" but gives empty data.
    EXPECT_EQ(sfo_bytes("B", five, 7).data, (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0}));
    EXPECT_TRUE(sfo_bytes("B", five, 0).data.empty());
}

TEST(Sfo, BuildSortsKeysAndPlacesTables) {
    // The entries are passed out of order on purpose. Three records end at 20 + 3 * 16 = 68, where
    // the keys start. With their zero bytes the keys take 9 + 8 + 6 = 23 bytes up to 91, and one
    // padding byte puts the data table at 92.
    const std::vector<uint8_t> b =
        build_sfo({sfo_text("TITLE", "Tessara", 128), sfo_text("CATEGORY", "UG", 4),
                   sfo_text("DISC_ID", "ULES01234", 16)});
    EXPECT_EQ(get32(b, 0), 0x46535000u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 4, b.begin() + 8),
              (std::vector<uint8_t>{1, 1, 0, 0}));
    EXPECT_EQ(get32(b, 8), 68u);
    EXPECT_EQ(get32(b, 12), 92u);
    EXPECT_EQ(get32(b, 16), 3u);
    EXPECT_EQ(b.size(), 92u + 4 + 16 + 128);
    const struct {
        const char* key;
        uint16_t key_offset;
        // The used length includes the closing zero, so "UG" counts 3. Data offsets advance by the
        // reserved slot and not by the used length: 0, then 0 + 4, then 4 + 16 = 20.
        uint32_t used, max, data_offset;
    } index[] = {{"CATEGORY", 0, 3, 4, 0}, {"DISC_ID", 9, 10, 16, 4}, {"TITLE", 17, 8, 128, 20}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(index[i].key);
        const size_t at = 20 + 16 * i;
        EXPECT_EQ(get16(b, at), index[i].key_offset);
        EXPECT_EQ(get16(b, at + 2), kSfoText);
        EXPECT_EQ(get32(b, at + 4), index[i].used);
        EXPECT_EQ(get32(b, at + 8), index[i].max);
        EXPECT_EQ(get32(b, at + 12), index[i].data_offset);
        // The string comparison stops only at a zero byte, so it also proves that each key is
        // terminated.
        EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 68 + index[i].key_offset),
                     index[i].key);
    }
    EXPECT_EQ(b[91], 0);  // padding between the tables
    // The unused part of each slot is zero.
    for (size_t at = 92 + 20 + 8; at < b.size(); ++at) ASSERT_EQ(b[at], 0) << at;
}

TEST(Sfo, SlotsAndOrderDetails) {
    std::vector<uint8_t> six = {1, 2, 3, 4, 5, 6};
    // Filled in directly because sfo_bytes would cut the data to 2 bytes. build_sfo has to keep
    // all six and raise the stored maximum to 6.
    SfoEntry larger_than_max{"B", kSfoBytes, six, 2};
    const std::vector<uint8_t> b =
        build_sfo({sfo_text("\xC3\x9C", "u", 5), sfo_text("AB", "x", 0), sfo_text("A", "y", 0),
                   sfo_text("ZZ", "z", 1), larger_than_max});
    // Byte order: a prefix first, bytes above 0x7F last.
    const char* order[] = {"A", "AB", "B", "ZZ", "\xC3\x9C"};
    const uint32_t key_table = get32(b, 8);
    const uint32_t data_table = get32(b, 12);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + key_table + get16(b, 20 + 16 * i)),
                     order[i]);
    // Slots: "y\0" -> 4, "x\0" -> 4, six bytes over a maximum of 2 -> 8, "\0" in 1 -> 4, 5 -> 8.
    const uint32_t offsets[] = {0, 4, 8, 16, 20};
    // The index keeps the exact maximum while the slot is rounded up to a multiple of 4: a maximum
    // of 5 is stored as 5 but takes 8 bytes. The two entries made with a maximum of 0 get their
    // used length, 2.
    const uint32_t maxima[] = {2, 2, 6, 1, 5};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(get32(b, 20 + 16 * i + 12), offsets[i]) << order[i];
        EXPECT_EQ(get32(b, 20 + 16 * i + 8), maxima[i]) << order[i];
    }
    // The last slot is padded as well: it starts at 20 and takes 8 bytes, which makes 28.
    EXPECT_EQ(b.size(), data_table + 28u);
    EXPECT_EQ(data_table % 4, 0u);
}

TEST(Sfo, BuildThenParse) {
    // The zero in the middle shows that raw bytes do not survive the round trip: parse_sfo reads
    // them as text, so only 0xDE 0xAD comes back.
    const std::vector<uint8_t> raw = {0xDE, 0xAD, 0, 0xBE};
    const std::vector<uint8_t> b = build_sfo({
        sfo_text("TITLE", "Tessara: \xC3\x87\xC4\xB1k\xC4\xB1\xC5\x9F", 128),
        sfo_integer("PARENTAL_LEVEL", 5),
        sfo_integer("ATTRIBUTE", 0xFFFFFFFF),
        sfo_text("SAVEDATA_DETAIL", "", 1024),
        sfo_bytes("SAVEDATA_PARAMS", raw, 128),
        sfo_text("CATEGORY", "MS", 4),
    });
    SfoMap map;
    std::string error;
    ASSERT_TRUE(parse_sfo(b, map, error)) << error;
    const SfoMap expected = {
        {"ATTRIBUTE", SfoValue{0xFFFFFFFFu}},
        {"CATEGORY", SfoValue{std::string("MS")}},
        {"PARENTAL_LEVEL", SfoValue{5u}},
        {"SAVEDATA_DETAIL", SfoValue{std::string()}},
        {"SAVEDATA_PARAMS", SfoValue{std::string("\xDE\xAD")}},
        {"TITLE", SfoValue{std::string("Tessara: \xC3\x87\xC4\xB1k\xC4\xB1\xC5\x9F")}},
    };
    EXPECT_EQ(map, expected);
    SfoMap empty;
    ASSERT_TRUE(parse_sfo(build_sfo({}), empty, error)) << error;
    EXPECT_TRUE(empty.empty());
    // No entries still make a file, the bare 20-byte header. An empty vector is how build_sfo
    // reports a refusal, so the two cases must stay distinct.
    EXPECT_EQ(build_sfo({}).size(), 20u);
}

TEST(Sfo, BuildRefusesWhatCannotBeStored) {
    std::vector<SfoEntry> many;
    // The keys differ and together take far less than 65535 bytes, so the number of entries alone
    // decides: 4097 is refused and 4096 is accepted.
    for (int i = 0; i < 4097; ++i) many.push_back(sfo_integer(numbered("K", i), 0));
    EXPECT_TRUE(build_sfo(many).empty());
    many.pop_back();
    EXPECT_FALSE(build_sfo(many).empty());

    // Keys end at their first zero byte in the file, so this one would read back as "A".
    EXPECT_TRUE(build_sfo({sfo_integer(std::string("A\0B", 3), 1)}).empty());

    // Key offsets are 16-bit: the last key may start at 65535 but not at 65536.
    const std::vector<uint8_t> fits =
        build_sfo({sfo_integer(std::string(65534, 'A'), 1), sfo_integer("B", 2)});
    SfoMap map;
    std::string error;
    ASSERT_TRUE(parse_sfo(fits, map, error)) << error;
    EXPECT_EQ(map.at("B"), SfoValue{2u});
    EXPECT_EQ(map.at(std::string(65534, 'A')), SfoValue{1u});
    EXPECT_TRUE(build_sfo({sfo_integer(std::string(65535, 'A'), 1), sfo_integer("B", 2)}).empty());
}

// Seeds for the fuzz target: valid files from the writer and cut-off copies of them. Only the
// CTest fixture that the fuzz run waits for names the folder, so no other run writes into it
// while the fuzzer copies it.
TEST(SfoFuzzSeeds, WriteCorpus) {
    const char* seeds = std::getenv("TESSARA_SFO_SEEDS_DIR");
    if (seeds == nullptr) GTEST_SKIP() << "written only by the fuzz seed fixture";
    const std::filesystem::path dir = seeds;
    std::filesystem::create_directories(dir);
    // The last seed is a complete file that parse_sfo refuses for its 2-byte integer, which gives
    // the fuzzer a start on the error path.
    const std::vector<uint8_t> files[] = {
        build_sfo({}),
        build_sfo({sfo_text("DISC_ID", "ULES01234", 16), sfo_text("TITLE", "Tessara", 128),
                   sfo_text("CATEGORY", "UG", 4), sfo_integer("PARENTAL_LEVEL", 3)}),
        build_sfo({sfo_text("TITLE", "save", 128), sfo_bytes("SAVEDATA_PARAMS", {}, 128),
                   sfo_text("SAVEDATA_DETAIL", "detail\nline", 1024)}),
        one_entry(kSfoInteger, 2, "ab\0\0"),
    };
    // The number runs on across all files and their cut copies, so no seed overwrites another.
    int n = 0;
    // `length` must not exceed the size of `bytes`, as `first` requires. A failed ASSERT leaves
    // only this lambda: the test is marked as failed, but the loop goes on with the next seed.
    auto write = [&](const std::vector<uint8_t>& bytes, size_t length) {
        const auto name = dir / ("seed_" + std::to_string(n++));
        ASSERT_TRUE(write_file_replacing(name, std::span(bytes).first(length))) << name;
    };
    for (const auto& file : files) {
        write(file, file.size());
        // The cuts end one byte short of a full header, right after the first index record, in the
        // middle, and one byte before the end. Lengths that the file does not reach are skipped: a
        // 20-byte file gets no cut at 36.
        for (size_t cut : {size_t{19}, size_t{36}, file.size() / 2, file.size() - 1})
            if (cut < file.size()) write(file, cut);
    }
}

}  // namespace
}  // namespace psp
