/*
 * Runs draw_primitive on vertices and indices written to guest memory and checks the primitives
 * that reach a recording sink, the addresses the draw leaves behind and the ranges it reports as
 * read. Most tests use through-mode vertices whose x is their own number, so a recorded x tells
 * which vertex was fetched. The fixture reserves guest memory, attaches the sink and sets both
 * array addresses before each test. Within a test the addresses stay where the last draw moved
 * them and the sink keeps collecting, so a test that draws repeatedly either relies on that or
 * resets them itself.
 */
#include "gpu/vertex_pipeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/guest_memory.h"
#include "gpu/ge.h"
#include "gpu/recording_targets.h"
#include "gpu/vertex_test_support.h"

namespace psp {
namespace {

using namespace vt;
using Kind = RecordedPrimitive::Kind;

constexpr uint32_t kVertices = 0x08800000;
// 1 MiB above the vertices, far enough that the small arrays of these tests cannot overlap.
constexpr uint32_t kIndices = 0x08900000;
// Three 16-bit coordinates make a stride of 6 bytes, which the expected addresses and ranges below
// are built on.
constexpr uint32_t kThroughVertex = kPosition16 | kThrough;  // x holds the vertex number

class PipelineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(reserve_guest_memory());
        ge.set_sink(&sink);
        ge.vertex_address = kVertices;
        ge.index_address = kIndices;
    }

    static void put(uint32_t address, const std::vector<uint8_t>& bytes) {
        copy_to_guest(address, bytes.data(), bytes.size());
    }

    // Through-mode vertices whose x is their number and y their number times 10.
    static void put_numbered(uint32_t count) {
        Bytes b;
        for (uint32_t i = 0; i < count; ++i) b.u16(i).u16(i * 10).u16(0);
        put(kVertices, b.data);
    }

    // Sets only the vertex type. The addresses are left alone, so a second call carries on where
    // the first one stopped.
    void draw(uint32_t type, uint32_t count, uint32_t vertex_type = kThroughVertex) {
        ge.registers[0x12] = vertex_type;
        draw_primitive(ge, type, count);
    }

    // The vertex numbers (x) of each recorded primitive, provoking vertex left out.
    std::vector<std::vector<int>> recorded_numbers() const {
        std::vector<std::vector<int>> out;
        for (const RecordedPrimitive& p : sink.primitives) {
            std::vector<int> numbers;
            // A recorded triangle has a fourth vertex, the provoking one, which would otherwise
            // show up as an extra corner.
            const size_t corners = p.kind == Kind::Triangle ? 3 : p.vertices.size();
            for (size_t i = 0; i < corners; ++i)
                numbers.push_back(static_cast<int>(p.vertices[i].x));
            out.push_back(numbers);
        }
        return out;
    }

    Ge ge;
    RecordingSink sink;
};

// One row of the table: `count` numbered vertices drawn as `type`, and the vertex numbers expected
// in each primitive, in corner order. `kind` has no effect when no primitive is expected.
struct AssemblyCase {
    const char* name;
    uint32_t type;
    uint32_t count;
    Kind kind;
    std::vector<std::vector<int>> primitives;
};

class AssemblyTable : public PipelineTest, public ::testing::WithParamInterface<AssemblyCase> {};

TEST_P(AssemblyTable, BuildsThePrimitivesOfEachType) {
    const AssemblyCase& c = GetParam();
    put_numbered(c.count);
    draw(c.type, c.count);
    EXPECT_EQ(recorded_numbers(), c.primitives);
    for (const RecordedPrimitive& p : sink.primitives) EXPECT_EQ(p.kind, c.kind);
    // A draw that yields no primitive must not announce its state to the sink either.
    EXPECT_EQ(sink.draws.size(), c.primitives.empty() ? 0u : 1u);
}

// Leftover vertices are dropped: 7 vertices as triangles give two, and vertex 6 goes unused. In a
// strip each odd triangle has its first two corners swapped to keep the winding, so 1 2 3 comes
// out as 2 1 3.
INSTANTIATE_TEST_SUITE_P(
    Types, AssemblyTable,
    ::testing::Values(
        AssemblyCase{"Points", 0, 3, Kind::Point, {{0}, {1}, {2}}},
        AssemblyCase{"LinesDropAnOddEnd", 1, 5, Kind::Line, {{0, 1}, {2, 3}}},
        AssemblyCase{"LineStrip", 2, 4, Kind::Line, {{0, 1}, {1, 2}, {2, 3}}},
        AssemblyCase{"Triangles", 3, 7, Kind::Triangle, {{0, 1, 2}, {3, 4, 5}}},
        AssemblyCase{
            "StripSwapsOddTriangles", 4, 5, Kind::Triangle, {{0, 1, 2}, {2, 1, 3}, {2, 3, 4}}},
        AssemblyCase{"Fan", 5, 5, Kind::Triangle, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}},
        AssemblyCase{"Rectangles", 6, 5, Kind::Sprite, {{0, 1}, {2, 3}}},
        AssemblyCase{"TypeSevenDrawsNothing", 7, 6, Kind::Point, {}},
        AssemblyCase{"TooFewForATriangle", 3, 2, Kind::Triangle, {}}),
    [](const auto& test) { return std::string(test.param.name); });

