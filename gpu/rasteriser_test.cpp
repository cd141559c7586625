/*
 * Draws points, lines, triangles and rectangles with the software rasteriser into emulated guest
 * memory, then reads the raw pixels and depths back and compares them with values worked out by
 * hand. A test changes the fixture's draw state, a helper hands that state to begin_draw and
 * draws, and stored(), depth() or written() reads the outcome. State is set before begin_draw, and
 * primitives sent straight to raster carry on under the last begin_draw. The closing tests draw
 * one pseudo-random scene in two ways and require identical bytes, which compares thread counts,
 * pipelines and vector stages.
 */
#include "gpu/rasteriser.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "cpu/guest_memory.h"
#include "gpu/display.h"

namespace psp {
namespace {

// The frame and depth buffers lie 0x100000 bytes apart. The largest area that written() scans is
// 512 × 280 × 4 = 573440 bytes, so a 32-bit frame stays clear of the depth values.
constexpr uint32_t kFrame = 0x04000000;
constexpr uint32_t kDepth = 0x04100000;
constexpr uint32_t kTexture = 0x08800000;
constexpr uint32_t kWidth = 512;

// Red sits in the lowest byte and alpha in the highest: 0xFF123456 gives r = 0x56, g = 0x34, b =
// 0x12, a = 0xFF. Depth defaults to 0, and the remaining fields keep the defaults of ScreenVertex.
ScreenVertex vertex(float x, float y, uint32_t colour = 0xFFFFFFFF, float z = 0) {
    ScreenVertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.r = static_cast<float>(colour & 0xFF);
    v.g = static_cast<float>(colour >> 8 & 0xFF);
    v.b = static_cast<float>(colour >> 16 & 0xFF);
    v.a = static_cast<float>(colour >> 24);
    return v;
}

// Texture coordinates are in texels, not in a 0 to 1 range: u = 1.5 is the centre of the second
// column.
ScreenVertex textured(float x, float y, float u, float v, uint32_t colour = 0xFFFFFFFF) {
    ScreenVertex r = vertex(x, y, colour);
    r.u = u;
    r.v = v;
    return r;
}

// GoogleTest builds a new fixture object for each test, so state and raster start afresh. Guest
// memory is outside the object and keeps its contents, so SetUp has to clear it.
class RasteriserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed assertion here also keeps the test body from running, which matters because
        // everything after it goes through guest pointers. The reservation is repeated before each
        // test, so it has to succeed when the memory is already there.
        ASSERT_TRUE(reserve_guest_memory());
        std::memset(guest_pointer(kVideoMemory.start), 0, kVideoMemory.size);
        // 0x10000 bytes hold 128 × 128 texels of 32 bits. The largest texture used here, 64 × 64,
        // takes 0x4000.
        std::memset(guest_pointer(kTexture), 0, 0x10000);
        state.frame_buffer_address = kFrame;
        state.frame_buffer_width = kWidth;
        state.frame_buffer_format = static_cast<uint32_t>(PixelFormat::Rgba8888);
        state.depth_buffer_address = kDepth;
        state.depth_buffer_width = kWidth;
        // The scissor bounds are inclusive, so 479 and 271 let through 480 × 272 pixels.
        state.scissor_x2 = 479;
        state.scissor_y2 = 271;
        // Tests that need culling or perspective turn this off, because a draw in through mode is
        // expected to ignore the cull setting.
        state.through = true;
    }

    PixelFormat format() const { return static_cast<PixelFormat>(state.frame_buffer_format); }
    // Works from kFrame and kWidth, not from the address and width in state, so a test that moves
    // or resizes the frame buffer needs its own way to read pixels. The format does come from
    // state: at 4 bytes a pixel, (3, 5) is (5 × 512 + 3) × 4 = 0x280C bytes in.
    uint32_t pixel_address(int x, int y) const {
        return kFrame + (static_cast<uint32_t>(y) * kWidth + static_cast<uint32_t>(x)) *
                            bytes_per_pixel(format());
    }
    // The stored pixel, raw.
    uint32_t stored(int x, int y) const {
        // The three 16-bit formats share the other branch. The result includes the alpha bits,
        // which hold the stencil.
        return format() == PixelFormat::Rgba8888 ? read32(pixel_address(x, y))
                                                 : read16(pixel_address(x, y));
    }
    // The width of the write follows the current format, so a test must set frame_buffer_format
    // before it stores an old value.
    void set_stored(int x, int y, uint32_t value) const {
        if (format() == PixelFormat::Rgba8888)
            write32(pixel_address(x, y), value);
        else
            write16(pixel_address(x, y), static_cast<uint16_t>(value));
    }
    // Depth values take 16 bits in a buffer as wide as the frame. Like pixel_address, this reads
    // at the fixture's own address whatever state says.
    static uint32_t depth(int x, int y) {
        return read16(kDepth + (static_cast<uint32_t>(y) * kWidth + static_cast<uint32_t>(x)) * 2);
    }
    static void set_depth(int x, int y, uint16_t z) {
        write16(kDepth + (static_cast<uint32_t>(y) * kWidth + static_cast<uint32_t>(x)) * 2, z);
    }

    // One fragment through the whole pipeline at (x, y).
    void point(int x, int y, const ScreenVertex& v) {
        // The vertex is copied and its position replaced by the centre of the pixel, so callers
        // pass vertex(0, 0, ...) merely to carry colour, depth, texture coordinates and fog.
        ScreenVertex p = v;
        p.x = static_cast<float>(x) + 0.5f;
        p.y = static_cast<float>(y) + 0.5f;
        // Called again for each point, so that a loop over cases can change state between two
        // points and have the next one drawn with the new settings.
        raster.begin_draw(state);
        raster.point(p);
    }
    // The rectangle takes its colour from the second vertex, whichever corner that is. A test that
    // wants a certain colour must give it to b.
    void rectangle(const ScreenVertex& a, const ScreenVertex& b) {
        raster.begin_draw(state);
        raster.sprite(a, b);
    }
    void triangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) {
        raster.begin_draw(state);
        // The fourth argument is the vertex that supplies the colour under flat shading; here it
        // is the last corner.
        raster.triangle(a, b, c, c);
    }
    // Pixels of the first rows whose stored value is not 0.
    int written(int rows = 280) const {
        // Counts pixels by value, so a black fragment over a zero stencil would go unnoticed and
        // draws must use a visible colour. The scan takes in columns 480 to 511 and, by default,
        // eight rows below the screen, which catches writes outside the scissor too.
        int n = 0;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < static_cast<int>(kWidth); ++x) n += stored(x, y) != 0;
        return n;
    }
    // A texture of 32-bit colours in main memory, row by row.
    void use_texture(const std::vector<uint32_t>& texels, uint32_t width, uint32_t height) {
        for (size_t i = 0; i < texels.size(); ++i)
            write32(kTexture + static_cast<uint32_t>(i) * 4, texels[i]);
        // Rows are packed without padding, since the buffer width equals the texture width. The
        // texture function, wrapping and filtering are left to the test.
        state.texture_enable = true;
        state.texture_address = kTexture;
        state.texture_format = 3;
        state.texture_buffer_width = width;
        state.texture_width = width;
        state.texture_height = height;
    }

    // Texels whose neighbours differ in every channel.
    void use_scattered_texture(uint32_t width, uint32_t height) {
        std::vector<uint32_t> texels(width * height);
        // Multiplying by an odd number modulo 2^32 maps different indices to different values, so
        // no two texels are equal. Texel 0 is 0 and texel 1 is 0x9E3779B1.
        for (uint32_t i = 0; i < texels.size(); ++i) texels[i] = i * 2654435761u;
        use_texture(texels, width, height);
    }

    DrawState state;
    SoftwareRasteriser raster;
};

