#pragma once
// PGF files as font sources: the loader with its cache of parsed files, and an open font's view
// of one file with its alternate character and glyph cache.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "fonts/font_source.h"
#include "fonts/pgf_font.h"

namespace psp::hle {

// Each path is read and parsed once for the whole run; a file that is missing or fails to parse
// is remembered as null, and a parse failure is logged once as "[font] <path>: <message>".
std::shared_ptr<const PgfFont> load_pgf(const std::filesystem::path& path);
// Forgets every file loaded so far (the font folder changed).
void clear_pgf_cache();

class PgfSource final : public FontSource {
  public:
    PgfSource(std::shared_ptr<const PgfFont> font, const std::string& path, uint32_t alternate);
    const FontInfo& info() const override { return info_; }
    // A code the font lacks takes the alternate character's glyph, or an empty one.
    const Glyph& glyph(uint32_t code) override;
    void set_alternate(uint32_t code);

  private:
    std::shared_ptr<const PgfFont> font_;
    FontInfo info_;
    uint32_t alternate_;
    std::unordered_map<uint32_t, Glyph> glyphs_;
};

}  // namespace psp::hle
