/*
 * Offers the machine's installed fonts as a glyph source, with fontconfig choosing the files and
 * FreeType drawing the characters. The file list is worked out on first use and kept for the run,
 * while each HostFont opens its own library and faces from it. The constructor sizes the faces
 * before it reads their metrics, because the information block is taken from the sized first face.
 * Glyphs are then rendered on request and kept by code, so a repeated request returns the stored
 * one.
 */
#include "fonts/host_font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace psp::hle {

// Owns the library and its faces. The faces are released first, because FT_Done_FreeType takes
// down the library they belong to.
struct HostFaces {
    FT_Library library = nullptr;
    std::vector<FT_Face> faces;
    ~HostFaces() {
        for (FT_Face face : faces) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

namespace {

constexpr int32_t kUnit = 64;  // 1/64 pixel
constexpr int32_t kUnknownGlyphCount = 0xFFFF;

// Characters a symbol font has and text faces often lack: arrows, a star, a note, a square.
constexpr FcChar32 kSymbolCharacters[] = {0x2190, 0x2605, 0x266A, 0x25A0};

// Returns a pattern that the caller must destroy. Roles 0 to 3 have their own case and any other
// number gets the UI font.
FcPattern* role_pattern(int role) {
    switch (role) {
        case 0:
            return FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=en"));
        case 1: {
            FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
            FcCharSet* set = FcCharSetCreate();
            // The set only ranks candidates: fontconfig returns its closest match, so the chosen
            // face may still lack some of these characters.
            for (FcChar32 c : kSymbolCharacters) FcCharSetAddChar(set, c);
            FcPatternAddCharSet(pattern, FC_CHARSET, set);
            // The pattern keeps its own reference to the set, so the local one has to be dropped
            // here.
            FcCharSetDestroy(set);
            // Colour emoji faces come only in large bitmap sizes and have no grey coverage.
            FcPatternAddBool(pattern, FC_COLOR, FcFalse);
            return pattern;
        }
        // Japanese first, then a face with the Hangul that Japanese faces lack.
        case 2:
            return FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=ja"));
        case 3:
            return FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=ko"));
        default:
            return FcNameParse(reinterpret_cast<const FcChar8*>("system-ui"));
    }
}

// The best match for one role, or none if fontconfig gives no pattern, no match or a match without
// a file.
std::optional<SystemFontFile> match_role(int role) {
    FcPattern* pattern = role_pattern(role);
    if (!pattern) return std::nullopt;
    // Both substitutions must run before FcFontMatch: the first applies the configured rules, the
    // second fills in properties still unset.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return std::nullopt;
    std::optional<SystemFontFile> found;
    FcChar8* file = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        SystemFontFile entry;
        // The string belongs to `match`, so it is copied before the pattern is destroyed below.
        // The same holds for the family.
        entry.path = reinterpret_cast<const char*>(file);
        FcPatternGetInteger(match, FC_INDEX, 0, &entry.index);
        FcChar8* family = nullptr;
        if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch) {
            entry.family = reinterpret_cast<const char*>(family);
        }
        found = entry;
    }
    FcPatternDestroy(match);
    return found;
}

// Ascender to descender in font units; 0 for a face that has only bitmaps.
int64_t unscaled_span(FT_Face face) {
    // FreeType's descender is normally negative, so subtracting it adds the part below the base
    // line: 1901 and -483 give 2384.
    return FT_IS_SCALABLE(face) ? std::max<int64_t>(0, int64_t{face->ascender} - face->descender)
                                : 0;
}

void size_face(FT_Face face, int pixel_height) {
    const int64_t span = unscaled_span(face);
    if (span > 0) {
        const int64_t char_height = int64_t{pixel_height} * kUnit * face->units_per_EM / span;
        FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(char_height), 72, 72);
    } else {
        // A span of 0 cannot be divided by, so the pixel height is requested directly.
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_height));
    }
}

// Rounds 1/64 pixels to the nearest whole pixel by adding half of one first: 95 gives 1 and 96
// gives 2.
int32_t round_pixels(FT_Pos value) {
    return static_cast<int32_t>((value + 32) >> 6);
}