// ---- Coverage ----

TEST_F(RasteriserTest, FullScreenRectangleCoversExactlyTheScreen) {
    rectangle(vertex(0, 0), vertex(480, 272, 0xFF123456));
    // The count covers 512 × 280 pixels, so a total of 130560 also shows that nothing was drawn to
    // the right of or below the screen.
    EXPECT_EQ(written(), 480 * 272);
    EXPECT_EQ(stored(479, 271), 0x00123456u);  // the stencil byte stays
    EXPECT_EQ(stored(480, 0), 0u);
    // Corners given the other way round cover the same pixels.
    std::memset(guest_pointer(kFrame), 0, kWidth * 280 * 4);
    rectangle(vertex(480, 272), vertex(0, 0, 0xFF123456));
    EXPECT_EQ(written(), 480 * 272);
}

// A pixel is drawn if its centre lies inside the edges. Centre 10.5 is past 10.4 and 12.5 is
// before 12.6, so columns 10 to 12 are in; centres 20.5 and 22.5 fall outside 20.6 to 22.4, which
// leaves row 21 alone.
TEST_F(RasteriserTest, RectangleEdgesRoundAtPixelCentres) {
    rectangle(vertex(10.4f, 20.6f), vertex(12.6f, 22.4f, 0xFFFFFFFF));
    // Columns ceil(10.4 - 0.5) = 10 to ceil(12.6 - 0.5) - 1 = 12; rows 21 to 21.
    EXPECT_EQ(written(), 3);
    EXPECT_NE(stored(10, 21), 0u);
    EXPECT_NE(stored(12, 21), 0u);
}

// The edges run exactly through pixel centres, so a tie rule decides. Centres at 0.5 lie on the
// top or left edge and are drawn, those at 4.5 lie on the bottom or right edge and are not, which
// leaves 4 × 4 pixels.
TEST_F(RasteriserTest, SquareWithEdgesThroughPixelCentresKeepsTopAndLeft) {
    const ScreenVertex a = vertex(0.5f, 0.5f), b = vertex(4.5f, 0.5f), c = vertex(4.5f, 4.5f),
                       d = vertex(0.5f, 4.5f);
    // Both triangles, counted in the stencil: every pixel once, the shared diagonal included.
    state.stencil_test_enable = true;
    // Function 1 lets the fragment pass whatever the stencil holds, and operation 4 adds one, so
    // the top byte counts how often a pixel was drawn.
    state.stencil_function = 1;
    state.stencil_pass = 4;
    triangle(a, b, c);
    // Drawn under the begin_draw of the first triangle. The pixels on the diagonal a to c belong
    // to the edge of both: drawn twice they would count 2, left out by both 0.
    raster.triangle(a, c, d, d);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(stored(x, y) >> 24, (x < 4 && y < 4) ? 1u : 0u) << x << "," << y;
}

TEST_F(RasteriserTest, DegenerateAndNonFiniteTrianglesDrawNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The three corners lie on the line y = x, so the area is 0.
    triangle(vertex(0, 0), vertex(10, 10), vertex(20, 20));
    triangle(vertex(nan, 0), vertex(10, 0), vertex(0, 10));
    triangle(vertex(inf, 0), vertex(10, 0), vertex(0, 10));
    EXPECT_EQ(written(), 0);
    // Rectangles wholly beyond the screen, however far.
    rectangle(vertex(1e20f, 0), vertex(2e20f, 10));
    // Coordinates of this size do not fit an int, so they test that the bounds are limited before
    // they become pixel numbers.
    rectangle(vertex(0, -2e20f), vertex(10, -1e20f));
    EXPECT_EQ(written(), 0);
    // Far outside the screen: clipped to the scissor without stepping the whole triangle.
    triangle(vertex(-1e30f, -1e30f), vertex(1e30f, -1e30f), vertex(0, 1e30f));
    // At y = 0 the triangle reaches from about -5e29 to 5e29, so it covers the whole scissor.
    // Products of such coordinates, near 1e60, are beyond the range of a float, which plain
    // single-precision edge arithmetic would not survive.
    EXPECT_EQ(written(), 480 * 272);
}

TEST_F(RasteriserTest, CullingDropsTheFaceItNames) {
    // Face 0 drops triangles of positive area and face 1 those of negative area. The last two rows
    // repeat the settings of the two dropped cases with through mode on, where the triangle must
    // appear all the same.
    struct Case {
        bool through, enable;
        uint32_t face;
        bool clockwise;  // on screen, y down: positive area
        bool drawn;
    } cases[] = {
        {false, false, 0, true, true},  {false, true, 0, true, false},
        {false, true, 0, false, true},  {false, true, 1, true, true},
        {false, true, 1, false, false}, {true, true, 0, true, true},
        {true, true, 1, false, true},
    };
    for (const Case& c : cases) {
        // Twenty rows are enough: the triangle ends at y = 10 and written(20) reads no further.
        std::memset(guest_pointer(kFrame), 0, kWidth * 20 * 4);
        state.through = c.through;
        state.cull_enable = c.enable;
        state.cull_face = c.face;
        // With y pointing down, a, b, d has the doubled area 10 × 10 - 0 × 0 = 100 and is
        // clockwise. Swapping the last two corners gives -100.
        const ScreenVertex a = vertex(0, 0), b = vertex(10, 0), d = vertex(0, 10);
        if (c.clockwise)
            triangle(a, b, d);
        else
            triangle(a, d, b);
        EXPECT_EQ(written(20) > 0, c.drawn) << c.through << c.enable << c.face << c.clockwise;
    }
}

TEST_F(RasteriserTest, FlatShadingTakesTheProvokingColour) {
    state.flat = true;
    raster.begin_draw(state);
    // The corners are red, green and blue, and the fourth vertex has a colour found in none of
    // them, so the result cannot come from a corner or from a mix.
    raster.triangle(vertex(0, 0, 0xFF0000FF), vertex(8, 0, 0xFF00FF00), vertex(0, 8, 0xFFFF0000),
                    vertex(0, 0, 0xFF102030));
    EXPECT_EQ(stored(1, 1), 0x00102030u);
    EXPECT_EQ(stored(5, 1), 0x00102030u);
}

