/*
 * Feeds hand-built vertices to the assembler and checks what arrives, and where. AssemblyTest sets
 * a recording sink on the Ge, which receives primitives one by one as they are assembled; tests
 * that attach the recording backend read the single batch that finish() hands over, so they must
 * call it first. ClipTable runs near-plane cases as a table on that fixture. RectangleTest enters
 * one level higher, with registers and guest vertices passed through draw_primitive, so that
 * vertex decoding and the draw state take part as well.
 */
#include "gpu/primitive_assembly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cpu/guest_memory.h"
#include "gpu/ge.h"
#include "gpu/recording_targets.h"
#include "gpu/vertex_pipeline.h"
#include "gpu/vertex_test_support.h"

namespace psp {
namespace {

using Kind = RecordedPrimitive::Kind;
using Call = RecordingBackend::Call;

// A vertex in clip space with its screen position already projected by the unit viewport.
ScreenVertex clip_vertex(float x, float y, float w, float red = 0, float u = 0) {
    ScreenVertex v;
    v.clip_x = x;
    v.clip_y = y;
    v.clip_z = 0;
    v.clip_w = w;
    // A vertex at or behind the plane has no usable 1 / w, so it gets -1 as a marker. The
    // comparison is strict: w equal to kNearW is already behind. In front, w = 2 and x = 4 give q
    // = 0.5 and a screen x of 2.
    v.q = w > kNearW ? 1 / w : -1;
    v.x = x * v.q;
    v.y = y * v.q;
    v.r = red;
    v.u = u;
    return v;
}

// Scale 1 makes the assembler's projection agree with the x * q and y * q that clip_vertex works
// out for itself.
Viewport unit_viewport() {
    Viewport vp;
    vp.scale_x = vp.scale_y = vp.scale_z = 1;
    return vp;
}

// Only the sink is connected here. Tests that want the backend attach it before they construct the
// assembler, which keeps a backend pointer of its own.
class AssemblyTest : public ::testing::Test {
  protected:
    void SetUp() override { ge.set_sink(&sink); }

    void triangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                  DrawState state = {}) {
        PrimitiveAssembler out(ge, state, unit_viewport());
        out.triangle(a, b, c);
        out.finish();
    }

