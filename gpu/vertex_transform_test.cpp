/*
 * Each test writes GE registers and matrices, pushes one decoded vertex through the whole
 * transform and checks the screen vertex against values worked out by hand. The fixture owns the
 * Ge and builds a new setup on every call, so a register changed between two calls counts from the
 * second one on. What a test leaves unset keeps the value of a freshly constructed Ge, and some
 * expectations rest on those defaults, such as identity matrices.
 */
#include "gpu/vertex_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gpu/vertex_test_support.h"

namespace psp {
namespace {

using vt::float_parameter;

// googletest constructs a new fixture for each test, so no register value leaks from one test into
// the next.
class TransformTest : public ::testing::Test {
  protected:
    void set_float(uint32_t reg, float value) { ge.registers[reg] = float_parameter(value); }
    void set_vector(uint32_t first, float x, float y, float z) {
        set_float(first, x);
        set_float(first + 1, y);
        set_float(first + 2, z);
    }

    ScreenVertex transform(const DecodedVertex& in, bool through = false) const {
        ScreenVertex out;
        transform_vertex(transform_setup(ge, through), in, out);
        return out;
    }

    static DecodedVertex at(float x, float y, float z) {
        DecodedVertex d;
        d.x = x;
        d.y = y;
        d.z = z;
        d.r = d.g = d.b = d.a = 255;
        return d;
    }

    // Light 0 on, shining along +z, with the given colours and nothing else lit.
    void directional_light(uint32_t diffuse, uint32_t ambient) {
        // Light type, attenuation and material registers are left alone, so a test sets those it
        // needs itself. Emissive colour and ambient light go to 0 here so that light 0 is the sole
        // contribution.
        ge.registers[0x17] = 1;
        ge.registers[0x18] = 1;
        set_vector(0x63, 0, 0, 1);
        ge.registers[0x8F] = ambient;
        ge.registers[0x90] = diffuse;
        ge.registers[0x54] = 0;
        ge.registers[0x5C] = 0;
    }

    Ge ge;
};

constexpr float kEps = 1e-3f;

TEST_F(TransformTest, ViewportMapsClipSpaceToScreen) {
    set_float(0x42, 240);
    set_float(0x43, -136);
    set_float(0x44, -32000);
    set_vector(0x45, 2048, 2048, 32000);
    // Offsets count sixteenths of a pixel, hence the shift. x = 0.5 x 240 + 2048 - 1808 = 360, y =
    // -0.5 x -136 + 2048 - 1912 = 204, depth = 0.25 x -32000 + 32000 = 24000.
    ge.registers[0x4C] = 1808 << 4;
    ge.registers[0x4D] = 1912 << 4;
    const ScreenVertex v = transform(at(0.5f, -0.5f, 0.25f));
    EXPECT_FLOAT_EQ(v.q, 1);
    EXPECT_FLOAT_EQ(v.x, 360);
    EXPECT_FLOAT_EQ(v.y, 204);
    EXPECT_FLOAT_EQ(v.z, 24000);
    EXPECT_FLOAT_EQ(v.fog, 1);
}

TEST_F(TransformTest, WorldThenViewThenProjection) {
    ge.world = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3};
    ge.view = {0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0};                    // a quarter turn about z
    ge.projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0};  // w = -z
    set_float(0x42, 1);
    set_float(0x43, 1);
    set_float(0x44, 1);
    // World moves the point to (2, 3, -2), view turns it to (-3, 2, -2), and w = 2. Turning before
    // moving would give (0, 3, -2), so the clip values pin the order. Depth comes to -1 before the
    // clamp.
    const ScreenVertex v = transform(at(1, 1, -5));
    EXPECT_NEAR(v.clip_x, -3, kEps);
    EXPECT_NEAR(v.clip_y, 2, kEps);
    EXPECT_NEAR(v.clip_z, -2, kEps);
    EXPECT_NEAR(v.clip_w, 2, kEps);
    EXPECT_NEAR(v.q, 0.5f, kEps);
    EXPECT_NEAR(v.x, -1.5f, kEps);
    EXPECT_NEAR(v.y, 1, kEps);
    EXPECT_FLOAT_EQ(v.z, 0);  // depth is clamped at 0
}

TEST_F(TransformTest, BehindTheEyeAndNotANumberGiveQMinusOne) {
    ge.projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0};
    EXPECT_FLOAT_EQ(transform(at(0, 0, 1)).q, -1);
    // Here w is 0.00001: positive, but below kNearW, so it still counts as behind the eye.
    EXPECT_FLOAT_EQ(transform(at(0, 0, -0.00001f)).q, -1);
    // A NaN w has to fail the "in front" comparison, and a NaN colour has to come out as 0 rather
    // than spread into later stages.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    DecodedVertex d = at(nan, 0, nan);
    d.r = nan;
    const ScreenVertex v = transform(d);
    EXPECT_FLOAT_EQ(v.q, -1);
    EXPECT_FLOAT_EQ(v.r, 0);
}

