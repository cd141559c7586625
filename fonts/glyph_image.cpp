/*
 * Writes a glyph's coverage into an image buffer in guest memory. The guest's record gives the
 * format, pen position and buffer shape; the glyph's box is cut down to the columns and rows that
 * may be written, the byte range up to the last of them is checked once, and then the pixels are
 * stored one at a time in the buffer's format.
 */
#include "fonts/glyph_image.h"

#include <algorithm>

#include "cpu/guest_memory.h"

namespace psp::hle {
namespace {

enum : uint32_t { kLowNibbleFirst = 0, kHighNibbleFirst = 1, kGrey8 = 2, kGrey24 = 3 };

bool is_nibble_format(uint32_t format) {
    return format == kLowNibbleFirst || format == kHighNibbleFirst;
}

// Bytes a pixel takes (1 for the shared byte of the 4-bit formats) and where it starts in its line.
uint64_t pixel_bytes(uint32_t format) {
    if (is_nibble_format(format) || format == kGrey8) return 1;
    return format == kGrey24 ? 3 : 4;
}
// In the 4-bit formats x = 5 lies in byte 2; in 24 bits it starts at byte 15. x must not be
// negative, which the spans ensure by starting at 0 or later.
uint64_t pixel_offset(uint32_t format, int64_t x) {
    const uint64_t ux = static_cast<uint64_t>(x);
    return is_nibble_format(format) ? ux / 2 : ux * pixel_bytes(format);
}

void put_pixel(uint8_t* line, uint32_t format, int64_t x, uint8_t coverage) {
    uint8_t* at = line + pixel_offset(format, x);
    if (is_nibble_format(format)) {
        // Even x takes the high nibble in format 1 and the low one in format 0, odd x the reverse.
        // The other nibble belongs to the neighbouring pixel and is kept.
        const bool high = (x % 2 == 0) == (format == kHighNibbleFirst);
        const uint8_t nibble = coverage >> 4;
        *at = high ? static_cast<uint8_t>((*at & 0x0F) | nibble << 4)
                   : static_cast<uint8_t>((*at & 0xF0) | nibble);
        return;
    }
    std::fill_n(at, pixel_bytes(format), coverage);
}

// The half-open span [first, last) of a coordinate that the rectangle, the buffer and (for
// columns) the line of bytes allow; empty when last <= first.
struct Span {
    int64_t first;
    int64_t last;
};

// A glyph of 3 columns at -2 in a buffer 4 pixels wide gives [0, 1), so just its last column
// shows. The 64-bit sums cannot overflow for a far pen position.
Span allowed(int64_t origin, int64_t count, int64_t clip_start, int64_t clip_size, int64_t limit) {
    const int64_t first = std::max({origin, clip_start, int64_t{0}});
    const int64_t last = std::min({origin + count, clip_start + clip_size, limit});
    return {first, last};
}

// Columns past this one do not fit in a line of the buffer.
int64_t columns_in_line(uint32_t format, uint16_t bytes_per_line) {
    if (is_nibble_format(format)) return int64_t{bytes_per_line} * 2;
    return int64_t{bytes_per_line} / static_cast<int64_t>(pixel_bytes(format));
}

}  // namespace

GlyphImage read_glyph_image(uint32_t address) {
    check_guest_range(address, kGlyphImageRecordSize);
    GlyphImage image;
    image.format = read32(address);
    image.x_64 = static_cast<int32_t>(read32(address + 4));
    image.y_64 = static_cast<int32_t>(read32(address + 8));
    image.width = read16(address + 12);
    image.height = read16(address + 14);
    image.bytes_per_line = read16(address + 16);
    image.buffer = read32(address + 20);
    return image;
}

void draw_glyph(const Glyph& glyph, const GlyphImage& image, const ClipRect& clip) {
    // The shift rounds down for negative positions too: -1 becomes pixel -1, where a division
    // would give 0.
    const int64_t pen_x = image.x_64 >> 6;
    const int64_t pen_y = image.y_64 >> 6;
    const int64_t width_limit =
        std::min<int64_t>(image.width, columns_in_line(image.format, image.bytes_per_line));
    const Span columns = allowed(pen_x, glyph.bitmap_width, clip.x, clip.width, width_limit);
    const Span rows = allowed(pen_y, glyph.bitmap_height, clip.y, clip.height, image.height);
    if (columns.last <= columns.first || rows.last <= rows.first) return;
    // Past the empty-span return both glyph sizes are positive, so the cast keeps their values. A
    // glyph with too few pixels is left undrawn instead of being read past its end.
    if (glyph.pixels.size() < static_cast<uint64_t>(glyph.bitmap_width) * glyph.bitmap_height)
        return;

    const uint64_t line = image.bytes_per_line;
    // One past the last byte that may be written, counted from the buffer's start: in 8 bits with
    // 5-byte lines, rows up to 3 and columns up to 4 give 2 * 5 + 3 + 1 = 14. Checking it before
    // the loop means a fault leaves nothing half drawn.
    const uint64_t end = static_cast<uint64_t>(rows.last - 1) * line +
                         pixel_offset(image.format, columns.last - 1) + pixel_bytes(image.format);
    check_guest_range(image.buffer, end);

    for (int64_t y = rows.first; y < rows.last; ++y) {
        uint8_t* out =
            guest_pointer(image.buffer + static_cast<uint32_t>(static_cast<uint64_t>(y) * line));
        const uint8_t* in = glyph.pixels.data() + (y - pen_y) * glyph.bitmap_width;
        for (int64_t x = columns.first; x < columns.last; ++x) {
            const uint8_t coverage = in[x - pen_x];
            if (coverage != 0) put_pixel(out, image.format, x, coverage);
        }
    }
}

}  // namespace psp::hle
