/*
 * Checks patches at two levels. The basis and grid functions are called directly and compared with
 * weights and sizes worked out by hand. The drawing tests write a flat grid of control points to
 * guest memory, set the GE registers, call draw_patch and look at the primitives that reached a
 * recording sink or backend. Most use through mode, so the expected corners are simply the control
 * point coordinates.
 */
#include "gpu/patches.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "cpu/guest_memory.h"
#include "gpu/ge.h"
#include "gpu/recording_targets.h"
#include "gpu/vertex_pipeline.h"
#include "gpu/vertex_test_support.h"

namespace psp {
namespace {

using namespace vt;
using Kind = RecordedPrimitive::Kind;

float sum(const PatchBasis& b) {
    return std::accumulate(b.weights.begin(), b.weights.end(), 0.0f);
}

void expect_weights(const PatchBasis& b, uint32_t first, std::array<float, 4> weights) {
    EXPECT_EQ(b.first, first);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(b.weights[i], weights[i], 1e-6f) << i;
}

TEST(PatchBasis, Bezier) {
    expect_weights(bezier_basis(0, 1), 0, {1, 0, 0, 0});
    // Halfway along, the outer weights are 0.5 cubed = 0.125 and the inner ones three times that.
    expect_weights(bezier_basis(0.5f, 1), 0, {0.125f, 0.375f, 0.375f, 0.125f});
    expect_weights(bezier_basis(1, 1), 0, {0, 0, 0, 1});
    expect_weights(bezier_basis(1, 2), 3, {1, 0, 0, 0});  // the second piece starts
    expect_weights(bezier_basis(2, 2), 3, {0, 0, 0, 1});
}

TEST(PatchBasis, UniformSpline) {
    expect_weights(spline_basis(0, 4, 0), 0, {1.0f / 6, 4.0f / 6, 1.0f / 6, 0});
    // The end of a four-point curve is still evaluated in its only segment, so first stays 0 and
    // the weights move to the last three points.
    expect_weights(spline_basis(1, 4, 0), 0, {0, 1.0f / 6, 4.0f / 6, 1.0f / 6});
    // Halfway through the second segment: the outer weights are 0.5 cubed / 6 = 1/48, and the
    // inner two share the rest.
    expect_weights(spline_basis(1.5f, 6, 0), 1, {1.0f / 48, 23.0f / 48, 23.0f / 48, 1.0f / 48});
}

TEST(PatchBasis, SplineEndsTouchTheEndControlPoints) {
    expect_weights(spline_basis(0, 5, 1), 0, {1, 0, 0, 0});
    // With five points the curve ends at x = 2 in segment 1, so the full weight falls on control
    // point 1 + 3 = 4, the last one.
    expect_weights(spline_basis(2, 5, 2), 1, {0, 0, 0, 1});
    // Away from a pulled-in end the weights are the uniform ones.
    expect_weights(spline_basis(3, 9, 3), 3, {1.0f / 6, 4.0f / 6, 1.0f / 6, 0});
}

TEST(PatchBasis, SplineWeightsSumToOneEverywhere) {
    for (uint32_t ends = 0; ends < 4; ++ends) {
        for (uint32_t count : {4u, 5u, 9u}) {
            // Steps of 0.125 are exact in a float, so the loop really reaches the end of the
            // curve, where the segment is clamped.
            for (float x = 0; x <= static_cast<float>(count - 3); x += 0.125f) {
                EXPECT_NEAR(sum(spline_basis(x, count, ends)), 1, 1e-5f)
                    << ends << " " << count << " " << x;
            }
        }
    }
}

// The low byte gives 4 steps across and the next byte 2 down: 4 * 1 + 1 = 5 columns and 2 * 3 + 1
// = 7 rows. A zero register still gives one step each way, a grid of 2 x 2.
TEST(PatchGrid, StepsFromTheSubdivisionRegister) {
    const PatchGrid g = patch_grid(0x0204, 1, 3);
    EXPECT_EQ(g.s_steps, 4u);
    EXPECT_EQ(g.t_steps, 2u);
    EXPECT_EQ(g.columns, 5u);
    EXPECT_EQ(g.rows, 7u);
    const PatchGrid zero = patch_grid(0, 1, 1);
    EXPECT_EQ(zero.columns * zero.rows, 4u);
    EXPECT_EQ(patch_grid(0x7F7F, 1, 1).s_steps, 64u);
}

TEST(PatchGrid, FinerThanTheBoundIsLowered) {
    // With 5 pieces the steps stop at 51, exactly on the bound with 256 x 256 points. With 84 they
    // fall to 3 and with 252 to 1, both giving 253 x 253.
    for (uint32_t pieces : {5u, 84u, 252u}) {
        const PatchGrid g = patch_grid(0x4040, pieces, pieces);
        EXPECT_LE(uint64_t{g.columns} * g.rows, kMaxPatchPoints) << pieces;
        EXPECT_GE(g.s_steps, 1u);
        EXPECT_GE(g.t_steps, 1u);
    }
    const PatchGrid wide = patch_grid(0x4040, 200, 1);
    EXPECT_LE(uint64_t{wide.columns} * wide.rows, kMaxPatchPoints);
    EXPECT_EQ(wide.t_steps, 64u);  // only the crowded direction is lowered
}

constexpr uint32_t kControl = 0x08800000;

// Each test starts with one step per piece in both directions, so a patch of one piece is a single
// cell. A draw moves ge.vertex_address past the control points, so a test that draws twice has to
// set it back.
class PatchDrawTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(reserve_guest_memory());
        ge.set_sink(&sink);
        ge.vertex_address = kControl;
        ge.registers[0x36] = 0x0101;
    }