TEST_F(RasteriserTest, GouraudColourAndDepthInterpolateAtPixelCentres) {
    // Depth is written only when the depth test is on. Function 1 passes whatever is stored, so
    // the test checks interpolation and not comparison.
    state.depth_test_enable = true;
    state.depth_function = 1;
    // Red 0 at x = 0.5 to 255 at x = 256.5 along the row; depth 0 to 25600.
    triangle(vertex(0.5f, 0, 0xFF000000, 0), vertex(256.5f, 0, 0xFF0000FF, 25600),
             vertex(0.5f, 256, 0xFF000000, 0));
    // The centre of pixel 100 is at 100.5, which is (100.5 - 0.5) / 256 = 0.390625 of the way. Red
    // is 255 × 0.390625 = 99.6, rounded to 100, and the depth is 25600 × 0.390625 = 10000.
    EXPECT_EQ(stored(100, 0) & 0xFF, 100u);
    EXPECT_EQ(depth(100, 0), 10000u);
    // Channels outside 0-255, and not numbers, clamp.
    ScreenVertex v = vertex(0, 10, 0xFF000000);
    v.r = 300;
    v.g = -20;
    v.b = std::numeric_limits<float>::quiet_NaN();
    triangle(v, vertex(8, 10, 0xFF000000), vertex(0, 18, 0xFF000000));
    // At the centre (0.5, 10.5) the first corner weighs 1 - 0.5 / 8 - 0.5 / 8 = 0.875. Red is then
    // 262.5 and clamps to 255, green is -17.5 and clamps to 0, and the blue that is not a number
    // becomes 0.
    EXPECT_EQ(stored(0, 10), 0x000000FFu);
}

// ---- Lines and points ----

TEST_F(RasteriserTest, LineLeavesOutItsEndPoint) {
    raster.begin_draw(state);
    raster.line(vertex(0, 0), vertex(3, 0));
    // Columns 0, 1 and 2. Leaving out the end lets joined lines meet without drawing the shared
    // pixel twice.
    EXPECT_EQ(written(4), 3);
    EXPECT_EQ(stored(3, 0), 0u);
    // A line shorter than a pixel draws its first pixel only.
    raster.line(vertex(10.2f, 5.2f), vertex(11.1f, 5.2f));
    // The count is cumulative: the three pixels of the first line and one more for this line of
    // length 0.9.
    EXPECT_EQ(written(8), 4);
}

TEST_F(RasteriserTest, LinesAreClippedToTheScissorAndNonFiniteEndsDropped) {
    state.scissor_x1 = 10;
    state.scissor_x2 = 19;
    raster.begin_draw(state);
    // The line is two million pixels long but has 10 inside the scissor, columns 10 to 19.
    raster.line(vertex(-1e6f, 2.5f), vertex(1e6f, 2.5f));
    EXPECT_EQ(written(4), 10);
    EXPECT_NE(stored(10, 2), 0u);
    EXPECT_NE(stored(19, 2), 0u);
    raster.line(vertex(std::numeric_limits<float>::infinity(), 1), vertex(15, 1));
    // These ends are finite, yet the count must stay at 10: a line of this length is dropped,
    // while the one reaching to 1e6 above is clipped and drawn.
    raster.line(vertex(-1e30f, 1), vertex(1e30f, 1));
    EXPECT_EQ(written(4), 10);
}

TEST_F(RasteriserTest, LineColourIsLinearInItsSteps) {
    raster.begin_draw(state);
    raster.line(vertex(0, 0, 0xFF000000), vertex(4, 0, 0xFF0000FF));
    EXPECT_EQ(stored(1, 0) & 0xFF, 64u);  // round(255 / 4)
    // 255 × 3 / 4 = 191.25, which rounds to 191. The colour depends on the step number, 3 of 4,
    // and not on the distance to the pixel centre as it does in triangles.
    EXPECT_EQ(stored(3, 0) & 0xFF, 191u);
}

TEST_F(RasteriserTest, PointsOutsideTheScissorAreDropped) {
    // The lower bound is inclusive as well: column 4 is dropped and column 5 is drawn.
    state.scissor_x1 = 5;
    point(4, 4, vertex(0, 0));
    EXPECT_EQ(written(8), 0);
    point(5, 4, vertex(0, 0));
    EXPECT_EQ(written(8), 1);
}

// ---- Tests ----

TEST_F(RasteriserTest, DepthFunctions) {
    // The fragment's depth is the left operand: 0 never, 1 always, 2 equal, 3 not equal, 4 less, 5
    // less or equal, 6 greater, 7 greater or equal. For function 4, z = 5 passes against a stored
    // 6 and fails against 5.
    struct Case {
        uint32_t function;
        uint16_t z, stored;
        bool passes;
    } cases[] = {
        {0, 5, 5, false}, {1, 5, 6, true},  {2, 5, 5, true},  {2, 5, 6, false}, {3, 5, 5, false},
        {3, 5, 6, true},  {4, 5, 6, true},  {4, 5, 5, false}, {5, 5, 5, true},  {5, 6, 5, false},
        {6, 6, 5, true},  {6, 5, 5, false}, {7, 5, 5, true},  {7, 4, 5, false},
    };
    state.depth_test_enable = true;
    for (const Case& c : cases) {
        // The colour is cleared for each case, so a non-zero pixel afterwards means that this
        // fragment passed.
        set_stored(0, 0, 0);
        set_depth(0, 0, c.stored);
        state.depth_function = c.function;
        point(0, 0, vertex(0, 0, 0xFFFFFFFF, c.z));
        EXPECT_EQ(stored(0, 0) != 0, c.passes) << c.function << " " << c.z;
        EXPECT_EQ(depth(0, 0), c.passes ? c.z : c.stored) << c.function;
    }
}

TEST_F(RasteriserTest, DepthIsWrittenOnlyWithTheTestOnAndWritesAllowed) {
    struct Case {
        bool test, writes_disabled;
        uint32_t expected;
    } cases[] = {{false, false, 7}, {true, false, 100}, {true, true, 7}};
    for (const Case& c : cases) {
        set_depth(0, 0, 7);
        state.depth_test_enable = c.test;
        state.depth_function = 1;
        state.depth_writes_disabled = c.writes_disabled;
        // The fraction is cut off, not rounded: 100.7 is stored as 100. With the test off, the old
        // 7 stays even though the pixel is drawn.
        point(0, 0, vertex(0, 0, 0xFFFFFFFF, 100.7f));
        EXPECT_EQ(depth(0, 0), c.expected);
    }
}

TEST_F(RasteriserTest, AlphaTestComparesTheFragmentFirst) {
    // The codes are those of the depth functions, with the fragment's alpha on the left. The mask
    // applies to both sides: in the last row 0x8F and 0x80 both become 0x80 under 0xF0 and count
    // as equal.
    struct Case {
        uint32_t function, reference, mask, alpha;
        bool passes;
    } cases[] = {
        {0, 0, 0xFF, 0, false},       {1, 0, 0xFF, 0, true},       {2, 0x80, 0xFF, 0x80, true},
        {3, 0x80, 0xFF, 0x80, false}, {4, 0x80, 0xFF, 0x7F, true}, {4, 0x80, 0xFF, 0x81, false},
        {5, 0x80, 0xFF, 0x80, true},  {6, 0x80, 0xFF, 0x81, true}, {7, 0x80, 0xFF, 0x7F, false},
        {2, 0x8F, 0xF0, 0x80, true},
    };
    state.alpha_test_enable = true;
    for (const Case& c : cases) {
        set_stored(0, 0, 0);
        state.alpha_function = c.function;
        state.alpha_reference = c.reference;
        state.alpha_mask = c.mask;
        point(0, 0, vertex(0, 0, c.alpha << 24 | 0xFFFFFF));
        EXPECT_EQ(stored(0, 0) != 0, c.passes) << c.function << " " << c.alpha;
    }
}

