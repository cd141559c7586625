// The sceFont functions through the system-call gate: handles in user memory, styles and the
// files they choose, opening from PGF files and falling back to the system fonts, the records
// written for the game, drawing through the records, and bad handles and pointers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cpu/guest_memory.h"
#include "fonts/font_hle.h"
#include "fonts/font_library.h"
#include "fonts/font_test_support.h"
#include "fonts/pgf_writer.h"
#include "kernel/hle_call_test_support.h"
#include "kernel/kernel.h"

namespace psp::hle {
namespace {

using test_support::call_v0;
using test_support::guest_bytes;
using test_support::mark_guest;
using test_support::write_file;

constexpr uint32_t kStyle = 0x08A00000;
constexpr uint32_t kError = 0x08A00400;
constexpr uint32_t kRecord = 0x08A00800;
constexpr uint32_t kImage = 0x08A00C00;
constexpr uint32_t kPixels = 0x08A01000;
// The highest 256-byte block below 0x0A000000, where the first handle of a test lands.
constexpr uint32_t kTopHandle = 0x09FFFF00;

// The tests fill this by position: {16, 12, 72, 96, 1, 1, 2} asks for 16 x 12 pt at 72 x 96 dpi,
// family 1, style 1, language 2.
struct StyleArgs {
    float h_size = 0, v_size = 0, h_dpi = 0, v_dpi = 0;
    uint16_t family = 0, style = 0, language = 0;
};

StyleRecord record_of(const StyleArgs& s) {
    StyleRecord r{};
    const float sizes[] = {s.h_size, s.v_size, s.h_dpi, s.v_dpi};
    std::memcpy(r.data(), sizes, sizeof sizes);
    std::memcpy(r.data() + 20, &s.family, 2);
    std::memcpy(r.data() + 22, &s.style, 2);
    std::memcpy(r.data() + 26, &s.language, 2);
    return r;
}

int32_t i32_at(uint32_t address) {
    return static_cast<int32_t>(read32(address));
}

// Three small glyphs without 'Z'. Their sizes differ (2 x 3, 4 x 5 and 5 x 1), so a width or
// height in a record tells which glyph was used.
PgfWriterInput latin_font() {
    PgfWriterInput in;
    in.glyphs = {pattern_glyph('?', 2, 3, 0, 3), pattern_glyph('A', 4, 5, 1, 5),
                 pattern_glyph('_', 5, 1, 0, 0)};
    in.glyphs[1].glyph.shadow_flags = 0x6B;
    in.glyphs[1].glyph.shadow_id = 300;
    // The first eight are plain small numbers, each different, so a value in the wrong place
    // shows; the last two are 9 and 10 pixels in 64ths.
    in.max_metrics = {1, -2, 3, 4, -5, 6, 7, 8, 9 * 64, 10 * 64};
    in.max_width_px = 5;
    in.max_height_px = 6;
    // (10 * 64 + 32) / 64 = 10.5 pt, a size with which no test here opens a font, so it can only
    // come from the file.
    in.size_64pt = 10 * 64 + 32;
    in.resolution_64dpi = 144 * 64;
    return in;
}

class FontFunctions : public test_support::HleCallTest {
  protected:
    void SetUp() override {
        HleCallTest::SetUp();
        test_support::use_own_font_cache();
        install_hooks(nullptr, nullptr);
        register_fonts();
        // The library is shared by the whole program, so it is emptied here and in TearDown; style
        // indexes start at 0 again and no handle of an earlier test is left.
        font_library() = FontLibrary{};
        set_font_folder(folder_.path());
    }
    void TearDown() override { font_library() = FontLibrary{}; }

    // Stores a new style on each call and returns its index. The block at kStyle and the code at
    // kError are overwritten.
    uint32_t find(const StyleArgs& s) {
        const StyleRecord r = record_of(s);
        copy_to_guest(kStyle, r.data(), r.size());
        return call_v0("sceFontFindOptimumFont", {lib_, kStyle, kError});
    }
    // Font files have to be in the folder before this call, which picks one for the style.
    uint32_t open(const StyleArgs& s) { return call_v0("sceFontOpen", {lib_, find(s), 0, kError}); }
    void add_latin_file(const char* name) { write_file(folder_ / name, write_pgf(latin_font())); }

