#include "gpu/raster_texture.h"

#include <algorithm>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)

// Sampling four fragments at a step: the coordinates, weights and the weighting run on all four
// at once, with the same results as sample_nearest and sample_linear.

// bounded_texel on four lanes.
__m128 bounded_texels(__m128 value) {
    const __m128 limit = _mm_set1_ps(1 << 24), negative_limit = _mm_set1_ps(-(1 << 24));
    const __m128 low = _mm_andnot_ps(_mm_cmpunord_ps(value, value), negative_limit);
    const __m128 above = _mm_cmpgt_ps(value, negative_limit);
    return _mm_min_ps(_mm_or_ps(_mm_and_ps(above, value), _mm_andnot_ps(above, low)), limit);
}

// floor_of on four lanes.
__m128i floor_lanes(__m128 value) {
    const __m128i whole = _mm_cvttps_epi32(value);
    return _mm_add_epi32(whole, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(whole), value)));
}

// floor_of on four lanes, then the fraction's round_fraction(fraction × 256).
__m128i floor_and_weight(__m128 value, __m128i& weight) {
    const __m128i whole = floor_lanes(value);
    const __m128 scaled = _mm_mul_ps(_mm_sub_ps(value, _mm_cvtepi32_ps(whole)), _mm_set1_ps(256));
    const __m128i rounded = _mm_cvttps_epi32(scaled);
    const __m128 rest = _mm_sub_ps(scaled, _mm_cvtepi32_ps(rounded));
    weight = _mm_sub_epi32(rounded, _mm_castps_si128(_mm_cmpge_ps(rest, _mm_set1_ps(0.5f))));
    return whole;
}

// texel_coordinate on four lanes.
__m128i texel_coordinates(__m128i value, uint32_t size, bool clamp) {
    const __m128i last = _mm_set1_epi32(static_cast<int>(size - 1));
    if (!clamp) return _mm_and_si128(value, last);
    const __m128i positive = _mm_and_si128(value, _mm_cmpgt_epi32(value, _mm_set1_epi32(-1)));
    const __m128i above = _mm_cmpgt_epi32(positive, last);
    return _mm_or_si128(_mm_and_si128(above, last), _mm_andnot_si128(above, positive));
}

// Lanes w0 … w3 (each at most 256) as sixteen-bit lanes: w0 four times then w1 four times,
// and w2 then w3.
void spread_weights(__m128i w, __m128i& first, __m128i& second) {
    const __m128i pairs = _mm_unpacklo_epi16(_mm_packs_epi32(w, w), _mm_packs_epi32(w, w));
    first = _mm_unpacklo_epi32(pairs, pairs);
    second = _mm_unpackhi_epi32(pairs, pairs);
}

// Two pixels' texels weighted: each row mixed by fu in sixteen bits (at most 255 × 256, so
// exact), then the rows mixed by fv with a multiply-add of the rows less 32768, which keeps
// them in signed sixteen bits; the 2^23 that takes off is added back with the rounding half.
__m128i weigh_two(__m128i t00, __m128i t10, __m128i t01, __m128i t11, __m128i u0, __m128i u1,
                  __m128i v_first, __m128i v_second) {
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    const __m128i top = _mm_add_epi16(_mm_mullo_epi16(t00, u0), _mm_mullo_epi16(t10, u1));
    const __m128i bottom = _mm_add_epi16(_mm_mullo_epi16(t01, u0), _mm_mullo_epi16(t11, u1));
    const __m128i top_s = _mm_xor_si128(top, bias), bottom_s = _mm_xor_si128(bottom, bias);
    const __m128i half = _mm_set1_epi32((1 << 23) + 0x8000);
    const __m128i first =
        _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(top_s, bottom_s), v_first), half);
    const __m128i second =
        _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(top_s, bottom_s), v_second), half);
    return _mm_packs_epi32(_mm_srli_epi32(first, 16), _mm_srli_epi32(second, 16));
}

