/*
 * Answers the game's font calls out of one shared record, font_library(), which holds the library
 * handles, the stored styles by index and the open fonts by handle. A request for a font stores a
 * style and returns its index, sceFontOpen turns that index into a glyph source and a handle, and
 * the information and drawing calls find the source again by that handle. Handles are addresses of
 * blocks in guest memory, so an entry and its block have to come and go together. Unknown handles
 * are answered with an error code or ignored, while bad guest addresses fault.
 */
#include "fonts/font_hle.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "cpu/guest_memory.h"
#include "fonts/font_library.h"
#include "fonts/glyph_image.h"
#include "fonts/pgf_source.h"
#include "kernel/guest_access.h"
#include "kernel/hle_table.h"
#include "kernel/kernel.h"

namespace psp::hle {
namespace {

constexpr size_t kStyleNameField = 32;
constexpr size_t kStyleFileField = 96;
constexpr size_t kStyleTextSize = 64;

void write_error(uint32_t pointer, uint32_t code) {
    if (pointer != 0) checked_write32(pointer, code);
}

// A zero-filled 256-byte block from the top of user memory; 0 when none is free.
uint32_t allocate_handle() {
    MemBlock* block =
        kernel().alloc_block(kFontHandleSize, true, "font handle", std::nullopt, kFontHandleSize);
    if (!block) return 0;
    // The block may still hold bytes of an earlier owner, such as a closed font.
    const std::vector<uint8_t> zeros(kFontHandleSize, 0);
    copy_to_guest(block->address, zeros.data(), zeros.size());
    return block->address;
}

// The pointer is good only until the entry is erased. A library handle is not found here, as
// libraries are kept in a separate set.
OpenFont* open_font(uint32_t handle) {
    auto& fonts = font_library().open_fonts;
    auto found = fonts.find(handle);
    return found == fonts.end() ? nullptr : &found->second;
}

template <class T>
void put(std::vector<uint8_t>& record, size_t at, T value) {
    std::memcpy(record.data() + at, &value, sizeof value);
}

void put_text(StyleRecord& style, size_t at, const std::string& text) {
    std::fill_n(style.begin() + static_cast<std::ptrdiff_t>(at), kStyleTextSize, 0);
    // A text of 70 bytes is cut to 63, and the zero left by the fill closes it.
    std::memcpy(style.data() + at, text.data(), std::min(text.size(), kStyleTextSize - 1));
}

// The style as the game reads it back: with the file's own size and names when it tells them.
StyleRecord reported_style(const OpenFont& font) {
    StyleRecord style = font.style;
    const FontInfo& info = font.source->info();
    if (info.size_pt > 0) {
        // One size serves both directions: a 10.5 pt file reports 10.5 twice, even if the game
        // asked for 16 x 12.
        for (size_t at : {0, 4}) std::memcpy(style.data() + at, &info.size_pt, 4);
        for (size_t at : {8, 12}) std::memcpy(style.data() + at, &info.resolution_dpi, 4);
        put_text(style, kStyleNameField, info.name);
        put_text(style, kStyleFileField, info.file);
    }
    return style;
}

std::vector<uint8_t> font_info_record(const OpenFont& font) {
    const FontInfo& info = font.source->info();
    std::vector<uint8_t> record(kFontInfoRecordSize, 0);
    for (size_t i = 0; i < info.metrics.size(); ++i) {
        put(record, 4 * i, info.metrics[i]);
        // The ten metrics are in 64ths of a pixel: 640 goes out as the integer 640 at 4 * i and as
        // 10.0 at 40 + 4 * i.
        put(record, 40 + 4 * i, static_cast<float>(info.metrics[i]) / 64.0f);
    }
    put(record, 80, info.max_width_px);
    put(record, 82, info.max_height_px);
    put(record, 84, info.glyph_count);
    const StyleRecord style = reported_style(font);
    std::memcpy(record.data() + 92, style.data(), style.size());
    record[260] = 4;
    return record;
}

std::vector<uint8_t> char_info_record(const Glyph& g) {
    std::vector<uint8_t> record(kCharInfoRecordSize, 0);
    const int32_t values[] = {g.bitmap_width, g.bitmap_height, g.bitmap_left, g.bitmap_top,
                              g.width,        g.height,        g.ascender,    g.descender,
                              g.bearing_h_x,  g.bearing_h_y,   g.bearing_v_x, g.bearing_v_y,
                              g.advance_h,    g.advance_v};
    // Fourteen integers fill bytes 0 to 55, and the two 16-bit shadow fields bring the record to
    // its 60 bytes.
    for (size_t i = 0; i < std::size(values); ++i) put(record, 4 * i, values[i]);
    put(record, 56, g.shadow_flags);
    put(record, 58, g.shadow_id);
    return record;
}

void sceFontNewLib(CpuContext& c) {
    const uint32_t handle = allocate_handle();
    if (handle == 0) {
        write_error(arg(c, 1), kFontError);
        return result(c, 0);
    }
    font_library().libraries.insert(handle);
    write_error(arg(c, 1), 0);
    result(c, handle);
}

// Only blocks this library handed out go back, so a stray value frees nobody else's memory.
void sceFontDoneLib(CpuContext& c) {
    // A second call with the same handle finds no entry and frees nothing.
    if (font_library().libraries.erase(arg(c, 0)) != 0) kernel().free_block(arg(c, 0));
    result(c, 0);
}

void sceFontFindOptimumFont(CpuContext& c) {
    StyleRecord style{};
    if (arg(c, 1) != 0) {
        // The range has to be checked first, because the copy goes through a plain host pointer.
        // Without a style pointer the style stays all zero.
        check_guest_range(arg(c, 1), style.size());
        std::memcpy(style.data(), guest_pointer(arg(c, 1)), style.size());
    }
    FontLibrary& library = font_library();
    const uint32_t index = library.next_style++;
    library.styles[index] = style;
    const StyleFields f = style_fields(style);
    std::printf(
        "[font] font %u requested: %.3f x %.3f pt at %.0f x %.0f dpi, family %u style %u "
        "language %u -> %d px\n",
        index, f.h_size, f.v_size, f.h_resolution, f.v_resolution, f.family, f.style, f.language,
        style_pixel_size(style));
    write_error(arg(c, 2), 0);
    result(c, index);
}

void sceFontGetNumFontList(CpuContext& c) {
    write_error(arg(c, 1), 0);
    result(c, 1);
}

void sceFontOpen(CpuContext& c) {
    FontLibrary& library = font_library();
    const auto stored = library.styles.find(arg(c, 1));
    // An unknown index opens a font with the all-zero style instead of failing.
    const StyleRecord style = stored == library.styles.end() ? StyleRecord{} : stored->second;
    const uint32_t handle = allocate_handle();
    if (handle == 0) {
        write_error(arg(c, 3), kFontError);
        return result(c, 0);
    }
    // Choosing the source comes after the handle, so a full memory opens no font file.
    library.open_fonts[handle] = OpenFont{open_font_source(style), style};
    write_error(arg(c, 3), 0);
    result(c, handle);
}

void sceFontClose(CpuContext& c) {
    if (font_library().open_fonts.erase(arg(c, 0)) != 0) kernel().free_block(arg(c, 0));
    result(c, 0);
}

void sceFontGetFontInfo(CpuContext& c) {
    const OpenFont* font = open_font(arg(c, 0));
    if (!font || arg(c, 1) == 0) return result(c, kFontError);
    const std::vector<uint8_t> record = font_info_record(*font);
    copy_to_guest(arg(c, 1), record.data(), record.size());
    result(c, 0);
}

void sceFontGetCharInfo(CpuContext& c) {
    OpenFont* font = open_font(arg(c, 0));
    if (!font || arg(c, 2) == 0) return result(c, kFontError);
    const std::vector<uint8_t> record = char_info_record(font->source->glyph(arg(c, 1)));
    copy_to_guest(arg(c, 2), record.data(), record.size());
    result(c, 0);
}

void draw(CpuContext& c, const ClipRect& clip) {
    OpenFont* font = open_font(arg(c, 0));
    if (!font || arg(c, 2) == 0) return result(c, kFontError);
    // Position and pixel buffer are read from the game's record on each call, so the game can move
    // them between characters.
    const GlyphImage image = read_glyph_image(arg(c, 2));
    draw_glyph(font->source->glyph(arg(c, 1)), image, clip);
    result(c, 0);
}

void sceFontGetCharGlyphImage(CpuContext& c) {
    draw(c, ClipRect{});
}

void sceFontGetCharGlyphImage_Clip(CpuContext& c) {
    // The clip values are signed, so 0xFFFFFFFF counts as -1; 64 bits keep sums of them from
    // overflowing.
    const auto s = [&](int index) { return int64_t{static_cast<int32_t>(arg(c, index))}; };
    draw(c, ClipRect{s(3), s(4), s(5), s(6)});
}

void sceFontSetAltCharacterCode(CpuContext& c) {
    FontLibrary& library = font_library();
    library.alternate = arg(c, 1);
    // The stored value serves fonts opened later, the loop those already open; system fonts are
    // passed over.
    for (auto& [handle, font] : library.open_fonts) {
        if (auto* pgf = dynamic_cast<PgfSource*>(font.source.get())) pgf->set_alternate(arg(c, 1));
    }
    result(c, 0);
}

constexpr HleFunction kFontFunctions[] = {
    {"sceFontNewLib", sceFontNewLib},
    {"sceFontDoneLib", sceFontDoneLib},
    {"sceFontFindOptimumFont", sceFontFindOptimumFont},
    {"sceFontFindFont", sceFontFindOptimumFont},
    {"sceFontGetNumFontList", sceFontGetNumFontList},
    {"sceFontOpen", sceFontOpen},
    {"sceFontClose", sceFontClose},
    {"sceFontGetFontInfo", sceFontGetFontInfo},
    {"sceFontGetCharInfo", sceFontGetCharInfo},
    {"sceFontGetCharGlyphImage", sceFontGetCharGlyphImage},
    {"sceFontGetCharGlyphImage_Clip", sceFontGetCharGlyphImage_Clip},
    {"sceFontSetAltCharacterCode", sceFontSetAltCharacterCode},
    {"sceFontFlush", do_nothing},
};
// The header and the test's list of names give the same count, so a new function has to be added
// there too.
static_assert(std::size(kFontFunctions) == 13);

}  // namespace

void register_fonts() {
    register_table(kFontFunctions);
}

}  // namespace psp::hle
