#include "gpu/raster_pixel.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace psp::raster {
namespace {

// The state is copied for the span: pixel stores go through byte pointers, which could alias
// it, and the copy lets the compiler keep the draw's settings in registers.
template <PixelFormat F>
void shade_span(const RasterState& state, Span& span) {
    const RasterState s = state;
    uint8_t* pixel = s.colour_at(span.x, span.y);
    uint8_t* depth = s.uses_depth ? s.depth_at(span.x, span.y) : nullptr;
    for (int i = 0; i < span.count; ++i) {
        shade_pixel<F>(s, span.fragments[i], span.texels[i], pixel, depth);
        pixel += bytes_per_pixel(F);
        if (depth) depth += 2;
    }
}

// The draw most 3D scenes make: a 32-bit frame buffer, the texture (if any) modulating the
// colour, the depth test, blending off or by source alpha, nothing else. The same results as
// shade_pixel without its per-pixel choices.
bool common_draw(const RasterState& s) {
    const DrawState& d = s.draw;
    return s.format == PixelFormat::Rgba8888 && !d.clear_mode &&
           (!s.sample || (d.texture_function == 0 && !d.colour_doubling)) && !d.fog_enable &&
           !d.colour_test_enable && !d.alpha_test_enable && !d.stencil_test_enable &&
           s.packed_write_mask == 0 &&
           (!d.blend_enable ||
            (d.blend_equation == 0 && d.blend_source == 2 && d.blend_destination == 3));
}

template <bool Textured, bool Blended, bool DepthTested>
void shade_common(const RasterState& s, Span& span) {
    const DrawState& d = s.draw;
    const bool texture_alpha = d.use_texture_alpha;
    const uint32_t depth_function = d.depth_function;
    const bool depth_writes = !d.depth_writes_disabled;
    uint8_t* pixel = s.colour_at(span.x, span.y);
    uint8_t* depth = DepthTested ? s.depth_at(span.x, span.y) : nullptr;
    const int count = span.count;
    for (int i = 0; i < count; ++i, pixel += 4) {
        const Fragment& f = span.fragments[static_cast<size_t>(i)];
        uint8_t* z_at = DepthTested ? depth + 2 * i : nullptr;
        uint32_t r = static_cast<uint32_t>(f.r), g = static_cast<uint32_t>(f.g);
        uint32_t b = static_cast<uint32_t>(f.b), a = static_cast<uint32_t>(f.a);
        if constexpr (Textured) {
            const uint32_t t = span.texels[static_cast<size_t>(i)];
            r = (t & 0xFF) * r / 255;
            g = (t >> 8 & 0xFF) * g / 255;
            b = (t >> 16 & 0xFF) * b / 255;
            if (texture_alpha) a = (t >> 24) * a / 255;
        }
        uint16_t old_z = 0;
        if constexpr (DepthTested) {
            std::memcpy(&old_z, z_at, 2);
            if (!compare(depth_function, static_cast<int>(f.z), old_z)) continue;
        }
        const uint32_t stored = load_pixel<PixelFormat::Rgba8888>(pixel);
        if constexpr (Blended) {
            // Never above 255: the two weights sum to 255.
            const auto mix = [a](uint32_t source, uint32_t destination) {
                return source * a / 255 + destination * (255 - a) / 255;
            };
            r = mix(r, stored & 0xFF);
            g = mix(g, stored >> 8 & 0xFF);
            b = mix(b, stored >> 16 & 0xFF);
        }
        store<PixelFormat::Rgba8888>(pixel, r | g << 8 | b << 16 | (stored & 0xFF000000));
        if (DepthTested && depth_writes) {
            const uint16_t z = static_cast<uint16_t>(f.z);
            std::memcpy(z_at, &z, 2);
        }
    }
}

#if defined(__SSE2__)

// x / 255, truncated, in sixteen-bit lanes: x × 0x8081 >> 23 is exact for every sixteen-bit x.
__m128i divide_by_255(__m128i x) {
    return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<int16_t>(0x8081))), 7);
}

// Where a depth function passes: masks of the outcomes (fragment less than, equal to, greater
// than the stored depth) that it accepts.
struct DepthMasks {
    __m128i less, equal, greater;
};

DepthMasks depth_masks(uint32_t function) {
    const auto mask = [](bool on) { return _mm_set1_epi32(on ? -1 : 0); };
    return {mask(compare(function, 0, 1)), mask(compare(function, 0, 0)),
            mask(compare(function, 1, 0))};
}

