/*
 * Takes a fragment through a fixed sequence in shade_pixel: texture, fog, colour test and alpha
 * test first, then the stored pixel is loaded for the stencil test, depth test, blending and
 * store. A failed test ends the fragment, and from the stencil test on it may still update the
 * stencil. Arithmetic is done on eight-bit channels, so a stored pixel is expanded after loading
 * and packed before storing. The stencil lives in the pixel's alpha bits, which is why the
 * fragment's own alpha is not stored except by a clear. with_format picks the specialisation once,
 * outside the pixel loop.
 */
#pragma once
// The software rasteriser's per-pixel pipeline: the texture function, fog, the colour, alpha, stencil and
// depth tests, blending and the masked write. Inline and specialised per frame-buffer format,
// since every fragment of every primitive goes through it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "gpu/display.h"
#include "gpu/raster_state.h"

namespace psp::raster {

// Colours here hold red in bits 0-7, green 8-15, blue 16-23 and alpha 24-31.
constexpr int channel(uint32_t colour, int index) {
    // The result is signed so that callers can subtract without wrapping. Channel 1 of 0xFF804020
    // is 0x40.
    return static_cast<int>((colour >> (8 * index)) & 0xFF);
}

// A value from a vertex as a colour channel: rounded, clamped to 0-255 (not-a-number is 0).
inline int colour_channel(float value) {
    // Adding a half makes the later truncation round: 127.5 becomes 128. The negated test also
    // catches not-a-number, and both bounds are checked before the cast because converting an
    // out-of-range float to int is undefined.
    float v = value + 0.5f;
    if (!(v > 0)) return 0;
    return v >= 255 ? 255 : static_cast<int>(v);
}

// A value from a vertex as a depth: clamped to 0-65535 and truncated.
inline uint32_t depth_value(float value) {
    // Not-a-number fails the comparison and ends here as 0; infinity ends as 65535. There is no
    // rounding, so 99.9 becomes 99.
    if (!(value > 0)) return 0;
    return value >= 65535 ? 65535 : static_cast<uint32_t>(value);
}

// Operand order matters. The depth test passes the new depth on the left and the stored one on the
// right, the alpha test the fragment's alpha and then the reference, but the stencil test the
// reference and then the stored value. A function number outside the enumeration fails.
inline bool compare(uint32_t function, int left, int right) {
    switch (static_cast<CompareFunction>(function)) {
        case CompareFunction::Never: return false;
        case CompareFunction::Always: return true;
        case CompareFunction::Equal: return left == right;
        case CompareFunction::NotEqual: return left != right;
        case CompareFunction::Less: return left < right;
        case CompareFunction::LessEqual: return left <= right;
        case CompareFunction::Greater: return left > right;
        case CompareFunction::GreaterEqual: return left >= right;
    }
    return false;
}

// Increment and decrement stop at 255 and 0 instead of wrapping. Operation 0 and unknown numbers
// keep the stencil. The result fits a byte as long as the reference does.
inline int stencil_operation(uint32_t operation, int stencil, int reference) {
    switch (operation) {
        case 1: return 0;
        case 2: return reference;
        case 3: return stencil ^ 0xFF;
        case 4: return std::min(stencil + 1, 255);
        case 5: return std::max(stencil - 1, 0);
        default: return stencil;
    }
}

// A blend factor for the three channels. `other` is the destination colour for the source
// factor and the source colour for the destination factor. Not clamped: the twice-alpha factors
// reach 510 and 255 minus them goes down to -255.
inline void blend_factors(uint32_t factor, const int other[3], int source_alpha,
                          int destination_alpha, uint32_t fixed, int out[3]) {
    int value;
    switch (factor) {
        case 0:
            // Factors 0, 1 and the fixed colour differ by channel and return at once; the others
            // give one value for all three channels.
            for (int i = 0; i < 3; ++i) out[i] = other[i];
            return;
        case 1:
            for (int i = 0; i < 3; ++i) out[i] = 255 - other[i];
            return;
        case 2: value = source_alpha; break;
        case 3: value = 255 - source_alpha; break;
        case 4: value = destination_alpha; break;
        case 5: value = 255 - destination_alpha; break;
        case 6: value = 2 * source_alpha; break;
        // With a source alpha of 200 this is 255 - 400 = -145, so the product in blend can be
        // negative.
        case 7: value = 255 - 2 * source_alpha; break;
        case 8: value = 2 * destination_alpha; break;
        case 9: value = 255 - 2 * destination_alpha; break;
        default:
            for (int i = 0; i < 3; ++i) out[i] = channel(fixed, i);
            return;
    }
    out[0] = out[1] = out[2] = value;
}

// The colour (r, g, b) blended over the destination colour; `destination_alpha` is the
// stencil value the pixel held.
inline void blend(const DrawState& d, int rgb[3], int source_alpha, uint32_t destination,
                  int destination_alpha) {
    const int dst[3] = {channel(destination, 0), channel(destination, 1), channel(destination, 2)};
    int fs[3], fd[3];
    // Both factors must be computed before rgb is overwritten below, because the destination
    // factor may be the source colour.
    blend_factors(d.blend_source, dst, source_alpha, destination_alpha, d.fixed_colour_a, fs);
    blend_factors(d.blend_destination, rgb, source_alpha, destination_alpha, d.fixed_colour_b,
                  fd);
    // Truncating divisions, towards zero for the negative factors.
    int x[3], y[3];
    // Each product is truncated by itself before they are combined. Source 200 at alpha 128 gives
    // 100, destination 100 at the remaining 127 gives 49, and their sum is 149.
    for (int i = 0; i < 3; ++i) {
        x[i] = rgb[i] * fs[i] / 255;
        y[i] = dst[i] * fd[i] / 255;
    }
    // Equations 3 to 5 work on the unweighted colours and ignore the factors; their results cannot
    // leave 0-255, so they need no clamp.
    switch (d.blend_equation) {
        case 1:
            for (int i = 0; i < 3; ++i) rgb[i] = std::clamp(x[i] - y[i], 0, 255);
            break;
        case 2:
            for (int i = 0; i < 3; ++i) rgb[i] = std::clamp(y[i] - x[i], 0, 255);
            break;
        case 3:
            for (int i = 0; i < 3; ++i) rgb[i] = std::min(rgb[i], dst[i]);
            break;
        case 4:
            for (int i = 0; i < 3; ++i) rgb[i] = std::max(rgb[i], dst[i]);
            break;
        case 5:
            for (int i = 0; i < 3; ++i) rgb[i] = std::abs(rgb[i] - dst[i]);
            break;
        default:
            for (int i = 0; i < 3; ++i) rgb[i] = std::clamp(x[i] + y[i], 0, 255);
            break;
    }
}

// The texture function applied to the fragment colour, then colour doubling.
inline void apply_texture(const DrawState& d, uint32_t texel, Fragment& f) {
    const int t[3] = {channel(texel, 0), channel(texel, 1), channel(texel, 2)};
    const int ta = channel(texel, 3);
    int c[3] = {f.r, f.g, f.b};
    const bool alpha = d.use_texture_alpha;
    switch (d.texture_function) {
        case 0:
            // Modulation: a texel of 128 over a colour of 200 gives 25600 / 255 = 100.
            for (int i = 0; i < 3; ++i) c[i] = t[i] * c[i] / 255;
            if (alpha) f.a = ta * f.a / 255;
            break;
        case 1:
            // The texel's alpha decides how much of the texel covers the colour, and the
            // fragment's alpha stays as it was. Without texture alpha the texel replaces the
            // colour.
            for (int i = 0; i < 3; ++i) c[i] = alpha ? (ta * t[i] + (255 - ta) * c[i]) / 255 : t[i];
            break;
        case 2:
            // Each texel channel is itself the weight between the fragment's colour and the
            // environment colour: 0 keeps the former, 255 gives the latter.
            for (int i = 0; i < 3; ++i) {
                const int env = channel(d.texture_environment_colour, i);
                c[i] = (t[i] * env + (255 - t[i]) * c[i]) / 255;
            }
            if (alpha) f.a = ta * f.a / 255;
            break;
        case 3:
            for (int i = 0; i < 3; ++i) c[i] = t[i];
            if (alpha) f.a = ta;
            break;
        default:
            for (int i = 0; i < 3; ++i) c[i] = std::min(t[i] + c[i], 255);
            if (alpha) f.a = ta * f.a / 255;
            break;
    }
    // Doubling comes after the texture function and leaves alpha alone. As shade_pixel calls this
    // function for textured draws only, an untextured draw is not doubled here.
    if (d.colour_doubling)
        for (int& v : c) v = std::min(2 * v, 255);
    f.r = c[0];
    f.g = c[1];
    f.b = c[2];
}

// round() for a value in 0 … 256: half away from zero, without a library call.
inline int round_fraction(float value) {
    // The cast truncates, which equals rounding down only because the value is not negative. 63.5
    // gives 64.
    const int whole = static_cast<int>(value);
    return value - static_cast<float>(whole) >= 0.5f ? whole + 1 : whole;
}

inline void apply_fog(const DrawState& d, Fragment& f) {
    // Fog of 1 or more leaves the colour untouched, and so does not-a-number, which fails the
    // comparison.
    if (!(f.fog < 1)) return;
    // The weights m and 256 - m sum to 256, so the shift divides exactly by their total and the
    // result stays within 0-255. Fog 0.25 gives m = 64; a colour of 200 with fog colour 100
    // becomes (12800 + 19200) >> 8 = 125. Alpha takes no part.
    const int m = round_fraction(std::clamp(f.fog, 0.0f, 1.0f) * 256);
    const auto mix = [&](int value, int fog) { return (value * m + fog * (256 - m)) >> 8; };
    f.r = mix(f.r, channel(d.fog_colour, 0));
    f.g = mix(f.g, channel(d.fog_colour, 1));
    f.b = mix(f.b, channel(d.fog_colour, 2));
}

// ---- Frame-buffer pixels ----

template <PixelFormat F>
inline void store(uint8_t* p, uint32_t stored) {
    // memcpy lets a pixel be written through a byte pointer without breaking aliasing or alignment
    // rules. The sixteen-bit formats use the low half of the value.
    if constexpr (F == PixelFormat::Rgba8888) {
        std::memcpy(p, &stored, 4);
    } else {
        const uint16_t v = static_cast<uint16_t>(stored);
        std::memcpy(p, &v, 2);
    }
}

// Widens a stored pixel to eight bits a channel. Since alpha doubles as the stencil, Rgb565 reads
// a stencil of 255 at each pixel, and Rgba5551 reads 0 or 255.
template <PixelFormat F>
constexpr uint32_t expand(uint32_t stored) {
    const auto rgba = [](uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
        return r | g << 8 | b << 16 | a << 24;
    };
    if constexpr (F == PixelFormat::Rgb565) {
        return rgba(expand5(stored & 31), expand6(stored >> 5 & 63), expand5(stored >> 11 & 31),
                    255);
    } else if constexpr (F == PixelFormat::Rgba5551) {
        return rgba(expand5(stored & 31), expand5(stored >> 5 & 31), expand5(stored >> 10 & 31),
                    stored & 0x8000 ? 255 : 0);
    } else if constexpr (F == PixelFormat::Rgba4444) {
        return rgba(expand4(stored & 15), expand4(stored >> 4 & 15), expand4(stored >> 8 & 15),
                    expand4(stored >> 12 & 15));
    } else {
        return stored;
    }
}

// Keeps the top bits of each channel without rounding: red 0x87 becomes 0x10 in five bits. A
// stencil loses precision the same way. In Rgba5551 values below 128 are stored as 0 and the rest
// as 1, and Rgb565 drops it.
template <PixelFormat F>
constexpr uint32_t pack(uint32_t colour) {
    const uint32_t r = colour & 0xFF, g = colour >> 8 & 0xFF, b = colour >> 16 & 0xFF;
    const uint32_t a = colour >> 24;
    if constexpr (F == PixelFormat::Rgb565) {
        return r >> 3 | (g >> 2) << 5 | (b >> 3) << 11;
    } else if constexpr (F == PixelFormat::Rgba5551) {
        return r >> 3 | (g >> 3) << 5 | (b >> 3) << 10 | (a >> 7) << 15;
    } else if constexpr (F == PixelFormat::Rgba4444) {
        return r >> 4 | (g >> 4) << 4 | (b >> 4) << 8 | (a >> 4) << 12;
    } else {
        return colour;
    }
}

// Each channel must already be within 0-255, or its bits would spill into the neighbours. The
// alpha byte is left 0 so that callers can OR in a stencil.
constexpr uint32_t rgb_of(int r, int g, int b) {
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(b) << 16;
}

// For a fragment stopped by a test: the colour written back is the one the pixel already held, and
// only the top byte changes. The stencil must be within 0-255.
template <PixelFormat F>
inline void write_stencil(uint8_t* pixel, uint32_t destination, int stencil) {
    store<F>(pixel, pack<F>((destination & 0xFFFFFF) | static_cast<uint32_t>(stencil) << 24));
}

// Clear flag 1 replaces the colour, 2 the alpha bits and with them the stencil, 4 the depth. Parts
// not selected are written back as loaded. The depth pointer must be valid when flag 4 is set.
template <PixelFormat F>
inline void shade_clear(const RasterState& s, const Fragment& f, uint8_t* pixel, uint8_t* depth) {
    const uint32_t flags = s.draw.clear_flags;
    uint32_t colour = expand<F>(load_pixel<F>(pixel));
    if (flags & 1) colour = (colour & 0xFF000000) | rgb_of(f.r, f.g, f.b);
    if (flags & 2) colour = (colour & 0xFFFFFF) | static_cast<uint32_t>(f.a) << 24;
    store<F>(pixel, pack<F>(colour));
    if (flags & 4) {
        const uint16_t z = static_cast<uint16_t>(f.z);
        std::memcpy(depth, &z, 2);
    }
}

// The whole pipeline for one fragment at `pixel` (and `depth` when the draw uses depth), with
// the texel it sampled when the draw is textured.
template <PixelFormat F>
inline void shade_pixel(const RasterState& s, Fragment f, uint32_t texel, uint8_t* pixel,
                        uint8_t* depth) {
    const DrawState& d = s.draw;
    // Clearing comes before everything else, so no texture, fog, test or blending touches the
    // fragment.
    if (d.clear_mode) return shade_clear<F>(s, f, pixel, depth);
    if (s.sample) apply_texture(d, texel, f);
    if (d.fog_enable) apply_fog(d, f);
    if (d.colour_test_enable) {
        // Both sides are masked, so a mask of 0x0000FF compares red alone. Function 0 rejects each
        // fragment. A failure here or in the alpha test changes neither stencil nor depth.
        const uint32_t p = rgb_of(f.r, f.g, f.b) & d.colour_mask;
        const uint32_t r = d.colour_reference & d.colour_mask;
        const bool pass = d.colour_function == 1 || (d.colour_function == 2 && p == r) ||
                          (d.colour_function == 3 && p != r);
        if (!pass) return;
    }
    if (d.alpha_test_enable &&
        !compare(d.alpha_function, f.a & static_cast<int>(d.alpha_mask),
                 static_cast<int>(d.alpha_reference & d.alpha_mask)))
        return;

    // Loaded only now, so that fragments rejected above never read the frame buffer. The packed
    // form is kept for the write mask, the expanded one for the arithmetic.
    const uint32_t stored = load_pixel<F>(pixel);
    const uint32_t destination = expand<F>(stored);
    const int stencil = static_cast<int>(destination >> 24);
    const int reference = static_cast<int>(d.stencil_reference);
    const auto stencil_stop = [&](uint32_t operation) {
        const int next = stencil_operation(operation, stencil, reference);
        // Skips the store when the operation leaves the stencil as it was.
        if (next != stencil) write_stencil<F>(pixel, destination, next);
    };
    if (d.stencil_test_enable &&
        !compare(d.stencil_function, reference & static_cast<int>(d.stencil_mask),
                 stencil & static_cast<int>(d.stencil_mask)))
        return stencil_stop(d.stencil_fail);
    uint16_t old_z = 0;
    // The depth pointer may be null when the draw uses no depth, so it is touched only under this
    // flag.
    if (d.depth_test_enable) {
        std::memcpy(&old_z, depth, 2);
        if (!compare(d.depth_function, static_cast<int>(f.z), old_z)) {
            // The stencil test has passed by now if it is enabled; if it is not, a depth failure
            // must leave the pixel alone.
            if (d.stencil_test_enable) stencil_stop(d.stencil_depth_fail);
            return;
        }
    }
    // Without a stencil test the old value goes back into the alpha bits, so drawing does not
    // disturb it.
    const int next_stencil = d.stencil_test_enable
                                 ? stencil_operation(d.stencil_pass, stencil, reference)
                                 : stencil;
    int rgb[3] = {f.r, f.g, f.b};
    // Blending sees the stencil from before this fragment as destination alpha, not next_stencil.
    if (d.blend_enable) blend(d, rgb, f.a, destination, stencil);
    const uint32_t result =
        pack<F>(rgb_of(rgb[0], rgb[1], rgb[2]) | static_cast<uint32_t>(next_stencil) << 24);
    // A set bit in the mask keeps the stored bit. The mask is in the frame buffer's own layout, so
    // it is applied after packing.
    store<F>(pixel, (result & ~s.packed_write_mask) | (stored & s.packed_write_mask));
    // Depth is written only when the test is enabled, and last, once nothing can reject the
    // fragment any more.
    if (d.depth_test_enable && !d.depth_writes_disabled) {
        const uint16_t z = static_cast<uint16_t>(f.z);
        std::memcpy(depth, &z, 2);
    }
}

// Calls body(std::integral_constant<PixelFormat, format>{}), so that a whole primitive runs with
// the pipeline specialised for its frame buffer.
template <class Body>
void with_format(PixelFormat format, Body&& body) {
    // Each case passes a value of a different type, so body must be generic and reads the format
    // as F.value. It must return void, as this function does; a result goes out through a capture,
    // as in shade_stage. A format outside these four calls nothing.
    switch (format) {
        case PixelFormat::Rgb565:
            return body(std::integral_constant<PixelFormat, PixelFormat::Rgb565>{});
        case PixelFormat::Rgba5551:
            return body(std::integral_constant<PixelFormat, PixelFormat::Rgba5551>{});
        case PixelFormat::Rgba4444:
            return body(std::integral_constant<PixelFormat, PixelFormat::Rgba4444>{});
        case PixelFormat::Rgba8888:
            return body(std::integral_constant<PixelFormat, PixelFormat::Rgba8888>{});
    }
}

// The pipeline after texel fetch, over a span, for the frame-buffer format.
SpanStage shade_stage(PixelFormat format);

}  // namespace psp::raster
