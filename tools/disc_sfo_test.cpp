/*
 * Tests disc_sfo_entries from both sides: one test builds an SFO from good options, parses it back
 * and compares the values as text, and the other spoils one option at a time and looks for the key
 * in the error. The second ends with the longest title that still fits.
 */
#include "tools/disc_sfo.h"

#include <gtest/gtest.h>

namespace psp {
namespace {

TEST(DiscSfo, WritesTheKeysOfAGameDisc) {
    DiscSfoOptions options;
    options.disc_id = "TPRT00042";
    options.title = "Tessara test disc";
    std::vector<SfoEntry> entries;
    std::string error;
    ASSERT_TRUE(disc_sfo_entries(options, entries, error)) << error;
    SfoMap map;
    ASSERT_TRUE(parse_sfo(build_sfo(entries), map, error)) << error;
    const std::pair<const char*, const char*> expected[] = {
        {"APP_VER", "01.00"},     {"BOOTABLE", "1"},        {"CATEGORY", "UG"},
        {"DISC_ID", "TPRT00042"}, {"DISC_NUMBER", "1"},     {"DISC_TOTAL", "1"},
        {"DISC_VERSION", "1.00"}, {"PARENTAL_LEVEL", "1"},  {"PSP_SYSTEM_VER", "6.60"},
        {"REGION", "32768"},      {"TITLE", "Tessara test disc"},
    };
    // The loop below looks only for expected keys, so an extra one would show up just here.
    EXPECT_EQ(map.size(), std::size(expected));
    for (auto [key, value] : expected) {
        // This must stop the test, because the next line dereferences the result of find.
        ASSERT_TRUE(map.count(key)) << key;
        EXPECT_EQ(value_as_text(map.find(key)->second), value) << key;
    }
}

TEST(DiscSfo, RefusesValuesADiscCannotHold) {
    struct Case {
        const char* what;
        std::string disc_id;
        std::string title;
        std::string category;
        const char* error;
    };
    // Each row has one bad value, so the key named in the error shows which check refused it.
    // "../000001" has the right length of nine and fails on its characters alone.
    const Case cases[] = {
        {"short id", "TPRT0001", "Tessara", "UG", "DISC_ID"},
        {"lower-case id", "tprt00001", "Tessara", "UG", "DISC_ID"},
        {"id with a path", "../000001", "Tessara", "UG", "DISC_ID"},
        {"empty title", "TPRT00001", "", "UG", "TITLE"},
        {"title without room for its zero", "TPRT00001", std::string(128, 'T'), "UG", "TITLE"},
        {"control character", "TPRT00001", "Tessara\nsecond line", "UG", "TITLE"},
        {"category too long", "TPRT00001", "Tessara", "UGXX", "CATEGORY"},
    };
    for (const Case& c : cases) {
        DiscSfoOptions options;
        options.disc_id = c.disc_id;
        options.title = c.title;
        options.category = c.category;
        std::vector<SfoEntry> entries;
        std::string error;
        EXPECT_FALSE(disc_sfo_entries(options, entries, error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
    // The boundary from the other side: 127 characters and the zero byte fill the 128 bytes
    // exactly, one fewer than the refused title needs.
    DiscSfoOptions longest;
    longest.disc_id = "TPRT00001";
    longest.title = std::string(127, 'T');
    std::vector<SfoEntry> entries;
    std::string error;
    EXPECT_TRUE(disc_sfo_entries(longest, entries, error)) << error;
}

}  // namespace
}  // namespace psp
