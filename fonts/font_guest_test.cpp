// The font guest program run by the program itself, in a fresh folder: once with PGF files the
// test writes into its font folder, once with none there, where the system fonts serve. Its
// output (with the library's log lines) must match what the test works out from the glyphs it
// wrote and from the same system fonts.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fonts/font_test_support.h"
#include "fonts/host_font.h"
#include "fonts/pgf_writer.h"
#include "testing/run_program.h"

namespace psp::hle {
namespace {

namespace fs = std::filesystem;

// The guest's picture in pixels: 16 bytes a line at 8 bits per pixel, 8 bytes a line at 4.
constexpr int kWidth = 16;
constexpr int kHeight = 24;

std::string format(const char* pattern, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

std::string rows(const std::vector<uint8_t>& buffer, int bytes_per_line) {
    std::string out;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < bytes_per_line; ++x)
            out += format("%02x", buffer[y * bytes_per_line + x]);
        out += "\n";
    }
    return out;
}

// 'A' at (1, 2) in 8 bits per pixel on zeros.
std::string grey_picture(const Glyph& g) {
    std::vector<uint8_t> buffer(kWidth * kHeight, 0);
    for (int i = 0; i < g.bitmap_height; ++i) {
        for (int j = 0; j < g.bitmap_width; ++j) {
            const int x = 1 + j;
            const int y = 2 + i;
            const uint8_t c = g.pixels[i * g.bitmap_width + j];
            if (c != 0 && x < kWidth && y < kHeight) buffer[y * kWidth + x] = c;
        }
    }
    return rows(buffer, kWidth);
}

// At (-1, 0) in 4 bits per pixel, low nibble first, on 0x11, clipped to 10 × 20 pixels.
std::string nibble_picture(const Glyph& g) {
    std::vector<uint8_t> buffer(kWidth / 2 * kHeight, 0x11);
    for (int i = 0; i < g.bitmap_height; ++i) {
        for (int j = 0; j < g.bitmap_width; ++j) {
            const int x = j - 1;
            const int y = i;
            const uint8_t c = g.pixels[i * g.bitmap_width + j];
            // At x = j - 1 the glyph's first column falls off the left edge, and columns 1 to 10
            // land on 0 to 9, inside the clip.
            if (c == 0 || x < 0 || x >= 10 || y >= 20) continue;
            uint8_t& b = buffer[y * (kWidth / 2) + x / 2];
            // Only the upper four bits of a pixel are kept: 0xA7 at x = 3 turns byte 1 of the line
            // from 0x11 into 0xA1. A pixel of 0x01 to 0x0F is not zero and so writes a 0 over the
            // background.
            b = x % 2 == 0 ? static_cast<uint8_t>((b & 0xF0) | c >> 4)
                           : static_cast<uint8_t>((b & 0x0F) | (c >> 4) << 4);
        }
    }
    return rows(buffer, kWidth / 2);
}

// Holds what differs between the two tests; the rest of the output is fixed text in
// expected_output.
struct Expected {
    FontInfo info;
    int style_size_100 = 0;
    int style_dpi = 0;
    std::string style_name;
    std::string style_file;
    std::string opened;  // the rest of the "font opened" line, and any line after it
    Glyph a;
    Glyph z;  // what is drawn for 'Z'
};

// The log lines stand among the guest's own lines because both go to the same output, in the order
// of the calls.
std::string expected_output(const Expected& e) {
    // 16 pt at 72 dpi are 16 * 72 / 72 = 16 pixels.
    const std::string request =
        "requested: 16.000 x 16.000 pt at 72 x 72 dpi, family 1 style 1 language 2 -> 16 px\n";
    std::string out = "library made, error 0, 1 in the font list\n";
    out += "[font] font 0 " + request + "[font] font 1 " + request + "styles 0 1\n";
    out += "[font] font opened: " + e.info.name + e.opened + "\n";
    out += "font open, error 0\n";
    out += format("info 0: %d x %d px, %d glyphs, format 4\nmetrics", e.info.max_width_px,
                  e.info.max_height_px, e.info.glyph_count);
    for (int32_t m : e.info.metrics) out += format(" %d", m);
    out += "\nas floats: same\n";
    out += format("style: %d pt/100, %d dpi, language 2, name \"%s\", file \"%s\"\n",
                  e.style_size_100, e.style_dpi, e.style_name.c_str(), e.style_file.c_str());
    const Glyph& a = e.a;
    out += format("char A 0: %d %d %d %d %d %d %d %d %d %d %d %d %d %d, shadow %d %d\n",
                  a.bitmap_width, a.bitmap_height, a.bitmap_left, a.bitmap_top, a.width, a.height,
                  a.ascender, a.descender, a.bearing_h_x, a.bearing_h_y, a.bearing_v_x,
                  a.bearing_v_y, a.advance_h, a.advance_v, a.shadow_flags, a.shadow_id);
    out += "draw A: 0\n" + grey_picture(a);
    out += "alternate 0\ndraw Z clipped: 0\n" + nibble_picture(e.z);
    // 0x80460001 is kFontError, the answer to an unknown font handle or a null record pointer.
    out += "unknown font 0x80460001, no record 0x80460001\n";
    out += "close 0, then 0x80460001\ndone 0\n";
    return out;
}

class FontGuest : public ::testing::Test {
  protected:
    void SetUp() override {
        test_support::use_own_font_cache();
        test::copy_program(TESSARA_PROGRAM, program());
        // The program's folder is its Tessara folder, whatever the user's would be.
        std::ofstream(temp_.path() / "portable.txt").put('\n');
    }
    fs::path program() const { return temp_.path() / "tessara"; }
    fs::path font_folder() const { return temp_.path() / "flash0" / "font"; }

