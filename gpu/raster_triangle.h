#pragma once
// Triangle set-up and edge walking for the software rasteriser.

#include <limits>

#include "gpu/raster_state.h"

namespace psp::raster {

// Corners in the order that makes the edge functions non-negative inside.
struct TriangleCorners {
    const ScreenVertex* a;
    const ScreenVertex* b;
    const ScreenVertex* c;
};

// E(p) = (to.x - from.x)(p.y - from.y) - (to.y - from.y)(p.x - from.x), in doubles: the
// products of screen coordinates are exact there, so shared edges give the same values in both
// triangles and the top-left rule decides ties alone.
struct Edge {
    double dx = 0, dy = 0;
    double from_x = 0, from_y = 0;
    // A pixel exactly on a top or left edge is inside: its values are then those above the
    // negative number nearest 0 (only -0 lies between), else those above 0.
    double inside_above = 0;

    Edge() = default;
    Edge(const ScreenVertex& from, const ScreenVertex& to)
        : dx(double{to.x} - from.x),
          dy(double{to.y} - from.y),
          from_x(from.x),
          from_y(from.y),
          inside_above(dy < 0 || (dy == 0 && dx > 0) ? -std::numeric_limits<double>::denorm_min()
                                                     : 0) {}

    double at(double px, double py) const { return dx * (py - from_y) - dy * (px - from_x); }
    bool inside(double value) const { return value > inside_above; }
};

// The edge values of a row's covered pixels, one array per edge (bc, ca, ab), with room for the
// last block of four.
using RowEdges = double[3][kMaxSpan + kBlock - 1];

// What is interpolated, per corner: depth, u·q, v·q, q, the four colour channels and fog.
enum Attribute { kZ, kUq, kVq, kQ, kR, kG, kB, kA, kFog, kAttributes = 12 };

// Four lanes of floats; the weighted sums of the attributes run on all lanes at once, and the
// colour (the second four) is converted in one go.
using Lanes = float __attribute__((vector_size(16)));
using IntLanes = int32_t __attribute__((vector_size(16)));
inline constexpr int kAttributeLanes = kAttributes / 4;
inline constexpr int kColourLanes = kR / 4;
static_assert(kR % 4 == 0 && kA == kR + 3);

struct Attributes {
    Lanes lanes[kAttributeLanes] = {};
};

// One triangle, set up; draws any of its rows into a span, so rows may go to several threads.
class TriangleRows {
  public:
    // False when the triangle covers no row or column of the scissor rectangle. `area` is its
    // (positive) doubled area.
    bool set_up(const RasterState& s, const TriangleCorners& corners, const ScreenVertex& provoking,
                double area);
    // Shades the covered pixels of row y.
    void operator()(int y, Span& span) const;

    int first_row = 0, last_row = 0;

  private:
    // The fragments of the span's pixels from their edge values.
    void interpolate(const RowEdges& edges, Span& span) const;
    void interpolate_vector(const RowEdges& edges, Span& span) const;

    const RasterState* state_ = nullptr;
    int first_column_ = 0, last_column_ = 0;
    Edge bc_, ca_, ab_;  // each edge's value is the weight of the corner opposite it
    Attributes corner_[3];
    Lanes spread_[3][kAttributes];  // each corner attribute in all four lanes
    double inverse_area_ = 0;
    Fragment flat_;  // the provoking colour, for flat shading
};

}  // namespace psp::raster