    Kernel kernel_;
    testing::TempDir folder_;
    uint32_t lib_ = 0;
};

TEST_F(FontFunctions, EveryFunctionOfTheFamilyIsRegistered) {
    static const char* const names[] = {"sceFontNewLib",
                                        "sceFontDoneLib",
                                        "sceFontFindOptimumFont",
                                        "sceFontFindFont",
                                        "sceFontGetNumFontList",
                                        "sceFontOpen",
                                        "sceFontClose",
                                        "sceFontGetFontInfo",
                                        "sceFontGetCharInfo",
                                        "sceFontGetCharGlyphImage",
                                        "sceFontGetCharGlyphImage_Clip",
                                        "sceFontSetAltCharacterCode",
                                        "sceFontFlush"};
    ::testing::internal::CaptureStdout();
    test_support::expect_registered(names, {0, 0, 0, 0});
    ::testing::internal::GetCapturedStdout();
}

TEST_F(FontFunctions, HandlesAreZeroedBlocksFromTheTopOfUserMemory) {
    // Filled with 0xEE beforehand, so the zeros found below must have been written by the call.
    mark_guest(kTopHandle, kFontHandleSize);
    write32(kError, 0xDEAD);
    const uint32_t lib = call_v0("sceFontNewLib", {0, kError});
    EXPECT_EQ(lib, kTopHandle);
    EXPECT_EQ(read32(kError), 0u);
    EXPECT_EQ(guest_bytes(lib, kFontHandleSize), std::string(kFontHandleSize, '\0'));
    const uint32_t second = call_v0("sceFontNewLib", {0, 0});
    EXPECT_EQ(second, kTopHandle - 0x100);

    EXPECT_EQ(call_v0("sceFontDoneLib", {lib}), 0u);
    // The first block is free again and is once more the highest one that fits.
    EXPECT_EQ(call_v0("sceFontNewLib", {0, 0}), kTopHandle);

    // A block the library did not hand out stays with its owner.
    MemBlock* other = kernel_.alloc_block(256, false, "other", std::nullopt, 256);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(call_v0("sceFontDoneLib", {other->address}), 0u);
    EXPECT_NE(kernel_.find<MemBlock>(other->id), nullptr);
    EXPECT_EQ(call_v0("sceFontClose", {other->address}), 0u);
    EXPECT_NE(kernel_.find<MemBlock>(other->id), nullptr);
}

TEST_F(FontFunctions, WithNoMemoryLeftTheErrorIsWrittenAndNothingIsAdded) {
    lib_ = call_v0("sceFontNewLib", {0, 0});
    // The style is stored while memory is left, so the later sceFontOpen has a good index and can
    // fail only for want of a handle.
    const uint32_t index = find({});
    // Takes the largest free block until none can be had, which leaves no room for a 256-byte
    // handle.
    while (kernel_.alloc_block(kernel_.max_free_block(), false, "filler", std::nullopt, 256)) {
    }
    EXPECT_EQ(call_v0("sceFontNewLib", {0, kError}), 0u);
    EXPECT_EQ(read32(kError), kFontError);
    // Clears the code of the first failure, so the next check cannot pass on it.
    write32(kError, 0);
    EXPECT_EQ(call_v0("sceFontOpen", {lib_, index, 0, kError}), 0u);
    EXPECT_EQ(read32(kError), kFontError);
    EXPECT_TRUE(font_library().open_fonts.empty());
}

TEST_F(FontFunctions, FindCountsStylesUpAndLogsEachRequest) {
    lib_ = call_v0("sceFontNewLib", {0, 0});
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(find({16, 16, 72, 72, 1, 1, 2}), 0u);
    write32(kError, 0xDEAD);
    // Both names share one function and one counter. A null style pointer gives the all-zero
    // style, logged as 18 px.
    EXPECT_EQ(call_v0("sceFontFindFont", {lib_, 0, kError}), 1u);
    EXPECT_EQ(read32(kError), 0u);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "[font] font 0 requested: 16.000 x 16.000 pt at 72 x 72 dpi, family 1 style 1 "
              "language 2 -> 16 px\n"
              "[font] font 1 requested: 0.000 x 0.000 pt at 0 x 0 dpi, family 0 style 0 "
              "language 0 -> 18 px\n");
    EXPECT_EQ(call_v0("sceFontGetNumFontList", {lib_, kError}), 1u);
}

TEST(FontStyles, PixelSizeIsRoundedAndLimited) {
    struct Case {
        float points, dpi;
        int pixels;
    };
    // Points times dpi over 72, rounded and held between 6 and 64: 10 at 96 gives 13.3, so 13;
    // 10.5 at 72 gives 11; 40 at 144 gives 80, so 64. Points that are zero, negative or not a
    // number count as 18 and a dpi of zero or less as 72, so 0 at 144 gives 36.
    const Case cases[] = {{0, 0, 18},      {40, 144, 64}, {1, 72, 6},         {10, 96, 13},
                          {10.5f, 72, 11}, {-3, -1, 18},  {1e30f, 1e30f, 64}, {NAN, 72, 18},
                          {12, 0, 12},     {0, 144, 36}};
    for (const Case& c : cases) {
        EXPECT_EQ(style_pixel_size(record_of({0, c.points, 0, c.dpi})), c.pixels)
            << c.points << " pt at " << c.dpi << " dpi";
    }
}

TEST(FontStyles, CandidateFilesFollowLanguageFamilyStyleAndSize) {
    struct Case {
        StyleArgs style;
        std::vector<std::string> files;
    };
    // Files are listed in the order they are tried. The horizontal size has a say: 4 and 8 lead to
    // ltn8 and ltn13, while 8.5 and 0, each with a vertical size of 8, lead to ltn7 and ltn6.
    // Languages 0 and 7 put jpn0.pgf first and still name Latin files after it.
    const Case cases[] = {
        {{16, 16, 0, 0, 2, 5, 1}, {"jpn0.pgf", "ltn0.pgf"}},
        {{16, 16, 0, 0, 1, 1, 3}, {"kr0.pgf", "ltn0.pgf"}},
        {{8, 8, 0, 0, 2, 5, 2}, {"ltn13.pgf", "ltn0.pgf", "jpn0.pgf"}},
        {{16, 16, 0, 0, 1, 2, 2}, {"ltn2.pgf", "ltn0.pgf", "jpn0.pgf"}},
        {{8.5f, 8, 0, 0, 2, 6, 2}, {"ltn7.pgf", "ltn0.pgf", "jpn0.pgf"}},
        {{0, 8, 0, 0, 1, 6, 2}, {"ltn6.pgf", "ltn0.pgf", "jpn0.pgf"}},
        {{4, 4, 0, 0, 1, 1, 0}, {"jpn0.pgf", "ltn8.pgf", "ltn0.pgf"}},
        {{16, 16, 0, 0, 2, 2, 7}, {"jpn0.pgf", "ltn3.pgf", "ltn0.pgf"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(candidate_files(record_of(c.style)), c.files) << c.files.front();
    }
}

TEST_F(FontFunctions, JapaneseStyleWithoutJapaneseFileOpensTheLatinOne) {
    add_latin_file("ltn0.pgf");
    lib_ = call_v0("sceFontNewLib", {0, 0});
    ::testing::internal::CaptureStdout();
    write32(kError, 0xDEAD);
    // Language 1 asks for jpn0.pgf first; that file is missing here, so the next candidate,
    // ltn0.pgf, is opened.
    const uint32_t font = open({16, 16, 72, 72, 1, 1, 1});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(font, kTopHandle - 0x100);
    EXPECT_EQ(read32(kError), 0u);
    EXPECT_NE(
        out.find("[font] font opened: Tessara Test from " + (folder_ / "ltn0.pgf").string() + "\n"),
        std::string::npos)
        << out;
}

TEST_F(FontFunctions, BrokenFileIsLoggedOnceAndTheSystemFontsServe) {
    // The file exists but is no PGF font, which is a different case from a missing file: it is
    // named in the log.
    write_file(folder_ / "jpn0.pgf", std::vector<uint8_t>(100, 'x'));
    lib_ = call_v0("sceFontNewLib", {0, 0});
    ::testing::internal::CaptureStdout();
    open({16, 16, 72, 72, 1, 1, 1});
    open({16, 16, 72, 72, 1, 1, 1});
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string broken = "[font] " + (folder_ / "jpn0.pgf").string() + ": not a PGF font\n";
    // Equal first and last positions mean one occurrence at most; the next check rules out none at
    // all.
    EXPECT_EQ(out.find(broken), out.rfind(broken));
    ASSERT_NE(out.find(broken), std::string::npos) << out;
    const std::string fallback = " (system) (no PSP font file in the font folder)\n";
    // Here the positions must differ: each of the two opens reports the fallback.
    EXPECT_NE(out.find(fallback), out.rfind(fallback)) << out;
    const std::string hint =
        "[font] for the PSP's own fonts, copy its font files (jpn0.pgf, "
        "ltn0.pgf and the others) into " +
        folder_.path().string() + " (see README)\n";
    EXPECT_EQ(out.find(hint), out.rfind(hint)) << out;
    EXPECT_NE(out.find(hint), std::string::npos) << out;
}

TEST_F(FontFunctions, FontInformationRecord) {
    add_latin_file("ltn0.pgf");
    lib_ = call_v0("sceFontNewLib", {0, 0});
    // The request differs from the file in size and resolution, so the values read back show which
    // of them is reported.
    const uint32_t font = open({16, 12, 72, 96, 1, 1, 2});
    // Four bytes more than the record are marked; the last check finds them still 0xEE, so nothing
    // is written past its end.
    mark_guest(kRecord, kFontInfoRecordSize + 4);
    ASSERT_EQ(call_v0("sceFontGetFontInfo", {font, kRecord}), 0u);

    const int32_t metrics[] = {9 * 64, 10 * 64, 1, -2, 3, 4, -5, 6, 7, 8};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(i32_at(kRecord + 4 * i), metrics[i]) << i;
        EXPECT_EQ(read_float(kRecord + 40 + 4 * i), static_cast<float>(metrics[i]) / 64) << i;
    }
    EXPECT_EQ(read16(kRecord + 80), 5);
    EXPECT_EQ(read16(kRecord + 82), 6);
    EXPECT_EQ(i32_at(kRecord + 84), 3);
    EXPECT_EQ(i32_at(kRecord + 88), 0);
    // The style, with the file's size, resolution and names.
    for (uint32_t at : {92u, 96u}) EXPECT_EQ(read_float(kRecord + at), 10.5f);
    for (uint32_t at : {100u, 104u}) EXPECT_EQ(read_float(kRecord + at), 144.0f);
    EXPECT_EQ(read16(kRecord + 92 + 26), 2);
    EXPECT_EQ(read_guest_string(kRecord + 92 + 32, 64), "Tessara Test");
    // The path is cut at 63 bytes in the record, so this holds only while the temp folder's path
    // is short enough.
    EXPECT_EQ(read_guest_string(kRecord + 92 + 96, 64), (folder_ / "ltn0.pgf").string());
    EXPECT_EQ(read8(kRecord + 260), 4);
    EXPECT_EQ(guest_bytes(kRecord + 261, 3), std::string(3, '\0'));
    EXPECT_EQ(read32(kRecord + kFontInfoRecordSize), 0xEEEEEEEEu);
}

TEST_F(FontFunctions, SystemFontKeepsTheRequestedStyle) {
    lib_ = call_v0("sceFontNewLib", {0, 0});
    ::testing::internal::CaptureStdout();
    const uint32_t font = open({16, 12, 72, 96, 1, 1, 2});
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(call_v0("sceFontGetFontInfo", {font, kRecord}), 0u);
    EXPECT_EQ(i32_at(kRecord + 84), 0xFFFF);
    EXPECT_EQ(read_float(kRecord + 92), 16.0f);
    EXPECT_EQ(read_float(kRecord + 96), 12.0f);
    EXPECT_EQ(read_float(kRecord + 104), 96.0f);
    EXPECT_EQ(read8(kRecord + 92 + 32), 0);  // the name field as the game left it
    // 12 pt at 96 dpi: 16 pixels from ascender to descender.
    EXPECT_NEAR(i32_at(kRecord + 4), 16 * 64, 64);
}

TEST_F(FontFunctions, CharacterRecordAndTheAlternateCharacter) {
    add_latin_file("ltn0.pgf");
    lib_ = call_v0("sceFontNewLib", {0, 0});
    const uint32_t font = open({16, 16, 72, 72, 1, 1, 2});
    mark_guest(kRecord, kCharInfoRecordSize + 4);
    ASSERT_EQ(call_v0("sceFontGetCharInfo", {font, 'A', kRecord}), 0u);
    const PgfWriterInput latin = latin_font();
    const Glyph& a = latin.glyphs[1].glyph;
    const int32_t values[] = {a.bitmap_width, a.bitmap_height, a.bitmap_left, a.bitmap_top,
                              a.width,        a.height,        a.ascender,    a.descender,
                              a.bearing_h_x,  a.bearing_h_y,   a.bearing_v_x, a.bearing_v_y,
                              a.advance_h,    a.advance_v};
    for (int i = 0; i < 14; ++i) EXPECT_EQ(i32_at(kRecord + 4 * i), values[i]) << i;
    EXPECT_EQ(read16(kRecord + 56), 0x6B);
    EXPECT_EQ(read16(kRecord + 58), 300);
    EXPECT_EQ(read32(kRecord + kCharInfoRecordSize), 0xEEEEEEEEu);

    // 'Z' is missing: the alternate character's glyph, '_' until the game names another one,
    // for this font and for those opened later.
    ASSERT_EQ(call_v0("sceFontGetCharInfo", {font, 'Z', kRecord}), 0u);
    // The first value is the bitmap width: 5 is '_', and the 2 below is '?'.
    EXPECT_EQ(i32_at(kRecord), 5);
    EXPECT_EQ(call_v0("sceFontSetAltCharacterCode", {lib_, '?'}), 0u);
    ASSERT_EQ(call_v0("sceFontGetCharInfo", {font, 'Z', kRecord}), 0u);
    EXPECT_EQ(i32_at(kRecord), 2);
    const uint32_t later = open({16, 16, 72, 72, 1, 1, 2});
    ASSERT_EQ(call_v0("sceFontGetCharInfo", {later, 'Z', kRecord}), 0u);
    // At byte 4 stands the height, 3 for '?', so the font opened after the change uses the new
    // character as well.
    EXPECT_EQ(i32_at(kRecord + 4), 3);
    // 'x' is missing from the file too, so there is no glyph left to use and the record is all
    // zero.
    call_v0("sceFontSetAltCharacterCode", {lib_, 'x'});
    ASSERT_EQ(call_v0("sceFontGetCharInfo", {later, 'Z', kRecord}), 0u);
    EXPECT_EQ(guest_bytes(kRecord, kCharInfoRecordSize), std::string(kCharInfoRecordSize, '\0'));
}

TEST_F(FontFunctions, GlyphImagesAreDrawnAtTheRecordsPositionAndClip) {
    add_latin_file("ltn0.pgf");
    lib_ = call_v0("sceFontNewLib", {0, 0});
    const uint32_t font = open({16, 16, 72, 72, 1, 1, 2});
    // An image of one byte a pixel, position (1, 2) in 64ths, 8 x 8 pixels packed into one word, 8
    // bytes a line, and the address of the pixels.
    const uint32_t record[] = {2, 1 * 64, 2 * 64, 0x00080008, 8, kPixels};
    copy_to_guest(kImage, record, sizeof record);
    const PgfWriterInput latin = latin_font();
    const Glyph& a = latin.glyphs[1].glyph;

    mark_guest(kPixels, 64);
    ASSERT_EQ(call_v0("sceFontGetCharGlyphImage", {font, 'A', kImage}), 0u);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 1 && x < 5 && y >= 2 && y < 7;
            const uint8_t pixel = inside ? a.pixels[(y - 2) * 4 + (x - 1)] : 0;
            EXPECT_EQ(read8(kPixels + y * 8 + x), pixel != 0 ? pixel : 0xEE) << x << "," << y;
        }
    }

