#pragma once
// The font library's state for the run: the font folder, the styles the game asked for, the
// open fonts and the alternate character; and how a style becomes an open font.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "fonts/font_source.h"

namespace psp::hle {

inline constexpr size_t kStyleRecordSize = 168;
using StyleRecord = std::array<uint8_t, kStyleRecordSize>;

// Fields of a style record.
struct StyleFields {
    float h_size = 0;
    float v_size = 0;
    float h_resolution = 0;
    float v_resolution = 0;
    uint16_t family = 0;
    uint16_t style = 0;
    uint16_t language = 0;
};
StyleFields style_fields(const StyleRecord& style);

enum : uint16_t {
    kFamilySerif = 2,
    kLanguageJapanese = 1,
    kLanguageLatin = 2,
    kLanguageKorean = 3
};
inline constexpr uint32_t kDefaultAlternate = 0x5F;  // '_'

struct OpenFont {
    std::unique_ptr<FontSource> source;
    StyleRecord style{};
};

struct FontLibrary {
    std::filesystem::path folder;
    std::map<uint32_t, StyleRecord> styles;
    uint32_t next_style = 0;
    std::unordered_map<uint32_t, OpenFont> open_fonts;  // by handle
    std::set<uint32_t> libraries;                       // handles of sceFontNewLib
    uint32_t alternate = kDefaultAlternate;
    bool told_where_psp_fonts_go = false;  // the hint comes with the first system font only
};

FontLibrary& font_library();
// The folder the PSP font files are read from; setting it forgets the files loaded so far.
void set_font_folder(const std::filesystem::path& folder);

// The pixel height a style asks for: size × resolution / 72 (18 pt and 72 dpi when not given),
// rounded, within 6..64.
int style_pixel_size(const StyleRecord& style);
// The PGF files tried for a style, in order.
std::vector<std::string> candidate_files(const StyleRecord& style);
// The first candidate file that loads from the font folder, else the system fonts; logs which,
// and with the first system font where the PSP's own font files would go.
std::unique_ptr<FontSource> open_font_source(const StyleRecord& style);

}  // namespace psp::hle
