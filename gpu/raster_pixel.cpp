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

}  // namespace

SpanStage shade_stage(PixelFormat format) {
    SpanStage stage = nullptr;
    with_format(format, [&](auto F) { stage = &shade_span<F.value>; });
    return stage;
}

}  // namespace psp::raster