__m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// shade_common four pixels at a step, channels in sixteen-bit lanes (two pixels a register).
template <bool Textured, bool Blended, bool DepthTested>
void shade_common_vector(const RasterState& s, Span& span) {
    const DrawState& d = s.draw;
    const __m128i zero = _mm_setzero_si128();
    // Without texture alpha the texel's alpha is taken as 255: a × 255 / 255 keeps a.
    const __m128i texel_alpha =
        _mm_set1_epi32(d.use_texture_alpha ? 0 : static_cast<int>(0xFF000000));
    const DepthMasks depth_test = depth_masks(d.depth_function);
    const __m128i depth_writes = _mm_set1_epi32(d.depth_writes_disabled ? 0 : -1);
    const __m128i stored_alpha = _mm_set1_epi32(static_cast<int>(0xFF000000));
    const __m128i all_255 = _mm_set1_epi16(255);
    // Pixels i … i + 3 of the span, their colours at `pixel` and depths at `z_at`.
    const auto block = [&](int i, uint8_t* pixel, uint8_t* z_at) {
        const Fragment* f = &span.fragments[static_cast<size_t>(i)];
        const auto channels = [](const Fragment& g) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&g.r));
        };
        const __m128i colour = _mm_packus_epi16(_mm_packs_epi32(channels(f[0]), channels(f[1])),
                                                _mm_packs_epi32(channels(f[2]), channels(f[3])));
        __m128i low = _mm_unpacklo_epi8(colour, zero), high = _mm_unpackhi_epi8(colour, zero);
        if constexpr (Textured) {
            const auto* texels =
                reinterpret_cast<const __m128i*>(&span.texels[static_cast<size_t>(i)]);
            const __m128i t = _mm_or_si128(_mm_loadu_si128(texels), texel_alpha);
            low = divide_by_255(_mm_mullo_epi16(low, _mm_unpacklo_epi8(t, zero)));
            high = divide_by_255(_mm_mullo_epi16(high, _mm_unpackhi_epi8(t, zero)));
        }
        const __m128i stored = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel));
        if constexpr (Blended) {
            const auto mix = [&](__m128i source, __m128i destination) {
                const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(source, 0xFF), 0xFF);
                return _mm_add_epi16(
                    divide_by_255(_mm_mullo_epi16(source, a)),
                    divide_by_255(_mm_mullo_epi16(destination, _mm_sub_epi16(all_255, a))));
            };
            low = mix(low, _mm_unpacklo_epi8(stored, zero));
            high = mix(high, _mm_unpackhi_epi8(stored, zero));
        }
        __m128i result = select(stored_alpha, stored, _mm_packus_epi16(low, high));
        if constexpr (DepthTested) {
            const __m128i z = _mm_setr_epi32(static_cast<int>(f[0].z), static_cast<int>(f[1].z),
                                             static_cast<int>(f[2].z), static_cast<int>(f[3].z));
            const __m128i old =
                _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(z_at)), zero);
            const __m128i pass =
                _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_cmplt_epi32(z, old), depth_test.less),
                                          _mm_and_si128(_mm_cmpeq_epi32(z, old), depth_test.equal)),
                             _mm_and_si128(_mm_cmpgt_epi32(z, old), depth_test.greater));
            result = select(pass, result, stored);
            // Sign-extended from sixteen bits, so that the saturating pack keeps them.
            const __m128i next = select(_mm_and_si128(pass, depth_writes), z, old);
            const __m128i signed_next = _mm_srai_epi32(_mm_slli_epi32(next, 16), 16);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(z_at),
                             _mm_packs_epi32(signed_next, signed_next));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel), result);
    };
    uint8_t* pixel = s.colour_at(span.x, span.y);
    uint8_t* depth = DepthTested ? s.depth_at(span.x, span.y) : nullptr;
    const int count = span.count;
    int i = 0;
    for (; i + kBlock <= count; i += kBlock)
        block(i, pixel + 4 * i, DepthTested ? depth + 2 * i : nullptr);
    if (i == count) return;
    // The last pixels through a copy, so that nothing past the span is read or written.
    const size_t left = static_cast<size_t>(count - i);
    alignas(16) uint8_t colours[4 * kBlock] = {}, depths[2 * kBlock] = {};
    std::memcpy(colours, pixel + 4 * i, 4 * left);
    if (DepthTested) std::memcpy(depths, depth + 2 * i, 2 * left);
    block(i, colours, depths);
    std::memcpy(pixel + 4 * i, colours, 4 * left);
    if (DepthTested) std::memcpy(depth + 2 * i, depths, 2 * left);
}

#endif

template <bool Textured, bool Blended>
SpanStage common_stage(bool depth_tested, bool vector) {
#if defined(__SSE2__)
    if (vector)
        return depth_tested ? &shade_common_vector<Textured, Blended, true>
                            : &shade_common_vector<Textured, Blended, false>;
#else
    static_cast<void>(vector);
#endif
    return depth_tested ? &shade_common<Textured, Blended, true>
                        : &shade_common<Textured, Blended, false>;
}

}  // namespace

SpanStage shade_stage(const RasterState& s) {
    if (common_draw(s)) {
        const bool depth = s.draw.depth_test_enable, vector = s.vector_stages;
        if (s.sample)
            return s.draw.blend_enable ? common_stage<true, true>(depth, vector)
                                       : common_stage<true, false>(depth, vector);
        return s.draw.blend_enable ? common_stage<false, true>(depth, vector)
                                   : common_stage<false, false>(depth, vector);
    }
    SpanStage stage = nullptr;
    with_format(s.format, [&](auto F) { stage = &shade_span<F.value>; });
    return stage;
}

}  // namespace psp::raster
