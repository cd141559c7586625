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

// E(p) = (to.x - from.x)(p.y - from.y) - (to.y - from.y)(p.x - from.x), in doubles: the
// products of screen coordinates are exact there, so shared edges give the same values in both
// triangles and the top-left rule decides ties alone.
struct Edge {
    double dx = 0, dy = 0;
    double from_x = 0, from_y = 0;
    bool top_left = false;  // a pixel exactly on it is inside

    Edge() = default;
    Edge(const ScreenVertex& from, const ScreenVertex& to)
        : dx(double{to.x} - from.x),
          dy(double{to.y} - from.y),
          from_x(from.x),
          from_y(from.y),
          top_left(dy < 0 || (dy == 0 && dx > 0)) {}

    double at(double px, double py) const { return dx * (py - from_y) - dy * (px - from_x); }
    bool inside(double value) const { return value > 0 || (value == 0 && top_left); }
};

// What is interpolated, per corner: depth, u·q, v·q, q, the four colour channels and fog.
enum Attribute { kZ, kUq, kVq, kQ, kR, kG, kB, kA, kFog, kAttributes = 12 };

struct alignas(16) Attributes {
    float value[kAttributes] = {};
};

// One triangle, set up; draws any of its rows into a span, so rows may go to several threads.
class TriangleRows {
public:
    // False when the triangle covers no row or column of the scissor rectangle. `area` is its
    // (positive) doubled area.
    bool set_up(const RasterState& s, const TriangleCorners& corners,
                const ScreenVertex& provoking, double area);
    // Shades the covered pixels of row y.
    void operator()(int y, Span& span) const;

    int first_row = 0, last_row = 0;

private:
    const RasterState* state_ = nullptr;
    int first_column_ = 0, last_column_ = 0;
    Edge bc_, ca_, ab_;  // each edge's value is the weight of the corner opposite it
    Attributes corner_[3];
    double inverse_area_ = 0;
    Fragment flat_;  // the provoking colour, for flat shading
};

}  // namespace psp::raster
