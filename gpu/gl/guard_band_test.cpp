/*
 * Checks the cutting of triangles to the guard band by computing the expected values a second way.
 * The corner helper builds vertices, area gives signed areas, and sample turns ratios of those
 * areas into the values the uncut triangle has at a point. The first test cuts one huge triangle
 * and compares the resulting corners with sample; the second covers input that leaves nothing and
 * corners lying exactly on the limits.
 */
#include "gpu/gl/guard_band.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace psp {
namespace {

ScreenVertex corner(float x, float y, float z, float q, float u, float v, float r, float fog) {
    ScreenVertex c;
    c.x = x;
    c.y = y;
    c.z = z;
    c.q = q;
    c.u = u;
    c.v = v;
    c.r = r;
    c.g = 255 - r;
    c.b = r / 2;
    c.a = 200;
    c.fog = fog;
    return c;
}

// Twice the signed screen area.
double area(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) {
    // The floats are widened before multiplying because the products here reach about 2.4e11, far
    // more than a float's 24-bit mantissa can hold exactly.
    return (double(b.x) - a.x) * (double(c.y) - a.y) - (double(c.x) - a.x) * (double(b.y) - a.y);
}

// What the whole triangle shows at (x, y): screen-linear values, and u, v through q.
struct Sample {
    double z, r, g, fog, u, v;
};

Sample sample(const ScreenVertex* t, double x, double y) {
    const ScreenVertex p = [&] {
        ScreenVertex s;
        s.x = float(x);
        s.y = float(y);
        return s;
    }();
    const double whole = area(t[0], t[1], t[2]);
    // Each weight is the share of the area opposite its corner, so at corner 0 they are 1, 0 and
    // 0. Dividing by the signed whole cancels the winding, but needs a triangle whose area is not
    // zero.
    const double w0 = area(p, t[1], t[2]) / whole, w1 = area(t[0], p, t[2]) / whole;
    const double w2 = 1 - w0 - w1;
    const auto mix = [&](auto field) {
        return w0 * field(t[0]) + w1 * field(t[1]) + w2 * field(t[2]);
    };
    const double q = mix([](const ScreenVertex& c) { return double(c.q); });
    return {mix([](const ScreenVertex& c) { return double(c.z); }),
            mix([](const ScreenVertex& c) { return double(c.r); }),
            mix([](const ScreenVertex& c) { return double(c.g); }),
            mix([](const ScreenVertex& c) { return double(c.fog); }),
            mix([](const ScreenVertex& c) { return double(c.u) * c.q; }) / q,
            mix([](const ScreenVertex& c) { return double(c.v) * c.q; }) / q};
}

// Near-plane clipping's leftovers: one corner on the target, two at w = 0.0001 far off it.
TEST(GuardBand, FarTrianglesAreCutToTheBandWithTheSameValuesAndWinding) {
    const ScreenVertex far[3] = {corner(45.5f, 49.2f, 44581, 0.3333f, 3, 4, 240, 1),
                                 corner(-420598, -177064, 0, 9986.44f, -50, 9, 115, 0.2f),
                                 corner(-88722, -576942, 0, 10010.3f, 7, -80, 20, 0)};
    ASSERT_TRUE(outside_guard_band(far));
    std::vector<ScreenVertex> cut;
    clip_to_guard_band(far, cut);
    ASSERT_GE(cut.size(), 3u);
    ASSERT_EQ(cut.size() % 3, 0u);
    for (size_t t = 0; t < cut.size(); t += 3) {
        // Interpolated corners hit a limit only to within double rounding; the conversion to float
        // brings them onto it, and the limits themselves count as inside.
        EXPECT_FALSE(outside_guard_band(&cut[t]));
        EXPECT_EQ(area(cut[t], cut[t + 1], cut[t + 2]) > 0, area(far[0], far[1], far[2]) > 0);
        for (int i = 0; i < 3; ++i) {
            const ScreenVertex& v = cut[t + i];
            const Sample want = sample(far, v.x, v.y);
            EXPECT_NEAR(v.z, want.z, 0.5);
            EXPECT_NEAR(v.r, want.r, 0.01);
            EXPECT_NEAR(v.g, want.g, 0.01);
            EXPECT_NEAR(v.fog, want.fog, 0.0001);
            EXPECT_NEAR(v.u, want.u, 0.01);
            EXPECT_NEAR(v.v, want.v, 0.01);
        }
    }
}

TEST(GuardBand, TrianglesWhollyOffTheBandOrNotNumbersLeaveNothing) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const ScreenVertex off[3] = {corner(-5000, 0, 0, 1, 0, 0, 0, 1),
                                 corner(-4000, 100, 0, 1, 0, 0, 0, 1),
                                 corner(-4500, 300, 0, 1, 0, 0, 0, 1)};
    const ScreenVertex broken[3] = {corner(nan, 0, 0, 1, 0, 0, 0, 1),
                                    corner(10, 100, 0, 1, 0, 0, 0, 1),
                                    corner(40, 300, 0, 1, 0, 0, 0, 1)};
    const ScreenVertex on[3] = {corner(-256, -256, 0, 1, 0, 0, 0, 1),
                                corner(768, 0, 0, 1, 0, 0, 0, 1),
                                corner(0, 768, 0, 1, 0, 0, 0, 1)};
    std::vector<ScreenVertex> cut;
    EXPECT_TRUE(outside_guard_band(off));
    // All three x are at most -4000, so the first cut, at x = -256, already empties the polygon
    // and no fan is made.
    clip_to_guard_band(off, cut);
    EXPECT_TRUE(outside_guard_band(broken));
    clip_to_guard_band(broken, cut);
    // clip_to_guard_band appends and never clears, so one check at the end covers both calls.
    EXPECT_TRUE(cut.empty());
    EXPECT_FALSE(outside_guard_band(on));
}

}  // namespace
}  // namespace psp
