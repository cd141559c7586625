#pragma once
// Texture decoding: one texel of a guest texture as a colour (red in bits 0-7 ... alpha in
// 24-31) for the software rasteriser, and whole textures as pictures for the GPU renderer's
// cache. Both give the same colours.
//
// A draw resolves its texture once into a TextureView (format, layout, host pointer, palette);
// the rasteriser then fetches texels through the view without further checks of the draw
// state. Only level 0 is ever read: the game's mipmap level registers are ignored, so the
// view's address, buffer width and size are the draw state's.

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gpu/display.h"
#include "gpu/draw_state.h"

namespace psp {

class Ge;

enum class TextureFormat : uint32_t {
    Rgb565 = 0,
    Rgba5551 = 1,
    Rgba4444 = 2,
    Rgba8888 = 3,
    Index4 = 4,
    Index8 = 5,
    Index16 = 6,
    Index32 = 7,
    Dxt1 = 8,
    Dxt3 = 9,
    Dxt5 = 10,
};
inline constexpr uint32_t kTextureFormatCount = 11;
// What a texture of a format the GE does not have samples as: opaque magenta.
inline constexpr uint32_t kUnknownFormatColour = 0xFFFF00FF;
inline constexpr uint32_t kPaletteBytes = 1024;

// The palette as colours, rebuilt from the GE's raw palette buffer when that changes: 256
// colours for a 32-bit palette, 512 for a 16-bit one. The software rasteriser owns one.
struct ConvertedPalette {
    std::array<uint32_t, 512> colours{};
};

// `raw` holds kPaletteBytes bytes; `palette_format` is the palette format word.
void convert_palette(const uint8_t* raw, uint32_t palette_format, ConvertedPalette& out);
// Converts the GE's palette into `palette` when the GE marks it dirty, and clears the mark.
void refresh_palette(Ge& ge, ConvertedPalette& palette);

// The draw's raw palette buffer (kPaletteBytes bytes), or zeros when it has none.
const uint8_t* palette_bytes(const DrawState& state);

// Bytes from `address` (low 29 bits) to the end of its guest memory region; 0 outside every
// region.
uint64_t readable_texture_bytes(uint32_t address);

// One draw's texture, resolved for fetching. Texel coordinates given to it must already be
// wrapped or clamped to width x height. Fetching only reads, so threads may share a view.
struct TextureView {
    using Fetch = uint32_t (*)(const TextureView& view, uint32_t x, uint32_t y);

