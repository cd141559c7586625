// The system-font fallback on the fonts of the machine (the set-up installs DejaVu): the roles
// fontconfig fills, the face's size, the information block and glyphs with their metrics.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fonts/font_test_support.h"
#include "fonts/host_font.h"

namespace psp::hle {
namespace {

constexpr int32_t kUnit = 64;

class SystemFonts : public ::testing::Test {
  protected:
    // Runs once before the first test of this suite. The order matters because system_font_files()
    // keeps its first answer for the whole process.
    static void SetUpTestSuite() { test_support::use_own_font_cache(); }
};

TEST_F(SystemFonts, RolesFindFontFilesEachFaceOnce) {
    const std::vector<SystemFontFile>& files = system_font_files();
    ASSERT_GE(files.size(), 1u);
    ASSERT_LE(files.size(), 5u);
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_TRUE(std::filesystem::is_regular_file(files[i].path)) << files[i].path;
        EXPECT_FALSE(files[i].family.empty()) << files[i].path;
        // Compares each file with all earlier ones, so a repeated face is caught wherever it sits
        // in the list.
        for (size_t j = 0; j < i; ++j) {
            EXPECT_FALSE(files[i].path == files[j].path && files[i].index == files[j].index);
        }
    }
}

TEST_F(SystemFonts, FacesSpanTheRequestedHeight) {
    for (int pixels : {6, 11, 16, 24, 40, 64}) {
        HostFont font(pixels);
        const FontInfo& info = font.info();
        SCOPED_TRACE(pixels);
        EXPECT_EQ(info.name, system_font_files().front().family + " (system)");
        EXPECT_TRUE(info.file.empty());
        EXPECT_EQ(info.glyph_count, 0xFFFF);
        EXPECT_EQ(info.size_pt, 0.0f);
        // Exact at every size, since the descent is whatever the rounded ascent leaves of the
        // asked height.
        EXPECT_EQ(info.max_height_px, pixels);
        const FontMetrics& m = info.metrics;
        EXPECT_EQ(m[1], info.max_height_px * kUnit);
        EXPECT_EQ(m[0], info.max_width_px * kUnit);
        EXPECT_GT(m[2], 0);
        // m[3] is negative, so subtracting it adds the descent: 13 - (-3) = 16 pixels, before
        // scaling by 64.
        EXPECT_EQ(m[2] - m[3], m[1]);  // ascent + descent
        EXPECT_EQ(m[4], 0);
        EXPECT_EQ(m[5], m[2]);
        EXPECT_GT(m[6], 0);
        // m[6] is half the average width, so it stays below the full maximum width.
        EXPECT_LT(m[6], m[0]);
        EXPECT_EQ(m[7], m[2]);
        EXPECT_EQ(m[8], m[0]);
        EXPECT_EQ(m[9], m[1]);
    }
}

TEST_F(SystemFonts, GlyphMetricsFollowTheBitmap) {
    HostFont font(16);
    // Covers plain letters, one with a descender, an accented letter and the star, which may come
    // from a later face than the first.
    for (uint32_t code : {uint32_t{'A'}, uint32_t{'g'}, uint32_t{'H'}, 0x00E9u, 0x2605u}) {
        SCOPED_TRACE(code);
        const Glyph& g = font.glyph(code);
        ASSERT_GT(g.bitmap_width, 0);
        ASSERT_GT(g.bitmap_height, 0);
        ASSERT_EQ(g.pixels.size(), static_cast<size_t>(g.bitmap_width * g.bitmap_height));
        // Solid strokes should reach nearly full coverage, so a faint or wrongly unpacked bitmap
        // fails here.
        EXPECT_GT(*std::max_element(g.pixels.begin(), g.pixels.end()), 200);
        EXPECT_EQ(g.width, g.bitmap_width * kUnit);
        EXPECT_EQ(g.height, g.bitmap_height * kUnit);
        EXPECT_EQ(g.ascender, g.bitmap_top * kUnit);
        EXPECT_EQ(g.descender, (g.bitmap_top - g.bitmap_height) * kUnit);
        EXPECT_EQ(g.bearing_h_x, g.bitmap_left * kUnit);
        EXPECT_EQ(g.bearing_h_y, g.bitmap_top * kUnit);
        EXPECT_EQ(g.bearing_v_x, 0);
        EXPECT_EQ(g.bearing_v_y, 0);
        EXPECT_GT(g.advance_h, 0);
        // Advances are rounded to whole pixels before they are scaled to 1/64 units.
        EXPECT_EQ(g.advance_h % kUnit, 0);
        EXPECT_EQ(g.advance_v, 16 * kUnit);
        EXPECT_EQ(g.shadow_flags, 0);
        // One pixel of slack is allowed, as a rendered bitmap covers every pixel its outline
        // touches.
        EXPECT_LE(g.bitmap_top * kUnit, font.info().metrics[2] + kUnit);
    }
    // 'g' reaches below the base line, 'A' does not.
    EXPECT_LT(font.glyph('g').descender, 0);
    EXPECT_GE(font.glyph('A').descender, 0);
}

TEST_F(SystemFonts, CodesAreSixteenBitCharactersAndCached) {
    HostFont font(16);
    const Glyph& space = font.glyph(' ');
    // A space has no pixels but must still move the pen.
    EXPECT_EQ(space.bitmap_width * space.bitmap_height, 0);
    EXPECT_GT(space.advance_h, 0);
    // 0x10041 & 0xFFFF is 0x41, so the contents agree although the two codes are cached apart. The
    // next check compares addresses, which shows that a repeated request is not rendered again.
    EXPECT_EQ(font.glyph(0x10041), font.glyph('A'));
    EXPECT_EQ(&font.glyph('A'), &font.glyph('A'));
    // A private-use character no face has comes from the first face, as whatever it draws.
    const Glyph& missing = font.glyph(0xE123);
    // Only the vertical advance is checked, because it is set whether or not the first face
    // manages to draw something.
    EXPECT_EQ(missing.advance_v, 16 * kUnit);
}

}  // namespace
}  // namespace psp::hle