    mark_guest(kPixels, 64);
    ASSERT_EQ(call_v0("sceFontGetCharGlyphImage_Clip", {font, 'A', kImage, 2, 3, 1, 1}), 0u);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(read8(kPixels + i), i == 3 * 8 + 2 ? a.pixels[1 * 4 + 1] : 0xEE) << i;
    }
}

TEST_F(FontFunctions, UnknownHandlesAndNullRecordsWriteNothing) {
    add_latin_file("ltn0.pgf");
    lib_ = call_v0("sceFontNewLib", {0, 0});
    const uint32_t font = open({16, 16, 72, 72, 1, 1, 2});
    // Three kinds of bad handle are tried: a made-up number, zero and the handle of a library,
    // which is not an open font.
    const test_support::NamedCall calls[] = {
        {"sceFontGetFontInfo", {0x12345, kRecord}},
        {"sceFontGetFontInfo", {font, 0}},
        {"sceFontGetCharInfo", {lib_, 'A', kRecord}},
        {"sceFontGetCharInfo", {font, 'A', 0}},
        {"sceFontGetCharGlyphImage", {0, 'A', kImage}},
        {"sceFontGetCharGlyphImage", {font, 'A', 0}},
        {"sceFontGetCharGlyphImage_Clip", {0, 'A', kImage, 0, 0, 9, 9}},
        {"sceFontGetCharGlyphImage_Clip", {font, 'A', 0, 0, 0, 9, 9}},
    };
    mark_guest(kRecord, kFontInfoRecordSize);
    for (const auto& call : calls) {
        EXPECT_EQ(call_v0(call.name, call.args), kFontError) << call.name;
    }
    EXPECT_EQ(guest_bytes(kRecord, kFontInfoRecordSize), std::string(kFontInfoRecordSize, '\xEE'));

    EXPECT_EQ(call_v0("sceFontClose", {font}), 0u);
    EXPECT_EQ(call_v0("sceFontGetFontInfo", {font, kRecord}), kFontError);
    // The same address comes back, which shows that closing freed the block.
    EXPECT_EQ(call_v0("sceFontOpen", {lib_, 77, 0, 0}), font);  // an unknown index: all-zero style
    EXPECT_EQ(call_v0("sceFontFlush", {}), 0u);
}

