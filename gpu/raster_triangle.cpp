/*
 * Turns one triangle into rows of shaded pixels. Set-up clips the bounding box to the scissor and
 * keeps the three edges, the corner attributes and the reciprocal area. Drawing a row then steps
 * the edge values from pixel to pixel, records those of the covered run, interpolates a fragment
 * from each set and hands the span to the state's pipeline. Set-up must have returned true before
 * a row is drawn, and the raster state, held by pointer, must outlive the object. Drawing changes
 * the span but not the triangle, so threads can share one.
 */
#include "gpu/raster_triangle.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gpu/raster_pixel.h"

namespace psp::raster {
namespace {

// u and v are stored multiplied by q, because these products are linear across the screen where u
// and v are not. The lanes after fog stay 0.
Attributes attributes_of(const ScreenVertex& v) {
    float value[kAttributes] = {};
    value[kZ] = v.z;
    value[kUq] = v.u * v.q;
    value[kVq] = v.v * v.q;
    value[kQ] = v.q;
    value[kR] = v.r;
    value[kG] = v.g;
    value[kB] = v.b;
    value[kA] = v.a;
    value[kFog] = v.fog;
    Attributes a;
    std::memcpy(a.lanes, value, sizeof value);
    return a;
}

// The vector interpolation writes a fragment as two blocks of four 32-bit fields.
static_assert(sizeof(Fragment) == 32 && offsetof(Fragment, r) == 12 &&
              offsetof(Fragment, g) == 16 && offsetof(Fragment, fog) == 28);

// colour_channel on four lanes.
IntLanes colour_channels(Lanes value) {
    // Adding a half before the truncation rounds to nearest: 99.6 becomes 100.1 and then 100.
    // Clamping comes before the conversion, so 300 gives 255 and -3 gives 0.
    const Lanes v = value + 0.5f;
    const Lanes zero = {}, top = zero + 255.0f;
    const Lanes positive = v > zero ? v : zero;  // not-a-number compares false: 0
    return __builtin_convertvector(positive >= top ? top : positive, IntLanes);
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
    // Compared as doubles, since a box far outside the scissor might not fit an int. Past this
    // test the scissor bounds the values and the casts below are in range.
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
    for (int i = 0; i < 3; ++i) {
        float value[kAttributes];
        std::memcpy(value, corner_[i].lanes, sizeof value);
        for (int k = 0; k < kAttributes; ++k) spread_[i][k] = Lanes{} + value[k];
    }
    // The three edge values at a point add up to the doubled area, so this factor makes them
    // weights that add up to 1. With an area of 200, values of 100, 60 and 40 become 0.5, 0.3 and
    // 0.2.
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
    // Coverage is decided at pixel centres, hence the halves in x and y.
    const double py = y + 0.5;
    double e_bc = bc.at(x0 + 0.5, py), e_ca = ca.at(x0 + 0.5, py), e_ab = ab.at(x0 + 0.5, py);
    // The covered pixels of a row are contiguous: skip to the first, take all up to the last.
    // Both interpolations take the values stepped here, so that they agree to the bit.
    int x = x0;
    // One pixel to the right adds 1 to p.x, which lowers an edge's value by its dy, so a
    // subtraction replaces a full evaluation.
    while (x <= x_end && !(bc.inside(e_bc) && ca.inside(e_ca) && ab.inside(e_ab))) {
        ++x;
        e_bc -= bc.dy;
        e_ca -= ca.dy;
        e_ab -= ab.dy;
    }
    RowEdges edges;
    int n = 0;
    for (; x <= x_end && bc.inside(e_bc) && ca.inside(e_ca) && ab.inside(e_ab); ++x, ++n) {
        edges[0][n] = e_bc;
        edges[1][n] = e_ca;
        edges[2][n] = e_ab;
        e_bc -= bc.dy;
        e_ca -= ca.dy;
        e_ab -= ab.dy;
    }
    if (n == 0) return;
    // The vector path loads whole blocks. With five covered pixels its second block reads entries
    // 4 to 7, of which the last three must hold defined values.
    for (auto& edge : edges)
        for (int i = 0; i < kBlock - 1; ++i) edge[n + i] = 0;
    // x has stopped one past the last covered pixel, so going back n gives the first.
    span.x = x - n;
    span.y = y;
    span.count = n;
    if (s.vector_stages)
        interpolate_vector(edges, span);
    else
        interpolate(edges, span);
    s.run(span);
}

void TriangleRows::interpolate(const RowEdges& edges, Span& span) const {
    const RasterState& s = *state_;
    const bool textured = s.sample != nullptr, flat = s.draw.flat, fog = s.draw.fog_enable;
    for (int n = 0; n < span.count; ++n) {
        // The product is formed in double and then narrowed, as in the vector path; another order
        // would round differently.
        const float w[3] = {static_cast<float>(edges[0][n] * inverse_area_),
                            static_cast<float>(edges[1][n] * inverse_area_),
                            static_cast<float>(edges[2][n] * inverse_area_)};
        Lanes lanes[kAttributeLanes];
        for (int k = 0; k < kAttributeLanes; ++k)
            lanes[k] = w[0] * corner_[0].lanes[k] + w[1] * corner_[1].lanes[k] +
                       w[2] * corner_[2].lanes[k];
        float sum[kAttributes];
        std::memcpy(sum, lanes, sizeof sum);
        Fragment& f = span.fragments[static_cast<size_t>(n)];
        // Starts from the provoking colour, which flat shading leaves in place.
        f = flat_;
        f.z = depth_value(sum[kZ]);
        if (textured) {
            // Halfway between u = 10, q = 1 and u = 20, q = 0.5, the sums are 10 and 0.75, which
            // gives u = 13.33 rather than 15.
            f.u = sum[kUq] / sum[kQ];
            f.v = sum[kVq] / sum[kQ];
        }
        if (!flat) {
            const IntLanes colour = colour_channels(lanes[kColourLanes]);
            f.r = colour[0];
            f.g = colour[1];
            f.b = colour[2];
            f.a = colour[3];
        }
        f.fog = fog ? sum[kFog] : 1;
    }
}

#if defined(__SSE2__)

// interpolate for four pixels at a step, one pixel a lane: the same sums in the same order.
void TriangleRows::interpolate_vector(const RowEdges& edges, Span& span) const {
    const RasterState& s = *state_;
    const bool textured = s.sample != nullptr, flat = s.draw.flat, fog = s.draw.fog_enable;
    const auto& corner = spread_;
    const __m128d inverse_area = _mm_set1_pd(inverse_area_);
    const auto weights = [&](const double* e) {
        return _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(_mm_loadu_pd(e), inverse_area)),
                             _mm_cvtpd_ps(_mm_mul_pd(_mm_loadu_pd(e + 2), inverse_area)));
    };
    const __m128 zero = _mm_setzero_ps();
    // Reinterprets the integer lanes without converting them, so that they can pass through the
    // float transpose with their bits unchanged.
    const auto bits = [](__m128i v) { return _mm_castsi128_ps(v); };
    const __m128 flat_colour[4] = {bits(_mm_set1_epi32(flat_.r)), bits(_mm_set1_epi32(flat_.g)),
                                   bits(_mm_set1_epi32(flat_.b)), bits(_mm_set1_epi32(flat_.a))};
    for (int n = 0; n < span.count; n += kBlock) {
        const __m128 w0 = weights(&edges[0][n]), w1 = weights(&edges[1][n]),
                     w2 = weights(&edges[2][n]);
        const auto sum = [&](int k) {
            return _mm_add_ps(
                _mm_add_ps(_mm_mul_ps(w0, corner[0][k]), _mm_mul_ps(w1, corner[1][k])),
                _mm_mul_ps(w2, corner[2][k]));
        };
        // depth_value and colour_channel: not-a-number compares false and becomes 0.
        const auto clamped = [zero](__m128 v, float top) {
            // The mask clears lanes that are not above 0, and the minimum keeps the rest within
            // integer range before truncation. Depth arrives without the half that colours get, so
            // 127.6 gives 127 as a depth but 128 as a colour.
            return _mm_cvttps_epi32(
                _mm_min_ps(_mm_and_ps(_mm_cmpgt_ps(v, zero), v), _mm_set1_ps(top)));
        };
        // The order of these eight registers is the field order of Fragment: z, u, v, r, then g,
        // b, a, fog.
        __m128 first[4] = {bits(clamped(sum(kZ), 65535)), zero, zero, flat_colour[0]};
        __m128 second[4] = {flat_colour[1], flat_colour[2], flat_colour[3], _mm_set1_ps(1)};
        if (textured) {
            const __m128 q = sum(kQ);
            first[1] = _mm_div_ps(sum(kUq), q);
            first[2] = _mm_div_ps(sum(kVq), q);
        }
        if (!flat) {
            const __m128 half = _mm_set1_ps(0.5f);
            first[3] = bits(clamped(_mm_add_ps(sum(kR), half), 255));
            second[0] = bits(clamped(_mm_add_ps(sum(kG), half), 255));
            second[1] = bits(clamped(_mm_add_ps(sum(kB), half), 255));
            second[2] = bits(clamped(_mm_add_ps(sum(kA), half), 255));
        }
        if (fog) second[3] = sum(kFog);
        // Lanes are pixels; the fragments hold a pixel's attributes side by side.
        _MM_TRANSPOSE4_PS(first[0], first[1], first[2], first[3]);
        _MM_TRANSPOSE4_PS(second[0], second[1], second[2], second[3]);
        // Writes whole blocks, so a span of five also fills fragments 5 to 7. The array needs room
        // for them, and the count keeps them from being taken as pixels.
        for (int p = 0; p < kBlock; ++p) {
            float* f = reinterpret_cast<float*>(&span.fragments[static_cast<size_t>(n + p)]);
            _mm_storeu_ps(f, first[p]);
            _mm_storeu_ps(f + 4, second[p]);
        }
    }
}

#else

// Without SSE2 the vector setting still works and gives the scalar result.
void TriangleRows::interpolate_vector(const RowEdges& edges, Span& span) const {
    interpolate(edges, span);
}

#endif

}  // namespace psp::raster
