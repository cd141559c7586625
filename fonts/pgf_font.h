#pragma once
// PGF, the PSP's font file format: the parsed tables of one file and the decoding of its glyphs.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fonts/font_source.h"

namespace psp::hle {

inline constexpr size_t kPgfMinimumSize = 392;
inline constexpr size_t kPgfVersion3MinimumSize = 412;
inline constexpr uint32_t kPgfVersionExtended = 3;
inline constexpr uint32_t kPgfTableLimit = 0x10000;
inline constexpr uint32_t kPgfBitWidthLimit = 32;

inline constexpr const char* kNotAPgfFont = "not a PGF font";
inline constexpr const char* kPgfHeaderOutOfRange = "PGF header out of range";
inline constexpr const char* kPgfTablesPastEnd = "PGF tables run past the end of the file";

// The metric tables a glyph may take its values from, in the file's order.
enum PgfTable { kDimensionTable, kXAdjustTable, kYAdjustTable, kAdvanceTable, kPgfTableCount };

using PgfPair = std::array<int32_t, 2>;

struct PgfFont {
    uint32_t version = 0;
    uint32_t size_64pt = 0;         // 1/64 point
    uint32_t resolution_64dpi = 0;  // 1/64 dpi
    std::string name;
    std::string style_name;
    uint16_t first_code = 0;
    uint16_t last_code = 0;
    std::array<int32_t, 10> max_metrics{};  // as stored, from offset 0xD4
    uint16_t max_width_px = 0;
    uint16_t max_height_px = 0;
    std::array<std::vector<PgfPair>, kPgfTableCount> tables;
    std::vector<uint32_t> char_map;        // glyph index of character first_code + i
    std::vector<uint32_t> glyph_pointers;  // 32-bit units from the start of the glyph data
    uint64_t glyph_data_offset = 0;
    std::vector<uint8_t> bytes;
};

// Null with one of the three messages above in `error` when the file is not a usable PGF font.
std::optional<PgfFont> parse_pgf(std::vector<uint8_t> bytes, std::string& error);

// The glyph of `code`, with its bitmap decoded; none when the font has no glyph for it or its
// header does not lie within the file.
std::optional<Glyph> decode_pgf_glyph(const PgfFont& font, uint32_t code);

// The information block of a PGF font (path: its file).
FontInfo pgf_font_info(const PgfFont& font, const std::string& path);

// A field of `width` bits (at most 32) at bit `position`, least-significant bit first; bits past
// the end of `bytes` read as 0.
uint32_t pgf_bits(std::span<const uint8_t> bytes, uint64_t position, unsigned width);

}  // namespace psp::hle