TEST_F(RasteriserTest, ColourTestFunctions) {
    // There are four functions here: 0 never, 1 always, 2 equal, 3 not equal. Both colours are
    // masked first, so 0x1234FF equals 0x123456 under the mask 0xFFFF00, which ignores red.
    struct Case {
        uint32_t function, reference, mask, colour;
        bool passes;
    } cases[] = {
        {0, 0, 0, 0x123456, false},
        {1, 0, 0, 0x123456, true},
        {2, 0x123456, 0xFFFFFF, 0x123456, true},
        {2, 0x123457, 0xFFFFFF, 0x123456, false},
        {2, 0x1234FF, 0xFFFF00, 0x123456, true},
        {3, 0x123456, 0xFFFFFF, 0x123456, false},
        {3, 0x123457, 0xFFFFFF, 0x123456, true},
    };
    state.colour_test_enable = true;
    for (const Case& c : cases) {
        set_stored(0, 0, 0);
        state.colour_function = c.function;
        state.colour_reference = c.reference;
        state.colour_mask = c.mask;
        point(0, 0, vertex(0, 0, 0xFF000000 | c.colour));
        EXPECT_EQ(stored(0, 0) != 0, c.passes) << c.function << " " << std::hex << c.reference;
    }
}

TEST_F(RasteriserTest, StencilOperationsOnPass) {
    // 0 keeps, 1 zeroes, 2 stores the reference, 3 inverts the bits (0x40 becomes 0xBF), 4 adds
    // one and 5 subtracts one. The last two stop at 0xFF and 0x00 instead of wrapping, and codes 6
    // and 7 act like 0.
    struct Case {
        uint32_t operation, before, after;
    } cases[] = {
        {0, 0x40, 0x40}, {1, 0x40, 0x00}, {2, 0x40, 0x5A}, {3, 0x40, 0xBF}, {4, 0x40, 0x41},
        {4, 0xFF, 0xFF}, {5, 0x40, 0x3F}, {5, 0x00, 0x00}, {6, 0x40, 0x40}, {7, 0x40, 0x40},
    };
    state.stencil_test_enable = true;
    state.stencil_function = 1;
    state.stencil_reference = 0x5A;
    for (const Case& c : cases) {
        set_stored(0, 0, c.before << 24);
        state.stencil_pass = c.operation;
        // The fragment's alpha is 0, so a top byte other than 0 in the result can come only from
        // the stencil.
        point(0, 0, vertex(0, 0, 0x00102030));
        EXPECT_EQ(stored(0, 0), c.after << 24 | 0x102030) << c.operation;
    }
}

TEST_F(RasteriserTest, StencilTestComparesTheReferenceFirst) {
    // The reference is the left operand, the reverse of what the stored value's role in the depth
    // test might suggest: function 4 passes for 0x10 against 0x20 and fails for 0x30. The mask
    // applies to both, so 0x1F equals 0x10 under 0xF0.
    struct Case {
        uint32_t function, reference, mask, stencil;
        bool passes;
    } cases[] = {
        {4, 0x10, 0xFF, 0x20, true}, {4, 0x30, 0xFF, 0x20, false}, {2, 0x1F, 0xF0, 0x10, true},
        {6, 0x30, 0xFF, 0x20, true}, {0, 0x00, 0xFF, 0x00, false},
    };
    state.stencil_test_enable = true;
    state.stencil_fail = 1;  // zero
    for (const Case& c : cases) {
        set_stored(0, 0, c.stencil << 24 | 0x010101);
        state.stencil_function = c.function;
        state.stencil_reference = c.reference;
        state.stencil_mask = c.mask;
        point(0, 0, vertex(0, 0, 0xFFFFFFFF));
        // A failing fragment zeroes the stencil and keeps the colour.
        EXPECT_EQ(stored(0, 0), c.passes ? (c.stencil << 24 | 0xFFFFFF) : 0x010101u)
            << c.function << " " << c.reference;
    }
}

TEST_F(RasteriserTest, StencilFailAndDepthFailOperations) {
    state.stencil_test_enable = true;
    state.stencil_function = 0;  // never
    state.stencil_fail = 0;      // keep: nothing is written
    // Set bits in this mask protect the frame buffer. Zero protects nothing, so the unchanged
    // colour must be due to the failed test.
    state.colour_write_mask = 0;
    set_stored(0, 0, 0x40112233);
    point(0, 0, vertex(0, 0, 0xFFFFFFFF));
    EXPECT_EQ(stored(0, 0), 0x40112233u);

    // Now the stencil test passes and the depth test cannot, so the third operation runs: 0x40
    // becomes 0x41 and the colour stays.
    state.stencil_function = 1;
    state.stencil_depth_fail = 4;  // increment
    state.depth_test_enable = true;
    state.depth_function = 0;
    point(0, 0, vertex(0, 0, 0xFFFFFFFF));
    EXPECT_EQ(stored(0, 0), 0x41112233u);
}

// ---- Blending ----

TEST_F(RasteriserTest, BlendFactorsAndEquations) {
    // Both products are divided by 255 and cut off separately. In the first row 200 × 128 / 255 =
    // 100 and 100 × 127 / 255 = 49 make 149, where one division of the sum would give 150.
    // Equations 3, 4 and 5 take the minimum, maximum and absolute difference of the unweighted
    // colours: with alpha 0xFF the weighted destination would be 0, but the minimum expected is
    // 100. Equation 9 acts like 0.
    struct Case {
        uint32_t source, destination, equation;
        uint32_t colour;  // fragment, alpha in the top byte
        uint32_t old;     // stored, its alpha the destination alpha
        uint32_t expected_red;
    } cases[] = {
        // red: source 200, destination 100
        {2, 3, 0, 0x800000C8, 0x00000064, 200 * 128 / 255 + 100 * 127 / 255},
        {0, 1, 0, 0xFF0000C8, 0x00000064, 200 * 100 / 255 + 100 * 55 / 255},
        {4, 5, 0, 0xFF0000C8, 0x40000064, 200 * 64 / 255 + 100 * 191 / 255},
        {6, 8, 0, 0x400000C8, 0x20000064, 200 * 128 / 255 + 100 * 64 / 255},
        {9, 10, 0, 0x400000C8, 0x20000064, 200 * 191 / 255 + 100 * 0x30 / 255},
        {2, 10, 1, 0xFF0000C8, 0x00000064, 200 - 100 * 0x30 / 255},
        {10, 10, 1, 0xFF0000C8, 0x00000064, 0},
        {10, 10, 2, 0xFF0000C8, 0x00000064, 100 * 0x30 / 255 - 200 * 0x11 / 255},
        {2, 10, 2, 0xFF0000C8, 0x00000064, 0},
        {10, 10, 2, 0xFF000010, 0x00000064, 100 * 0x30 / 255 - 0x10 * 0x11 / 255},
        {2, 3, 3, 0xFF0000C8, 0x00000064, 100},
        {2, 3, 4, 0xFF0000C8, 0x00000064, 200},
        {2, 3, 5, 0xFF000064, 0x000000C8, 100},
        {2, 3, 9, 0x800000C8, 0x00000064, 200 * 128 / 255 + 100 * 127 / 255},
        // 255 - 2 * 200 is negative: the source term goes below 0 and the sum clamps at 0.
        {7, 10, 0, 0xC80000C8, 0x00000064, 0},
        // Twice source alpha reaches 510: the sum clamps at 255.
        {6, 1, 0, 0xFF0000C8, 0x00000064, 255},
    };
    state.blend_enable = true;
    // Factor 10 means fixed_colour_a on the source side and fixed_colour_b on the destination
    // side. They differ so that a swap would show; only red is set because only red is compared.
    state.fixed_colour_a = 0x11;
    state.fixed_colour_b = 0x30;
    for (const Case& c : cases) {
        set_stored(0, 0, c.old);
        state.blend_source = c.source;
        state.blend_destination = c.destination;
        state.blend_equation = c.equation;
        point(0, 0, vertex(0, 0, c.colour));
        EXPECT_EQ(stored(0, 0) & 0xFF, c.expected_red)
            << c.source << " " << c.destination << " " << c.equation;
        EXPECT_EQ(stored(0, 0) >> 24, c.old >> 24);  // the fragment's alpha is not written
    }
}

