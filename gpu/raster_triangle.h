#pragma once
// Triangle set-up and edge walking for the software rasteriser.

#include "gpu/raster_state.h"

namespace psp::raster {

// Corners in the order that makes the edge functions non-negative inside.
struct TriangleCorners {
    const ScreenVertex* a;
    const ScreenVertex* b;
    const ScreenVertex* c;
};

// Shades every pixel whose centre the triangle covers, a row at a time through `span`; `area`
// is its (positive) doubled area.
void fill_triangle(const RasterState& s, const TriangleCorners& corners,
                   const ScreenVertex& provoking, double area, Span& span);

}  // namespace psp::raster