struct LineMetrics {
    int32_t ascent;
    int32_t descent;
};

// FreeType rounds a sized ascender up and its descender down, which can make the line a pixel
// taller than asked; the unscaled values split the asked height exactly.
LineMetrics line_metrics(FT_Face face, int pixel_height) {
    const int64_t span = unscaled_span(face);
    const FT_Size_Metrics& m = face->size->metrics;
    if (span == 0) return {round_pixels(m.ascender), round_pixels(-m.descender)};
    // Doubling both sides and adding `span` rounds to nearest in integers: ascender 1901, span
    // 2384 and 16 pixels give 63216 / 4768 = 13. The descent takes the remaining 3, so the two
    // always add up to the asked height.
    const auto ascent =
        static_cast<int32_t>((2 * int64_t{face->ascender} * pixel_height + span) / (2 * span));
    return {ascent, pixel_height - ascent};
}

// The first face's text metrics, as a Windows font reports them.
FontInfo faces_info(const HostFaces& faces, const std::string& family, int pixel_height) {
    FontInfo info;
    info.glyph_count = kUnknownGlyphCount;
    info.name = family + " (system)";
    // Without a face there is no size to read, so only the name and glyph count are filled in.
    if (faces.faces.empty()) return info;
    FT_Face face = faces.faces.front();
    const FT_Size_Metrics& m = face->size->metrics;
    const auto [ascent, descent] = line_metrics(face, pixel_height);
    const int32_t height = ascent + descent;
    const int32_t max_width = round_pixels(m.max_advance);
    int32_t average = max_width;
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
        // x_scale turns font units into 1/64 pixels. A face without an OS/2 table keeps the
        // maximum width as its average.
        average = round_pixels(FT_MulFix(os2->xAvgCharWidth, m.x_scale));
    }
    // The two sizes come first and the two advances last. The descent is negated because it lies
    // below the base line, and the average is halved in whole pixels before scaling: 7 gives 3 *
    // 64 = 192.
    info.metrics = {
        max_width * kUnit, height * kUnit,      ascent * kUnit, -descent * kUnit,  0,
        ascent * kUnit,    average / 2 * kUnit, ascent * kUnit, max_width * kUnit, height * kUnit};
    info.max_width_px = static_cast<uint16_t>(max_width);
    info.max_height_px = static_cast<uint16_t>(height);
    return info;
}

// Repacks a FreeType bitmap as one byte per pixel, top row first and without row padding.
void copy_coverage(const FT_Bitmap& bitmap, Glyph& glyph) {
    const int width = static_cast<int>(bitmap.width);
    const int rows = static_cast<int>(bitmap.rows);
    glyph.pixels.assign(static_cast<size_t>(width) * rows, 0);
    const int pitch = std::abs(bitmap.pitch);
    for (int y = 0; y < rows; ++y) {
        // A negative pitch means the rows are stored bottom first, so with 10 rows the top one is
        // read from row 9.
        const unsigned char* row = bitmap.buffer + (bitmap.pitch < 0 ? rows - 1 - y : y) * pitch;
        for (int x = 0; x < width; ++x) {
            // Monochrome rows hold eight pixels a byte, leftmost in the high bit: x = 10 is byte 1
            // shifted right by 5. A set bit becomes 255, to match full grey coverage.
            const uint8_t value = bitmap.pixel_mode == FT_PIXEL_MODE_MONO
                                      ? ((row[x / 8] >> (7 - x % 8)) & 1) * 255
                                      : row[x];
            glyph.pixels[static_cast<size_t>(y) * width + x] = value;
        }
    }
}

}  // namespace

const std::vector<SystemFontFile>& system_font_files() {
    static const std::vector<SystemFontFile> files = [] {
        std::vector<SystemFontFile> found;
        // A failed start gives an empty list, and that result too is kept for the run.
        if (!FcInit()) return found;
        // A face that an earlier role found already would only be asked again.
        for (int role = 0; role < 5; ++role) {
            std::optional<SystemFontFile> file = match_role(role);
            if (!file) continue;
            // Path and index are both compared, since one collection file can hold several faces.
            const bool known = std::any_of(found.begin(), found.end(), [&](const auto& f) {
                return f.path == file->path && f.index == file->index;
            });
            if (!known) found.push_back(*file);
        }
        return found;
    }();
    return files;
}

