/*
 * Turns a grid of control points into a grid of screen vertices and hands its cells to the
 * primitive assembler. Control goes from draw_patch, which decodes the control points, to
 * patch_grid, which picks the number of steps, and then to Surface, which blends 4 x 4 control
 * points for each grid point with weights from one of the two basis functions. Parameters are
 * measured in pieces: 1.25 is a quarter into the second piece. The transformed grid lives in the
 * Ge, so it is overwritten by the next patch.
 */
#include "gpu/patches.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gpu/ge.h"
#include "gpu/primitive_assembly.h"
#include "gpu/vertex_decoder.h"
#include "gpu/vertex_fetch.h"
#include "gpu/vertex_pipeline.h"
#include "gpu/vertex_transform.h"

namespace psp {
namespace {

constexpr float kNormalStep = 1.0f / 256;

// Reads one seven-bit step count and holds it in 1 to 64: 0 becomes 1 and 127 becomes 64. The
// lower bound matters because draw_patch divides by the result.
uint32_t steps_of(uint32_t field) {
    return std::clamp<uint32_t>(field & 0x7F, 1, 64);
}

// Neighbouring pieces share their border point, so 2 pieces of 4 steps need 9 points, not 10.
uint32_t points(uint32_t steps, uint32_t pieces) {
    return steps * pieces + 1;
}

// One direction of a patch.
struct Direction {
    uint32_t count = 0;  // control points
    uint32_t pieces = 0;
    // Bit 0 pulls in the start and bit 1 the end. Bezier directions ignore it.
    uint32_t ends = 0;
    bool spline = false;

    PatchBasis basis(float x) const {
        return spline ? spline_basis(x, count, ends) : bezier_basis(x, pieces);
    }
};

// In a spline each control point after the third adds a piece, so 5 points give 2. Bezier pieces
// share an end point, so 7 points give 2, and 5 or 6 still give 1 with the last ones unused. The
// count must be at least 4: below that the result is zero pieces or an unsigned wrap.
Direction direction(uint32_t count, uint32_t ends, bool spline) {
    return {count, spline ? count - 3 : (count - 1) / 3, ends, spline};
}

using Vec3 = std::array<float, 3>;

// Evaluates the patch at a pair of parameters. It keeps a reference to the control points, which
// must outlive it and lie row by row, across_.count to a row.
class Surface {
  public:
    Surface(const std::vector<DecodedVertex>& control, Direction across, Direction down,
            bool has_texture)
        : control_(control), across_(across), down_(down), has_texture_(has_texture) {}

    // The weight of a control point is the product of its weights in the two directions. The
    // normal is not blended from the control points; draw_patch fills it in from normal() when it
    // is needed.
    DecodedVertex point(float s, float t) const {
        const PatchBasis bu = across_.basis(s);
        const PatchBasis bv = down_.basis(t);
        DecodedVertex out;
        for (uint32_t j = 0; j < 4; ++j) {
            for (uint32_t i = 0; i < 4; ++i) {
                const float w = bv.weights[j] * bu.weights[i];
                const DecodedVertex& c = at(bu.first + i, bv.first + j);
                out.x += w * c.x;
                out.y += w * c.y;
                out.z += w * c.z;
                out.u += w * c.u;
                out.v += w * c.v;
                out.r += w * c.r;
                out.g += w * c.g;
                out.b += w * c.b;
                out.a += w * c.a;
            }
        }
        // Without texture coordinates the parameters stand in for them, so u and v grow by 1 with
        // each piece instead of ending at 1 for the whole patch.
        if (!has_texture_) {
            out.u = s;
            out.v = t;
        }
        return out;
    }

    // du x dv from positions a 256th of a piece to either side, unit length or zero.
    Vec3 normal(float s, float t, bool flip) const {
        // At a border the clamp makes the difference one-sided. The shorter distance does no harm,
        // since only the direction of the cross product is kept.
        const Vec3 du =
            difference(position(std::min(s + kNormalStep, static_cast<float>(across_.pieces)), t),
                       position(std::max(s - kNormalStep, 0.0f), t));
        const Vec3 dv =
            difference(position(s, std::min(t + kNormalStep, static_cast<float>(down_.pieces))),
                       position(s, std::max(t - kNormalStep, 0.0f)));
        Vec3 n{du[1] * dv[2] - du[2] * dv[1], du[2] * dv[0] - du[0] * dv[2],
               du[0] * dv[1] - du[1] * dv[0]};
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Where the surface collapses, as when a row of control points coincides, the cross
        // product can be zero. The normal is then zero too, instead of the result of a division by
        // zero.
        const float scale = length > 0 ? (flip ? -1 : 1) / length : 0;
        return {n[0] * scale, n[1] * scale, n[2] * scale};
    }

