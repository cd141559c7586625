/*
 * Reads PGF font files and decodes single glyphs from them. parse_pgf checks the header, walks the
 * variable-length sections in file order, unpacks the character map and glyph pointers, and moves
 * the raw bytes into the PgfFont. decode_pgf_glyph later goes from a code through those two tables
 * to a bit position, and one cursor reads the fixed fields, the metrics and the packed bitmap from
 * there in sequence. Both stages extract their bit fields with pgf_bits.
 */
#include "fonts/pgf_font.h"

#include <algorithm>
#include <cstring>

namespace psp::hle {
namespace {

// Header offsets.
constexpr size_t kHeaderLength = 0x02;
constexpr size_t kMagic = 0x04;
constexpr size_t kVersion = 0x08;
constexpr size_t kCharMapLength = 0x10;
constexpr size_t kGlyphCount = 0x14;
constexpr size_t kCharMapBits = 0x18;
constexpr size_t kGlyphPointerBits = 0x1C;
constexpr size_t kSize = 0x24;
constexpr size_t kResolution = 0x2C;
constexpr size_t kFontName = 0x35;
constexpr size_t kStyleName = 0x75;
constexpr size_t kNameLength = 64;
constexpr size_t kFirstCode = 0xB6;
constexpr size_t kLastCode = 0xB8;
constexpr size_t kMaxMetrics = 0xD4;
constexpr size_t kMaxWidthPx = 0xFC;
constexpr size_t kMaxHeightPx = 0xFE;
// One length byte for each of the four metric tables, so a table holds at most 255 pairs.
constexpr size_t kTableLengths = 0x102;
constexpr size_t kShadowMapLength = 0x16C;
constexpr size_t kShadowMapBits = 0x170;
constexpr size_t kExtraTable1 = 0x18C;
constexpr size_t kExtraTable2 = 0x194;

// Bits of a glyph entry before its metric fields.
constexpr unsigned kGlyphFixedBits = 64;
// The value of a glyph's two lowest flag bits that stores pixels by rows; any other value is read
// as columns.
constexpr unsigned kRowByRow = 1;

// Does no range check, so the caller must know that both bytes exist.
uint16_t u16_at(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    // Copied rather than cast, because metric pairs can start at an unaligned offset. The caller
    // guarantees the four bytes.
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

std::string text_at(const std::vector<uint8_t>& b, size_t at) {
    const char* start = reinterpret_cast<const char*>(b.data() + at);
    // A name that fills its field has no terminator, so the search stops after 64 bytes.
    return std::string(start, strnlen(start, kNameLength));
}

// A bit table of `count` entries of `width` bits takes whole 32-bit words.
uint64_t packed_bytes(uint64_t count, uint64_t width) {
    // Ten entries of 7 bits are 70 bits, which round up to 3 words or 12 bytes. A width of 0 takes
    // no space.
    return (count * width + 31) / 32 * 4;
}

// Unpacks entries that follow each other without padding and may straddle bytes. With a width of 0
// every entry is 0.
std::vector<uint32_t> expand(const std::vector<uint8_t>& bytes, uint64_t offset, uint32_t count,
                             uint32_t width) {
    std::vector<uint32_t> out(count);
    for (uint32_t i = 0; i < count; ++i)
        out[i] = pgf_bits(bytes, offset * 8 + uint64_t{i} * width, width);
    return out;
}

// Reads a 7-bit two's complement number: 63 stays 63, 64 becomes -64 and 127 becomes -1.
int32_t signed7(uint32_t v) {
    return v >= 64 ? static_cast<int32_t>(v) - 128 : static_cast<int32_t>(v);
}

// Reads fields one after another from a bit position on.
struct BitCursor {
    // A view only, so the font's bytes must outlive the cursor.
    std::span<const uint8_t> bytes;
    uint64_t position;
    uint32_t take(unsigned width) {
        const uint32_t v = pgf_bits(bytes, position, width);
        position += width;
        return v;
    }
    uint64_t remaining() const {
        const uint64_t end = uint64_t{bytes.size()} * 8;
        // A position past the end counts as nothing left instead of wrapping to a huge number.
        // Glyph pointers that lead outside the file depend on this.
        return position < end ? end - position : 0;
    }
};

// Unpacks a run-length stream of 4-bit values. The pixels start as zeros at full size, so data
// that ends early leaves the rest blank.
void decode_bitmap(BitCursor& in, bool row_by_row, Glyph& glyph) {
    const uint32_t width = static_cast<uint32_t>(glyph.bitmap_width);
    const uint32_t height = static_cast<uint32_t>(glyph.bitmap_height);
    const uint32_t total = width * height;
    glyph.pixels.assign(total, 0);
    uint32_t produced = 0;
    const auto put = [&](uint32_t value) {
        // Maps the running count to a place. In a column-ordered bitmap of height 3, pixel 4 lands
        // at x = 1, y = 1. Callers check `produced < total` first, which also rules out a zero
        // width or height here.
        const uint32_t x = row_by_row ? produced % width : produced / height;
        const uint32_t y = row_by_row ? produced / width : produced % height;
        // Multiplying by 17 spreads 0 to 15 evenly over 0 to 255.
        glyph.pixels[y * width + x] = static_cast<uint8_t>(value * 17);
        ++produced;
    };
    while (produced < total && in.remaining() >= 4) {
        const uint32_t code = in.take(4);
        if (code <= 7) {
            const uint32_t value = in.take(4);
            // Codes 0 to 7 repeat one value code + 1 times. A run longer than the bitmap is cut at
            // its end.
            for (uint32_t n = 0; n <= code && produced < total; ++n) put(value);
        } else {
            // Codes 8 to 15 announce 16 - code separate values: 8 is followed by eight, 13 by
            // three and 15 by one.
            for (uint32_t n = code; n < 16 && produced < total && in.remaining() >= 4; ++n) {
                put(in.take(4));
            }
        }
    }
}

// Where the glyph entry of `code` starts, in bits; none when the font has no glyph for it.
std::optional<uint64_t> glyph_position(const PgfFont& font, uint32_t code) {
    // Tested before the subtraction, which would wrap for smaller codes.
    if (code < font.first_code) return std::nullopt;
    const uint32_t slot = code - font.first_code;
    if (slot >= font.char_map.size()) return std::nullopt;
    const uint32_t index = font.char_map[slot];
    // An index outside the pointer table marks a character in the map's range that has no glyph.
    if (index >= font.glyph_pointers.size()) return std::nullopt;
    // Pointers count 32-bit units, and the product needs 64 bits. The result may lie outside the
    // file, which the decoder checks through remaining().
    return font.glyph_data_offset * 8 + uint64_t{font.glyph_pointers[index]} * 32;
}

PgfPair metric_pair(const PgfFont& font, BitCursor& in, bool from_table, PgfTable table) {
    // A table reference is one index byte, an inline pair two 32-bit values. An index past the
    // table gives zeros.
    if (from_table) {
        const uint32_t index = in.take(8);
        const std::vector<PgfPair>& values = font.tables[table];
        return index < values.size() ? values[index] : PgfPair{};
    }
    const int32_t first = static_cast<int32_t>(in.take(32));
    return {first, static_cast<int32_t>(in.take(32))};
}

}  // namespace

uint32_t pgf_bits(std::span<const uint8_t> bytes, uint64_t position, unsigned width) {
    if (width == 0) return 0;
    const uint64_t first = position / 8;
    uint64_t window = 0;
    // Five bytes are enough: a start up to 7 bits into the first byte plus 32 bits of width makes
    // 39.
    for (uint64_t i = 0; i < 5 && first + i < bytes.size(); ++i) {
        window |= uint64_t{bytes[first + i]} << (8 * i);
    }
    window >>= position % 8;
    // The 64-bit constant keeps the shift defined at width 32, where the mask must cover all 32
    // bits.
    return static_cast<uint32_t>(window & ((uint64_t{1} << width) - 1));
}

std::optional<PgfFont> parse_pgf(std::vector<uint8_t> bytes, std::string& error) {
    // The size is tested first, since the comparison and the header reads below use fixed offsets.
    if (bytes.size() < kPgfMinimumSize || std::memcmp(bytes.data() + kMagic, "PGF0", 4) != 0) {
        error = kNotAPgfFont;
        return std::nullopt;
    }
    PgfFont font;
    font.version = u32_at(bytes, kVersion);
    const bool extended = font.version == kPgfVersionExtended;
    const uint32_t char_map_length = u32_at(bytes, kCharMapLength);
    const uint32_t glyph_count = u32_at(bytes, kGlyphCount);
    const uint32_t char_map_bits = u32_at(bytes, kCharMapBits);
    const uint32_t pointer_bits = u32_at(bytes, kGlyphPointerBits);
    const uint32_t shadow_length = u32_at(bytes, kShadowMapLength);
    const uint32_t shadow_bits = u32_at(bytes, kShadowMapBits);
    // Bounds the counts and widths before anything is allocated or read by them. The extended
    // header has fields beyond the smaller minimum, so it needs its own size check.
    if ((extended && bytes.size() < kPgfVersion3MinimumSize) || char_map_bits > kPgfBitWidthLimit ||
        pointer_bits > kPgfBitWidthLimit || shadow_bits > kPgfBitWidthLimit ||
        char_map_length > kPgfTableLimit || glyph_count > kPgfTableLimit ||
        shadow_length > kPgfTableLimit) {
        error = kPgfHeaderOutOfRange;
        return std::nullopt;
    }
    font.size_64pt = u32_at(bytes, kSize);
    font.resolution_64dpi = u32_at(bytes, kResolution);
    font.name = text_at(bytes, kFontName);
    font.style_name = text_at(bytes, kStyleName);
    font.first_code = u16_at(bytes, kFirstCode);
    font.last_code = u16_at(bytes, kLastCode);
    for (size_t i = 0; i < font.max_metrics.size(); ++i) {
        font.max_metrics[i] = static_cast<int32_t>(u32_at(bytes, kMaxMetrics + 4 * i));
    }
    font.max_width_px = u16_at(bytes, kMaxWidthPx);
    font.max_height_px = u16_at(bytes, kMaxHeightPx);

    const uint64_t size = bytes.size();
    // Sections begin after the stated header length, but never inside the fixed header.
    uint64_t at = std::max<uint64_t>(u16_at(bytes, kHeaderLength),
                                     extended ? kPgfVersion3MinimumSize : kPgfMinimumSize);
    for (int t = 0; t < kPgfTableCount; ++t) {
        std::vector<PgfPair>& table = font.tables[t];
        table.resize(bytes[kTableLengths + t]);
        for (PgfPair& pair : table) {
            // A pair past the end stays zero while `at` still advances, so the check after the
            // last section rejects the file.
            if (at + 8 <= size) {
                pair = {static_cast<int32_t>(u32_at(bytes, at)),
                        static_cast<int32_t>(u32_at(bytes, at + 4))};
            }
            at += 8;
        }
    }
    // Each later section must end inside the file; `at` moves past it.
    const auto section = [&](uint64_t length) {
        const uint64_t start = at;
        at += length;
        return start;
    };
    // The shadow map is not unpacked; its length only moves the position on.
    section(packed_bytes(shadow_length, shadow_bits));
    if (extended) {
        // Summed in 64 bits because both counts are unchecked and could wrap in 32.
        section(4 * (uint64_t{u32_at(bytes, kExtraTable1)} + u32_at(bytes, kExtraTable2)));
    }
    const uint64_t char_map_at = section(packed_bytes(char_map_length, char_map_bits));
    const uint64_t pointers_at = section(packed_bytes(glyph_count, pointer_bits));
    // Must precede the unpacking, as pgf_bits would quietly supply zeros for tables that are cut
    // off.
    if (at > size) {
        error = kPgfTablesPastEnd;
        return std::nullopt;
    }
    font.char_map = expand(bytes, char_map_at, char_map_length, char_map_bits);
    font.glyph_pointers = expand(bytes, pointers_at, glyph_count, pointer_bits);
    font.glyph_data_offset = at;
    // Moved last, because the two expand calls still read from `bytes`.
    font.bytes = std::move(bytes);
    return font;
}

std::optional<Glyph> decode_pgf_glyph(const PgfFont& font, uint32_t code) {
    const std::optional<uint64_t> position = glyph_position(font, code);
    if (!position) return std::nullopt;
    BitCursor in{font.bytes, *position};
    // The fields up to the shadow id take exactly 64 bits: 14 + 4 * 7 + 6 + 2 + 2 + 3 + 9.
    if (in.remaining() < kGlyphFixedBits) return std::nullopt;

    Glyph glyph;
    in.take(14);
    glyph.bitmap_width = static_cast<int32_t>(in.take(7));
    glyph.bitmap_height = static_cast<int32_t>(in.take(7));
    glyph.bitmap_left = signed7(in.take(7));
    glyph.bitmap_top = signed7(in.take(7));
    const uint32_t flags = in.take(6);
    const uint32_t shadow_high = in.take(2);
    const uint32_t shadow_middle = in.take(2);
    const uint32_t shadow_low = in.take(3);
    // Joins the three pieces into 7 bits: high 1, middle 2 and low 5 give 32 + 16 + 5 = 53.
    glyph.shadow_flags = static_cast<uint16_t>(shadow_high << 5 | shadow_middle << 3 | shadow_low);
    glyph.shadow_id = static_cast<uint16_t>(in.take(9));

    uint64_t metric_bits = 0;
    // Flag bits 2 to 5 select table or inline form for each pair, so the metrics take from 32
    // bits, all by index, to 256, all inline.
    for (int t = 0; t < kPgfTableCount; ++t) metric_bits += (flags >> (2 + t) & 1) ? 8 : 64;
    if (in.remaining() < metric_bits) return std::nullopt;
    const auto pair = [&](PgfTable table) {
        return metric_pair(font, in, flags >> (2 + table) & 1, table);
    };
    // The four reads share one cursor, so they must stay in the file's order.
    const PgfPair dimension = pair(kDimensionTable);
    const PgfPair x_adjust = pair(kXAdjustTable);
    const PgfPair y_adjust = pair(kYAdjustTable);
    const PgfPair advance = pair(kAdvanceTable);
    glyph.width = dimension[0];
    glyph.height = dimension[1];
    glyph.bearing_h_x = x_adjust[0];
    glyph.bearing_v_x = x_adjust[1];
    glyph.bearing_h_y = y_adjust[0];
    glyph.bearing_v_y = y_adjust[1];
    glyph.advance_h = advance[0];
    glyph.advance_v = advance[1];
    glyph.ascender = glyph.bearing_h_y;
    // Subtracted in 64 bits, since both values come from the file and may be extreme.
    glyph.descender = static_cast<int32_t>(int64_t{glyph.bearing_h_y} - glyph.height);

    decode_bitmap(in, (flags & 3) == kRowByRow, glyph);
    return glyph;
}

FontInfo pgf_font_info(const PgfFont& font, const std::string& path) {
    // The header keeps the ascender-to-advance values first and the two sizes last.
    static constexpr int kOrder[10] = {8, 9, 0, 1, 2, 3, 4, 5, 6, 7};
    FontInfo info;
    // The stored sizes at 8 and 9 move to the front, and stored entry 0 becomes entry 2.
    for (int i = 0; i < 10; ++i) info.metrics[i] = font.max_metrics[kOrder[i]];
    info.max_width_px = font.max_width_px;
    info.max_height_px = font.max_height_px;
    info.glyph_count = static_cast<int32_t>(font.glyph_pointers.size());
    // Stored in 1/64 point, so 1024 is 16 points.
    info.size_pt = static_cast<float>(font.size_64pt) / 64.0f;
    info.resolution_dpi = static_cast<float>(font.resolution_64dpi) / 64.0f;
    info.name = font.name;
    info.file = path;
    return info;
}

}  // namespace psp::hle
