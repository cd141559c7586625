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

template <bool Swizzled>
constexpr std::array<TextureView::Fetch, kTextureFormatCount> kFetchers{
    &fetch_as<TextureFormat::Rgb565, Swizzled>,   &fetch_as<TextureFormat::Rgba5551, Swizzled>,
    &fetch_as<TextureFormat::Rgba4444, Swizzled>, &fetch_as<TextureFormat::Rgba8888, Swizzled>,
    &fetch_as<TextureFormat::Index4, Swizzled>,   &fetch_as<TextureFormat::Index8, Swizzled>,
    &fetch_as<TextureFormat::Index16, Swizzled>,  &fetch_as<TextureFormat::Index32, Swizzled>,
    &fetch_as<TextureFormat::Dxt1, Swizzled>,     &fetch_as<TextureFormat::Dxt3, Swizzled>,
    &fetch_as<TextureFormat::Dxt5, Swizzled>,
};

// A DXT end-point colour: red in bits 11-15, blue in 0-4 (the other way round from Rgb565
// texels).
struct Rgb {
    uint32_t r, g, b;
};
Rgb dxt_endpoint(uint32_t c) {
    return {expand5(c >> 11), expand6((c >> 5) & 63), expand5(c & 31)};
}
uint32_t mix(Rgb c0, uint32_t w0, Rgb c1, uint32_t w1, uint32_t divisor) {
    const uint32_t r = (w0 * c0.r + w1 * c1.r) / divisor;
    const uint32_t g = (w0 * c0.g + w1 * c1.g) / divisor;
    const uint32_t b = (w0 * c0.b + w1 * c1.b) / divisor;
    return r | g << 8 | b << 16 | 0xFF000000u;
}

uint32_t texel_index(uint32_t x, uint32_t y) {
    return (y & 3) * 4 + (x & 3);
}

template <TextureFormat Format>
void expand_palette(const uint8_t* raw, ConvertedPalette& out) {
    for (uint32_t i = 0; i < 512; ++i)
        out.colours[i] = texel::expand16<Format>(texel::load16(raw + 2 * i));
}

}  // namespace

namespace texel {

uint32_t dxt_colour(const uint8_t* block, uint32_t x, uint32_t y, bool three_colour_allowed) {
    const uint32_t raw0 = load16(block + 4), raw1 = load16(block + 6);
    const Rgb c0 = dxt_endpoint(raw0), c1 = dxt_endpoint(raw1);
    const uint32_t index = (load32(block) >> (2 * texel_index(x, y))) & 3;
    const bool four_colour = !(three_colour_allowed && raw1 >= raw0);
    switch (index) {
        case 0:
            return mix(c0, 1, c1, 0, 1);
        case 1:
            return mix(c0, 0, c1, 1, 1);
        case 2:
            return four_colour ? mix(c0, 2, c1, 1, 3) : mix(c0, 1, c1, 1, 2);
        default:
            return four_colour ? mix(c0, 1, c1, 2, 3) : 0;
    }
}

uint32_t dxt3_alpha(const uint8_t* block, uint32_t x, uint32_t y) {
    const uint8_t byte = block[8 + (y & 3) * 2 + (x & 3) / 2];
    return expand4((x & 1) ? byte >> 4 : byte & 15);
}

uint32_t dxt5_alpha(const uint8_t* block, uint32_t x, uint32_t y) {
    const uint32_t a0 = block[14], a1 = block[15];
    uint64_t indices = 0;
    std::memcpy(&indices, block + 8, 6);
    const uint32_t k = (indices >> (3 * texel_index(x, y))) & 7;
    if (k == 0) return a0;
    if (k == 1) return a1;
    if (a1 < a0) return ((8 - k) * a0 + (k - 1) * a1) / 7;
    if (k == 6) return 0;
    if (k == 7) return 255;
    return ((6 - k) * a0 + (k - 1) * a1) / 5;
}

}  // namespace texel

void convert_palette(const uint8_t* raw, uint32_t palette_format, ConvertedPalette& out) {
    switch (palette_format & 3) {
        case 0:
            return expand_palette<TextureFormat::Rgb565>(raw, out);
        case 1:
            return expand_palette<TextureFormat::Rgba5551>(raw, out);
        case 2:
            return expand_palette<TextureFormat::Rgba4444>(raw, out);
        default:
            for (uint32_t i = 0; i < 256; ++i) out.colours[i] = texel::load32(raw + 4 * i);
    }
}

void refresh_palette(Ge& ge, ConvertedPalette& palette) {
    if (!ge.palette_dirty) return;
    convert_palette(ge.palette.data(), ge.registers[0xC5], palette);
    ge.palette_dirty = false;
}

const uint8_t* palette_bytes(const DrawState& state) {
    static constexpr std::array<uint8_t, kPaletteBytes> kNoPalette{};
    return state.palette_data ? state.palette_data : kNoPalette.data();
}

uint64_t readable_texture_bytes(uint32_t address) {
    const uint32_t masked = address & kAddressMask;
    for (const GuestRegion& region : {kScratchpad, kVideoMemory, kMainMemory}) {
        const uint64_t end = uint64_t{region.start} + region.size;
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
        view.tiles_per_row = view.blocks_per_row * dxt_block_size(view.format) / 16;
    } else {
        view.tiles_per_row = view.row_bits / 128;
    }
    // A buffer narrower than one tile still stores each tile row below the last one.
    view.tiles_per_row = std::max<uint64_t>(view.tiles_per_row, 1);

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

std::vector<uint32_t> decode_texture(const DrawState& state) {
    ConvertedPalette palette;
    convert_palette(palette_bytes(state), state.palette_format, palette);
    const TextureView view = make_texture_view(state, palette);
    std::vector<uint32_t> picture(size_t{view.width} * view.height);
    with_texel_reader(view, [&](auto reader) {
        uint32_t* out = picture.data();
        for (uint32_t y = 0; y < view.height; ++y)
            for (uint32_t x = 0; x < view.width; ++x) *out++ = reader(x, y);
    });
    return picture;
}

}  // namespace psp
