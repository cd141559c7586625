// The PGF reader on the writer's files (version 2 and 3 headers, metric tables, shadows, several
// character-map ranges), on hand-damaged files, and the cached loader with its one log line per
// broken file.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fonts/font_test_support.h"
#include "fonts/pgf_font.h"
#include "fonts/pgf_source.h"
#include "fonts/pgf_writer.h"
#include "formats/test_temp_dir.h"

namespace psp::hle {
namespace {

using test_support::sample_font;
using test_support::sample_glyphs;
using test_support::write_file;

// Returns an empty font after recording the failure, so a caller never dereferences a missing
// result.
PgfFont parsed(std::vector<uint8_t> bytes) {
    std::string error;
    std::optional<PgfFont> font = parse_pgf(std::move(bytes), error);
    EXPECT_TRUE(font.has_value()) << error;
    return font ? std::move(*font) : PgfFont{};
}

// Gives the word "parsed" on success, which lets a table of cases expect success and error texts
// through the same comparison.
std::string parse_error(std::vector<uint8_t> bytes) {
    std::string error;
    const bool ok = parse_pgf(std::move(bytes), error).has_value();
    return ok ? "parsed" : error;
}

// Overwrites in place, so `b` must already reach at least four bytes past `at`.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

// One header variant for the round trip below; `what` names it in the trace of a failing check.
struct Layout {
    const char* what;
    uint32_t version;
    bool metric_tables;
    uint32_t shadow_map_length;
    uint32_t header_length;
};

TEST(PgfReader, GivesBackTheWrittenGlyphsAndHeaderInEveryLayout) {
    const Layout layouts[] = {
        {"version 2, inline metrics", 2, false, 0, 0},
        {"version 2, metric tables", 2, true, 0, 0},
        {"version 3, inline metrics", 3, false, 0, 0},
        {"version 3, tables and shadow map", 3, true, 300, 0},
        {"version 2, long header, shadow map", 2, false, 17, 600},
    };
    const std::vector<PgfWriterGlyph> glyphs = sample_glyphs();
    // Requires more glyphs than a metric table can list, since its length is a single byte.
    ASSERT_GT(glyphs.size(), 300u);
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        // Each layout wraps the same sample glyphs, so a difference after decoding points to the
        // layout and not to the glyph data.
        PgfWriterInput in = sample_font(layout.version, layout.metric_tables);
        in.shadow_map_length = layout.shadow_map_length;
        in.header_length = layout.header_length;
        const PgfFont font = parsed(write_pgf(in));
        EXPECT_EQ(font.version, layout.version);
        EXPECT_EQ(font.name, "Tessara Test");
        EXPECT_EQ(font.style_name, "Regular");
        EXPECT_EQ(font.first_code, 0x20);
        EXPECT_EQ(font.last_code, 0x4E3F);
        // The map covers the whole range including its gaps: 0x4E3F - 0x20 + 1 is 20000 entries.
        EXPECT_EQ(font.char_map.size(), 0x4E3Fu - 0x20 + 1);
        EXPECT_EQ(font.glyph_pointers.size(), glyphs.size());
        EXPECT_EQ(font.max_metrics, in.max_metrics);
        if (layout.metric_tables) {
            // 255 is the largest count the length byte can state, so this table is filled to its
            // limit.
            EXPECT_EQ(font.tables[kAdvanceTable].size(), 255u);
        }

        for (const PgfWriterGlyph& g : glyphs) {
            const std::optional<Glyph> decoded = decode_pgf_glyph(font, g.code);
            ASSERT_TRUE(decoded.has_value()) << g.code;
            EXPECT_EQ(*decoded, g.glyph) << g.code;
        }
        // 0x1F and 0x4E40 lie just outside the range, and 0x10000 does not fit 16 bits. The others
        // fall within the range on characters that have no glyph.
        for (uint32_t missing : {0x1Fu, 0x7Fu, 0x9Fu, 0x100u, 0x3040u, 0x4E40u, 0x10000u}) {
            EXPECT_FALSE(decode_pgf_glyph(font, missing).has_value()) << missing;
        }
    }
}

TEST(PgfReader, InformationBlockComesFromTheHeader) {
    PgfWriterInput in = sample_font(2, false);
    // Stored from 0xD4: ascender, descender, left x, base y, centre x, top y, advances, sizes.
    in.max_metrics = {1, -2, 3, 4, -5, 6, 7, 8, 9, 10};
    const FontInfo info = pgf_font_info(parsed(write_pgf(in)), "/fonts/ltn0.pgf");
    // All ten values differ, so any wrong place in the reordering shows. The sizes 9 and 10 move
    // from the end to the front.
    EXPECT_EQ(info.metrics, (FontMetrics{9, 10, 1, -2, 3, 4, -5, 6, 7, 8}));
    EXPECT_EQ(info.max_width_px, 13);
    EXPECT_EQ(info.max_height_px, 17);
    EXPECT_EQ(info.glyph_count, static_cast<int32_t>(in.glyphs.size()));
    // The header stores 1/64 units, so 16 points are kept as 1024; the resolution is scaled the
    // same way.
    EXPECT_EQ(info.size_pt, 16.0f);
    EXPECT_EQ(info.resolution_dpi, 72.0f);
    EXPECT_EQ(info.name, "Tessara Test");
    EXPECT_EQ(info.file, "/fonts/ltn0.pgf");
}

TEST(PgfReader, BitFieldsAreReadLowBitFirstAcrossBytes) {
    const std::vector<uint8_t> bytes = {0xB4, 0x6C, 0xFF};
    // The lower half of 0xB4 comes first, which gives 4.
    EXPECT_EQ(pgf_bits(bytes, 0, 4), 0x4u);
    // Crosses a byte boundary: the upper half of 0xB4 supplies the low digit B and the lower half
    // of 0x6C the high digit C.
    EXPECT_EQ(pgf_bits(bytes, 4, 8), 0xCBu);
    // The three bytes form 0xFF6CB4, and shifting right by 3 gives 0x1FED96. The field asks for 32
    // bits where only 21 remain.
    EXPECT_EQ(pgf_bits(bytes, 3, 32), 0x1FED96u);  // bits past the end read as 0
    EXPECT_EQ(pgf_bits(bytes, 0, 0), 0u);
    // The start itself lies beyond the 24 bits available.
    EXPECT_EQ(pgf_bits(bytes, 100, 7), 0u);
}

// One glyph, its metrics inline: the bitmap starts 320 bits into the glyph's entry.
TEST(PgfReader, RunCodeThreeRepeatsTheValueFourTimes) {
    PgfWriterInput in;
    PgfWriterGlyph g = test_support::sample_glyphs().front();
    g.code = 'A';
    g.glyph.bitmap_width = 4;
    g.glyph.bitmap_height = 1;
    // Four equal pixels let a single run cover the whole bitmap.
    g.glyph.pixels.assign(4, 255);
    in.glyphs = {g};
    const PgfFont font = parsed(write_pgf(in));
    // 320 bits are 40 bytes: 64 fixed bits and four inline pairs of 64. The run code sits in the
    // low half of the byte because fields are read from the low bit up.
    EXPECT_EQ(font.bytes[font.glyph_data_offset + 40], 0xF3);  // code 3, then value 0xF
    const std::optional<Glyph> decoded = decode_pgf_glyph(font, 'A');
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->pixels, std::vector<uint8_t>(4, 255));
}