TEST_F(TransformTest, FogFactorFromViewDepth) {
    ge.registers[0x1F] = 1;
    set_float(0xCD, 10);
    set_float(0xCE, 0.0625f);
    // The factor is (view z + 10) x 0.0625: 6 / 16 = 0.375 at -4. At 100 it is 6.875 and at -20 it
    // is -0.625, clamped to 1 and 0. With fog off it is 1, meaning no fog.
    EXPECT_NEAR(transform(at(0, 0, -4)).fog, 0.375f, 1e-6f);
    EXPECT_FLOAT_EQ(transform(at(0, 0, 100)).fog, 1);
    EXPECT_FLOAT_EQ(transform(at(0, 0, -20)).fog, 0);
    ge.registers[0x1F] = 0;
    EXPECT_FLOAT_EQ(transform(at(0, 0, -4)).fog, 1);
}

TEST_F(TransformTest, ThroughModePassesValuesOn) {
    DecodedVertex d = at(12, 34, 56);
    d.u = 256;
    d.v = 7;
    d.r = 9;
    set_float(0x48, 3);  // texture scale applies only outside through mode
    const ScreenVertex v = transform(d, true);
    EXPECT_FLOAT_EQ(v.x, 12);
    EXPECT_FLOAT_EQ(v.y, 34);
    EXPECT_FLOAT_EQ(v.z, 56);
    EXPECT_FLOAT_EQ(v.q, 1);
    EXPECT_FLOAT_EQ(v.u, 256);
    EXPECT_FLOAT_EQ(v.v, 7);
    EXPECT_FLOAT_EQ(v.r, 9);
    EXPECT_FLOAT_EQ(v.fog, 1);
}

TEST_F(TransformTest, TextureScaleAndOffsetInTexels) {
    set_float(0x48, 2);
    set_float(0x49, 0.5f);
    set_float(0x4A, 0.25f);
    set_float(0x4B, 0);
    // Each byte is a base-2 logarithm, width in the low one. u = (0.25 x 2 + 0.25) x 128 = 96 and
    // v = 0.5 x 0.5 x 256 = 64.
    ge.registers[0xB8] = 0x0807;  // 128 x 256
    DecodedVertex d = at(0, 0, 0);
    d.u = 0.25f;
    d.v = 0.5f;
    ScreenVertex v = transform(d);
    EXPECT_FLOAT_EQ(v.u, 96);
    EXPECT_FLOAT_EQ(v.v, 64);
    ge.registers[0xB8] = 0x0F0F;  // sizes stop at 512
    v = transform(d);
    EXPECT_FLOAT_EQ(v.u, 384);
    EXPECT_FLOAT_EQ(v.v, 128);
}

TEST_F(TransformTest, ProjectionMappingFromTextureCoordinatesAndPosition) {
    ge.registers[0xB8] = 0x0404;  // 16 x 16
    ge.registers[0xC0] = 0x0101;  // projection from (u, v, 1)
    // u' = 0.25 x 2 + 0.5 = 1 and v' = 0.5 x 3 = 1.5, times 16 texels. The third column gives w' =
    // 0, and the expected values show that a zero w' causes no division.
    ge.texture_generation = {2, 0, 0, 0, 3, 0, 0, 0, 0, 0.5f, 0, 0};
    DecodedVertex d = at(1, 2, 4);
    d.u = 0.25f;
    d.v = 0.5f;
    ScreenVertex v = transform(d);
    EXPECT_FLOAT_EQ(v.u, 16);
    EXPECT_FLOAT_EQ(v.v, 24);

    ge.registers[0xC0] = 0x0001;  // from the model position, divided by w'
    ge.texture_generation = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    // w' is the model z, 4, so u = 1 / 4 x 16 and v = 2 / 4 x 16.
    v = transform(d);
    EXPECT_FLOAT_EQ(v.u, 4);
    EXPECT_FLOAT_EQ(v.v, 8);

    ge.registers[0xC0] = 0x0201;  // from the unit normal
    d.nx = 0;
    d.ny = 4;
    d.nz = 0;
    v = transform(d);
    EXPECT_FLOAT_EQ(v.u, 0);
    EXPECT_FLOAT_EQ(v.v, 16);
    ge.registers[0xC0] = 0x0301;  // from the normal as it is
    EXPECT_FLOAT_EQ(transform(d).v, 64);
}