    // False when the texture lies outside guest memory: the draw goes on untextured.
    bool present = false;
    TextureFormat format = TextureFormat::Rgb565;
    bool known_format = false;  // false: every texel is kUnknownFormatColour
    bool swizzled = false;
    uint32_t width = 1, height = 1, buffer_width = 1;
    const uint8_t* data = nullptr;  // host address of the texture's first byte
    uint64_t readable = 0;          // bytes that may be read from `data`
    uint64_t row_bits = 0;          // bits per row of the buffer (linear layout)
    uint64_t tiles_per_row = 1;     // 16-byte tiles per row (swizzled layout)
    uint64_t blocks_per_row = 1;    // DXT blocks per row of the buffer
    const uint32_t* palette = nullptr;
    uint32_t palette_shift = 0, palette_mask = 0, palette_start = 0, palette_index_mask = 0;
    Fetch fetch = nullptr;
};

// `palette` must stay alive and unchanged while the view is used.
TextureView make_texture_view(const DrawState& state, const ConvertedPalette& palette);

inline uint32_t fetch_texel(const TextureView& view, uint32_t x, uint32_t y) {
    return view.fetch(view, x, y);
}

// Bytes from the texture's address that fetching its texels can read, never past the end of
// its guest memory region (what a recording of the draw has to keep); 0 for a texture that
// reads nothing.
uint64_t texture_read_extent(const DrawState& state);

// The whole texture, width x height colours row by row, its palette taken from the draw
// state's raw palette buffer. Texels outside guest memory are 0; an unknown format gives
// kUnknownFormatColour everywhere and a texture outside guest memory all 0.
std::vector<uint32_t> decode_texture(const DrawState& state);

// --- Inline texel readers, so that a rasteriser can pick one per draw and inline it into its
// loop (with_texel_reader) instead of calling through the view's function pointer. ---

namespace texel {

// The channel expansions of gpu/display.h as a multiply and a shift (a division by 31 or 63
// costs more on the fetch path); the same values for every input.
constexpr uint32_t fast_expand5(uint32_t v) {
    return (v * 1053) >> 7;
}
constexpr uint32_t fast_expand6(uint32_t v) {
    return (v * 4145) >> 10;
}

template <TextureFormat Format>
constexpr uint32_t expand16(uint32_t v) {
    if constexpr (Format == TextureFormat::Rgb565) {
        return fast_expand5(v & 31) | fast_expand6((v >> 5) & 63) << 8 |
               fast_expand5((v >> 11) & 31) << 16 | 0xFF000000u;
    } else if constexpr (Format == TextureFormat::Rgba5551) {
        return fast_expand5(v & 31) | fast_expand5((v >> 5) & 31) << 8 |
               fast_expand5((v >> 10) & 31) << 16 | ((v & 0x8000) ? 0xFF000000u : 0);
    } else {
        // Each nibble to its own byte, then times 17.
        const uint32_t spread = (v & 0xF) | (v & 0xF0) << 4 | (v & 0xF00) << 8 | (v & 0xF000) << 12;
        return spread | spread << 4;
    }
}

inline uint32_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

template <uint32_t Bits, bool Swizzled>
inline uint64_t texel_offset(const TextureView& v, uint32_t x, uint32_t y) {
    if constexpr (Swizzled) {
        const uint64_t xb = uint64_t{x} * Bits;
        return ((uint64_t{y >> 3} * v.tiles_per_row + (xb >> 7)) * 8 + (y & 7)) * 16 +
               ((xb >> 3) & 15);
    } else {
        return (uint64_t{x} * Bits + uint64_t{y} * v.row_bits) >> 3;
    }
}

// The raw texel value; false when its bytes lie beyond what may be read.
template <uint32_t Bits, bool Swizzled>
inline bool read_value(const TextureView& v, uint32_t x, uint32_t y, uint32_t& value) {
    const uint64_t offset = texel_offset<Bits, Swizzled>(v, x, y);
    constexpr uint64_t kBytes = Bits < 8 ? 1 : Bits / 8;
    if (offset + kBytes > v.readable) return false;
    const uint8_t* p = v.data + offset;
    if constexpr (Bits == 4) {
        value = (x & 1) ? *p >> 4 : *p & 15;
    } else if constexpr (Bits == 8) {
        value = *p;
    } else if constexpr (Bits == 16) {
        value = load16(p);
    } else {
        value = load32(p);
    }
    return true;
}

inline uint32_t palette_colour(const TextureView& v, uint32_t value) {
    const uint32_t entry = ((value >> v.palette_shift) & v.palette_mask) | v.palette_start;
    return v.palette[entry & v.palette_index_mask];
}

// A swizzled block grid is laid out like swizzled texels, one block row being one row of bytes.
template <uint32_t BlockSize, bool Swizzled>
inline uint64_t dxt_block_offset(const TextureView& v, uint32_t x, uint32_t y) {
    const uint64_t bc = x >> 2, br = y >> 2;
    if constexpr (!Swizzled) {
        return (bc + br * v.blocks_per_row) * BlockSize;
    } else {
        const uint64_t tile = (br >> 3) * v.tiles_per_row + (bc * BlockSize) / 16;
        const uint64_t odd_half = (BlockSize == 8 && (bc & 1)) ? 8 : 0;
        return (tile * 8 + (br & 7)) * 16 + odd_half;
    }
}

inline uint32_t dxt_texel_index(uint32_t x, uint32_t y) {
    return (y & 3) * 4 + (x & 3);
}

// DXT colours and alphas are weighted sums of two end points divided by 1, 2, 3, 5 or 7. The
// weights come from tables so that the fetch does not branch on the (data-dependent) index, and
// the division is a multiply by kReciprocalScale / divisor rounded up and a shift, which is exact
// for the sums that occur (checked in texture_decoder.cpp).
inline constexpr uint32_t kReciprocalShift = 17;
constexpr uint32_t reciprocal(uint32_t divisor) {
    return ((1u << kReciprocalShift) + divisor - 1) / divisor;
}

struct Weights {
    uint32_t w0, w1, reciprocal;
    uint32_t add;  // added after the division
};

// Colour weights by (three-colour mode × 4 + index); the alpha is in `add`.
inline constexpr Weights kDxtColourWeights[8] = {
    {1, 0, reciprocal(1), 0xFF}, {0, 1, reciprocal(1), 0xFF}, {2, 1, reciprocal(3), 0xFF},
    {1, 2, reciprocal(3), 0xFF}, {1, 0, reciprocal(1), 0xFF}, {0, 1, reciprocal(1), 0xFF},
    {1, 1, reciprocal(2), 0xFF}, {0, 0, reciprocal(1), 0},  // transparent black
};

// DXT5 alpha weights by (a1 < a0 ? 0 : 8) + k.
inline constexpr Weights kDxt5AlphaWeights[16] = {
    {1, 0, reciprocal(1), 0},   {0, 1, reciprocal(1), 0}, {6, 1, reciprocal(7), 0},
    {5, 2, reciprocal(7), 0},   {4, 3, reciprocal(7), 0}, {3, 4, reciprocal(7), 0},
    {2, 5, reciprocal(7), 0},   {1, 6, reciprocal(7), 0}, {1, 0, reciprocal(1), 0},
    {0, 1, reciprocal(1), 0},   {4, 1, reciprocal(5), 0}, {3, 2, reciprocal(5), 0},
    {2, 3, reciprocal(5), 0},   {1, 4, reciprocal(5), 0}, {0, 0, reciprocal(1), 0},
    {0, 0, reciprocal(1), 255},
};

inline uint32_t weigh(const Weights& w, uint32_t v0, uint32_t v1) {
    return (w.w0 * v0 + w.w1 * v1) * w.reciprocal >> kReciprocalShift;
}

// The colour part of a DXT block (its first 8 bytes) at texel (x & 3, y & 3). The end points
// hold red in bits 11-15 and blue in 0-4, the other way round from Rgb565 texels.
inline uint32_t dxt_colour(const uint8_t* block, uint32_t x, uint32_t y,
                           bool three_colour_allowed) {
    const uint32_t c0 = load16(block + 4), c1 = load16(block + 6);
    const uint32_t index = (load32(block) >> (2 * dxt_texel_index(x, y))) & 3;
    const Weights& w = kDxtColourWeights[(three_colour_allowed && c1 >= c0) * 4 + index];
    const uint32_t r = weigh(w, fast_expand5(c0 >> 11), fast_expand5(c1 >> 11));
    const uint32_t g = weigh(w, fast_expand6((c0 >> 5) & 63), fast_expand6((c1 >> 5) & 63));
    const uint32_t b = weigh(w, fast_expand5(c0 & 31), fast_expand5(c1 & 31));
    return r | g << 8 | b << 16 | w.add << 24;
}

inline uint32_t dxt3_alpha(const uint8_t* block, uint32_t x, uint32_t y) {
    const uint8_t byte = block[8 + (y & 3) * 2 + (x & 3) / 2];
    return expand4((byte >> ((x & 1) * 4)) & 15);
}

inline uint32_t dxt5_alpha(const uint8_t* block, uint32_t x, uint32_t y) {
    const uint32_t a0 = block[14], a1 = block[15];
    const uint64_t indices = load32(block + 8) | uint64_t{load16(block + 12)} << 32;
    const uint32_t k = (indices >> (3 * dxt_texel_index(x, y))) & 7;
    const Weights& w = kDxt5AlphaWeights[(a1 < a0 ? 0 : 8) + k];
    return weigh(w, a0, a1) + w.add;
}

template <TextureFormat Format, bool Swizzled>
inline uint32_t fetch_dxt(const TextureView& v, uint32_t x, uint32_t y) {
    constexpr uint32_t kBlock = Format == TextureFormat::Dxt1 ? 8 : 16;
    const uint64_t offset = dxt_block_offset<kBlock, Swizzled>(v, x, y);
    if (offset + kBlock > v.readable) return 0;
    const uint8_t* block = v.data + offset;
    if constexpr (Format == TextureFormat::Dxt1) {
        return dxt_colour(block, x, y, true);
    } else if constexpr (Format == TextureFormat::Dxt3) {
        return (dxt_colour(block, x, y, false) & 0xFFFFFF) | dxt3_alpha(block, x, y) << 24;
    } else {
        return (dxt_colour(block, x, y, false) & 0xFFFFFF) | dxt5_alpha(block, x, y) << 24;
    }
}

constexpr uint32_t bits_per_texel(TextureFormat format) {
    switch (format) {
        case TextureFormat::Index4:
        case TextureFormat::Dxt1:
            return 4;
        case TextureFormat::Index8:
        case TextureFormat::Dxt3:
        case TextureFormat::Dxt5:
            return 8;
        case TextureFormat::Rgba8888:
        case TextureFormat::Index32:
            return 32;
        default:
            return 16;
    }
}

// A texel of a known format; the view's swizzled flag must equal `Swizzled`.
template <TextureFormat Format, bool Swizzled>
inline uint32_t fetch_as(const TextureView& v, uint32_t x, uint32_t y) {
    if constexpr (Format >= TextureFormat::Dxt1) {
        return fetch_dxt<Format, Swizzled>(v, x, y);
    } else {
        uint32_t value;
        if (!read_value<bits_per_texel(Format), Swizzled>(v, x, y, value)) return 0;
        if constexpr (Format <= TextureFormat::Rgba4444) {
            return expand16<Format>(value);
        } else if constexpr (Format == TextureFormat::Rgba8888) {
            return value;
        } else {
            return palette_colour(v, value);
        }
    }
}

inline uint32_t fetch_unknown(const TextureView&, uint32_t, uint32_t) {
    return kUnknownFormatColour;
}
inline uint32_t fetch_absent(const TextureView&, uint32_t, uint32_t) {
    return 0;
}

template <TextureFormat Format, bool Swizzled>
struct Reader {
    const TextureView& view;
    uint32_t operator()(uint32_t x, uint32_t y) const {
        return fetch_as<Format, Swizzled>(view, x, y);
    }
};

struct ConstantReader {
    uint32_t colour;
    uint32_t operator()(uint32_t, uint32_t) const { return colour; }
};

template <bool Swizzled, class Fn>
decltype(auto) with_reader(const TextureView& view, Fn&& fn) {
    switch (view.format) {
        case TextureFormat::Rgb565:
            return fn(Reader<TextureFormat::Rgb565, Swizzled>{view});
        case TextureFormat::Rgba5551:
            return fn(Reader<TextureFormat::Rgba5551, Swizzled>{view});
        case TextureFormat::Rgba4444:
            return fn(Reader<TextureFormat::Rgba4444, Swizzled>{view});
        case TextureFormat::Rgba8888:
            return fn(Reader<TextureFormat::Rgba8888, Swizzled>{view});
        case TextureFormat::Index4:
            return fn(Reader<TextureFormat::Index4, Swizzled>{view});
        case TextureFormat::Index8:
            return fn(Reader<TextureFormat::Index8, Swizzled>{view});
        case TextureFormat::Index16:
            return fn(Reader<TextureFormat::Index16, Swizzled>{view});
        case TextureFormat::Index32:
            return fn(Reader<TextureFormat::Index32, Swizzled>{view});
        case TextureFormat::Dxt1:
            return fn(Reader<TextureFormat::Dxt1, Swizzled>{view});
        case TextureFormat::Dxt3:
            return fn(Reader<TextureFormat::Dxt3, Swizzled>{view});
        case TextureFormat::Dxt5:
            return fn(Reader<TextureFormat::Dxt5, Swizzled>{view});
    }
    return fn(ConstantReader{0});
}

}  // namespace texel

// Calls fn(reader) with a reader of the view's own type (reader(x, y) -> colour, the same as
// fetch_texel), so that fn is instantiated once per format and layout and the fetch inlines.
template <class Fn>
decltype(auto) with_texel_reader(const TextureView& view, Fn&& fn) {
    if (!view.present) return fn(texel::ConstantReader{0});
    if (!view.known_format) return fn(texel::ConstantReader{kUnknownFormatColour});
    return view.swizzled ? texel::with_reader<true>(view, fn) : texel::with_reader<false>(view, fn);
}

}  // namespace psp