HostFont::HostFont(int pixel_height)
    : faces_(std::make_unique<HostFaces>()), line_height_(pixel_height * kUnit) {
    const std::vector<SystemFontFile>& files = system_font_files();
    // A null library makes the loop below skip every file and the destructor skip
    // FT_Done_FreeType.
    if (FT_Init_FreeType(&faces_->library) != 0) faces_->library = nullptr;
    for (const SystemFontFile& file : files) {
        FT_Face face = nullptr;
        if (!faces_->library ||
            FT_New_Face(faces_->library, file.path.c_str(), file.index, &face) != 0) {
            continue;
        }
        size_face(face, pixel_height);
        faces_->faces.push_back(face);
    }
    info_ = faces_info(*faces_, files.empty() ? std::string("no font") : files.front().family,
                       pixel_height);
    if (faces_->faces.empty()) std::printf("[font] no system font could be opened\n");
}

// Defined here because deleting through the unique_ptr needs the complete HostFaces, which the
// header only declares.
HostFont::~HostFont() = default;

const Glyph& HostFont::glyph(uint32_t code) {
    if (auto found = glyphs_.find(code); found != glyphs_.end()) return found->second;
    // The entry is stored before rendering, so a failed or blank result is cached as well. Map
    // elements stay in place when the table grows, so references handed out earlier remain valid.
    Glyph& glyph = glyphs_[code];
    if (faces_->faces.empty()) return glyph;
    // The cache key is the full code but only 16 bits are looked up, so 0x10041 gets its own entry
    // with the drawing of 'A'.
    const FT_ULong character = code & 0xFFFF;
    FT_Face face = faces_->faces.front();
    for (FT_Face candidate : faces_->faces) {
        // Index 0 means the face lacks the character. If all of them do, `face` stays the first
        // one, which draws its missing-glyph shape.
        if (FT_Get_Char_Index(candidate, character) != 0) {
            face = candidate;
            break;
        }
    }
    if (FT_Load_Char(face, character, FT_LOAD_RENDER) != 0) {
        glyph.advance_v = line_height_;
        return glyph;
    }
    const FT_GlyphSlot slot = face->glyph;
    // The slot is reused by the face's next load, so the pixels are copied out now.
    copy_coverage(slot->bitmap, glyph);
    glyph.bitmap_width = static_cast<int32_t>(slot->bitmap.width);
    glyph.bitmap_height = static_cast<int32_t>(slot->bitmap.rows);
    glyph.bitmap_left = slot->bitmap_left;
    glyph.bitmap_top = slot->bitmap_top;
    glyph.width = glyph.bitmap_width * kUnit;
    glyph.height = glyph.bitmap_height * kUnit;
    glyph.ascender = glyph.bitmap_top * kUnit;
    // The bottom edge relative to the base line: a top of 9 and a height of 12 give -3 pixels, or
    // -192.
    glyph.descender = (glyph.bitmap_top - glyph.bitmap_height) * kUnit;
    glyph.bearing_h_x = glyph.bitmap_left * kUnit;
    glyph.bearing_h_y = glyph.bitmap_top * kUnit;
    glyph.advance_h = round_pixels(slot->advance.x) * kUnit;
    glyph.advance_v = line_height_;
    return glyph;
}

}  // namespace psp::hle

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// fontconfig loses a few bytes of its configuration while it parses it, which the leak checker
// of sanitized builds would report at the end of every run that used a system font. (Its stack
// as recorded ends inside fontconfig, so nothing narrower than the library matches.)
extern "C" const char* __lsan_default_suppressions() {
    // The leak checker finds this function by its unmangled name and reads one rule per line. The
    // pattern matches as a substring, so a library name with a version suffix is covered too.
    return "leak:libfontconfig.so\n";
}
#endif
#endif
