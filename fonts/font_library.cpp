/*
 * Turns a guest style record into an open font. The record's bytes are decoded into fields, the
 * fields choose an ordered list of PGF names, and the first that loads from the shared library's
 * folder becomes the source; if none does, a host font is made at the pixel size the style asks
 * for. Each open reads the folder and the alternate character afresh, so both must be set
 * beforehand to count.
 */
#include "fonts/font_library.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fonts/host_font.h"
#include "fonts/pgf_source.h"

namespace psp::hle {
namespace {

constexpr int kMinPixels = 6;
constexpr int kMaxPixels = 64;
constexpr float kDefaultPoints = 18;
constexpr float kDefaultDpi = 72;
constexpr float kSmallLatinPoints = 8.5f;

// Copied with memcpy because an offset into a byte array promises no float alignment. The bytes
// are taken in the host's order, while u16_at puts the low byte first on any host.
float f32_at(const StyleRecord& s, size_t at) {
    float v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}
uint16_t u16_at(const StyleRecord& s, size_t at) {
    return static_cast<uint16_t>(s[at] | s[at + 1] << 8);
}

// Which of the sixteen Latin files suits the style.
std::string latin_file(const StyleFields& f) {
    // The terms add up to a different number from 0 to 15 for each combination: a serif of style 5
    // at 8 points gives 1 + 4 + 8 = 13, so ltn13.pgf.
    int n = f.family == kFamilySerif ? 1 : 0;
    if (f.style == 2) n += 2;
    if (f.style == 5) n += 4;
    if (f.style == 6) n += 6;
    if (f.h_size > 0 && f.h_size < kSmallLatinPoints) n += 8;
    return "ltn" + std::to_string(n) + ".pgf";
}

}  // namespace

StyleFields style_fields(const StyleRecord& style) {
    StyleFields f;
    f.h_size = f32_at(style, 0);
    f.v_size = f32_at(style, 4);
    f.h_resolution = f32_at(style, 8);
    f.v_resolution = f32_at(style, 12);
    f.family = u16_at(style, 20);
    f.style = u16_at(style, 22);
    f.language = u16_at(style, 26);
    return f;
}

FontLibrary& font_library() {
    static FontLibrary library;
    return library;
}

void set_font_folder(const std::filesystem::path& folder) {
    font_library().folder = folder;
    clear_pgf_cache();
}

int style_pixel_size(const StyleRecord& style) {
    const StyleFields f = style_fields(style);
    // Comparing with > 0 sends zero, negative and NaN values to the defaults. 10 points at 128 dpi
    // give 17.8 + 0.5, cut to 18.
    const float points = f.v_size > 0 ? f.v_size : kDefaultPoints;
    const float dpi = f.v_resolution > 0 ? f.v_resolution : kDefaultDpi;
    // Limited before the conversion, so that a huge size cannot overflow it.
    const float pixels = std::clamp(points * dpi / 72 + 0.5f, float{kMinPixels}, float{kMaxPixels});
    return static_cast<int>(pixels);
}

std::vector<std::string> candidate_files(const StyleRecord& style) {
    const StyleFields f = style_fields(style);
    if (f.language == kLanguageJapanese) return {"jpn0.pgf", "ltn0.pgf"};
    if (f.language == kLanguageKorean) return {"kr0.pgf", "ltn0.pgf"};
    const std::string latin = latin_file(f);
    if (f.language == kLanguageLatin) return {latin, "ltn0.pgf", "jpn0.pgf"};
    // A language other than the three above starts with the Japanese file, then tries the Latin
    // file its style picks.
    return {"jpn0.pgf", latin, "ltn0.pgf"};
}

std::unique_ptr<FontSource> open_font_source(const StyleRecord& style) {
    FontLibrary& library = font_library();
    std::unique_ptr<FontSource> source;
    for (const std::string& name : candidate_files(style)) {
        const std::filesystem::path path = library.folder / name;
        if (std::shared_ptr<const PgfFont> font = load_pgf(path)) {
            source = std::make_unique<PgfSource>(std::move(font), path.string(), library.alternate);
            break;
        }
    }
    if (!source) source = std::make_unique<HostFont>(style_pixel_size(style));
    const FontInfo& info = source->info();
    const std::string where =
        info.file.empty() ? " (no PSP font file in the font folder)" : " from " + info.file;
    std::printf("[font] font opened: %s%s\n", info.name.c_str(), where.c_str());
    if (info.file.empty() && !library.told_where_psp_fonts_go) {
        library.told_where_psp_fonts_go = true;
        std::printf(
            "[font] for the PSP's own fonts, copy its font files (jpn0.pgf, ltn0.pgf and "
            "the others) into %s (see README)\n",
            library.folder.string().c_str());
    }
    return source;
}

}  // namespace psp::hle