    test::ProgramRun run() {
        return test::run_program(program(), {"--hidden", TESSARA_FONT_DISC},
                                 temp_.path() / "out.txt", temp_.path() / "err.txt");
    }

    testing::TempDir temp_;
};

TEST_F(FontGuest, DrawsFromThePspFontFile) {
    PgfWriterInput in;
    in.version = 3;
    in.metric_tables = true;
    // 'Z' is not among the glyphs, so drawing it has to fall back to the alternate character.
    in.glyphs = {pattern_glyph('?', 6, 9, 0, 9), pattern_glyph('A', 10, 12, 1, 12),
                 pattern_glyph('B', 9, 12, 1, 12), pattern_glyph('_', 8, 1, 0, 0)};
    in.glyphs[1].glyph.shadow_flags = 0x2A;
    in.glyphs[1].glyph.shadow_id = 17;
    // The file holds this glyph in the other pixel order, while grey_picture takes the pixels line
    // by line, so the reader must reorder them.
    in.glyphs[1].row_by_row = false;
    in.max_metrics = {12 * 64, -3 * 64, 1 * 64,  12 * 64, 5 * 64,
                      12 * 64, 11 * 64, 17 * 64, 10 * 64, 15 * 64};
    in.max_width_px = 10;
    in.max_height_px = 15;
    fs::create_directories(font_folder());
    const std::vector<uint8_t> file = write_pgf(in);
    std::ofstream(font_folder() / "ltn0.pgf", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));

    const test::ProgramRun r = run();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    Expected e;
    e.info.name = "Tessara Test";
    // The values of in.max_metrics with the last two, 10 and 15 pixels in 64ths, moved to the
    // front.
    e.info.metrics = {10 * 64, 15 * 64, 12 * 64, -3 * 64, 1 * 64,
                      12 * 64, 5 * 64,  12 * 64, 11 * 64, 17 * 64};
    e.info.max_width_px = 10;
    e.info.max_height_px = 15;
    e.info.glyph_count = 4;
    // The style read back takes size, resolution and names from the file, since the file tells a
    // size; see reported_style.
    e.style_size_100 = 1600;
    e.style_dpi = 72;
    e.style_name = "Tessara Test";
    e.style_file = "ltn0.pgf";
    e.opened = " from " + (font_folder() / "ltn0.pgf").string();
    e.a = in.glyphs[1].glyph;
    e.z = in.glyphs[0].glyph;  // the alternate character '?'
    EXPECT_EQ(test::guest_part(r.out), expected_output(e));
}

TEST_F(FontGuest, DrawsFromTheSystemFontsWithoutAPspFontFile) {
    const test::ProgramRun r = run();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The same pixel size as the request logs; at another size the glyphs and metrics would
    // differ.
    HostFont font(16);
    Expected e;
    e.info = font.info();
    // System fonts report no size of their own, so the style comes back as the guest asked for it,
    // with the name and file still empty.
    e.style_size_100 = 1600;
    e.style_dpi = 72;
    e.opened =
        " (no PSP font file in the font folder)\n[font] for the PSP's own fonts, copy its "
        "font files (jpn0.pgf, ltn0.pgf and the others) into " +
        font_folder().string() + " (see README)";
    e.a = font.glyph('A');
    // Here 'Z' is drawn from its own glyph, with no alternate character.
    e.z = font.glyph('Z');
    EXPECT_EQ(test::guest_part(r.out), expected_output(e));
}

}  // namespace
}  // namespace psp::hle
