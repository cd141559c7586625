/*
 * Builds a complete PGF file in memory from glyph bitmaps and metrics. write_pgf collects the
 * metric tables and encodes the glyphs first, because the header and the packed sections need
 * their counts, offsets and bit widths. The file is then laid out as header, metric tables, shadow
 * map, extra words for the extended version, character map, glyph pointers and glyph data. The map
 * leads from a code to a glyph index, and the pointer at that index leads to the glyph's bits.
 */
#include "fonts/pgf_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace psp::hle {
namespace {

constexpr size_t kVersion2Header = 392;
constexpr size_t kVersion3Header = 412;
constexpr uint32_t kExtraWords1 = 3;
constexpr uint32_t kExtraWords2 = 2;
constexpr int kMaxRun = 8;

// Packs values from the lowest bit of each byte upwards: put(2, 4) and then put(15, 4) give the
// byte 0xF2. Bits of a value above its width are dropped, and a width may be at most 64.
class BitWriter {
  public:
    void put(uint64_t value, unsigned width) {
        for (unsigned k = 0; k < width; ++k, ++bits_) {
            if (bits_ % 8 == 0) bytes_.push_back(0);
            if (value >> k & 1) bytes_.back() |= static_cast<uint8_t>(1u << (bits_ % 8));
        }
    }
    // Up to the next multiple of 32 bits.
    void align32() {
        while (bits_ % 32 != 0) put(0, 1);
    }
    uint64_t bits() const { return bits_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
    uint64_t bits_ = 0;
};

// Copies the host's byte order; the caller makes sure that the bytes at the offset exist.
void put_u16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    std::memcpy(b.data() + at, &v, 2);
}
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}
void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// At least 1, since bit_width(0) is 0. A largest value of 5 needs 3 bits.
unsigned width_for(uint64_t largest) {
    return std::max(1u, static_cast<unsigned>(std::bit_width(largest)));
}

// The position of a pair here is its table number in build_tables, in put_glyph's flags and in the
// header's counts, so the order must stay the same.
std::array<PgfPair, kPgfTableCount> metric_pairs(const Glyph& g) {
    return {PgfPair{g.width, g.height}, PgfPair{g.bearing_h_x, g.bearing_v_x},
            PgfPair{g.bearing_h_y, g.bearing_v_y}, PgfPair{g.advance_h, g.advance_v}};
}

using Tables = std::array<std::vector<PgfPair>, kPgfTableCount>;

// Keeps different pairs in order of first appearance. A table stops at 255 because the header
// stores its size in one byte; put_glyph writes pairs that found no room inline.
Tables build_tables(const PgfWriterInput& input) {
    Tables tables;
    if (!input.metric_tables) return tables;
    for (const PgfWriterGlyph& g : input.glyphs) {
        const auto pairs = metric_pairs(g.glyph);
        for (int t = 0; t < kPgfTableCount; ++t) {
            std::vector<PgfPair>& table = tables[t];
            if (table.size() < 255 &&
                std::find(table.begin(), table.end(), pairs[t]) == table.end()) {
                table.push_back(pairs[t]);
            }
        }
    }
    return tables;
}

// The 4-bit values in the stored order, coded as runs and literal groups.
void put_bitmap(BitWriter& out, const PgfWriterGlyph& in) {
    const Glyph& g = in.glyph;
    std::vector<uint32_t> values;
    const int w = g.bitmap_width;
    const int h = g.bitmap_height;
    for (int i = 0; i < w * h; ++i) {
        // For a 3 × 2 bitmap, i = 3 is (0, 1) row by row and (1, 1) column by column.
        const int x = in.row_by_row ? i % w : i / h;
        const int y = in.row_by_row ? i / w : i % h;
        values.push_back(g.pixels[static_cast<size_t>(y * w + x)] / 17u);
    }
    const auto run_at = [&](size_t i) {
        size_t n = 1;
        while (i + n < values.size() && n < kMaxRun && values[i + n] == values[i]) ++n;
        return n;
    };
    for (size_t i = 0; i < values.size();) {
        const size_t run = run_at(i);
        if (run >= 2) {
            // Codes 1 to 7 mean a run of 2 to 8 equal values, and codes 8 to 15 a group of 8 to 1
            // literals. The values 5 5 5 1 2 become 2 5 for the run, then 14 1 2 for the literals.
            out.put(run - 1, 4);
            out.put(values[i], 4);
            i += run;
            continue;
        }
        // The group ends before the next run of two or more, so that the run gets its own shorter
        // code.
        size_t count = 1;
        while (i + count < values.size() && count < kMaxRun && run_at(i + count) < 2) ++count;
        out.put(16 - count, 4);
        for (size_t k = 0; k < count; ++k) out.put(values[i + k], 4);
        i += count;
    }
}