// The four pixels' colours from their four texels each (top left, top right, bottom left,
// bottom right) and weights fu, fv (0 to 256).
[[gnu::always_inline]] inline __m128i weigh_texels(const __m128i texels[4], __m128i fu,
                                                   __m128i fv) {
    __m128i u0[2], u1[2];
    spread_weights(_mm_sub_epi32(_mm_set1_epi32(256), fu), u0[0], u0[1]);
    spread_weights(fu, u1[0], u1[1]);
    // (256 - fv) in the low half of each lane, fv in the high.
    const __m128i v = _mm_or_si128(_mm_sub_epi32(_mm_set1_epi32(256), fv), _mm_slli_epi32(fv, 16));
    const __m128i zero = _mm_setzero_si128();
    const auto low = [zero](__m128i t) { return _mm_unpacklo_epi8(t, zero); };
    const auto high = [zero](__m128i t) { return _mm_unpackhi_epi8(t, zero); };
    const __m128i first =
        weigh_two(low(texels[0]), low(texels[1]), low(texels[2]), low(texels[3]), u0[0], u1[0],
                  _mm_shuffle_epi32(v, 0x00), _mm_shuffle_epi32(v, 0x55));
    const __m128i second =
        weigh_two(high(texels[0]), high(texels[1]), high(texels[2]), high(texels[3]), u0[1], u1[1],
                  _mm_shuffle_epi32(v, 0xAA), _mm_shuffle_epi32(v, 0xFF));
    return _mm_packus_epi16(first, second);
}

// Texels through the draw's reader, one call each.
template <class Reader>
struct ReaderTexels {
    explicit ReaderTexels(const TextureView& view) : read(reader_for<Reader>(view)) {}

    // The texel (x, y) of four pixels.
    void fetch_one(__m128i x, __m128i y, uint32_t texels[4]) const {
        alignas(16) uint32_t xs[4], ys[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(xs), x);
        _mm_store_si128(reinterpret_cast<__m128i*>(ys), y);
        for (int p = 0; p < 4; ++p) texels[p] = read(xs[p], ys[p]);
    }

    // The texels (x[0], y[0]), (x[1], y[0]), (x[0], y[1]) and (x[1], y[1]) of four pixels.
    void fetch(const __m128i x[2], const __m128i y[2], uint32_t texels[4][4]) const {
        alignas(16) uint32_t xs[2][4], ys[2][4];
        for (int i = 0; i < 2; ++i) {
            _mm_store_si128(reinterpret_cast<__m128i*>(xs[i]), x[i]);
            _mm_store_si128(reinterpret_cast<__m128i*>(ys[i]), y[i]);
        }
        for (int p = 0; p < 4; ++p) {
            texels[0][p] = read(xs[0][p], ys[0][p]);
            texels[1][p] = read(xs[1][p], ys[0][p]);
            texels[2][p] = read(xs[0][p], ys[1][p]);
            texels[3][p] = read(xs[1][p], ys[1][p]);
        }
    }

    const Reader read;
};

// The row stride in bytes that offsets of a texture of whole texels (or nibbles) step by: a
// row of texels (linear) or of tiles (swizzled).
uint64_t row_stride(const TextureView& v) {
    return v.swizzled ? v.tiles_per_row * 128 : v.row_bits / 8;
}

// Whether the texel offsets of the texture can be computed four at a time: texels of whole
// bytes or nibbles, every texel of the texture readable, rows that start on a byte and a row
// stride that fits a sixteen-bit multiply. Then offset(x, y) = row(y) + column(x), the same as
// texel::texel_offset.
template <TextureFormat Format, bool Swizzled>
bool offsets_by_vector(const TextureView& v) {
    constexpr uint32_t kBits = texel::bits_per_texel(Format);
    if (Format >= TextureFormat::Dxt1 || v.height > 0x8000 || row_stride(v) >= 0x8000 ||
        (!Swizzled && v.row_bits % 8 != 0))
        return false;
    const uint64_t last = texel::texel_offset<kBits, Swizzled>(v, v.width - 1, v.height - 1);
    return last + (kBits < 8 ? 1 : kBits / 8) <= std::min<uint64_t>(v.readable, uint64_t{1} << 31);
}

