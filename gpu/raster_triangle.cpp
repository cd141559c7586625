#include "gpu/raster_triangle.h"

#include <algorithm>
#include <cmath>

#include "gpu/raster_pixel.h"

namespace psp::raster {
namespace {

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

bool TriangleRows::set_up(const RasterState& s, const TriangleCorners& t,
                          const ScreenVertex& provoking, double area) {
    const DrawState& d = s.draw;
    const ScreenVertex& a = *t.a;
    const ScreenVertex& b = *t.b;
    const ScreenVertex& c = *t.c;
    const double x_low = std::max<double>(d.scissor_x1, std::floor(std::min({a.x, b.x, c.x})));
    const double x_high = std::min<double>(d.scissor_x2, std::ceil(std::max({a.x, b.x, c.x})));
    const double y_low = std::max<double>(d.scissor_y1, std::floor(std::min({a.y, b.y, c.y})));
    const double y_high = std::min<double>(d.scissor_y2, std::ceil(std::max({a.y, b.y, c.y})));
    if (x_low > x_high || y_low > y_high) return false;
    state_ = &s;
    first_column_ = static_cast<int>(x_low);
    last_column_ = static_cast<int>(x_high);
    first_row = static_cast<int>(y_low);
    last_row = static_cast<int>(y_high);
    bc_ = Edge(b, c);
    ca_ = Edge(c, a);
    ab_ = Edge(a, b);
    corner_[0] = attributes_of(a);
    corner_[1] = attributes_of(b);
    corner_[2] = attributes_of(c);
    inverse_area_ = 1 / area;
    flat_.r = colour_channel(provoking.r);
    flat_.g = colour_channel(provoking.g);
    flat_.b = colour_channel(provoking.b);
    flat_.a = colour_channel(provoking.a);
    return true;
}

void TriangleRows::operator()(int y, Span& span) const {
    const RasterState& s = *state_;
    const int x_end = s.row_end(y, last_column_);
    const int x0 = first_column_;
    if (x_end < x0) return;
    const Edge bc = bc_, ca = ca_, ab = ab_;
    const bool textured = s.sample != nullptr, flat = s.draw.flat, fog = s.draw.fog_enable;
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
        const float w[3] = {static_cast<float>(e_bc * inverse_area_),
                            static_cast<float>(e_ca * inverse_area_),
                            static_cast<float>(e_ab * inverse_area_)};
        float sum[kAttributes];
        for (int k = 0; k < kAttributes; ++k)
            sum[k] = w[0] * corner_[0].value[k] + w[1] * corner_[1].value[k] +
                     w[2] * corner_[2].value[k];
        Fragment& f = span.fragments[static_cast<size_t>(n)];
        f = flat_;
        f.z = depth_value(sum[kZ]);
        if (textured) {
            f.u = sum[kUq] / sum[kQ];
            f.v = sum[kVq] / sum[kQ];
        }
        if (!flat) {
            f.r = colour_channel(sum[kR]);
            f.g = colour_channel(sum[kG]);
            f.b = colour_channel(sum[kB]);
            f.a = colour_channel(sum[kA]);
        }
        f.fog = fog ? sum[kFog] : 1;
        e_bc -= bc.dy;
        e_ca -= ca.dy;
        e_ab -= ab.dy;
    }
    span.count = n;
    if (n > 0) s.run(span);
}

}  // namespace psp::raster