TEST(PgfReader, TableIndexPastTheTableGivesZeros) {
    PgfWriterInput in;
    in.metric_tables = true;
    in.glyphs = {pattern_glyph('A', 3, 2, 1, 2)};
    PgfFont font = parsed(write_pgf(in));
    // With a single entry only index 0 is valid, so the 200 written next is certain to miss.
    ASSERT_EQ(font.tables[kDimensionTable].size(), 1u);
    // The first byte after the 64 fixed bits. Its neighbours stay as written, so the advance below
    // must still come from its own table.
    font.bytes[font.glyph_data_offset + 8] = 200;  // the dimension index
    const std::optional<Glyph> decoded = decode_pgf_glyph(font, 'A');
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 0);
    EXPECT_EQ(decoded->height, 0);
    EXPECT_EQ(decoded->advance_h, in.glyphs[0].glyph.advance_h);
}

TEST(PgfReader, GlyphsOutsideTheFileAreMissingAndCutBitmapsStopEarly) {
    PgfWriterInput in;
    in.glyphs = {pattern_glyph('A', 2, 2, 0, 2), pattern_glyph('B', 100, 100, 0, 2)};
    PgfFont font = parsed(write_pgf(in));
    // This pointer leads about 16 GiB past the glyph data, so nothing is left to read there and
    // the glyph counts as missing.
    font.glyph_pointers[0] = 0xFFFFFFFF;
    EXPECT_FALSE(decode_pgf_glyph(font, 'A').has_value());

    const size_t whole = font.bytes.size();
    // Cuts the parsed font's own bytes, because decoding reads from them and parse_pgf is not run
    // again. What goes missing is the tail of the bitmap of 'B'.
    font.bytes.resize(whole - 100);
    const std::optional<Glyph> cut = decode_pgf_glyph(font, 'B');
    ASSERT_TRUE(cut.has_value());
    const std::vector<uint8_t>& full = in.glyphs[1].glyph.pixels;
    // The bitmap keeps its full size of 10000 pixels however little data there is.
    EXPECT_EQ(cut->pixels.size(), full.size());
    // The last pixel was never reached and keeps its initial zero.
    EXPECT_EQ(cut->pixels.back(), 0);
    // Pixels from before the cut must be unchanged. The first 1000 lie well ahead of it.
    EXPECT_TRUE(std::equal(full.begin(), full.begin() + 1000, cut->pixels.begin()));

    // Leaves 7 of the 8 bytes of the fixed fields. The pointer is multiplied by 4 because it
    // counts 32-bit units.
    font.bytes.resize(font.glyph_data_offset + 4 * font.glyph_pointers[1] + 7);
    EXPECT_FALSE(decode_pgf_glyph(font, 'B').has_value());
}