// Texels whose offsets come four at a time (offsets_by_vector holds), each then loaded and
// decoded on its own.
template <TextureFormat Format, bool Swizzled>
struct OffsetTexels {
    static constexpr uint32_t kBits = texel::bits_per_texel(Format);

    explicit OffsetTexels(const TextureView& view)
        : v(view), stride(_mm_set1_epi32(static_cast<int>(row_stride(view)))) {}

    __m128i row(__m128i y) const {
        // y and the stride are below 2^15: the multiply-add of their low halves is y × stride.
        if constexpr (Swizzled) {
            return _mm_add_epi32(_mm_madd_epi16(_mm_srli_epi32(y, 3), stride),
                                 _mm_slli_epi32(_mm_and_si128(y, _mm_set1_epi32(7)), 4));
        } else {
            return _mm_madd_epi16(y, stride);
        }
    }
    __m128i column(__m128i x) const {
        const __m128i bytes = kBits == 4    ? _mm_srli_epi32(x, 1)
                              : kBits == 8  ? x
                              : kBits == 16 ? _mm_slli_epi32(x, 1)
                                            : _mm_slli_epi32(x, 2);
        if constexpr (Swizzled) {
            return _mm_add_epi32(_mm_slli_epi32(_mm_srli_epi32(bytes, 4), 7),
                                 _mm_and_si128(bytes, _mm_set1_epi32(15)));
        } else {
            return bytes;
        }
    }

    uint32_t texel(uint32_t offset, uint32_t x) const {
        const uint8_t* p = v.data + offset;
        uint32_t value;
        if constexpr (kBits == 4) {
            value = (x & 1) ? *p >> 4 : *p & 15;
        } else if constexpr (kBits == 8) {
            value = *p;
        } else if constexpr (kBits == 16) {
            value = texel::load16(p);
        } else {
            value = texel::load32(p);
        }
        if constexpr (Format <= TextureFormat::Rgba4444) {
            return texel::expand16<Format>(value);
        } else if constexpr (Format == TextureFormat::Rgba8888) {
            return value;
        } else {
            return texel::palette_colour(v, value);
        }
    }

    void fetch_one(__m128i x, __m128i y, uint32_t texels[4]) const {
        alignas(16) uint32_t offsets[4], xs[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(offsets), _mm_add_epi32(row(y), column(x)));
        _mm_store_si128(reinterpret_cast<__m128i*>(xs), x);
        for (int p = 0; p < 4; ++p) texels[p] = texel(offsets[p], xs[p]);
    }

    void fetch(const __m128i x[2], const __m128i y[2], uint32_t texels[4][4]) const {
        const __m128i rows[2] = {row(y[0]), row(y[1])};
        const __m128i columns[2] = {column(x[0]), column(x[1])};
        alignas(16) uint32_t offsets[4][4], xs[2][4];
        for (int i = 0; i < 4; ++i)
            _mm_store_si128(reinterpret_cast<__m128i*>(offsets[i]),
                            _mm_add_epi32(rows[i / 2], columns[i % 2]));
        for (int i = 0; i < 2; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(xs[i]), x[i]);
        for (int i = 0; i < 4; ++i)
            for (int p = 0; p < 4; ++p) texels[i][p] = texel(offsets[i][p], xs[i % 2][p]);
    }

    const TextureView& v;
    const __m128i stride;
};