// ---- Texturing ----

TEST_F(RasteriserTest, TextureFunctions) {
    // Function 0 multiplies, 1 mixes by the texel's alpha, 2 mixes towards the environment colour
    // by the texel's colour, 3 replaces, and 4 and 7 add. Without texture alpha the fragment's own
    // 0xA0 is kept. In the first row red is 128 × 192 / 255 = 96 and alpha 64 × 160 / 255 = 40.
    struct Case {
        uint32_t function;
        bool texture_alpha, doubling;
        uint32_t expected;  // red and alpha (as the stencil of a cleared pixel would not show
                            // it, the alpha goes through the alpha test below)
    };
    // Texel red 0x80, alpha 0x40; fragment red 0xC0, alpha 0xA0; environment red 0x20.
    const Case cases[] = {
        {0, true, false, (0x80 * 0xC0 / 255) | (0x40 * 0xA0 / 255) << 24},
        {0, false, false, (0x80 * 0xC0 / 255) | 0xA0u << 24},
        {1, true, false, ((0x40 * 0x80 + 0xBF * 0xC0) / 255) | 0xA0u << 24},
        {1, false, false, 0x80 | 0xA0u << 24},
        {2, true, false, ((0x80 * 0x20 + 0x7F * 0xC0) / 255) | (0x40 * 0xA0 / 255) << 24},
        {3, true, false, 0x80 | 0x40u << 24},
        {3, false, false, 0x80 | 0xA0u << 24},
        {4, true, false, 0xFF | (0x40 * 0xA0 / 255) << 24},
        {7, false, false, 0xFF | 0xA0u << 24},
        {3, false, true, 0xFF | 0xA0u << 24},
    };
    use_texture({0x40000080}, 1, 1);
    state.texture_environment_colour = 0x20;
    state.alpha_test_enable = true;
    state.alpha_mask = 0xFF;
    state.alpha_function = 2;  // equal: only the expected alpha passes
    for (const Case& c : cases) {
        set_stored(0, 0, 0);
        state.texture_function = c.function;
        state.use_texture_alpha = c.texture_alpha;
        state.colour_doubling = c.doubling;
        state.alpha_reference = c.expected >> 24;
        point(0, 0, textured(0, 0, 0.5f, 0.5f, 0xA00000C0));
        // The stencil byte was cleared and stays 0, so red alone remains to compare. A wrong alpha
        // fails the equality test and leaves the pixel at 0, which differs from each expected red.
        EXPECT_EQ(stored(0, 0), c.expected & 0xFF) << c.function << c.texture_alpha;
    }
}

TEST_F(RasteriserTest, NearestAndBilinearFiltering) {
    // Nearest sampling takes the whole part: u = 2.1 wraps to column 0 or clamps to column 1.
    // Bilinear sampling first subtracts half a texel: u = 1.25 becomes 0.75, so red is 0.25 × 0 +
    // 0.75 × 100 = 75. At u = 0 the left neighbour is column -1, which wraps to the 100 of column
    // 1 and gives 50, or clamps to column 0 and gives 0.
    struct Case {
        bool linear, clamp;
        float u, v;
        uint32_t expected_red;
    } cases[] = {
        {false, false, 0.9f, 0.9f, 0},
        {false, false, 1.1f, 0.2f, 100},
        {false, false, 2.1f, 0.2f, 0},
        {false, true, 2.1f, 0.2f, 100},
        {true, false, 1.0f, 0.5f, 50},
        {true, false, 1.5f, 1.5f, 200},
        {true, false, 1.25f, 0.5f, 75},
        {true, false, 0.0f, 0.5f, 50},
        {true, true, 0.0f, 0.5f, 0},
        // fu = round(0.3 * 256) = 77: (179 * 0 + 77 * 100) / 256 rounded.
        {true, false, 0.8f, 0.5f, (77 * 100 + 128) / 256},
    };
    use_texture({0xFF000000, 0xFF000064, 0xFF000000, 0xFF0000C8}, 2, 2);
    state.texture_function = 3;
    for (const Case& c : cases) {
        state.linear_magnification = c.linear;
        state.clamp_u = state.clamp_v = c.clamp;
        point(0, 0, textured(0, 0, c.u, c.v));
        EXPECT_EQ(stored(0, 0) & 0xFF, c.expected_red) << c.linear << " " << c.u << "," << c.v;
    }
}

TEST_F(RasteriserTest, PerspectiveCorrectTextureCoordinates) {
    use_texture(std::vector<uint32_t>(64 * 64, 0), 64, 64);
    // Red is four times the column, at most 252, so the stored value tells which column was
    // sampled. Row 0 is enough because v is 0 at all three corners.
    for (uint32_t x = 0; x < 64; ++x) write32(kTexture + x * 4, 0xFF000000 | x * 4);
    state.texture_function = 3;
    state.through = false;
    ScreenVertex a = textured(0, 0, 0, 0), b = textured(64, 0, 64, 0), c = textured(0, 8, 0, 0);
    a.q = c.q = 1;
    // At x = 32.5 corner b weighs 0.508, or 0.127 after q, against 0.492 for a and c together. So
    // u = 64 × 0.127 / (0.127 + 0.492) = 13.1.
    b.q = 0.25f;  // the right end is four times as far away
    triangle(a, b, c);
    // At the centre of pixel 32, u = Σ w·u·q / Σ w·q ≈ 13.1, where an uncorrected u would be
    // 32.5.
    EXPECT_EQ(stored(32, 0) & 0xFF, 13u * 4);
}

