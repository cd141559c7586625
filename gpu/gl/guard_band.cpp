#include "gpu/gl/guard_band.h"

#include <array>
#include <cmath>

namespace psp {
namespace {

// The q the vertex shader divides by: through-mode and degenerate q draw without perspective.
double effective_q(const ScreenVertex& v) {
    return v.q > 0.000001f ? double{v.q} : 1.0;
}

// A corner while it is being cut: texture coordinates pre-multiplied by q so that they, like
// everything else, interpolate linearly across the screen.
struct Corner {
    std::array<double, 10> value;  // x, y, z, q, u·q, v·q, r, g, b, a; then fog below
    double fog;
};

Corner corner_of(const ScreenVertex& v) {
    const double q = effective_q(v);
    return {{v.x, v.y, v.z, q, v.u * q, v.v * q, v.r, v.g, v.b, v.a}, v.fog};
}

ScreenVertex vertex_of(const Corner& c) {
    ScreenVertex v;
    const auto& a = c.value;
    v.x = float(a[0]);
    v.y = float(a[1]);
    v.z = float(a[2]);
    v.q = float(a[3]);
    v.u = float(a[4] / a[3]);
    v.v = float(a[5] / a[3]);
    v.r = float(a[6]);
    v.g = float(a[7]);
    v.b = float(a[8]);
    v.a = float(a[9]);
    v.fog = float(c.fog);
    return v;
}

Corner between(const Corner& from, const Corner& to, double t) {
    Corner c;
    for (size_t i = 0; i < c.value.size(); ++i)
        c.value[i] = from.value[i] + (to.value[i] - from.value[i]) * t;
    c.fog = from.fog + (to.fog - from.fog) * t;
    return c;
}

// One Sutherland-Hodgman step: keeps the side of axis `axis` (0 x, 1 y) where the coordinate
// is >= `limit` (keep_above) or <= it.
std::vector<Corner> cut(const std::vector<Corner>& polygon, int axis, double limit,
                        bool keep_above) {
    std::vector<Corner> kept;
    const auto inside = [&](const Corner& c) {
        return keep_above ? c.value[axis] >= limit : c.value[axis] <= limit;
    };
    for (size_t i = 0; i < polygon.size(); ++i) {
        const Corner& a = polygon[i];
        const Corner& b = polygon[(i + 1) % polygon.size()];
        if (inside(a)) kept.push_back(a);
        if (inside(a) != inside(b)) {
            const double t = (limit - a.value[axis]) / (b.value[axis] - a.value[axis]);
            kept.push_back(between(a, b, t));
        }
    }
    return kept;
}

}  // namespace

bool outside_guard_band(const ScreenVertex* corners) {
    for (int i = 0; i < 3; ++i) {
        const ScreenVertex& v = corners[i];
        // Written so that a NaN counts as outside.
        if (!(v.x >= kGuardBandLow && v.x <= kGuardBandHigh && v.y >= kGuardBandLow &&
              v.y <= kGuardBandHigh)) {
            return true;
        }
    }
    return false;
}

void clip_to_guard_band(const ScreenVertex* corners, std::vector<ScreenVertex>& out) {
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(corners[i].x) || !std::isfinite(corners[i].y)) return;
    }
    std::vector<Corner> polygon = {corner_of(corners[0]), corner_of(corners[1]),
                                   corner_of(corners[2])};
    polygon = cut(polygon, 0, kGuardBandLow, true);
    polygon = cut(polygon, 0, kGuardBandHigh, false);
    polygon = cut(polygon, 1, kGuardBandLow, true);
    polygon = cut(polygon, 1, kGuardBandHigh, false);
    for (size_t i = 1; i + 1 < polygon.size(); ++i) {
        out.push_back(vertex_of(polygon[0]));
        out.push_back(vertex_of(polygon[i]));
        out.push_back(vertex_of(polygon[i + 1]));
    }
}

}  // namespace psp