TEST_F(TransformTest, EnvironmentMapFromTwoLights) {
    ge.registers[0xB8] = 0x0505;  // 32 x 32
    ge.registers[0xC0] = 2;
    ge.registers[0xC1] = 0x0100;  // u from light 0, v from light 1
    set_vector(0x63, 0, 0, 5);
    set_vector(0x66, 5, 0, 0);
    // The scaled world matrix and the light vectors of length 5 show that both sides are
    // normalised. Each coordinate is (1 + cosine) / 2 of the size: cosine 1 with light 0 gives 32,
    // cosine 0 with light 1 gives 16.
    ge.world = {2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
    DecodedVertex d = at(0, 0, 0);
    d.nz = 1;
    const ScreenVertex v = transform(d);
    EXPECT_FLOAT_EQ(v.u, 32);
    EXPECT_FLOAT_EQ(v.v, 16);
}

TEST_F(TransformTest, DirectionalLightWithEmissiveAndAlphaRegister) {
    directional_light(0x808080, 0);
    ge.registers[0x54] = 0x000010;
    ge.registers[0x56] = 0xFFFFFF;
    ge.registers[0x5D] = 0x7F;
    DecodedVertex d = at(0, 0, 0);
    d.nz = 3;  // normalised before use
    ScreenVertex v = transform(d);
    // Red is the low byte of a colour register, so the emissive 0x10 adds 16 to the diffuse 128 in
    // red only.
    EXPECT_NEAR(v.r, 144, kEps);
    EXPECT_NEAR(v.g, 128, kEps);
    EXPECT_NEAR(v.b, 128, kEps);
    EXPECT_FLOAT_EQ(v.a, 127);
    d.nz = -1;  // facing away: emissive only
    v = transform(d);
    EXPECT_NEAR(v.r, 16, kEps);
    EXPECT_NEAR(v.g, 0, kEps);
}

TEST_F(TransformTest, PointLightAttenuation) {
    directional_light(0xFFFFFF, 0x404040);
    ge.registers[0x5F] = 1;
    set_vector(0x63, 0, 0, 2);
    ge.registers[0x55] = 0xFFFFFF;
    ge.registers[0x56] = 0xFFFFFF;
    DecodedVertex d = at(0, 0, 0);
    d.nz = 1;
    set_vector(0x7B, 1, 0, 0.25f);  // 1 / (1 + 0.25 x 4)
    // Distance 2 gives a denominator of 2, which halves the ambient share (0x40 = 64) as well as
    // the diffuse one.
    EXPECT_NEAR(transform(d).r, (255 + 64) * 0.5f, kEps);
    set_vector(0x7B, 0.5f, 0, 0);  // a quotient above 1 counts as 1
    EXPECT_NEAR(transform(d).r, 255, kEps);
    set_vector(0x7B, 0, 0, 0);  // no denominator: 1
    EXPECT_NEAR(transform(d).g, 255, kEps);
    set_vector(0x7B, 1, 0, 0.25f);
    ge.registers[0x5F] = 2;  // a spot light is lit as a point light
    EXPECT_NEAR(transform(d).r, (255 + 64) * 0.5f, kEps);
    d.x = 4;                        // farther and at an angle: L = (-4, 0, 2) / sqrt(20)
    set_vector(0x7B, 0, 0, 0.05f);  // 1 / (0.05 x 20)
    ge.registers[0x8F] = 0;
    EXPECT_NEAR(transform(d).b, 255 * 2 / std::sqrt(20.0f), 0.01f);
}

TEST_F(TransformTest, MaterialFromTheVertexColour) {
    directional_light(0xFFFFFF, 0);
    // Bit 0 takes the ambient material from the vertex and bit 1 the diffuse one. Alpha follows
    // the ambient choice, so 77 comes through instead of the alpha register.
    ge.registers[0x53] = 3;
    DecodedVertex d = at(0, 0, 0);
    d.nz = 1;
    d.r = 100;
    d.g = 50;
    d.b = 0;
    d.a = 77;
    const ScreenVertex v = transform(d);
    EXPECT_NEAR(v.r, 100, kEps);
    EXPECT_NEAR(v.g, 50, kEps);
    EXPECT_NEAR(v.b, 0, kEps);
    EXPECT_FLOAT_EQ(v.a, 77);
}

TEST_F(TransformTest, DisabledLightsAndAmbientOnly) {
    directional_light(0xFFFFFF, 0xFFFFFF);
    ge.registers[0x18] = 0;  // light 0 off, light 2 on with only ambient
    ge.registers[0x1A] = 1;
    // Light 2's ambient colour sits six registers after light 0's, three per light. Packing the
    // enabled lights at the front must not change which registers a light reads; light 0 would add
    // 255 to every channel.
    ge.registers[0x95] = 0x000080;
    ge.registers[0x5C] = 0x002000;
    ge.registers[0x55] = 0xFFFFFF;
    DecodedVertex d = at(0, 0, 0);
    d.nz = 1;
    const ScreenVertex v = transform(d);
    EXPECT_NEAR(v.r, 128, kEps);
    EXPECT_NEAR(v.g, 32, kEps);
    EXPECT_NEAR(v.b, 0, kEps);
}

}  // namespace
}  // namespace psp
