#pragma once
// Writes PGF font files from glyph bitmaps and metrics, for tests, fuzzer seeds and benchmarks
// (PSP font files themselves cannot be shipped).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fonts/font_source.h"
#include "fonts/pgf_font.h"

namespace psp::hle {

struct PgfWriterGlyph {
    uint32_t code = 0;  // at most 0xFFFF
    // Bitmap (at most 127 × 127, left and top within -64..63, coverage stored as coverage / 17),
    // the eight metric values and the shadow fields; ascender and descender are not stored.
    Glyph glyph;
    bool row_by_row = true;  // else the bitmap is stored column by column
};

struct PgfWriterInput {
    uint32_t version = 2;  // 3 writes the extended header and its two extra tables
    std::string name = "Tessara Test";
    std::string style_name = "Regular";
    uint32_t size_64pt = 16 * 64;
    uint32_t resolution_64dpi = 72 * 64;
    std::array<int32_t, 10> max_metrics{};  // as stored from offset 0xD4
    uint16_t max_width_px = 0;
    uint16_t max_height_px = 0;
    // Metric pairs go into the four tables (up to 255 different pairs each) instead of inline.
    bool metric_tables = false;
    uint32_t shadow_map_length = 0;  // entries of 8 bits
    uint32_t header_length = 0;      // 0: the least the version needs
    // Codes between the glyphs' codes that have no glyph map to glyph index `glyphs.size()`.
    std::vector<PgfWriterGlyph> glyphs;
};

std::vector<uint8_t> write_pgf(const PgfWriterInput& input);

// A glyph whose w × h bitmap has coverage ((x + y + code) mod 16) × 17 at (x, y), with metrics
// that follow from its size: many different glyphs for tests and benchmarks.
PgfWriterGlyph pattern_glyph(uint32_t code, int width, int height, int left, int top);

}  // namespace psp::hle