TEST_F(FontFunctions, PointersOutsideGuestMemoryAreTheFatalFault) {
    add_latin_file("ltn0.pgf");
    lib_ = call_v0("sceFontNewLib", {0, 0});
    const uint32_t font = open({16, 16, 72, 72, 1, 1, 2});
    // The record itself can be read; only the pixel address 0x100 in it is bad, so the fault comes
    // from the drawing.
    const uint32_t bad_buffer[] = {2, 0, 0, 0x00100010, 16, 0x00000100};
    copy_to_guest(kImage, bad_buffer, sizeof bad_buffer);
    // Some of these addresses lie just below 0x0C000000 and the record runs past it: 264 bytes
    // from 0x0BFFFF00 end at 0x0C000008. Checking the start address alone would miss them.
    const test_support::NamedCall calls[] = {
        {"sceFontNewLib", {0, 0x00000004}},
        {"sceFontFindOptimumFont", {lib_, 0x0BFFFFF0, 0}},
        {"sceFontGetNumFontList", {lib_, 0x10000000}},
        {"sceFontGetFontInfo", {font, 0x0BFFFF00}},
        {"sceFontGetCharInfo", {font, 'A', 0x0BFFFFF0}},
        {"sceFontGetCharGlyphImage", {font, 'A', 0x0BFFFFF8}},
        {"sceFontGetCharGlyphImage", {font, 'A', kImage}},
    };
    test_support::expect_guest_faults(calls);
}

}  // namespace
}  // namespace psp::hle