void put_glyph(BitWriter& out, const PgfWriterGlyph& in, const Tables& tables) {
    const Glyph& g = in.glyph;
    const auto pairs = metric_pairs(g);
    std::array<int, kPgfTableCount> index{};
    // The low two bits give the storage order, and bits 2 to 5 tell which of the four pairs are
    // table indices.
    uint32_t flags = in.row_by_row ? 1 : 2;
    for (int t = 0; t < kPgfTableCount; ++t) {
        const auto found = std::find(tables[t].begin(), tables[t].end(), pairs[t]);
        index[t] = found == tables[t].end() ? -1 : static_cast<int>(found - tables[t].begin());
        if (index[t] >= 0) flags |= 1u << (2 + t);
    }
    // The fixed fields from here through shadow_id take 64 bits together; each metric pair then
    // adds 8 or 64.
    out.put(0, 14);
    out.put(static_cast<uint32_t>(g.bitmap_width), 7);
    out.put(static_cast<uint32_t>(g.bitmap_height), 7);
    // The mask keeps a negative value as 7-bit two's complement: -3 is stored as 125.
    out.put(static_cast<uint32_t>(g.bitmap_left) & 0x7F, 7);
    out.put(static_cast<uint32_t>(g.bitmap_top) & 0x7F, 7);
    out.put(flags, 6);
    // The low seven bits of shadow_flags are split 2, 2 and 3, highest first: 0x5B gives 2, 3 and
    // 3.
    out.put(g.shadow_flags >> 5 & 3, 2);
    out.put(g.shadow_flags >> 3 & 3, 2);
    out.put(g.shadow_flags & 7, 3);
    out.put(g.shadow_id, 9);
    for (int t = 0; t < kPgfTableCount; ++t) {
        if (index[t] >= 0) {
            out.put(static_cast<uint32_t>(index[t]), 8);
        } else {
            out.put(static_cast<uint32_t>(pairs[t][0]), 32);
            out.put(static_cast<uint32_t>(pairs[t][1]), 32);
        }
    }
    put_bitmap(out, in);
}

std::vector<uint8_t> header(const PgfWriterInput& in, const Tables& tables, uint32_t map_length,
                            uint16_t first, uint16_t last, unsigned map_bits,
                            unsigned pointer_bits) {
    const bool extended = in.version == kPgfVersionExtended;
    const size_t minimum = extended ? kVersion3Header : kVersion2Header;
    // A header_length below the version's minimum has no effect; a greater one adds zero bytes at
    // the end of the header.
    std::vector<uint8_t> h(std::max<size_t>(minimum, in.header_length), 0);
    put_u16(h, 0x02, static_cast<uint16_t>(h.size()));
    std::memcpy(h.data() + 4, "PGF0", 4);
    put_u32(h, 0x08, in.version);
    put_u32(h, 0x10, map_length);
    put_u32(h, 0x14, static_cast<uint32_t>(in.glyphs.size()));
    put_u32(h, 0x18, map_bits);
    put_u32(h, 0x1C, pointer_bits);
    put_u32(h, 0x24, in.size_64pt);
    put_u32(h, 0x2C, in.resolution_64dpi);
    // At most 63 bytes are copied, so a zero byte remains before the next text at 0x75.
    std::memcpy(h.data() + 0x35, in.name.data(), std::min<size_t>(in.name.size(), 63));
    std::memcpy(h.data() + 0x75, in.style_name.data(), std::min<size_t>(in.style_name.size(), 63));
    put_u16(h, 0xB6, first);
    put_u16(h, 0xB8, last);
    for (size_t i = 0; i < in.max_metrics.size(); ++i) {
        put_u32(h, 0xD4 + 4 * i, static_cast<uint32_t>(in.max_metrics[i]));
    }
    put_u16(h, 0xFC, in.max_width_px);
    put_u16(h, 0xFE, in.max_height_px);
    for (int t = 0; t < kPgfTableCount; ++t) h[0x102 + t] = static_cast<uint8_t>(tables[t].size());
    put_u32(h, 0x16C, in.shadow_map_length);
    put_u32(h, 0x170, in.shadow_map_length ? 8 : 0);
    if (extended) {
        put_u32(h, 0x18C, kExtraWords1);
        put_u32(h, 0x194, kExtraWords2);
    }
    return h;
}

}  // namespace

