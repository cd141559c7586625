/*
 * Checks the byte order helpers at the edges of their input. Tables of offsets and lengths cover
 * reads that end exactly at the last byte, pass it by one, or start near UINT64_MAX, where an
 * addition would wrap. Stores and appends are compared with byte sequences written out by hand.
 */
#include "formats/byte_order.h"

#include <gtest/gtest.h>

#include <string>

namespace psp {
namespace {

TEST(ByteOrder, RangeInsideNeverWraps) {
    struct Case {
        uint64_t size, offset, length;
        bool inside;
    };
    // With offset 2 and length UINT64_MAX the sum would wrap to 1 and seem to fit; range_inside
    // compares the length with size - offset, here 8.
    for (const Case& c : {Case{10, 10, 0, true}, Case{10, 11, 0, false}, Case{10, 6, 4, true},
                          Case{10, 7, 4, false}, Case{10, 2, UINT64_MAX, false},
                          Case{UINT64_MAX, 1, UINT64_MAX, false},
                          Case{UINT64_MAX, 0, UINT64_MAX, true}, Case{0, 0, 0, true}}) {
        EXPECT_EQ(range_inside(c.size, c.offset, c.length), c.inside)
            << c.size << " " << c.offset << " " << c.length;
    }
}

TEST(ByteOrder, CheckedReadsAreZeroUnlessWhollyInside) {
    const std::vector<uint8_t> bytes{0x78, 0x56, 0x34, 0x12, 0xAB};
    struct Case {
        uint64_t at;
        uint16_t half;
        uint32_t word;
    };
    // At 3 the two bytes 0x12 and 0xAB still make a half, but a word would need two more and reads
    // as 0, not as a partial value.
    for (const Case& c : {Case{0, 0x5678, 0x12345678}, Case{1, 0x3456, 0xAB123456},
                          Case{2, 0x1234, 0}, Case{3, 0xAB12, 0}, Case{4, 0, 0}, Case{5, 0, 0},
                          Case{UINT64_MAX, 0, 0}, Case{UINT64_MAX - 1, 0, 0}}) {
        EXPECT_EQ(read_le16(bytes, c.at), c.half) << c.at;
        EXPECT_EQ(read_le32(bytes, c.at), c.word) << c.at;
    }
}

TEST(ByteOrder, StoresAndAppendsAreLittleEndian) {
    std::vector<uint8_t> bytes(6, 0);
    store_le32(bytes, 1, 0x11223344);
    // Overlaps the word on purpose: byte 1 changes from 0x44 to 0xA0, so the word loaded at 1 ends
    // in A0.
    store_le16(bytes, 0, 0xA0B0);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xB0, 0xA0, 0x33, 0x22, 0x11, 0x00}));
    EXPECT_EQ(load_le32(bytes, 1), 0x112233A0u);
    EXPECT_EQ(load_le16(bytes, 4), 0x0011u);

    std::vector<uint8_t> out;
    append_le16(out, 0x0102);
    append_le32(out, 0x03040506);
    append_be32(out, 0x0708090A);
    EXPECT_EQ(out, (std::vector<uint8_t>{2, 1, 6, 5, 4, 3, 7, 8, 9, 10}));
}

TEST(ByteOrder, CStringsStopAtZeroLimitOrEnd) {
    // The explicit length keeps the text behind the embedded zero, where a plain literal would
    // end.
    const std::string text("ab\0cdef", 7);
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    struct Case {
        uint64_t at, limit;
        const char* expected;
    };
    for (const Case& c : {Case{0, 10, "ab"}, Case{0, 1, "a"}, Case{2, 10, ""},
                          Case{3, 10, "cdef"}, Case{3, 2, "cd"}, Case{7, 10, ""},
                          Case{UINT64_MAX, 10, ""}}) {
        EXPECT_EQ(read_c_string(bytes, c.at, c.limit), c.expected) << c.at << " " << c.limit;
    }
}

TEST(ByteOrder, TerminatedTextsMustEndInside) {
    const std::string text("ab\0cd", 5);
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    struct Case {
        uint64_t at;
        bool ended;
        const char* read;
    };
    for (const Case& c : {Case{0, true, "ab"}, Case{1, true, "b"}, Case{2, true, ""},
                          Case{3, false, "cd"}, Case{5, false, ""}, Case{UINT64_MAX, false, ""}}) {
        // Old content shows that read_terminated clears the string even when it fails.
        std::string out = "stale";
        EXPECT_EQ(read_terminated(bytes, c.at, out), c.ended) << c.at;
        EXPECT_EQ(out, c.read) << c.at;
    }
}

}  // namespace
}  // namespace psp
