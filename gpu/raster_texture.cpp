#include "gpu/raster_texture.h"

#include <algorithm>
#include <type_traits>

#include "gpu/raster_pixel.h"

namespace psp::raster {
namespace {

// A texel coordinate wrapped into 0 … size - 1 (size a power of two) or clamped to it.
uint32_t texel_coordinate(int value, uint32_t size, bool clamp) {
    if (clamp) return static_cast<uint32_t>(std::clamp(value, 0, static_cast<int>(size) - 1));
    return static_cast<uint32_t>(value) & (size - 1);
}

// floor() for a value whose magnitude is below 2^24, without a library call; also its fraction.
inline int floor_of(float value, float& fraction) {
    int whole = static_cast<int>(value);
    if (static_cast<float>(whole) > value) --whole;
    fraction = value - static_cast<float>(whole);
    return whole;
}

// Texel coordinates far outside any texture (or not numbers) are brought into a range where
// floor and the integer conversion are defined; wrapping and clamping give the same texels.
float bounded_texel(float value) {
    constexpr float kLimit = 1 << 24;
    if (!(value > -kLimit)) return value != value ? 0 : -kLimit;
    return value < kLimit ? value : kLimit;
}

// What sampling reads of the draw, copied out of it so that texel stores cannot alias it.
struct Sampling {
    uint32_t width, height;
    bool clamp_u, clamp_v;
};

template <class Reader>
uint32_t sample_nearest(const Sampling& t, const Reader& read, float u, float v) {
    float unused;
    const int x = floor_of(bounded_texel(u), unused);
    const int y = floor_of(bounded_texel(v), unused);
    return read(texel_coordinate(x, t.width, t.clamp_u), texel_coordinate(y, t.height, t.clamp_v));
}

// The four texels weighted in 64-bit lanes, two channels per multiply (red and blue, green and
// alpha); the weights sum to 65536, so no lane exceeds 24 bits.
template <class Reader>
uint32_t sample_linear(const Sampling& t, const Reader& read, float u, float v) {
    float frac_u, frac_v;
    const int x0 = floor_of(bounded_texel(u) - 0.5f, frac_u);
    const int y0 = floor_of(bounded_texel(v) - 0.5f, frac_v);
    const uint64_t fu = static_cast<uint64_t>(round_fraction(frac_u * 256));
    const uint64_t fv = static_cast<uint64_t>(round_fraction(frac_v * 256));
    const uint32_t xa = texel_coordinate(x0, t.width, t.clamp_u);
    const uint32_t xb = texel_coordinate(x0 + 1, t.width, t.clamp_u);
    const uint32_t ya = texel_coordinate(y0, t.height, t.clamp_v);
    const uint32_t yb = texel_coordinate(y0 + 1, t.height, t.clamp_v);
    const uint32_t texels[4] = {read(xa, ya), read(xb, ya), read(xa, yb), read(xb, yb)};
    const uint64_t weights[4] = {(256 - fu) * (256 - fv), fu * (256 - fv), (256 - fu) * fv,
                                 fu * fv};
    uint64_t red_blue = 0, green_alpha = 0;
    for (int i = 0; i < 4; ++i) {
        const uint64_t c = texels[i];
        red_blue += ((c & 0xFF) | (c & 0xFF0000) << 16) * weights[i];
        green_alpha += ((c >> 8 & 0xFF) | (c & 0xFF000000) << 8) * weights[i];
    }
    constexpr uint64_t kHalf = 0x0000800000008000;
    red_blue = (red_blue + kHalf) >> 16;
    green_alpha = (green_alpha + kHalf) >> 16;
    return static_cast<uint32_t>((red_blue & 0xFF) | (green_alpha & 0xFF) << 8 |
                                 (red_blue >> 16 & 0xFF0000) | (green_alpha >> 8 & 0xFF000000));
}

template <class Reader>
Reader reader_for(const TextureView& t) {
    if constexpr (std::is_same_v<Reader, texel::ConstantReader>) {
        return Reader{t.known_format ? 0 : kUnknownFormatColour};
    } else {
        return Reader{t};
    }
}

template <class Reader, bool Linear>
void sample_span(const RasterState& s, Span& span) {
    const TextureView view = s.texture;
    const Reader read = reader_for<Reader>(view);
    const Sampling t{view.width, view.height, s.draw.clamp_u, s.draw.clamp_v};
    for (int i = 0; i < span.count; ++i) {
        const Fragment& f = span.fragments[static_cast<size_t>(i)];
        span.texels[static_cast<size_t>(i)] =
            Linear ? sample_linear(t, read, f.u, f.v) : sample_nearest(t, read, f.u, f.v);
    }
}

}  // namespace

SpanStage sample_stage(const TextureView& texture, bool linear) {
    return with_texel_reader(texture, [linear](auto reader) -> SpanStage {
        using Reader = decltype(reader);
        return linear ? &sample_span<Reader, true> : &sample_span<Reader, false>;
    });
}

}  // namespace psp::raster
