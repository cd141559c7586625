#pragma once
// Test support: PGF files made by the writer, and a font cache of the test's own.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fonts/pgf_writer.h"
#include "formats/test_temp_dir.h"

namespace psp::hle::test_support {

struct CodeRange {
    uint32_t first;
    uint32_t last;
};

// Several ranges with gaps between them: ASCII, Latin-1, hiragana and a few CJK ideographs.
inline constexpr CodeRange kSampleRanges[] = {
    {0x20, 0x7E}, {0xA0, 0xFF}, {0x3041, 0x3096}, {0x4E00, 0x4E3F}};

// A few hundred glyphs of many sizes and offsets, stored row by row and column by column in
// turn, with shadow fields; the space is empty and the last glyph is the largest there is.
inline std::vector<PgfWriterGlyph> sample_glyphs() {
    std::vector<PgfWriterGlyph> glyphs;
    for (const CodeRange& range : kSampleRanges) {
        for (uint32_t code = range.first; code <= range.last; ++code) {
            const int c = static_cast<int>(code);
            PgfWriterGlyph g = pattern_glyph(code, 1 + c % 13, 1 + c % 17, c % 5 - 2, c % 20 - 4);
            g.row_by_row = code % 2 == 0;
            g.glyph.shadow_flags = static_cast<uint16_t>(code % 128);
            g.glyph.shadow_id = static_cast<uint16_t>(code % 512);
            g.glyph.advance_h += static_cast<int32_t>(code % 300);  // more pairs than a table holds
            glyphs.push_back(g);
        }
    }
    glyphs.front() = pattern_glyph(0x20, 0, 0, 0, 0);
    glyphs.back() = pattern_glyph(0x4E3F, 127, 127, -64, 63);
    return glyphs;
}

inline PgfWriterInput sample_font(uint32_t version, bool metric_tables) {
    PgfWriterInput in;
    in.version = version;
    in.metric_tables = metric_tables;
    in.glyphs = sample_glyphs();
    in.max_metrics = {14 * 64, -5 * 64, 0,       18 * 64, 8 * 64,
                      -2 * 64, 16 * 64, 12 * 64, 13 * 64, 17 * 64};
    in.max_width_px = 13;
    in.max_height_px = 17;
    return in;
}

inline void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// fontconfig writes its cache of the system's fonts under XDG_CACHE_HOME when the system's own
// is out of date; in tests that is a folder of the test run, never the user's. Call before the
// first system font is looked up (child processes inherit it).
inline void use_own_font_cache() {
    static const testing::TempDir cache;
    setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
}

}  // namespace psp::hle::test_support
