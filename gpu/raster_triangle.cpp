#include "gpu/raster_triangle.h"

#include <algorithm>
#include <cmath>

#include "gpu/raster_pixel.h"

namespace psp::raster {
namespace {

// E(p) = (to.x - from.x)(p.y - from.y) - (to.y - from.y)(p.x - from.x), in doubles: the
// products of screen coordinates are exact there, so shared edges give the same values in both
// triangles and the top-left rule decides ties alone.
struct Edge {
    double dx = 0, dy = 0;
    double from_x = 0, from_y = 0;
    bool top_left = false;  // a pixel exactly on it is inside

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

Attributes attributes_of(const ScreenVertex& v) {
    Attributes a;
    a.value[kZ] = v.z;
    a.value[kUq] = v.u * v.q;
    a.value[kVq] = v.v * v.q;
    a.value[kQ] = v.q;
    a.value[kR] = v.r;
    a.value[kG] = v.g;
    a.value[kB] = v.b;
    a.value[kA] = v.a;
    a.value[kFog] = v.fog;
    return a;
}

}  // namespace

void fill_triangle(const RasterState& s, const TriangleCorners& t, const ScreenVertex& provoking,
                   double area, Span& span) {
    const DrawState& d = s.draw;
    const ScreenVertex& a = *t.a;
    const ScreenVertex& b = *t.b;
    const ScreenVertex& c = *t.c;
    const double x_low = std::max<double>(d.scissor_x1, std::floor(std::min({a.x, b.x, c.x})));
    const double x_high = std::min<double>(d.scissor_x2, std::ceil(std::max({a.x, b.x, c.x})));
    const double y_low = std::max<double>(d.scissor_y1, std::floor(std::min({a.y, b.y, c.y})));
    const double y_high = std::min<double>(d.scissor_y2, std::ceil(std::max({a.y, b.y, c.y})));
    if (x_low > x_high || y_low > y_high) return;
    const int x0 = static_cast<int>(x_low), x1 = static_cast<int>(x_high);
    const int y0 = static_cast<int>(y_low), y1 = static_cast<int>(y_high);

    // Each edge's value is the weight of the corner opposite it.
    const Edge bc(b, c), ca(c, a), ab(a, b);
    const Attributes corner[3] = {attributes_of(a), attributes_of(b), attributes_of(c)};
    const double inverse_area = 1 / area;
    const bool textured = s.sample != nullptr;
    Fragment flat;
    flat.r = colour_channel(provoking.r);
    flat.g = colour_channel(provoking.g);
    flat.b = colour_channel(provoking.b);
    flat.a = colour_channel(provoking.a);

    for (int y = y0; y <= y1; ++y) {
        const int x_end = s.row_end(y, x1);
        if (x_end < x0) continue;
        const double py = y + 0.5;
        double e_bc = bc.at(x0 + 0.5, py), e_ca = ca.at(x0 + 0.5, py), e_ab = ab.at(x0 + 0.5, py);
        // The covered pixels of a row are contiguous: skip to the first, take all up to the last.
        int x = x0;
        while (x <= x_end && !(bc.inside(e_bc) && ca.inside(e_ca) && ab.inside(e_ab))) {
            ++x;
            e_bc -= bc.dy;
            e_ca -= ca.dy;
            e_ab -= ab.dy;
        }
        span.x = x;
        span.y = y;
        int n = 0;
        for (; x <= x_end && bc.inside(e_bc) && ca.inside(e_ca) && ab.inside(e_ab); ++x, ++n) {
            const float w[3] = {static_cast<float>(e_bc * inverse_area),
                                static_cast<float>(e_ca * inverse_area),
                                static_cast<float>(e_ab * inverse_area)};
            float sum[kAttributes];
            for (int k = 0; k < kAttributes; ++k)
                sum[k] = w[0] * corner[0].value[k] + w[1] * corner[1].value[k] +
                         w[2] * corner[2].value[k];
            Fragment& f = span.fragments[static_cast<size_t>(n)];
            f = flat;
            f.z = depth_value(sum[kZ]);
            if (textured) {
                f.u = sum[kUq] / sum[kQ];
                f.v = sum[kVq] / sum[kQ];
            }
            if (!d.flat) {
                f.r = colour_channel(sum[kR]);
                f.g = colour_channel(sum[kG]);
                f.b = colour_channel(sum[kB]);
                f.a = colour_channel(sum[kA]);
            }
            f.fog = d.fog_enable ? sum[kFog] : 1;
            e_bc -= bc.dy;
            e_ca -= ca.dy;
            e_ab -= ab.dy;
        }
        span.count = n;
        if (n > 0) s.run(span);
    }
}

}  // namespace psp::raster
