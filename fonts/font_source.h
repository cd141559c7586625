#pragma once
// What an open font answers: its information block and its glyphs, from a PGF file or from the
// system's fonts.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace psp::hle {

// In 1/64 pixel, in this order: maximum glyph width, maximum glyph height, maximum ascender,
// maximum descender, maximum left x, maximum base y, minimum centre x, maximum top y, maximum
// horizontal advance, maximum vertical advance.
using FontMetrics = std::array<int32_t, 10>;

struct FontInfo {
    FontMetrics metrics{};
    uint16_t max_width_px = 0;
    uint16_t max_height_px = 0;
    int32_t glyph_count = 0;
    float size_pt = 0;  // 0 when unknown
    float resolution_dpi = 0;
    std::string name;
    std::string file;  // the PGF file's path; empty for system fonts
};

struct Glyph {
    int32_t bitmap_width = 0;
    int32_t bitmap_height = 0;
    int32_t bitmap_left = 0;  // offset of the bitmap from the pen position
    int32_t bitmap_top = 0;
    // 1/64 pixel.
    int32_t width = 0;
    int32_t height = 0;
    int32_t ascender = 0;
    int32_t descender = 0;
    int32_t bearing_h_x = 0;
    int32_t bearing_h_y = 0;
    int32_t bearing_v_x = 0;
    int32_t bearing_v_y = 0;
    int32_t advance_h = 0;
    int32_t advance_v = 0;
    uint16_t shadow_flags = 0;
    uint16_t shadow_id = 0;
    std::vector<uint8_t> pixels;  // coverage 0..255, bitmap_width per row
    bool operator==(const Glyph&) const = default;
};

class FontSource {
  public:
    virtual ~FontSource() = default;
    virtual const FontInfo& info() const = 0;
    // Made on the first request for the code and kept with the font.
    virtual const Glyph& glyph(uint32_t code) = 0;
};

}  // namespace psp::hle