  private:
    const DecodedVertex& at(uint32_t column, uint32_t row) const {
        return control_[size_t{row} * across_.count + column];
    }

    // The same sum as in point(), limited to the position because normal() needs it four times for
    // each grid point.
    Vec3 position(float s, float t) const {
        const PatchBasis bu = across_.basis(s);
        const PatchBasis bv = down_.basis(t);
        Vec3 p{};
        for (uint32_t j = 0; j < 4; ++j) {
            for (uint32_t i = 0; i < 4; ++i) {
                const float w = bv.weights[j] * bu.weights[i];
                const DecodedVertex& c = at(bu.first + i, bv.first + j);
                p[0] += w * c.x;
                p[1] += w * c.y;
                p[2] += w * c.z;
            }
        }
        return p;
    }

    static Vec3 difference(const Vec3& a, const Vec3& b) {
        return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    }

    const std::vector<DecodedVertex>& control_;
    Direction across_, down_;
    bool has_texture_;
};

// Knot m of a spline direction, with the ends pulled in as the end bits ask.
float knot(int m, uint32_t count, uint32_t ends) {
    // The last parameter of the curve. With 5 control points it is 2: a pulled-in start turns
    // knots -1 and -2 into 0, and a pulled-in end turns knots 3 and 4 into 2. These repeated knots
    // make the curve touch its end control point.
    const int last = static_cast<int>(count) - 3;
    if (m < 0 && (ends & 1)) return 0;
    if (m > last && (ends & 2)) return static_cast<float>(last);
    return static_cast<float>(m);
}

// Each cell has a at its top left, b below it, c to its right and d opposite. Both triangles run
// the same way round, so culling treats them alike. Lines and points start from a alone, so the
// last row and column add no primitives of their own.
void assemble_grid(PrimitiveAssembler& out, uint32_t mode, const ScreenVertex* grid,
                   const PatchGrid& g) {
    for (uint32_t row = 0; row + 1 < g.rows; ++row) {
        for (uint32_t column = 0; column + 1 < g.columns; ++column) {
            const ScreenVertex& a = grid[size_t{row} * g.columns + column];
            const ScreenVertex& b = grid[size_t{row + 1} * g.columns + column];
            const ScreenVertex& c = grid[size_t{row} * g.columns + column + 1];
            const ScreenVertex& d = grid[size_t{row + 1} * g.columns + column + 1];
            switch (mode) {
                case 1:
                    out.line(a, c);
                    out.line(a, b);
                    break;
                case 2:
                    out.point(a);
                    break;
                default:
                    out.triangle(a, b, c);
                    out.triangle(c, b, d);
                    break;
            }
        }
    }
}

}  // namespace

PatchBasis bezier_basis(float x, uint32_t pieces) {
    // The upper bound puts x = pieces at the end of the last piece instead of in one that does not
    // exist: x = 2 of 2 pieces gives index 1 and t = 1, so all the weight is on control point 6.
    const uint32_t index = std::min(static_cast<uint32_t>(std::floor(x)), pieces - 1);
    const float t = x - static_cast<float>(index);
    const float s = 1 - t;
    return {3 * index, {s * s * s, 3 * t * s * s, 3 * t * t * s, t * t * t}};
}

PatchBasis spline_basis(float x, uint32_t count, uint32_t ends) {
    // The segment that holds x. At x = count - 3 the clamp keeps the last segment, so the four
    // weights stay within the control points.
    const int a = std::clamp(static_cast<int>(std::floor(x)), 0, static_cast<int>(count) - 4);
    std::array<float, 4> n{1, 0, 0, 0};
    std::array<float, 4> left{}, right{};
    // Each round raises the degree by one and spreads j weights over j + 1. For x = 0 with 4
    // points and open ends they go from 1 to (1, 0), then (1/2, 1/2, 0), then (1/6, 4/6, 1/6, 0).
    for (int j = 1; j <= 3; ++j) {
        left[j] = x - knot(a + 1 - j, count, ends);
        right[j] = knot(a + j, count, ends) - x;
        float saved = 0;
        for (int r = 0; r < j; ++r) {
            // x cancels out here: the sum is the distance from a knot at or below the segment to
            // one at or above its end.
            const float denominator = right[r + 1] + left[j - r];
            const float quotient = denominator != 0 ? n[r] / denominator : 0;
            n[r] = saved + right[r + 1] * quotient;
            saved = left[j - r] * quotient;
        }
        n[j] = saved;
    }
    return {static_cast<uint32_t>(a), n};
}

PatchGrid patch_grid(uint32_t subdivision, uint32_t pieces_across, uint32_t pieces_down) {
    PatchGrid g;
    g.s_steps = steps_of(subdivision);
    g.t_steps = steps_of(subdivision >> 8);
    auto size = [&] {
        return uint64_t{points(g.s_steps, pieces_across)} * points(g.t_steps, pieces_down);
    };
    // Lowers the direction with more steps in total, one step at a time. For 0x4040 with 200
    // pieces across and 1 down, the steps across fall from 64 to 5, giving 1001 x 65 = 65065
    // points, while the steps down stay at 64.
    while (size() > kMaxPatchPoints && (g.s_steps > 1 || g.t_steps > 1)) {
        const bool across_larger = g.s_steps * pieces_across >= g.t_steps * pieces_down;
        // When the steps down are already 1, the loop condition guarantees more than 1 across, so
        // neither count reaches 0.
        if ((across_larger && g.s_steps > 1) || g.t_steps == 1) {
            --g.s_steps;
        } else {
            --g.t_steps;
        }
    }
    g.columns = points(g.s_steps, pieces_across);
    g.rows = points(g.t_steps, pieces_down);
    return g;
}

void draw_patch(Ge& ge, uint32_t u_count, uint32_t v_count, uint32_t u_ends, uint32_t v_ends,
                bool spline) {
    // These checks come before the fetch, so a patch turned away here leaves the vertex address
    // where it was.
    if (u_count < 4 || v_count < 4) return;
    const VertexDecoder decoder(ge.registers[0x12], ge);
    const VertexLayout& layout = decoder.layout();
    if (layout.position_format == 0) return;
    const uint32_t count = u_count * v_count;
    const std::optional<VertexSource> source = fetch_vertices(ge, layout, count);
    if (!source) return;

    std::vector<DecodedVertex> control(count);
    for (uint32_t i = 0; i < count; ++i) decoder.decode(source->vertex(i), control[i]);
    const Direction across = direction(u_count, u_ends, spline);
    const Direction down = direction(v_count, v_ends, spline);
    const Surface surface(control, across, down, layout.texture_format != 0);
    const PatchGrid g = patch_grid(ge.registers[0x36], across.pieces, down.pieces);

    const TransformSetup setup = transform_setup(ge, layout.through);
    // Normals cost four more surface evaluations per point, so they are worked out only for
    // lighting or a nonzero texture mode.
    const bool normals = setup.lighting || setup.texture_mode != 0;
    const bool flip = ge.registers[0x38] & 1;
    ge.transformed.resize(size_t{g.columns} * g.rows);
    for (uint32_t row = 0; row < g.rows; ++row) {
        // Dividing by the steps per piece, not by the whole row count, gives the parameter in
        // pieces; the last row lands on down.pieces.
        const float t = static_cast<float>(row) / static_cast<float>(g.t_steps);
        for (uint32_t column = 0; column < g.columns; ++column) {
            const float s = static_cast<float>(column) / static_cast<float>(g.s_steps);
            DecodedVertex p = surface.point(s, t);
            if (normals) {
                const Vec3 n = surface.normal(s, t, flip);
                p.nx = n[0];
                p.ny = n[1];
                p.nz = n[2];
            }
            transform_vertex(setup, p, ge.transformed[size_t{row} * g.columns + column]);
        }
    }
    PrimitiveAssembler out(ge, ge.build_draw_state(layout.through, (ge.registers[0x50] & 1) == 0),
                           setup.viewport);
    assemble_grid(out, ge.registers[0x37] & 3, ge.transformed.data(), g);
    // With a backend attached, the cells have only been collected so far; this call submits them.
    out.finish();
}

}  // namespace psp