template <class Texels>
void sample_span_linear_vector(const RasterState& s, Span& span) {
    const TextureView view = s.texture;
    const Texels source(view);
    const Sampling t{view.width, view.height, s.draw.clamp_u, s.draw.clamp_v};
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128i one = _mm_set1_epi32(1);
    // The last block may sample fragments past the span's end: they are never shaded.
    for (int i = 0; i < span.count; i += kBlock) {
        const Fragment* f = &span.fragments[static_cast<size_t>(i)];
        const __m128 u = _mm_setr_ps(f[0].u, f[1].u, f[2].u, f[3].u);
        const __m128 v = _mm_setr_ps(f[0].v, f[1].v, f[2].v, f[3].v);
        __m128i fu, fv;
        const __m128i x0 = floor_and_weight(_mm_sub_ps(bounded_texels(u), half), fu);
        const __m128i y0 = floor_and_weight(_mm_sub_ps(bounded_texels(v), half), fv);
        const __m128i x[2] = {texel_coordinates(x0, t.width, t.clamp_u),
                              texel_coordinates(_mm_add_epi32(x0, one), t.width, t.clamp_u)};
        const __m128i y[2] = {texel_coordinates(y0, t.height, t.clamp_v),
                              texel_coordinates(_mm_add_epi32(y0, one), t.height, t.clamp_v)};
        alignas(16) uint32_t texels[4][4];
        source.fetch(x, y, texels);
        const __m128i rows[4] = {
            _mm_load_si128(reinterpret_cast<const __m128i*>(texels[0])),
            _mm_load_si128(reinterpret_cast<const __m128i*>(texels[1])),
            _mm_load_si128(reinterpret_cast<const __m128i*>(texels[2])),
            _mm_load_si128(reinterpret_cast<const __m128i*>(texels[3])),
        };
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&span.texels[static_cast<size_t>(i)]),
                         weigh_texels(rows, fu, fv));
    }
}

// Nearest sampling four fragments at a step, the same as sample_nearest.
template <class Texels>
void sample_span_nearest_vector(const RasterState& s, Span& span) {
    const TextureView view = s.texture;
    const Texels source(view);
    const Sampling t{view.width, view.height, s.draw.clamp_u, s.draw.clamp_v};
    for (int i = 0; i < span.count; i += kBlock) {
        const Fragment* f = &span.fragments[static_cast<size_t>(i)];
        const __m128 u = _mm_setr_ps(f[0].u, f[1].u, f[2].u, f[3].u);
        const __m128 v = _mm_setr_ps(f[0].v, f[1].v, f[2].v, f[3].v);
        source.fetch_one(texel_coordinates(floor_lanes(bounded_texels(u)), t.width, t.clamp_u),
                         texel_coordinates(floor_lanes(bounded_texels(v)), t.height, t.clamp_v),
                         &span.texels[static_cast<size_t>(i)]);
    }
}

template <class Texels>
SpanStage vector_stage(bool linear) {
    return linear ? &sample_span_linear_vector<Texels> : &sample_span_nearest_vector<Texels>;
}

template <class Reader>
struct WholeTexels {
    static SpanStage stage(const TextureView&, bool linear) {
        return vector_stage<ReaderTexels<Reader>>(linear);
    }
};

// A reader of a format and layout that offsets_by_vector may allow.
template <TextureFormat Format, bool Swizzled>
struct WholeTexels<texel::Reader<Format, Swizzled>> {
    static SpanStage stage(const TextureView& view, bool linear) {
        if constexpr (Format < TextureFormat::Dxt1) {
            if (offsets_by_vector<Format, Swizzled>(view))
                return vector_stage<OffsetTexels<Format, Swizzled>>(linear);
        }
        return vector_stage<ReaderTexels<texel::Reader<Format, Swizzled>>>(linear);
    }
};

#endif

}  // namespace

SpanStage sample_stage(const TextureView& texture, bool linear, bool vector) {
    return with_texel_reader(texture, [&](auto reader) -> SpanStage {
        using Reader = decltype(reader);
#if defined(__SSE2__)
        if (vector) return WholeTexels<Reader>::stage(texture, linear);
#else
        static_cast<void>(vector);
#endif
        return linear ? &sample_span<Reader, true> : &sample_span<Reader, false>;
    });
}

}  // namespace psp::raster
