/*
 * Turns guest texture memory into rows of 32-bit colours. make_texture_view gathers from a draw
 * state the pointers, strides, palette fields and fetch function that a texel read needs;
 * decode_texture walks the whole picture through such a view, and texture_read_extent asks it only
 * how far the reads go. A view points into the ConvertedPalette it was given, so that has to be
 * filled before colours are read and must outlive the view.
 */
#include "gpu/texture_decoder.h"

#include <algorithm>

#include "cpu/guest_memory.h"
#include "gpu/ge.h"

namespace psp {
namespace {

using texel::fetch_as;

constexpr uint32_t dxt_block_size(TextureFormat format) {
    return format == TextureFormat::Dxt1 ? 8 : 16;
}

// Indexed by the raw texture_format value, so the order must be that of the TextureFormat enum.
template <bool Swizzled>
constexpr std::array<TextureView::Fetch, kTextureFormatCount> kFetchers{
    &fetch_as<TextureFormat::Rgb565, Swizzled>,   &fetch_as<TextureFormat::Rgba5551, Swizzled>,
    &fetch_as<TextureFormat::Rgba4444, Swizzled>, &fetch_as<TextureFormat::Rgba8888, Swizzled>,
    &fetch_as<TextureFormat::Index4, Swizzled>,   &fetch_as<TextureFormat::Index8, Swizzled>,
    &fetch_as<TextureFormat::Index16, Swizzled>,  &fetch_as<TextureFormat::Index32, Swizzled>,
    &fetch_as<TextureFormat::Dxt1, Swizzled>,     &fetch_as<TextureFormat::Dxt3, Swizzled>,
    &fetch_as<TextureFormat::Dxt5, Swizzled>,
};

// The reciprocal multiplies of the DXT weights equal the divisions for every sum of two
// weighted channel values.
constexpr bool reciprocal_exact(uint32_t divisor, uint32_t largest_sum) {
    for (uint32_t sum = 0; sum <= largest_sum; ++sum) {
        if ((sum * texel::reciprocal(divisor) >> texel::kReciprocalShift) != sum / divisor)
            return false;
    }
    return true;
}
// Weights that add up to the divisor give at most divisor * 255; for 3 that means the sums 0 to
// 765 are tried. A reciprocal that is off for one sum fails the build here.
static_assert(reciprocal_exact(1, 255) && reciprocal_exact(2, 2 * 255) &&
              reciprocal_exact(3, 3 * 255) && reciprocal_exact(5, 5 * 255) &&
              reciprocal_exact(7, 7 * 255));

template <TextureFormat Format>
void expand_palette(const uint8_t* raw, ConvertedPalette& out) {
    for (uint32_t i = 0; i < 512; ++i)
        out.colours[i] = texel::expand16<Format>(texel::load16(raw + 2 * i));
}

// Every texel offset grows with x and y, so the last texel's bytes end the extent.
template <bool Swizzled>
uint64_t last_texel_end(const TextureView& v) {
    using texel::dxt_block_offset;
    using texel::texel_offset;
    // Needs a width and height of at least 1, or the subtraction wraps around.
    const uint32_t x = v.width - 1, y = v.height - 1;
    switch (v.format) {
        case TextureFormat::Dxt1:
            return dxt_block_offset<8, Swizzled>(v, x, y) + 8;
        case TextureFormat::Dxt3:
        case TextureFormat::Dxt5:
            return dxt_block_offset<16, Swizzled>(v, x, y) + 16;
        case TextureFormat::Index4:
            return texel_offset<4, Swizzled>(v, x, y) + 1;
        case TextureFormat::Index8:
            return texel_offset<8, Swizzled>(v, x, y) + 1;
        case TextureFormat::Rgba8888:
        case TextureFormat::Index32:
            return texel_offset<32, Swizzled>(v, x, y) + 4;
        default:
            return texel_offset<16, Swizzled>(v, x, y) + 2;
    }
}

}  // namespace

void convert_palette(const uint8_t* raw, uint32_t palette_format, ConvertedPalette& out) {
    switch (palette_format & 3) {
        case 0:
            return expand_palette<TextureFormat::Rgb565>(raw, out);
        case 1:
            return expand_palette<TextureFormat::Rgba5551>(raw, out);
        case 2:
            return expand_palette<TextureFormat::Rgba4444>(raw, out);
        default:
            // Fills 256 entries and leaves the upper half of out as it was; make_texture_view sets
            // an index mask of 255 for this mode.
            for (uint32_t i = 0; i < 256; ++i) out.colours[i] = texel::load32(raw + 4 * i);
    }
}

void refresh_palette(Ge& ge, ConvertedPalette& palette) {
    if (!ge.palette_dirty) return;
    convert_palette(ge.palette.data(), ge.registers[0xC5], palette);
    // The flag belongs to the Ge, not to the palette: once cleared, a second ConvertedPalette
    // refreshed from the same Ge would not be filled.
    ge.palette_dirty = false;
}

const uint8_t* palette_bytes(const DrawState& state) {
    static constexpr std::array<uint8_t, kPaletteBytes> kNoPalette{};
    // Without a palette the callers still get kPaletteBytes readable zeros, so neither the cache
    // key nor the decoder has to test for null.
    return state.palette_data ? state.palette_data : kNoPalette.data();
}

uint64_t readable_texture_bytes(uint32_t address) {
    const uint32_t masked = address & kAddressMask;
    for (const GuestRegion& region : {kScratchpad, kVideoMemory, kMainMemory}) {
        const uint64_t end = uint64_t{region.start} + region.size;
        // For 0x041FFF00 in video memory, which ends at 0x04200000, this returns 0x100.
        if (masked >= region.start && masked < end) return end - masked;
    }
    return 0;
}

TextureView make_texture_view(const DrawState& state, const ConvertedPalette& palette) {
    TextureView view;
    view.width = state.texture_width;
    view.height = state.texture_height;
    view.buffer_width = std::max<uint32_t>(state.texture_buffer_width, 1);
    view.swizzled = state.swizzled;
    // Comes before the address is looked at: such a format is drawn in one colour even where no
    // memory is readable.
    if (state.texture_format >= kTextureFormatCount) {
        view.present = true;
        view.fetch = &texel::fetch_unknown;
        return view;
    }
    view.format = static_cast<TextureFormat>(state.texture_format);
    view.known_format = true;
    view.readable = guest_base() ? readable_texture_bytes(state.texture_address) : 0;
    if (view.readable == 0) {
        view.fetch = &texel::fetch_absent;
        return view;
    }
    view.present = true;
    view.data = guest_pointer(state.texture_address);

    const uint64_t bits = texel::bits_per_texel(view.format);
    view.row_bits = bits * view.buffer_width;
    if (view.format >= TextureFormat::Dxt1) {
        view.blocks_per_row = std::max<uint64_t>(view.buffer_width / 4, 1);
        // A tile is 16 bytes wide, so two DXT1 blocks fit side by side: a 512-texel buffer has 128
        // blocks and 64 tiles per row.
        view.tiles_per_row = view.blocks_per_row * dxt_block_size(view.format) / 16;
    } else {
        view.tiles_per_row = view.row_bits / 128;
    }
    // A buffer narrower than one tile still stores each tile row below the last one.
    view.tiles_per_row = std::max<uint64_t>(view.tiles_per_row, 1);

    // For 0x1FF03 this gives shift 0, mask 0xFF, start 16 and, as the low bits are 3, an index
    // mask of 255.
    const uint32_t word = state.palette_format;
    view.palette = palette.colours.data();
    view.palette_shift = (word >> 2) & 31;
    view.palette_mask = (word >> 8) & 0xFF;
    view.palette_start = ((word >> 16) & 31) * 16;
    view.palette_index_mask = (word & 3) == 3 ? 255 : 511;
    view.fetch = view.swizzled ? kFetchers<true>[state.texture_format]
                               : kFetchers<false>[state.texture_format];
    return view;
}

uint64_t texture_read_extent(const DrawState& state) {
    // No colour is read here, so the palette may stay unfilled.
    const ConvertedPalette unused;
    const TextureView view = make_texture_view(state, unused);
    if (!view.present || !view.known_format) return 0;
    const uint64_t end = view.swizzled ? last_texel_end<true>(view) : last_texel_end<false>(view);
    return std::min(end, view.readable);
}

std::vector<uint32_t> decode_texture(const DrawState& state) {
    ConvertedPalette palette;
    convert_palette(palette_bytes(state), state.palette_format, palette);
    const TextureView view = make_texture_view(state, palette);
    std::vector<uint32_t> picture(size_t{view.width} * view.height);
    // The lambda takes auto, so each reader type that with_texel_reader passes gets its own loop;
    // pixels come out row by row, as DecodedTexture expects.
    with_texel_reader(view, [&](auto reader) {
        uint32_t* out = picture.data();
        for (uint32_t y = 0; y < view.height; ++y)
            for (uint32_t x = 0; x < view.width; ++x) *out++ = reader(x, y);
    });
    return picture;
}

}  // namespace psp