std::vector<uint8_t> write_pgf(const PgfWriterInput& in) {
    const Tables tables = build_tables(in);
    uint32_t first = 0xFFFF;
    uint32_t last = 0;
    for (const PgfWriterGlyph& g : in.glyphs) {
        first = std::min(first, g.code);
        last = std::max(last, g.code);
    }
    if (in.glyphs.empty()) first = last = 0;
    const uint32_t map_length = in.glyphs.empty() ? 0 : last - first + 1;
    // One past the last glyph index, which marks codes without a glyph. Codes 65 and 67 give the
    // map 0, 2, 1.
    const uint32_t missing = static_cast<uint32_t>(in.glyphs.size());
    std::vector<uint32_t> map(map_length, missing);
    for (size_t i = 0; i < in.glyphs.size(); ++i) {
        // When two glyphs share a code the later one wins, though the data of both is written.
        map[in.glyphs[i].code - first] = static_cast<uint32_t>(i);
    }

    BitWriter glyph_data;
    std::vector<uint32_t> pointers;
    for (const PgfWriterGlyph& g : in.glyphs) {
        // Pointers count 32-bit words from the start of the glyph data. The division is exact
        // because align32 follows each glyph.
        pointers.push_back(static_cast<uint32_t>(glyph_data.bits() / 32));
        put_glyph(glyph_data, g, tables);
        glyph_data.align32();
    }
    // missing is the greatest value in the map, so its width fits them all.
    const unsigned map_bits = width_for(missing);
    const unsigned pointer_bits =
        width_for(pointers.empty() ? 0 : *std::max_element(pointers.begin(), pointers.end()));

    std::vector<uint8_t> file = header(in, tables, map_length, static_cast<uint16_t>(first),
                                       static_cast<uint16_t>(last), map_bits, pointer_bits);
    BitWriter sections;
    for (const auto& table : tables) {
        for (const PgfPair& pair : table) {
            sections.put(static_cast<uint32_t>(pair[0]), 32);
            sections.put(static_cast<uint32_t>(pair[1]), 32);
        }
    }
    for (uint32_t i = 0; i < in.shadow_map_length; ++i) sections.put(i * 7 & 0xFF, 8);
    sections.align32();
    if (in.version == kPgfVersionExtended) {
        // The same constants go into the header, which keeps its counts in step with the words
        // written here.
        for (uint32_t i = 0; i < kExtraWords1 + kExtraWords2; ++i) sections.put(0xA5A5A5A5, 32);
    }
    for (uint32_t entry : map) sections.put(entry, map_bits);
    sections.align32();
    for (uint32_t pointer : pointers) sections.put(pointer, pointer_bits);
    sections.align32();
    append(file, sections.bytes());
    append(file, glyph_data.bytes());
    return file;
}

// Metrics are pixels times 64. A width of 10 gives bearing_v_x -320, half the width to the left,
// and advance_h 704, one pixel more than the width.
PgfWriterGlyph pattern_glyph(uint32_t code, int width, int height, int left, int top) {
    PgfWriterGlyph out;
    out.code = code;
    Glyph& g = out.glyph;
    g.bitmap_width = width;
    g.bitmap_height = height;
    g.bitmap_left = left;
    g.bitmap_top = top;
    g.width = width * 64;
    g.height = height * 64;
    g.bearing_h_x = left * 64;
    g.bearing_h_y = top * 64;
    g.bearing_v_x = -width * 32;
    g.bearing_v_y = 64;
    g.advance_h = (width + 1) * 64;
    g.advance_v = (height + 2) * 64;
    g.ascender = g.bearing_h_y;
    g.descender = g.bearing_h_y - g.height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Each value is a multiple of 17 up to 255, so the division by 17 in put_bitmap loses
            // nothing.
            g.pixels.push_back(static_cast<uint8_t>((x + y + code) % 16 * 17));
        }
    }
    return out;
}

}  // namespace psp::hle
