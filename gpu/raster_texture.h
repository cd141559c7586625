#pragma once
// Texel fetch for the software rasteriser: nearest and bilinear sampling over a span, one stage
// per texture format and layout so that the fetch inlines into the loop.

#include "gpu/raster_state.h"

namespace psp::raster {

// The sampling stage for the draw's texture (present) and magnification filter; `vector` allows
// the stage that samples several fragments at a step, where the processor has one.
SpanStage sample_stage(const TextureView& texture, bool linear, bool vector);

}  // namespace psp::raster