    // A flat grid of 16-bit or float control points, point (i, j) at (10 i, 10 j, 0).
    void put_grid(uint32_t u, uint32_t v, uint32_t vertex_type) {
        ge.registers[0x12] = vertex_type;
        Bytes b;
        for (uint32_t j = 0; j < v; ++j) {
            for (uint32_t i = 0; i < u; ++i) {
                if ((vertex_type & kPositionFloat) == kPosition16) {
                    b.u16(10 * i).u16(10 * j).u16(0);
                } else {
                    b.f32s({10.0f * i, 10.0f * j, 0});
                }
            }
        }
        copy_to_guest(kControl, b.data.data(), b.data.size());
    }

    std::vector<std::pair<float, float>> corners(size_t primitive) const {
        std::vector<std::pair<float, float>> out;
        const RecordedPrimitive& p = sink.primitives[primitive];
        // A sink is also handed a triangle's provoking vertex, which is not a corner to compare,
        // so only the first three vertices count.
        const size_t n = p.kind == Kind::Triangle ? 3 : p.vertices.size();
        for (size_t i = 0; i < n; ++i) out.emplace_back(p.vertices[i].x, p.vertices[i].y);
        return out;
    }

    Ge ge;
    RecordingSink sink;
};

using Corners = std::vector<std::pair<float, float>>;

TEST_F(PatchDrawTest, BezierCellIsTwoTrianglesThroughTheCorners) {
    put_grid(4, 4, kPosition16 | kThrough);
    draw_patch(ge, 4, 4, 0, 0, false);
    ASSERT_EQ(sink.primitives.size(), 2u);
    EXPECT_EQ(corners(0), (Corners{{0, 0}, {0, 30}, {30, 0}}));
    EXPECT_EQ(corners(1), (Corners{{30, 0}, {0, 30}, {30, 30}}));
    // The draw consumed 16 control points of three 16-bit values, 6 bytes each.
    EXPECT_EQ(ge.vertex_address, kControl + 16 * 6);
}

TEST_F(PatchDrawTest, SubdivisionAndMissingTextureCoordinates) {
    put_grid(4, 4, kPosition16 | kThrough);
    ge.registers[0x36] = 0x0102;  // two steps across, one down
    draw_patch(ge, 4, 4, 0, 0, false);
    ASSERT_EQ(sink.primitives.size(), 4u);
    const ScreenVertex& middle = sink.primitives[0].vertices[2];  // row 0, column 1
    // At s = 0.5 the weights give 0.375 * 10 + 0.375 * 20 + 0.125 * 30 = 15.
    EXPECT_FLOAT_EQ(middle.x, 15);
    EXPECT_FLOAT_EQ(middle.u, 0.5f);  // no texture coordinates: u = s, v = t
    EXPECT_FLOAT_EQ(middle.v, 0);
}