TEST_F(RasteriserTest, UnknownTextureFormatSamplesMagentaAndOutsideMemoryDrawsUntextured) {
    use_texture({0xFF00FF00}, 1, 1);
    state.texture_function = 3;
    state.texture_format = 12;
    point(0, 0, textured(0, 0, 0.5f, 0.5f, 0xFF102030));
    // Magenta comes from neither the texel, which is green, nor the vertex colour.
    EXPECT_EQ(stored(0, 0), 0x00FF00FFu);
    state.texture_format = 3;
    // With no texture to read at this address, the draw goes on with the vertex colour instead of
    // being dropped.
    state.texture_address = 0x02000000;
    point(0, 0, textured(0, 0, 0.5f, 0.5f, 0xFF102030));
    EXPECT_EQ(stored(0, 0), 0x00102030u);
}

TEST_F(RasteriserTest, PaletteIsConvertedAgainWhenTheGameLoadsOne) {
    std::array<uint8_t, 1024> palette{};
    const auto set_entry = [&](int index, uint32_t colour) {
        std::memcpy(palette.data() + 4 * index, &colour, 4);
    };
    // The entry is at byte 4 × 5 = 20. The single texel written below holds the index 5.
    set_entry(5, 0x00000011);
    write8(kTexture, 5);
    state.texture_enable = true;
    state.texture_address = kTexture;
    state.texture_format = 5;  // 8-bit indices
    state.texture_buffer_width = 16;
    state.palette_format = 3 | 0xFF00;  // 32-bit entries, mask 0xFF
    state.palette_data = palette.data();
    state.palette_load_counter = 1;
    state.texture_function = 3;
    point(0, 0, textured(0, 0, 0.5f, 0.5f));
    EXPECT_EQ(stored(0, 0), 0x11u);
    set_entry(5, 0x00000022);
    // The buffer is the same, so the changed counter is what tells the rasteriser to convert the
    // palette again.
    state.palette_load_counter = 2;
    point(0, 0, textured(0, 0, 0.5f, 0.5f));
    EXPECT_EQ(stored(0, 0), 0x22u);
    // As 16-bit entries (565) the same buffer gives another colour.
    state.palette_format = 0 | 0xFF00;
    // Entry 5 of a 16-bit palette starts at byte 10. The two bytes make 0x001F in little-endian
    // order: the five red bits are full and expand to 0xFF. The load counter is unchanged here, so
    // a new palette format alone must also lead to a conversion.
    std::memcpy(palette.data() + 10, "\x1F\x00", 2);
    point(0, 0, textured(0, 0, 0.5f, 0.5f));
    EXPECT_EQ(stored(0, 0), 0xFFu);
}

TEST_F(RasteriserTest, TexturedRectangleMapsTexelsToPixelCentres) {
    std::vector<uint32_t> texels(16 * 16);
    for (uint32_t i = 0; i < texels.size(); ++i) texels[i] = i;
    use_texture(texels, 16, 16);
    state.texture_function = 3;
    rectangle(textured(0, 0, 0, 0), textured(32, 32, 16, 16));
    EXPECT_EQ(stored(0, 0), 0u);
    // The 16 texels are stretched over 32 pixels. The centre of pixel (3, 5) maps to u = 3.5 / 2 =
    // 1.75 and v = 5.5 / 2 = 2.75, which is column 1 of row 2.
    EXPECT_EQ(stored(3, 5) & 0xFF, 2u * 16 + 1);
    EXPECT_EQ(stored(31, 31) & 0xFF, 255u);
}

// ---- Fog ----

TEST_F(RasteriserTest, FogMixesTowardsTheFogColour) {
    // A fog value of 1 keeps the fragment and 0 gives the fog colour. At 0.5 both weigh 128 of
    // 256, so red is (25600 + 5120) >> 8 = 120. Values below 0 clamp, so -3 gives the same as 0.
    struct Case {
        bool enable;
        float fog;
        uint32_t expected_red;
    } cases[] = {
        {false, 0.0f, 200}, {true, 1.0f, 200},
        {true, 0.0f, 40},   {true, 0.5f, (200 * 128 + 40 * 128) >> 8},
        {true, -3.0f, 40},
    };
    state.fog_colour = 40;
    for (const Case& c : cases) {
        state.fog_enable = c.enable;
        ScreenVertex v = vertex(0, 0, 0xFF0000C8);
        v.fog = c.fog;
        point(0, 0, v);
        EXPECT_EQ(stored(0, 0) & 0xFF, c.expected_red) << c.enable << " " << c.fog;
    }
}

// ---- Frame-buffer formats, masks, clear mode ----

TEST_F(RasteriserTest, EveryFrameBufferFormatStoresThePackedColour) {
    // Channels lose their low bits without rounding. Red 0x78, green 0xC3 and blue 0x1F become 15,
    // 48 and 3 in Rgb565, which makes 3 << 11 | 48 << 5 | 15 = 0x1E0F. The alpha bits come from
    // the old pixel, not from the fragment's 0xFF.
    struct Case {
        PixelFormat format;
        uint32_t old, expected;
    } cases[] = {
        {PixelFormat::Rgb565, 0x0000, 0x1E0F},
        {PixelFormat::Rgba5551, 0x8000, 0x8F0F},  // bit 15 is rewritten unchanged
        {PixelFormat::Rgba5551, 0x0000, 0x0F0F},
        {PixelFormat::Rgba4444, 0xA000, 0xA1C7},
        {PixelFormat::Rgba8888, 0x77000000, 0x771FC378},
    };
    for (const Case& c : cases) {
        state.frame_buffer_format = static_cast<uint32_t>(c.format);
        set_stored(0, 0, c.old);
        point(0, 0, vertex(0, 0, 0xFF1FC378));
        EXPECT_EQ(stored(0, 0), c.expected) << static_cast<int>(c.format);
    }
}

TEST_F(RasteriserTest, WriteMasksKeepTheirBits) {
    // Set mask bits keep the old value. In the second row the alpha mask 0xF0 keeps the A of the
    // old stencil and takes the low 5 of the reference 0x55, giving 0xA5. Masks are given as 8-bit
    // channels in the 16-bit formats too: 0x0000FF keeps the five red bits of Rgb565.
    struct Case {
        PixelFormat format;
        uint32_t colour_mask, alpha_mask, old, expected;
    } cases[] = {
        {PixelFormat::Rgba8888, 0x00FF00, 0x00, 0x00AAAAAA, 0x5533AA11},
        {PixelFormat::Rgba8888, 0x000000, 0xF0, 0xA0000000, 0xA5332211},
        {PixelFormat::Rgb565, 0x0000FF, 0x00, 0xFFFF, 0x311F},
    };
    state.stencil_test_enable = true;
    state.stencil_function = 1;
    // Replacing the stencil with the reference gives the alpha mask something to act on.
    state.stencil_pass = 2;
    state.stencil_reference = 0x55;
    for (const Case& c : cases) {
        state.frame_buffer_format = static_cast<uint32_t>(c.format);
        state.colour_write_mask = c.colour_mask;
        state.alpha_write_mask = c.alpha_mask;
        set_stored(0, 0, c.old);
        point(0, 0, vertex(0, 0, 0xFF332211));
        EXPECT_EQ(stored(0, 0), c.expected) << std::hex << c.colour_mask;
    }
}

