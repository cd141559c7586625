#pragma once
// Drawing a glyph's coverage into the game's image buffer.

#include <cstdint>

#include "fonts/font_source.h"

namespace psp::hle {

inline constexpr uint32_t kGlyphImageRecordSize = 24;

// The guest's glyph-image record.
struct GlyphImage {
    uint32_t format = 0;  // 0, 1: 4 bits per pixel; 2: 8; 3: 24; others: 32
    int32_t x_64 = 0;     // pen position in 1/64 pixel
    int32_t y_64 = 0;
    uint16_t width = 0;  // buffer size in pixels
    uint16_t height = 0;
    uint16_t bytes_per_line = 0;
    uint32_t buffer = 0;
};

struct ClipRect {
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0x7FFF;
    int64_t height = 0x7FFF;
};

// Reads the record at `address` (the fatal guest fault when it is outside guest memory).
GlyphImage read_glyph_image(uint32_t address);

// Writes the glyph's non-zero coverage at the pen position, pixel by pixel, where the pixel lies
// inside the clip rectangle, the buffer's width and height and its own line of bytes_per_line
// bytes. The buffer up to the last byte that may be written must lie inside guest memory, else
// the fatal guest fault.
void draw_glyph(const Glyph& glyph, const GlyphImage& image, const ClipRect& clip);

}  // namespace psp::hle