TEST_F(PatchDrawTest, LineAndPointModes) {
    put_grid(4, 4, kPosition16 | kThrough);
    ge.registers[0x37] = 1;
    draw_patch(ge, 4, 4, 0, 0, false);
    // The single cell gives only its top and left edges, both starting from the first point.
    ASSERT_EQ(sink.primitives.size(), 2u);
    EXPECT_EQ(corners(0), (Corners{{0, 0}, {30, 0}}));
    EXPECT_EQ(corners(1), (Corners{{0, 0}, {0, 30}}));
    sink.primitives.clear();
    ge.vertex_address = kControl;
    ge.registers[0x37] = 2;
    draw_patch(ge, 4, 4, 0, 0, false);
    ASSERT_EQ(sink.primitives.size(), 1u);
    EXPECT_EQ(sink.primitives[0].kind, Kind::Point);
}

// Pulled-in ends make the surface reach the corner control points (0, 0) and (40, 30); with open
// ends it would stop short of them.
TEST_F(PatchDrawTest, SplineWithClosedEndsReachesTheCornerControlPoints) {
    put_grid(5, 4, kPositionFloat | kThrough);
    draw_patch(ge, 5, 4, 3, 3, true);
    // Two pieces across, one down: two cells.
    ASSERT_EQ(sink.primitives.size(), 4u);
    EXPECT_NEAR(corners(0)[0].first, 0, 1e-4f);
    EXPECT_NEAR(corners(0)[0].second, 0, 1e-4f);
    // The last corner of the last triangle is the grid's final point.
    const auto last = corners(3)[2];
    EXPECT_NEAR(last.first, 40, 1e-4f);
    EXPECT_NEAR(last.second, 30, 1e-4f);
}

// x grows across and y grows down the grid, so du x dv points along +z, towards the light, and red
// is full. With the flip bit set the normal points along -z and the light adds nothing. Through
// mode is left off here so that lighting applies.
TEST_F(PatchDrawTest, NormalsFromTheSurfaceLightIt) {
    put_grid(4, 4, kPositionFloat);
    ge.registers[0x17] = 1;  // lighting, one light along +z, white
    ge.registers[0x18] = 1;
    ge.registers[0x65] = float_parameter(1);
    ge.registers[0x90] = 0xFFFFFF;
    ge.registers[0x5C] = 0;
    draw_patch(ge, 4, 4, 0, 0, false);
    ASSERT_FALSE(sink.primitives.empty());
    EXPECT_NEAR(sink.primitives[0].vertices[0].r, 255, 1e-3f);
    sink.primitives.clear();
    ge.vertex_address = kControl;
    ge.registers[0x38] = 1;  // normals flipped: facing away
    draw_patch(ge, 4, 4, 0, 0, false);
    ASSERT_FALSE(sink.primitives.empty());
    EXPECT_NEAR(sink.primitives[0].vertices[0].r, 0, 1e-3f);
}

// Three cases in turn: three columns, three rows, and a vertex type without a position. The
// address must not move either, which shows that nothing was fetched.
TEST_F(PatchDrawTest, TooFewControlPointsOrNoPositionDrawNothing) {
    put_grid(4, 4, kPosition16 | kThrough);
    draw_patch(ge, 3, 4, 0, 0, false);
    draw_patch(ge, 4, 3, 0, 0, true);
    ge.registers[0x12] = kTexture16 | kThrough;
    draw_patch(ge, 4, 4, 0, 0, false);
    EXPECT_TRUE(sink.primitives.empty());
    EXPECT_EQ(ge.vertex_address, kControl);
}

TEST_F(PatchDrawTest, ControlPointsOutsideMemorySkipThePatch) {
    put_grid(4, 4, kPosition16 | kThrough);
    // This is 16 bytes below 0x0C000000, while the 16 control points need 96.
    ge.vertex_address = 0x0BFFFFF0;
    draw_patch(ge, 4, 4, 0, 0, false);
    EXPECT_TRUE(sink.primitives.empty());
    EXPECT_TRUE(sink.draws.empty());
}

// 255 spline points give 252 pieces each way. At 64 steps that would be 16129 x 16129 points;
// lowered to one step it is 253 x 253 = 64009. All the triangles must still arrive in a single
// backend draw.
TEST_F(PatchDrawTest, LargestPatchIsBounded) {
    RecordingBackend backend;
    ge.attach_backend(&backend);
    put_grid(255, 255, kPosition16 | kThrough);
    ge.registers[0x36] = 0x4040;
    draw_patch(ge, 255, 255, 0, 0, true);
    EXPECT_LE(ge.transformed.size(), kMaxPatchPoints);
    ASSERT_EQ(backend.draws.size(), 1u);
    EXPECT_GT(backend.draws[0].vertices.size(), 0u);
}

}  // namespace
}  // namespace psp