TEST_F(RasteriserTest, ClearModeWritesWhatItsFlagsName) {
    // Bit 1 writes the colour, bit 2 the stencil, taken from the fragment's alpha 0x99, and bit 4
    // the depth. With no flag set, nothing changes. The depth is written although no depth test is
    // enabled, unlike in an ordinary draw.
    struct Case {
        uint32_t flags, expected_colour, expected_depth;
    } cases[] = {
        {1 | 4, 0x40332211, 0x1234},
        {2, 0x99AAAAAA, 7},
        {1 | 2, 0x99332211, 7},
        {0, 0x40AAAAAA, 7},
    };
    state.clear_mode = true;
    state.colour_write_mask = 0xFFFFFF;  // not applied in clear mode
    for (const Case& c : cases) {
        set_stored(0, 0, 0x40AAAAAA);
        set_depth(0, 0, 7);
        state.clear_flags = c.flags;
        point(0, 0, vertex(0, 0, 0x99332211, 0x1234));
        EXPECT_EQ(stored(0, 0), c.expected_colour) << c.flags;
        EXPECT_EQ(depth(0, 0), c.expected_depth) << c.flags;
    }
}

// ---- Rectangle fills ----

TEST_F(RasteriserTest, BlendedRectangleFillDividesOnce) {
    state.blend_enable = true;
    state.blend_source = 2;
    state.blend_destination = 3;
    set_stored(0, 0, 0x77000001);
    rectangle(vertex(0, 0), vertex(1, 1, 0xFE000001));
    // (1 × 254 + 1 × 1) / 255 = 1, where two divisions would give 0.
    EXPECT_EQ(stored(0, 0), 0x77000001u);
    // The pipeline's two divisions when a test is on.
    state.alpha_test_enable = true;
    // Function 1 rejects nothing, so the path is what changes. Red is still 1 from the first
    // rectangle: 1 × 254 / 255 and 1 × 1 / 255 are each cut to 0.
    state.alpha_function = 1;
    rectangle(vertex(0, 0), vertex(1, 1, 0xFE000001));
    EXPECT_EQ(stored(0, 0), 0x77000000u);
}

TEST_F(RasteriserTest, ScissorLimitsRectangles) {
    // Both ends are inclusive: columns 100 to 109 and rows 50 to 54 make 10 × 5 = 50 pixels.
    state.scissor_x1 = 100;
    state.scissor_y1 = 50;
    state.scissor_x2 = 109;
    state.scissor_y2 = 54;
    rectangle(vertex(0, 0), vertex(480, 272));
    EXPECT_EQ(written(), 50);
    EXPECT_NE(stored(100, 50), 0u);
    EXPECT_NE(stored(109, 54), 0u);
}

// ---- Guest memory ----

TEST_F(RasteriserTest, PixelsBeyondGuestMemoryAreNotWritten) {
    // A frame buffer whose tenth row is cut by the end of video memory after 472 pixels, and a
    // depth buffer of four rows at the end of main memory.
    const uint32_t end = kVideoMemory.start + kVideoMemory.size;
    // Nine full rows take 18432 of the 20320 bytes left, and the other 1888 bytes hold 472 pixels.
    // The lambda below reads through this address because stored() would look at kFrame.
    const uint32_t frame = end - kWidth * 4 * 10 + 40 * 4;
    const auto at = [&](int x, int y) { return read32(frame + (y * kWidth + x) * 4); };
    state.frame_buffer_address = frame;
    state.depth_buffer_address = kMainMemory.start + kMainMemory.size - kWidth * 2 * 4;
    // The order matters: the memory is not cleared between the passes, and the pass without a
    // depth test fills row 4, which the first pass must leave empty.
    for (bool depth_test : {true, false}) {
        state.depth_test_enable = depth_test;
        state.depth_function = 1;
        rectangle(vertex(0, 0), vertex(480, 272));
        triangle(vertex(0, 0), vertex(480, 0), vertex(0, 272));
        raster.line(vertex(0, 0), vertex(470, 271));
        raster.point(vertex(479.5f, 271.5f));
        if (depth_test) {
            EXPECT_EQ(at(0, 4), 0u);  // beyond the depth buffer
        }
    }
    // The pass without the depth test drew row 9, since the missing depth rows no longer matter.
    EXPECT_EQ(at(0, 9), 0xFFFFFFu);
    EXPECT_EQ(read32(end - 4), 0xFFFFFFu);  // the last pixel inside

    // Rows that wrap far past the end: only the four pixels of row 0 exist.
    state.frame_buffer_address = end - 16;
    // 0x7FC pixels of 4 bytes put the rows 8176 bytes apart, so 1024 rows reach more than 8
    // million bytes past the end. The wider scissor keeps the rectangle from being clipped before
    // that.
    state.frame_buffer_width = 0x7FC;
    state.scissor_x2 = state.scissor_y2 = 1023;
    rectangle(vertex(0, 0), vertex(1024, 1024, 0xFF0000AA));
    EXPECT_EQ(read32(end - 4), 0xAAu);
}

// ---- Threads ----

// A scene of overlapping textured, blended, depth-tested, stencilled triangles and rectangles,
// drawn with the given thread count; the frame and depth buffers afterwards.
std::vector<uint8_t> draw_scene(DrawState state, unsigned threads, bool rectangles = true,
                                bool vector_stages = true) {
    // Cleared at 4 bytes a pixel, which is also more than enough for the 16-bit formats. State
    // arrives by value, so the settings changed per draw do not reach the caller.
    std::memset(guest_pointer(kFrame), 0, kWidth * 272 * 4);
    std::memset(guest_pointer(kDepth), 0, kWidth * 272 * 2);
    SoftwareRasteriser raster(threads, vector_stages);
    // The fixed seed makes each call produce the same scene, so two results differ only through
    // the arguments.
    uint32_t seed = 7;
    const auto random = [&seed](float range) {
        seed = seed * 1103515245 + 12345;
        // The upper 24 bits fit a float exactly, and dividing by 2^24 gives a value from 0 up to
        // but not including 1.
        return static_cast<float>(seed >> 8) / static_cast<float>(1 << 24) * range;
    };
    float cx = 0, cy = 0;
    // C++ leaves open the order in which the arguments below call random, so pictures can be
    // compared within one build but not with a stored image.
    const auto corner = [&] {
        // Texel coordinates beyond the texture on both sides, to wrap and clamp.
        ScreenVertex v = textured(cx + random(120) - 60, cy + random(120) - 60, random(256) - 96,
                                  random(256) - 96, 0xFFFFFFFF);
        v.z = random(65535);
        v.q = 0.25f + random(1);
        v.r = random(255);
        v.g = random(255);
        v.a = random(255);
        // Goes past 1 on purpose of the range given, so that fog values have to be clamped at the
        // top.
        v.fog = random(1.2f);
        return v;
    };
    for (int draw = 0; draw < 6; ++draw) {
        state.linear_magnification = draw % 2 == 0;
        // Replaces the caller's depth function and runs through codes 4 to 7; setting it outside
        // has no effect on the scene.
        state.depth_function = 4 + draw % 4;
        raster.begin_draw(state);
        for (int i = 0; i < 24; ++i) {
            cx = random(520) - 20;
            cy = random(300) - 14;
            const ScreenVertex a = corner(), b = corner(), c = corner();
            raster.triangle(a, b, c, c);
            if (rectangles && i % 8 == 0) raster.sprite(a, b);
        }
    }
    constexpr size_t kColourBytes = size_t{kWidth} * 272 * 4, kDepthBytes = size_t{kWidth} * 272 * 2;
    std::vector<uint8_t> bytes(kColourBytes + kDepthBytes);
    // The buffers are read right after the last draw call, with no separate call to wait, so
    // drawing threads must have finished by the time a draw call returns.
    std::memcpy(bytes.data(), guest_pointer(kFrame), kColourBytes);
    std::memcpy(bytes.data() + kColourBytes, guest_pointer(kDepth), kDepthBytes);
    return bytes;
}