// One way to spoil a well-formed file, with the result that parse_error should then give.
struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
    const char* error;
};

TEST(PgfReader, DamagedFilesGiveTheirError) {
    const Damage cases[] = {
        {"100 bytes", [](auto& b) { b.resize(100); }, kNotAPgfFont},
        {"391 bytes", [](auto& b) { b.resize(391); }, kNotAPgfFont},
        {"no magic", [](auto& b) { b[7] = '1'; }, kNotAPgfFont},
        {"character-map bits 33", [](auto& b) { put32(b, 0x18, 33); }, kPgfHeaderOutOfRange},
        {"glyph-pointer bits 33", [](auto& b) { put32(b, 0x1C, 33); }, kPgfHeaderOutOfRange},
        {"shadow-map bits 33", [](auto& b) { put32(b, 0x170, 33); }, kPgfHeaderOutOfRange},
        {"character map too long", [](auto& b) { put32(b, 0x10, 0x10001); }, kPgfHeaderOutOfRange},
        {"too many glyphs", [](auto& b) { put32(b, 0x14, 0x10001); }, kPgfHeaderOutOfRange},
        {"shadow map too long", [](auto& b) { put32(b, 0x16C, 0x10001); }, kPgfHeaderOutOfRange},
        {"version 3 in 400 bytes",
         [](auto& b) {
             // 400 bytes pass the general minimum of 392 but not the 412 that version 3 needs, so
             // the error is the range one.
             put32(b, 0x08, 3);
             b.resize(400);
         },
         kPgfHeaderOutOfRange},
        {"cut in the glyph pointers", [](auto& b) { b.resize(398); }, kPgfTablesPastEnd},
        {"cut in the metric tables",
         [](auto& b) {
             // 255 pairs take 2040 bytes, far more than a file of 450 bytes can hold after its
             // header.
             b[0x102] = 255;
             b.resize(450);
         },
         kPgfTablesPastEnd},
        {"header length past the end",
         [](auto& b) {
             // States a header of 65535 bytes, so even the first section starts past the end.
             b[2] = 0xFF;
             b[3] = 0xFF;
         },
         kPgfTablesPastEnd},
        {"huge extra tables",
         [](auto& b) {
             put32(b, 0x08, 3);
             // Four bytes for each of 0xFFFFFFFF entries come to nearly 16 GiB, which must not
             // wrap to a small length.
             put32(b, 0x18C, 0xFFFFFFFF);
         },
         kPgfTablesPastEnd},
        {"huge shadow map",
         [](auto& b) {
             // Both values sit exactly on their limits and pass the range check. The resulting
             // 262144 bytes then run past the end.
             put32(b, 0x16C, 0x10000);
             put32(b, 0x170, 32);
         },
         kPgfTablesPastEnd},
        {"bit widths of 0",
         [](auto& b) {
             // Tables of width 0 take no bytes and read as zeros, so this file still parses.
             put32(b, 0x18, 0);
             put32(b, 0x1C, 0);
         },
         "parsed"},
    };
    PgfWriterInput in;
    in.glyphs = {pattern_glyph('A', 5, 5, 0, 5), pattern_glyph('C', 3, 9, 1, 8)};
    const std::vector<uint8_t> good = write_pgf(in);
    // If the undamaged file failed to parse, the cases below would show nothing about the damage.
    ASSERT_EQ(parse_error(good), "parsed");
    for (const Damage& d : cases) {
        // Every case starts from a fresh copy, so damage does not add up.
        std::vector<uint8_t> bytes = good;
        d.apply(bytes);
        EXPECT_EQ(parse_error(bytes), d.error) << d.what;
    }
}

