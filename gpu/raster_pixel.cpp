#include "gpu/raster_pixel.h"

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

template <bool Textured, bool Blended>
SpanStage common_stage(bool depth_tested) {
    return depth_tested ? &shade_common<Textured, Blended, true>
                        : &shade_common<Textured, Blended, false>;
}

}  // namespace

SpanStage shade_stage(const RasterState& s) {
    if (common_draw(s)) {
        const bool depth = s.draw.depth_test_enable;
        if (s.sample)
            return s.draw.blend_enable ? common_stage<true, true>(depth)
                                       : common_stage<true, false>(depth);
        return s.draw.blend_enable ? common_stage<false, true>(depth)
                                   : common_stage<false, false>(depth);
    }
    SpanStage stage = nullptr;
    with_format(s.format, [&](auto F) { stage = &shade_span<F.value>; });
    return stage;
}

}  // namespace psp::raster