TEST_F(RasteriserTest, ThreadsDrawTheSamePictureAsOne) {
    use_scattered_texture(64, 64);
    state.through = false;
    state.use_texture_alpha = true;
    state.blend_enable = true;
    state.blend_source = 6;
    state.blend_destination = 3;
    state.depth_test_enable = true;
    state.stencil_test_enable = true;
    state.stencil_function = 1;
    // Counting in the stencil makes a fragment that is lost or drawn twice show up even where the
    // colours agree.
    state.stencil_pass = 4;
    const std::vector<uint8_t> one = draw_scene(state, 1);
    EXPECT_EQ(draw_scene(state, 2), one);
    EXPECT_EQ(draw_scene(state, 3), one);
    // Rows that overlap in memory are drawn on one thread.
    state.frame_buffer_width = 16;
    // With 16 pixels to a row, pixel (16, 0) and pixel (0, 1) share an address, so the result
    // depends on the order in which rows are drawn.
    EXPECT_EQ(draw_scene(state, 3), draw_scene(state, 1));
}

// The common textured, blended, depth-tested draw has a pipeline of its own; an alpha test that
// always passes sends the same draw through the full one. (Without rectangles, whose fills
// divide differently on purpose.)
TEST_F(RasteriserTest, CommonDrawsMatchTheFullPipeline) {
    use_scattered_texture(64, 64);
    state.through = false;
    state.blend_source = 2;
    state.blend_destination = 3;
    state.alpha_function = 1;
    for (int kind = 0; kind < 16; ++kind) {
        // The four bits of kind run through the 16 combinations of texture, blending, depth test
        // and texture alpha.
        state.texture_enable = kind & 1;
        state.blend_enable = kind & 2;
        state.depth_test_enable = kind & 4;
        state.use_texture_alpha = kind & 8;
        // Kind 12 has the depth test on with texture and blending off; it covers depth that is
        // tested but not written.
        state.depth_writes_disabled = kind == 12;
        state.alpha_test_enable = false;
        const std::vector<uint8_t> common = draw_scene(state, 1, false);
        state.alpha_test_enable = true;
        EXPECT_EQ(draw_scene(state, 1, false), common) << kind;
    }
}

// The stages that work on several pixels at a step against the scalar ones, on the same
// randomised scenes: every mix of wrapping and clamping, texture alpha, blending and depth test
// (each scene alternates bilinear and nearest draws), untextured and flat-shaded, and draws the
// common pipeline does not take.
TEST_F(RasteriserTest, VectorStagesDrawWhatTheScalarOnesDraw) {
    // The texture is not square, so confusing width with height would change the picture.
    use_scattered_texture(64, 32);
    state.through = false;
    state.blend_source = 2;
    state.blend_destination = 3;
    struct Case {
        bool textured, flat, fog;
        PixelFormat format;
    } cases[] = {
        {true, false, false, PixelFormat::Rgba8888}, {false, false, false, PixelFormat::Rgba8888},
        {true, true, false, PixelFormat::Rgba8888},  {true, false, true, PixelFormat::Rgba8888},
        {true, false, false, PixelFormat::Rgb565},
    };
    for (const Case& c : cases) {
        state.texture_enable = c.textured;
        state.flat = c.flat;
        state.fog_enable = c.fog;
        state.frame_buffer_format = static_cast<uint32_t>(c.format);
        for (int kind = 0; kind < 32; ++kind) {
            state.clamp_u = kind & 1;
            state.clamp_v = kind & 2;
            state.use_texture_alpha = kind & 4;
            state.blend_enable = kind & 8;
            state.depth_test_enable = kind & 16;
            // Both scenes use one thread and include the rectangles, which leaves the vector
            // stages as the single difference.
            EXPECT_EQ(draw_scene(state, 1, true, true), draw_scene(state, 1, true, false))
                << kind << " " << c.textured << c.flat << c.fog << static_cast<int>(c.format);
        }
    }
}

// The same for every way the vector sampling reads texels: each texel width and layout,
// paletted and not, compressed, and a texture that runs past the end of guest memory.
TEST_F(RasteriserTest, VectorSamplingReadsWhatTheScalarOneReads) {
    use_scattered_texture(64, 32);
    std::array<uint8_t, 1024> palette{};
    // 151 is odd, so the 256 byte values differ within any run of 256 bytes: the first are 7, 158
    // and 53.
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 151 + 7);
    // State keeps a pointer to this local array, so the array must live until the last scene is
    // drawn.
    state.palette_data = palette.data();
    state.palette_format = 3 | 0xFF00;  // 32-bit entries, mask 0xFF
    state.through = false;
    state.use_texture_alpha = true;
    state.blend_enable = true;
    state.blend_source = 2;
    state.blend_destination = 3;
    state.depth_test_enable = true;
    // The same scattered bytes are read under each format, so no format needs a texture of its
    // own. The last address leaves 64 × 4 × 8 = 2048 bytes, which is 8 of the texture's 32 rows.
    struct Case {
        uint32_t format;
        bool swizzled;
        uint32_t address;
    } cases[] = {
        {0, false, kTexture},
        {1, true, kTexture},
        {2, false, kTexture},
        {3, true, kTexture},
        {4, false, kTexture},
        {4, true, kTexture},
        {5, true, kTexture},
        {6, false, kTexture},
        {7, true, kTexture},
        {8, false, kTexture},
        {10, true, kTexture},
        // Rows beyond the end of main memory read as 0.
        {3, false, kMainMemory.start + kMainMemory.size - 64 * 4 * 8},
    };
    for (const Case& c : cases) {
        state.texture_format = c.format;
        state.swizzled = c.swizzled;
        state.texture_address = c.address;
        for (bool clamp : {false, true}) {
            state.clamp_u = state.clamp_v = clamp;
            EXPECT_EQ(draw_scene(state, 1, true, true), draw_scene(state, 1, true, false))
                << c.format << " " << c.swizzled << " " << std::hex << c.address << clamp;
        }
    }
}

}  // namespace
}  // namespace psp