// Six vertices make two triangles but a single begin_draw. Bit 0 of register 0x50 is clear, which
// draw_primitive passes on as flat.
TEST_F(PipelineTest, SinkGetsTheDrawStateOnceBeforeThePrimitives) {
    put_numbered(6);
    ge.registers[0x50] = 0;  // flat shading
    ge.registers[0x1D] = 1;
    draw(3, 6);
    ASSERT_EQ(sink.draws.size(), 1u);
    EXPECT_TRUE(sink.draws[0].through);
    EXPECT_TRUE(sink.draws[0].flat);
    EXPECT_TRUE(sink.draws[0].cull_enable);
    EXPECT_EQ(sink.primitives.size(), 2u);
}

// A strip is the telling case: swapping the first two corners of an odd triangle leaves its newest
// vertex last, so in 2 1 3 the provoking vertex is still 3.
TEST_F(PipelineTest, TriangleProvokingVertexIsTheLastCorner) {
    put_numbered(5);
    draw(4, 5);
    ASSERT_EQ(sink.primitives.size(), 3u);
    for (const RecordedPrimitive& p : sink.primitives) {
        EXPECT_EQ(p.vertices[3].x, p.vertices[2].x);
    }
}

struct IndexCase {
    uint32_t format;
    uint32_t size;
};

// Indices 7, 2, 5 span the six vertices 2 to 7, more than the three drawn, so this takes the path
// that decodes each index directly.
TEST_F(PipelineTest, IndexedDrawingAdvancesOnlyTheIndexAddress) {
    for (const IndexCase c :
         {IndexCase{kIndex8, 1}, IndexCase{kIndex16, 2}, IndexCase{kIndex32, 4}}) {
        SCOPED_TRACE(c.size);
        sink.primitives.clear();
        put_numbered(8);
        Bytes indices;
        for (uint32_t n : {7u, 2u, 5u}) {
            if (c.size == 1) indices.u8(n);
            if (c.size == 2) indices.u16(n);
            if (c.size == 4) indices.u32(n);
        }
        put(kIndices, indices.data);
        // The previous round moved the index address, so both are set again for each index size.
        ge.vertex_address = kVertices;
        ge.index_address = kIndices;
        draw(3, 3, kThroughVertex | c.format);
        EXPECT_EQ(recorded_numbers(), (std::vector<std::vector<int>>{{7, 2, 5}}));
        EXPECT_EQ(ge.vertex_address, kVertices);
        EXPECT_EQ(ge.index_address, kIndices + 3 * c.size);
    }
}

// Nine indices over four vertices make the span smaller than the count, so draw_primitive
// transforms each vertex once and gathers the results. The second draw has the same nine vertices
// written out and transforms every one. Both paths must agree to the bit.
TEST_F(PipelineTest, SharedIndicesGiveTheVerticesOfAnUnindexedDraw) {
    constexpr uint32_t type = kColour8888 | kNormalFloat | kPositionFloat;  // 28 bytes
    ge.registers[0x17] = 1;  // lit, so every field of the transform is at work
    ge.registers[0x18] = 1;
    // Register 0x65 is the z of light 0's position. With x, y and the type bits at zero the light
    // is directional and points along (0, 0, 1).
    ge.registers[0x65] = float_parameter(1);
    ge.registers[0x90] = 0xFFFFFF;
    ge.registers[0x53] = 3;  // material from the vertex colour
    ge.registers[0x42] = float_parameter(100);
    ge.registers[0x43] = float_parameter(-50);
    auto vertex = [](Bytes& b, uint32_t n) {
        b.u8(n * 40).u8(255 - n * 30).u8(7).u8(200).f32s({0, 0.6f, 0.8f});
        b.f32s({0.1f * n, -0.2f * n, 0.5f});
    };
    const std::vector<uint32_t> order{3, 1, 2, 2, 1, 0, 0, 3, 2};
    Bytes shared, indices, unshared;
    for (uint32_t n = 0; n < 4; ++n) vertex(shared, n);
    for (uint32_t n : order) {
        indices.u8(n);
        vertex(unshared, n);
    }
    put(kVertices, shared.data);
    put(kIndices, indices.data);
    draw(3, 9, type | kIndex8);
    const std::vector<RecordedPrimitive> from_indices = sink.primitives;
    sink.primitives.clear();
    // The four shared vertices take 112 bytes, so the written-out copies at 0x1000 do not
    // overwrite them.
    put(kVertices + 0x1000, unshared.data);
    ge.vertex_address = kVertices + 0x1000;
    draw(3, 9, type);
    ASSERT_EQ(from_indices.size(), 3u);
    ASSERT_EQ(sink.primitives.size(), 3u);
    for (size_t p = 0; p < 3; ++p) {
        for (size_t v = 0; v < 4; ++v) {
            EXPECT_EQ(std::memcmp(&from_indices[p].vertices[v], &sink.primitives[p].vertices[v],
                                  sizeof(ScreenVertex)),
                      0)
                << p << " " << v;
        }
    }
    // The first index is 3, whose red is 3 * 40 = 120. Its normal (0, 0.6, 0.8) has a dot product
    // of 0.8 with the light direction, which gives 96.
    EXPECT_NEAR(from_indices[0].vertices[0].r, 120 * 0.8f, 1e-3f);  // vertex 3, lit at 0.8
}

