// Drawing a glyph into a guest buffer: each pixel format, positions off the buffer's edges,
// clipping, a pitch narrower than the width, and buffers outside guest memory.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/guest_memory.h"
#include "fonts/glyph_image.h"

namespace psp::hle {
namespace {

constexpr uint32_t kBuffer = 0x08A00000;
// No pixel of the test glyph has E as either nibble, so an E in the buffer's hex marks a half byte
// that was not written, even in the 4-bit formats.
constexpr uint32_t kMarker = 0xEE;
constexpr uint32_t kSpill = 8;  // bytes after the buffer that must stay untouched

// 3 × 2 pixels; the zero pixel keeps the buffer's old value.
Glyph test_glyph() {
    Glyph g;
    g.bitmap_width = 3;
    g.bitmap_height = 2;
    g.pixels = {0x10, 0x00, 0xFF, 0x80, 0x45, 0x21};
    return g;
}

std::string hex_of(uint32_t address, uint32_t size) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (uint32_t i = 0; i < size; ++i) {
        const uint8_t b = read8(address + i);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string without_spaces(std::string text) {
    std::erase(text, ' ');
    return text;
}

struct DrawCase {
    const char* what;
    uint32_t format;
    int32_t x_64, y_64;
    uint16_t width, height, bytes_per_line;
    ClipRect clip;
    const char* expected;  // the buffer's bytes_per_line × height bytes, in hex
};

class GlyphDrawing : public ::testing::Test {
  protected:
    void SetUp() override {
        // The threadsafe style runs each death test in a freshly started process, which goes
        // through this set-up again and so reserves guest memory for itself.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ASSERT_TRUE(reserve_guest_memory());
    }
};

TEST_F(GlyphDrawing, WritesCoverageOnlyInsideTheBufferAndTheClip) {
    const ClipRect all;
    // Spaces in the expected text separate the buffer's lines. In the first 4-bit case the pen is
    // at x = 5: coverage 0x10 puts 1 in the high nibble of byte 2, the zero pixel at x = 6 is
    // skipped, and 0xFF puts F in the high nibble of byte 3, giving EE EE 1E FE. In the case with
    // lines narrower than the width, 4 bytes hold one 24-bit pixel, so the fourth byte of each
    // line keeps its marker.
    const DrawCase cases[] = {
        {"8 bits", 2, 64, 64, 5, 4, 5, all, "EEEEEEEEEE EE10EEFFEE EE804521EE EEEEEEEEEE"},
        {"24 bits, width 2, height 1", 3, 0, 0, 2, 1, 6, all, "101010 EEEEEE"},
        {"32 bits for any other format", 7, 0, 0, 3, 2, 12, all,
         "10101010EEEEEEEEFFFFFFFF 808080804545454521212121"},
        {"4 bits, odd x in the high nibble", 0, 5 * 64, 0, 8, 1, 4, all, "EEEE1EFE"},
        {"4 bits from an even x", 0, 4 * 64, 0, 8, 1, 4, all, "EEEEE1EF"},
        {"4 bits, even x high", 1, 4 * 64, 0, 8, 1, 4, all, "EEEE1EFE"},
        {"two pixels left of the buffer", 2, -128, 0, 4, 2, 4, all, "FFEEEEEE 21EEEEEE"},
        {"shifts round down", 2, -1, 0, 4, 2, 4, all, "EEFFEEEE 4521EEEE"},
        {"last row of the buffer", 2, 0, 3 * 64, 3, 4, 3, all, "EEEEEE EEEEEE EEEEEE 10EEFF"},
        {"right edge", 2, 2 * 64, 0, 3, 2, 3, all, "EEEE10 EEEE80"},
        {"clip to one pixel", 2, 64, 0, 5, 3, 5, ClipRect{2, 1, 1, 5},
         "EEEEEEEEEE EEEE45EEEE EEEEEEEEEE"},
        {"clip left of the glyph", 2, 64, 0, 5, 2, 5, ClipRect{0, 0, 1, 9},
         "EEEEEEEEEE EEEEEEEEEE"},
        {"lines narrower than the width", 3, 0, 0, 3, 2, 4, all, "101010EE 808080EE"},
        {"far away", 2, 0x7FFFFFFF, 0x7FFFFFFF, 3, 2, 3, all, "EEEEEE EEEEEE"},
        {"no lines", 2, 0, 0, 3, 2, 0, all, ""},
    };
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t size = uint32_t{c.bytes_per_line} * c.height;
        // Refilled for each case, spill bytes included, so that pixels drawn by an earlier case
        // cannot pass for this one's.
        for (uint32_t i = 0; i < size + kSpill; ++i) write8(kBuffer + i, kMarker);
        GlyphImage image;
        image.format = c.format;
        image.x_64 = c.x_64;
        image.y_64 = c.y_64;
        image.width = c.width;
        image.height = c.height;
        image.bytes_per_line = c.bytes_per_line;
        image.buffer = kBuffer;
        draw_glyph(test_glyph(), image, c.clip);
        EXPECT_EQ(hex_of(kBuffer, size), without_spaces(c.expected));
        // Catches writes past the last line. With 0 bytes per line the size is 0, so this check
        // starts at the buffer's first byte and shows that nothing was drawn at all.
        EXPECT_EQ(hex_of(kBuffer + size, kSpill), std::string(2 * kSpill, 'E'));
    }
}

TEST_F(GlyphDrawing, RecordIsReadFromGuestMemory) {
    // The fourth word packs two 16-bit fields with the lower half first: 0x00200010 is width 16,
    // then height 32. The line size is the lower half of the fifth word, and -640 checks that
    // positions keep their sign.
    const uint32_t words[] = {3,         static_cast<uint32_t>(-640), 1280, 0x00200010, 0x00000040,
                              0x09000000};
    copy_to_guest(kBuffer, words, sizeof words);
    const GlyphImage image = read_glyph_image(kBuffer);
    EXPECT_EQ(image.format, 3u);
    EXPECT_EQ(image.x_64, -640);
    EXPECT_EQ(image.y_64, 1280);
    EXPECT_EQ(image.width, 16);
    EXPECT_EQ(image.height, 32);
    EXPECT_EQ(image.bytes_per_line, 64);
    EXPECT_EQ(image.buffer, 0x09000000u);
}

TEST_F(GlyphDrawing, BuffersOutsideGuestMemoryAreTheFatalFault) {
    GlyphImage image;
    image.format = 2;
    image.width = 100;
    image.height = 100;
    image.bytes_per_line = 100;
    image.buffer = 0x00000100;
    EXPECT_DEATH(draw_glyph(test_glyph(), image, ClipRect{}), "invalid guest address 0x00000100");
    image.buffer = 0x0BFFFF00;  // rows run past the end of main memory
    image.y_64 = 3 * 64;
    // Two rows from y = 3 need 4 * 100 + 3 = 403 bytes, but 256 remain before 0x0C000000. The
    // first pixel would go to 0x0C00002C, so the address in the message shows that the range is
    // checked from the buffer's start, before drawing.
    EXPECT_DEATH(draw_glyph(test_glyph(), image, ClipRect{}), "invalid guest address 0x0C000000");
    // The record takes 24 bytes and 16 are left here, so a record that begins in valid memory
    // still faults as a whole.
    EXPECT_DEATH(read_glyph_image(0x0BFFFFF0), "invalid guest address 0x0C000000");

    // Nothing to draw touches nothing, wherever the buffer is.
    image.buffer = 0;
    // Pen column 200 lies past the width of 100, so the column span is empty and the call returns
    // before the range check that address 0 would meet.
    image.x_64 = 200 * 64;
    draw_glyph(test_glyph(), image, ClipRect{});
}

}  // namespace
}  // namespace psp::hle