TEST(PgfLoader, ParsesEachFileOnceAndLogsABrokenOneOnce) {
    testing::TempDir dir;
    PgfWriterInput in;
    in.glyphs = {pattern_glyph('A', 5, 5, 0, 5)};
    const std::vector<uint8_t> good = write_pgf(in);
    write_file(dir / "good.pgf", good);
    write_file(dir / "short.pgf", std::vector<uint8_t>(100, 'x'));
    // Empties the cache so that nothing loaded earlier can answer for these files.
    clear_pgf_cache();

    ::testing::internal::CaptureStdout();
    const auto first = load_pgf(dir / "good.pgf");
    EXPECT_EQ(load_pgf(dir / "short.pgf"), nullptr);
    // The second request for the broken file must not print again: the captured output is expected
    // to hold a single line.
    EXPECT_EQ(load_pgf(dir / "short.pgf"), nullptr);
    EXPECT_EQ(load_pgf(dir / "missing.pgf"), nullptr);
    std::filesystem::create_directory(dir / "folder.pgf");
    // A missing file and a directory both give null, but unlike the broken file neither may add a
    // log line.
    EXPECT_EQ(load_pgf(dir / "folder.pgf"), nullptr);
    // With the file gone from the disk, the next load can only be answered from the cache.
    // Comparing the pointers below confirms that it is the same object.
    std::filesystem::remove(dir / "good.pgf");
    const auto again = load_pgf(dir / "good.pgf");
    // Fetched before the first ASSERT, which returns on failure and would leave the output
    // captured.
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(again, first);
    EXPECT_EQ(out, "[font] " + (dir / "short.pgf").string() + ": not a PGF font\n");

    clear_pgf_cache();
    // After clearing, the loader has to go back to the disk, where the file no longer exists.
    EXPECT_EQ(load_pgf(dir / "good.pgf"), nullptr);
}

TEST(PgfSource, MissingCodesTakeTheAlternateCharacter) {
    PgfWriterInput in;
    in.glyphs = {pattern_glyph('?', 2, 3, 0, 3), pattern_glyph('A', 4, 4, 0, 4),
                 pattern_glyph('_', 5, 1, 0, 0)};
    std::string error;
    auto font = std::make_shared<const PgfFont>(*parse_pgf(write_pgf(in), error));
    // The underscore is the alternate that stands in for codes without a glyph.
    PgfSource source(font, "/f/ltn0.pgf", '_');
    EXPECT_EQ(source.glyph('A'), in.glyphs[1].glyph);
    EXPECT_EQ(source.glyph(' '), in.glyphs[2].glyph);  // below the first code
    // 'Z' lies between 'A' and '_', so it is inside the character map but has no glyph, unlike the
    // space above.
    EXPECT_EQ(source.glyph('Z'), in.glyphs[2].glyph);
    // Comparing addresses shows that a repeated request returns the stored glyph.
    EXPECT_EQ(&source.glyph('A'), &source.glyph('A'));
    source.set_alternate('?');
    // 'Z' was already answered with the underscore, so changing the alternate must also replace
    // that earlier answer.
    EXPECT_EQ(source.glyph('Z'), in.glyphs[0].glyph);
    source.set_alternate('x');
    // 'x' lies past the last code and has no glyph either, so an empty one is returned.
    EXPECT_EQ(source.glyph('Z'), Glyph{});
    EXPECT_EQ(source.info().file, "/f/ltn0.pgf");
}

// Not a check: writes the fuzzer's seed corpus (run as CTest's fonts.fuzz_seeds fixture).
TEST(FuzzSeeds, WritesTheWritersFiles) {
    const char* build = std::getenv("TESSARA_BUILD_DIR");
    // Stops here if the variable is unset, before a path is built from a null pointer.
    ASSERT_NE(build, nullptr);
    const std::filesystem::path dir = std::filesystem::path(build) / "fuzz-seeds" / "pgf";
    std::filesystem::create_directories(dir);
    PgfWriterInput small;
    small.glyphs = {pattern_glyph('A', 5, 5, 0, 5), pattern_glyph('B', 3, 9, -1, 8)};
    write_file(dir / "small_v2.pgf", write_pgf(small));
    // Writes the same two glyphs again, so the second seed differs only in its layout: extended
    // header, metric tables and a shadow map.
    small.version = 3;
    small.metric_tables = true;
    small.shadow_map_length = 5;
    write_file(dir / "small_v3_tables.pgf", write_pgf(small));
    PgfWriterInput ranges;
    // Only 0x41 and 0x42 are neighbours; the other codes stand alone, which leaves gaps in the
    // character map.
    for (uint32_t code : {0x20u, 0x41u, 0x42u, 0x61u, 0x3042u}) {
        ranges.glyphs.push_back(pattern_glyph(code, 4, 6, 0, 6));
    }
    // Stores 0x61 by columns, so the seeds also reach the decoder's other pixel order.
    ranges.glyphs[3].row_by_row = false;
    write_file(dir / "ranges.pgf", write_pgf(ranges));
}

}  // namespace
}  // namespace psp::hle