// The second draw picks up at vertex 3 without the address being set. Six vertices of 6 bytes move
// it by 36.
TEST_F(PipelineTest, UnindexedDrawingAdvancesTheVertexAddress) {
    put_numbered(6);
    draw(3, 3);
    draw(3, 3);
    EXPECT_EQ(recorded_numbers(), (std::vector<std::vector<int>>{{0, 1, 2}, {3, 4, 5}}));
    EXPECT_EQ(ge.vertex_address, kVertices + 36);
    EXPECT_EQ(ge.index_address, kIndices);
}

// Both cases return before fetch_vertices, which is what moves the addresses. A draw outside guest
// memory differs: it is skipped but still moves its address.
TEST_F(PipelineTest, NoCountOrNoPositionDrawsNothingAndMovesNothing) {
    put_numbered(3);
    draw(3, 0);
    draw(3, 3, kTexture16 | kThrough);
    EXPECT_TRUE(sink.primitives.empty());
    EXPECT_TRUE(sink.draws.empty());
    EXPECT_EQ(ge.vertex_address, kVertices);
}

// The index range comes first, as the vertex range depends on it: three 16-bit indices are 6
// bytes. Indices 4, 2, 6 then cover vertices 2 to 6, reported as one range of 30 bytes from offset
// 12, with the unused vertices 3 and 5 included.
TEST_F(PipelineTest, RecorderIsToldTheRangesRead) {
    std::vector<std::pair<uint32_t, uint32_t>> reads;
    ge.read_observer = [&](uint32_t address, uint32_t size) { reads.emplace_back(address, size); };
    put_numbered(8);
    put(kIndices, Bytes().u16(4).u16(2).u16(6).data);
    draw(3, 3, kThroughVertex | kIndex16);
    const std::vector<std::pair<uint32_t, uint32_t>> want{{kIndices, 6},
                                                          {kVertices + 2 * 6, 5 * 6}};
    EXPECT_EQ(reads, want);
}

struct OutsideCase {
    const char* name;
    uint32_t vertex_address;
    uint32_t index_address;
    uint32_t vertex_type;
    std::vector<uint8_t> indices;
};

class OutsideMemory : public PipelineTest, public ::testing::WithParamInterface<OutsideCase> {};

TEST_P(OutsideMemory, SkipsTheWholeDraw) {
    const OutsideCase& c = GetParam();
    // Nothing is written for a row without indices; its index address may lie in no region, where
    // a copy would have no target.
    if (!c.indices.empty()) put(c.index_address, c.indices);
    ge.vertex_address = c.vertex_address;
    ge.index_address = c.index_address;
    draw(3, 3, c.vertex_type);
    EXPECT_TRUE(sink.primitives.empty());
    EXPECT_TRUE(sink.draws.empty());
}

// The rows that run off an end start inside: 0x0BFFFFF0 leaves 16 bytes for 18 bytes of vertices,
// and 0x041FFFFE has space for one of three indices. The huge index guards the width of the
// arithmetic: 0xFFFFFFFF * 6 cut to 32 bits is -6, which would land just below the vertex address,
// inside memory.
INSTANTIATE_TEST_SUITE_P(
    Draws, OutsideMemory,
    ::testing::Values(
        OutsideCase{"VerticesInNoRegion", 0x02000000, kIndices, kThroughVertex, {}},
        OutsideCase{"VerticesRunOffMainMemory", 0x0BFFFFF0, kIndices, kThroughVertex, {}},
        OutsideCase{"VerticesRunOffScratchpad", 0x00013FF8, kIndices, kThroughVertex, {}},
        OutsideCase{"IndicesInNoRegion", kVertices, 0x01000000, kThroughVertex | kIndex16, {}},
        OutsideCase{"IndicesRunOffVideoMemory", kVertices, 0x041FFFFE, kThroughVertex | kIndex16,
                    Bytes().u16(0).data},
        OutsideCase{"IndexBeyondMainMemory", 0x0BFFFF00, kIndices, kThroughVertex | kIndex16,
                    Bytes().u16(0).u16(1).u16(0xFFFF).data},
        OutsideCase{"HugeIndexWrapsNothing", 0x0BFFFF00, kIndices, kThroughVertex | kIndex32,
                    Bytes().u32(0).u32(1).u32(0xFFFFFFFF).data}),
    [](const auto& test) { return std::string(test.param.name); });

// Later draws that rely on the running address must not depend on whether this one could be read:
// three vertices of 6 bytes still move it by 18.
TEST_F(PipelineTest, SkippedDrawStillMovesTheAddress) {
    ge.vertex_address = 0x02000000;
    draw(3, 3);
    EXPECT_EQ(ge.vertex_address, 0x02000000u + 18);
}

}  // namespace
}  // namespace psp
