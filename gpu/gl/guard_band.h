#pragma once

#include <vector>

#include "gpu/draw_state.h"

namespace psp {

// OpenGL drivers lose precision clipping triangles whose corners lie hundreds of thousands of
// pixels off the render target (near-plane clipping leaves corners at w = 0.0001): the parts
// they keep can come out with garbage colours. Such triangles are cut on the CPU to a band
// around the render target first. Every attribute the renderer interpolates is linear across
// the screen (position, depth, colour, fog) or is once weighted by q (texture coordinates), so
// the cut triangles cover the same pixels with the same values.
inline constexpr float kGuardBandLow = -256.0f, kGuardBandHigh = 768.0f;

// Whether the triangle has a corner outside the band (or one that is not a number).
bool outside_guard_band(const ScreenVertex* corners);

// Appends the part of the triangle inside the band to `out` as a fan of triangles with the
// triangle's winding; nothing when no part is inside.
void clip_to_guard_band(const ScreenVertex* corners, std::vector<ScreenVertex>& out);

}  // namespace psp