    Ge ge;
    RecordingSink sink;
    RecordingBackend backend;
};

// The clip-space w of the three corners and the number of pieces expected. One corner behind
// leaves four sides, hence two triangles; two behind leave one triangle; three behind leave
// nothing.
struct ClipCase {
    const char* name;
    float wa, wb, wc;
    size_t triangles;
};

class ClipTable : public AssemblyTest, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(ClipTable, SplitsAtTheNearPlane) {
    const ClipCase& c = GetParam();
    // Red is 200 here and 0 at the other two corners, so the colour identifies the provoking
    // corner in each piece.
    const ScreenVertex provoking = clip_vertex(0, 1, c.wc, 200);
    triangle(clip_vertex(-1, -1, c.wa), clip_vertex(1, -1, c.wb), provoking);
    ASSERT_EQ(sink.primitives.size(), c.triangles);
    for (const RecordedPrimitive& p : sink.primitives) {
        EXPECT_EQ(p.kind, Kind::Triangle);
        EXPECT_FLOAT_EQ(p.vertices[3].r, 200);  // the unclipped triangle's third corner
        // Index 3 holds the provoking corner, after the three that are drawn. It must be the
        // original even when it was cut away: in OneBehind its w is -1, which no drawn corner may
        // have.
        EXPECT_FLOAT_EQ(p.vertices[3].clip_w, c.wc);
        for (int i = 0; i < 3; ++i) {
            const ScreenVertex& v = p.vertices[static_cast<size_t>(i)];
            // Inserted corners are interpolated to lie on the plane, so rounding may leave them a
            // hair below kNearW.
            EXPECT_GE(v.clip_w, kNearW * 0.999f);
            // Holds only if q is worked out anew from the inserted corner's w. Interpolating q
            // would mix in the -1 marker of the corner behind.
            EXPECT_NEAR(v.q * v.clip_w, 1, 1e-3f);
        }
    }
}

// The last case has its first corner exactly on the plane. Both cuts then fall on that corner, so
// one of the two pieces has no area, yet two are still expected.
INSTANTIATE_TEST_SUITE_P(Triangles, ClipTable,
                         ::testing::Values(ClipCase{"AllInFront", 1, 2, 3, 1},
                                           ClipCase{"OneBehind", 1, 1, -1, 2},
                                           ClipCase{"FirstBehind", -1, 1, 1, 2},
                                           ClipCase{"TwoBehind", 1, -1, -1, 1},
                                           ClipCase{"AllBehind", -1, -2, 0, 0},
                                           ClipCase{"AtThePlaneCountsAsBehind", kNearW, 1, 1, 2}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(AssemblyTest, ClippedPointsInterpolateEveryAttribute) {
    ScreenVertex a = clip_vertex(0, 0, 1, 0, 0);
    ScreenVertex c = clip_vertex(2, 4, -1, 200, 10);
    a.fog = 1;
    c.fog = 0;
    triangle(a, clip_vertex(0, 1, 1), c);
    ASSERT_EQ(sink.primitives.size(), 2u);
    // Along a-c, w is 1 + t * (-1 - 1), and setting that to kNearW gives t. With kNearW close to
    // 0, t is just under one half, so red comes out near 100 and u near 5.
    const float t = (kNearW - 1) / (-1 - 1);  // from a towards c
    // Walking a, b, then the inserted points b-c and c-a: the last corner is on c-a.
    const ScreenVertex& p = sink.primitives[1].vertices[2];
    EXPECT_NEAR(p.clip_w, kNearW, 1e-6f);
    EXPECT_NEAR(p.r, 200 * t, 1e-3f);
    EXPECT_NEAR(p.u, 10 * t, 1e-4f);
    // Fog runs from 1 at a down to 0 at c, the opposite way to red and u.
    EXPECT_NEAR(p.fog, 1 - t, 1e-4f);
    EXPECT_NEAR(p.clip_x, 2 * t, 1e-4f);
    EXPECT_NEAR(p.clip_y, 4 * t, 1e-4f);
    // Dividing by a w as small as kNearW gives a large coordinate and magnifies rounding, hence
    // the tolerance of a whole unit.
    EXPECT_NEAR(p.x, p.clip_x / p.clip_w, 1);
}

TEST_F(AssemblyTest, TwoBehindGiveOneSmallerTriangle) {
    triangle(clip_vertex(0, 0, 1), clip_vertex(4, 0, -1), clip_vertex(0, 4, -1));
    ASSERT_EQ(sink.primitives.size(), 1u);
    const auto& v = sink.primitives[0].vertices;
    EXPECT_FLOAT_EQ(v[0].clip_w, 1);
    // The cut is at kNearW and not at 0, so x is 4 * (1 - kNearW) / 2, short of 2 by 2 * kNearW.
    // The tolerance has to cover that.
    EXPECT_NEAR(v[1].clip_x, 2, 1e-3f);  // halfway along a-b
    EXPECT_NEAR(v[2].clip_y, 2, 1e-3f);  // halfway along c-a
}

// With w = -1 at each corner the triangle would vanish if it were clipped; in through mode it must
// arrive whole.
TEST_F(AssemblyTest, ThroughModeNeverClips) {
    DrawState state;
    state.through = true;
    triangle(clip_vertex(0, 0, -1), clip_vertex(1, 0, -1), clip_vertex(0, 1, -1), state);
    EXPECT_EQ(sink.primitives.size(), 1u);
}

TEST_F(AssemblyTest, PointsLinesAndRectanglesNeedEveryEndVisible) {
    PrimitiveAssembler out(ge, DrawState{}, unit_viewport());
    const ScreenVertex front = clip_vertex(0, 0, 1);
    const ScreenVertex behind = clip_vertex(0, 0, -1);
    out.point(behind);
    out.line(front, behind);
    out.line(behind, front);
    out.rectangle(front, behind);
    out.rectangle(behind, front);
    EXPECT_TRUE(sink.primitives.empty());
    // The sink's begin_draw waits for the first visible primitive, so a draw with nothing to show
    // leaves no trace.
    EXPECT_TRUE(sink.draws.empty());
    out.point(front);
    out.line(front, front);
    out.rectangle(front, front);
    ASSERT_EQ(sink.primitives.size(), 3u);
    // Three primitives share one begin_draw. They are recorded without finish(), since the sink
    // path does not batch.
    EXPECT_EQ(sink.draws.size(), 1u);
}

TEST_F(AssemblyTest, BackendGetsOneCallWithEveryTriangleThatSurvived) {
    ge.attach_backend(&backend);
    PrimitiveAssembler out(ge, DrawState{}, unit_viewport());
    out.triangle(clip_vertex(0, 0, 1), clip_vertex(1, 0, 1), clip_vertex(0, 1, -1));
    out.triangle(clip_vertex(0, 0, -1), clip_vertex(1, 0, -1), clip_vertex(0, 1, -1));
    out.triangle(clip_vertex(0, 0, 1), clip_vertex(1, 0, 1), clip_vertex(0, 1, 1));
    out.finish();
    ASSERT_EQ(backend.draws.size(), 1u);
    EXPECT_EQ(backend.draws[0].call, Call::Triangles);
    // The first triangle is cut into two pieces, the second vanishes and the third passes whole: 6
    // + 0 + 3 vertices.
    EXPECT_EQ(backend.draws[0].vertices.size(), 9u);
    // The sink is still set, but an attached backend takes its place.
    EXPECT_TRUE(sink.primitives.empty());
}

TEST_F(AssemblyTest, BackendGetsNothingWhenNothingSurvived) {
    ge.attach_backend(&backend);
    PrimitiveAssembler out(ge, DrawState{}, unit_viewport());
    out.triangle(clip_vertex(0, 0, -1), clip_vertex(1, 0, -1), clip_vertex(0, 1, -1));
    out.line(clip_vertex(0, 0, -1), clip_vertex(0, 0, 1));
    out.finish();
    EXPECT_TRUE(backend.draws.empty());
}

TEST_F(AssemblyTest, FlatShadingGivesBackendCornersTheProvokingColour) {
    ge.attach_backend(&backend);
    DrawState state;
    state.flat = true;
    PrimitiveAssembler out(ge, state, unit_viewport());
    // The provoking corner, red 30, is the one behind the plane. Its colour must still reach the
    // six vertices of both pieces, because a backend batch has no separate provoking corner as the
    // sink's triangle call has.
    out.triangle(clip_vertex(0, 0, 1, 10), clip_vertex(1, 0, 1, 20), clip_vertex(0, 1, -1, 30));
    out.finish();
    ASSERT_EQ(backend.draws.size(), 1u);
    ASSERT_EQ(backend.draws[0].vertices.size(), 6u);
    for (const ScreenVertex& v : backend.draws[0].vertices) EXPECT_FLOAT_EQ(v.r, 30);
}

TEST_F(AssemblyTest, LinesStaySmoothUnderFlatShading) {
    ge.attach_backend(&backend);
    DrawState state;
    state.flat = true;
    PrimitiveAssembler out(ge, state, unit_viewport());
    // A line has no provoking corner, so each end keeps its own colour even with flat set.
    out.line(clip_vertex(0, 0, 1, 10), clip_vertex(1, 0, 1, 20));
    out.finish();
    ASSERT_EQ(backend.draws.size(), 1u);
    EXPECT_FLOAT_EQ(backend.draws[0].vertices[0].r, 10);
    EXPECT_FLOAT_EQ(backend.draws[0].vertices[1].r, 20);
}

TEST_F(AssemblyTest, SmoothShadingKeepsCornerColours) {
    ge.attach_backend(&backend);
    PrimitiveAssembler out(ge, DrawState{}, unit_viewport());
    out.triangle(clip_vertex(0, 0, 1, 10), clip_vertex(1, 0, 1, 20), clip_vertex(0, 1, 1, 30));
    out.finish();
    ASSERT_EQ(backend.draws.size(), 1u);
    // The third corner would be 30 under flat shading too, so the first two are the ones that tell
    // the modes apart.
    EXPECT_FLOAT_EQ(backend.draws[0].vertices[0].r, 10);
    EXPECT_FLOAT_EQ(backend.draws[0].vertices[1].r, 20);
}

TEST_F(AssemblyTest, LinesAndPointsGoToTheirOwnCalls) {
    ge.attach_backend(&backend);
    {
        PrimitiveAssembler out(ge, DrawState{}, unit_viewport());
        out.line(clip_vertex(0, 0, 1), clip_vertex(1, 0, 1));
        out.finish();
    }
    {
        PrimitiveAssembler out(ge, DrawState{}, unit_viewport());
        out.point(clip_vertex(0, 0, 1));
        out.point(clip_vertex(1, 0, 1));
        out.finish();
    }
    ASSERT_EQ(backend.draws.size(), 2u);
    EXPECT_EQ(backend.draws[0].call, Call::Lines);
    // One line and two points both make two vertices; the recorded call is what distinguishes
    // them.
    EXPECT_EQ(backend.draws[0].vertices.size(), 2u);
    EXPECT_EQ(backend.draws[1].call, Call::Points);
    EXPECT_EQ(backend.draws[1].vertices.size(), 2u);
}

// Rectangles drawn through the command, in through mode, to a backend.
class RectangleTest : public AssemblyTest {
  protected:
    // Replaces AssemblyTest's set-up without calling it, so no sink is set and the backend is the
    // only receiver. Guest memory must be reserved before draw() copies vertices into it.
    void SetUp() override {
        ASSERT_TRUE(reserve_guest_memory());
        ge.attach_backend(&backend);
        ge.registers[0x12] = vt::kTexture16 | vt::kColour8888 | vt::kPosition16 | vt::kThrough;
        // Switched on so that a test can see the rectangle's draw state arrive with it off.
        ge.registers[0x1D] = 1;  // culling on
    }

    // Two corners: (x, y, u, v, red).
    void draw(std::initializer_list<std::array<uint32_t, 5>> corners) {
        vt::Bytes b;
        for (const auto& c : corners) {
            // The byte order must match the vertex type set in SetUp: u and v, then four colour
            // bytes, then x, y and z, which is 14 bytes. The two bytes of padding make each vertex
            // 16 bytes, keeping the next one's colour aligned to four.
            b.u16(c[2]).u16(c[3]).u8(c[4]).u8(0).u8(0).u8(255).u16(c[0]).u16(c[1]).u16(5);
            b.pad(2);
        }
        copy_to_guest(kVertices, b.data.data(), b.data.size());
        ge.vertex_address = kVertices;
        // Type 6 is the rectangle, which takes two vertices.
        draw_primitive(ge, 6, static_cast<uint32_t>(corners.size()));
    }

    static constexpr uint32_t kVertices = 0x08800000;
};

// Ordered and comparable so that lists can be sorted, stripped of duplicates and compared. Exact
// float comparison works because the tests use small whole numbers.
struct Corner {
    float x, y, u, v;
    bool operator<(const Corner& o) const {
        return std::tie(x, y, u, v) < std::tie(o.x, o.y, o.u, o.v);
    }
    bool operator==(const Corner& o) const = default;
};

std::vector<Corner> corners_of(const std::vector<ScreenVertex>& vertices) {
    std::vector<Corner> out;
    for (const ScreenVertex& v : vertices) out.push_back({v.x, v.y, v.u, v.v});
    return out;
}

TEST_F(RectangleTest, BecomesTwoTrianglesWithoutCulling) {
    draw({{10, 20, 0, 0, 1}, {30, 60, 64, 32, 2}});
    ASSERT_EQ(backend.draws.size(), 1u);
    const RecordingBackend::Draw& d = backend.draws[0];
    EXPECT_EQ(d.call, Call::Triangles);
    // Swapping the two corners must not make a rectangle disappear, so culling is off although the
    // register enables it.
    EXPECT_FALSE(d.state.cull_enable);
    EXPECT_TRUE(d.state.through);
    // The two corners not given are mixed from those that are, with u following x and v following
    // y: x = 30 from b and y = 20 from a make (30, 20) with u = 64 and v = 0.
    const std::vector<Corner> want{{10, 20, 0, 0}, {30, 20, 64, 0},  {30, 60, 64, 32},
                                   {10, 20, 0, 0}, {30, 60, 64, 32}, {10, 60, 0, 32}};
    EXPECT_EQ(corners_of(d.vertices), want);
    for (const ScreenVertex& v : d.vertices) {
        EXPECT_FLOAT_EQ(v.r, 2);  // colour and depth of the second vertex
        EXPECT_FLOAT_EQ(v.z, 5);
    }
}

TEST_F(RectangleTest, EitherCornerFirstCoversTheSameArea) {
    draw({{10, 20, 0, 0, 1}, {30, 60, 64, 32, 2}});
    draw({{30, 60, 64, 32, 1}, {10, 20, 0, 0, 2}});
    ASSERT_EQ(backend.draws.size(), 2u);
    std::vector<Corner> first = corners_of(backend.draws[0].vertices);
    std::vector<Corner> second = corners_of(backend.draws[1].vertices);
    // Swapping the corners changes the order of the vertices but not the set. Sorting and dropping
    // the two corners that both triangles share leaves four to compare. Colour is left out, since
    // it follows the second vertex and differs here.
    std::sort(first.begin(), first.end());
    std::sort(second.begin(), second.end());
    first.erase(std::unique(first.begin(), first.end()), first.end());
    second.erase(std::unique(second.begin(), second.end()), second.end());
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.size(), 4u);
}

}  // namespace
}  // namespace psp
