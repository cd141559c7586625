/*
 * Checks layouts and decoded floats against bytes written out by hand. decode_cases() supplies
 * vertex types, raw bytes and expected fields, and the parameterised test decodes each one with a
 * Ge filled by set_up_skinning(). That fixture gives the ambient colour and the bones recognisable
 * values, so a wrongly chosen colour source or matrix shows up in the result. Further tests pin
 * the offsets, sizes and counts from vertex_layout(), and a morph with unequal weights.
 */
#include "gpu/vertex_decoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "gpu/vertex_test_support.h"

namespace psp {
namespace {

using namespace vt;

// Fields a case does not name stay 0 and are still compared, so leaving one out asserts that it
// decodes to 0. Only the first two weights are covered.
struct Expected {
    float u = 0, v = 0;
    float r = 0, g = 0, b = 0, a = 0;
    float nx = 0, ny = 0, nz = 0;
    float x = 0, y = 0, z = 0;
    float w0 = 0, w1 = 0;
};

// The bytes must fill exactly one stride, with padding and all morph targets included. The name
// becomes part of the test name, so it must be unique and use only letters, digits and
// underscores.
struct DecodeCase {
    const char* name;
    uint32_t type;
    uint32_t stride;
    std::vector<uint8_t> bytes;
    Expected want;
};

// Bone j of the fixture: the identity moved by (j, 0, 0).
void set_up_skinning(Ge& ge) {
    for (uint32_t j = 0; j < 8; ++j) {
        // Three axis triples, then the translation. Bone 0 does not move anything, so a vertex
        // with a single weight of 1 keeps its position.
        ge.bones[j] = {1, 0, 0, 0, 1, 0, 0, 0, 1, static_cast<float>(j), 0, 0};
    }
    ge.registers[0x55] = 0x332211;  // material ambient: the colour of colourless vertices
    // Alpha comes from the low byte of this second register, not from the top byte of the first.
    ge.registers[0x58] = 0x44;
}

// Signed values are written as their unsigned bit patterns: 0xC000 is -16384 as a 16-bit number
// and scales to -0.5, while 0xFFFB in through mode is -5. The same 0xFFFF read as a through-mode z
// is 65535, because z is unsigned there. In 0x8421 the lowest four bits are red, and each 4-bit
// value is multiplied by 17, giving 17, 34, 68 and 136.
std::vector<DecodeCase> decode_cases() {
    // In the two-weight skinning case the weights are 128/128 = 1 and 64/128 = 0.5, and the
    // position is (0.5, 0.25, 0). Bone 0 gives x = 0.5 and bone 1 gives 0.5 * (0.5 + 1) = 0.75, so
    // x is 1.25; y is 0.25 * 1.5 = 0.375. The two-target case averages its targets: red is 0.5 *
    // 100 + 0.5 * 200 = 150, and x is 0.5 * 0.5 = 0.25.
    return {
        {"Texture8Position16HasStride8",
         kTexture8 | kPosition16,
         8,
         Bytes().u8(64).u8(128).u16(16384).u16(0xC000).u16(32767).data,
         {.u = 0.5f,
          .v = 1,
          .r = 0x11,
          .g = 0x22,
          .b = 0x33,
          .a = 0x44,
          .x = 0.5f,
          .y = -0.5f,
          .z = 32767.0f / 32768}},
        {"Colour8888AfterTexture8StartsAtOffset4",
         kTexture8 | kColour8888 | kPosition16,
         16,
         Bytes().u8(128).u8(0).pad(2).u8(10).u8(20).u8(30).u8(40).u16(1).u16(2).u16(3).pad(2).data,
         {.u = 1,
          .r = 10,
          .g = 20,
          .b = 30,
          .a = 40,
          .x = 1.0f / 32768,
          .y = 2.0f / 32768,
          .z = 3.0f / 32768}},
        {"ThroughTexture16And16BitPositionArePlainNumbers",
         kTexture16 | kPosition16 | kThrough,
         10,
         Bytes().u16(256).u16(65535).u16(0xFFFB).u16(10).u16(0xFFFF).data,
         {.u = 256,
          .v = 65535,
          .r = 0x11,
          .g = 0x22,
          .b = 0x33,
          .a = 0x44,
          .x = -5,
          .y = 10,
          .z = 65535}},
        {"Through8BitPositionHasUnsignedZ",
         kTexture8 | kPosition8 | kThrough,
         5,
         Bytes().u8(200).u8(3).u8(0xFF).u8(0x80).u8(0xFF).data,
         {.u = 200,
          .v = 3,
          .r = 0x11,
          .g = 0x22,
          .b = 0x33,
          .a = 0x44,
          .x = -1,
          .y = -128,
          .z = 255}},
        {"FloatPosition",
         kPositionFloat,
         12,
         Bytes().f32s({1.5f, -2, 1e6f}).data,
         {.r = 0x11, .g = 0x22, .b = 0x33, .a = 0x44, .x = 1.5f, .y = -2, .z = 1e6f}},
        {"Colour565AndPosition8",
         kColour565 | kPosition8,
         6,
         Bytes().u16(0x07E0).u8(64).u8(0x80).u8(127).pad(1).data,
         {.r = 0, .g = 255, .b = 0, .a = 255, .x = 0.5f, .y = -1, .z = 127.0f / 128}},
        {"Colour4444AndNormal8",
         kColour4444 | kNormal8 | kPosition8,
         8,
         Bytes().u16(0x8421).u8(127).u8(0x81).u8(0).u8(0).u8(0).u8(0).data,
         {.r = 17, .g = 34, .b = 68, .a = 136, .nx = 1, .ny = -1}},
        {"Colour5551WithFloatNormalAndPosition",
         kColour5551 | kNormalFloat | kPositionFloat,
         28,
         Bytes().u16(0x801F).pad(2).f32s({0, 0.5f, -1}).f32s({4, 5, 6}).data,
         {.r = 255, .g = 0, .b = 0, .a = 255, .ny = 0.5f, .nz = -1, .x = 4, .y = 5, .z = 6}},
        {"Colour5551WithoutAlphaBit",
         kColour5551 | kPosition8,
         6,
         Bytes().u16(0x7C00).pad(4).data,
         {.r = 0, .g = 0, .b = 255, .a = 0}},
        {"ColourFormat2TakesTwoBytesAndGivesMaterialAmbient",
         (2 << 2) | kPosition16,
         8,
         Bytes().u16(0xFFFF).u16(0x4000).u16(0).u16(0).data,
         {.r = 0x11, .g = 0x22, .b = 0x33, .a = 0x44, .x = 0.5f}},
        {"Normal16",
         kNormal16 | kPosition16,
         12,
         Bytes().u16(32767).u16(0x8001).u16(0).pad(6).data,
         {.r = 0x11, .g = 0x22, .b = 0x33, .a = 0x44, .nx = 1, .ny = -1}},
        {"Texture16Scaled",
         kTexture16 | kPosition16,
         10,
         Bytes().u16(32768).u16(16384).pad(6).data,
         {.u = 1, .v = 0.5f, .r = 0x11, .g = 0x22, .b = 0x33, .a = 0x44}},
        {"Weights8SkinByBones",
         kWeight8 | weights(2) | kPosition8,
         5,
         Bytes().u8(128).u8(64).u8(64).u8(32).u8(0).data,
         {.r = 0x11,
          .g = 0x22,
          .b = 0x33,
          .a = 0x44,
          .x = 1.25f,
          .y = 0.375f,
          .w0 = 1,
          .w1 = 0.5f}},
        {"Weight16WithFloatTexture",
         kWeight16 | weights(1) | kTextureFloat | kPositionFloat,
         24,
         Bytes().u16(32768).pad(2).f32s({0.25f, 0.75f}).f32s({1, 2, 3}).data,
         {.u = 0.25f,
          .v = 0.75f,
          .r = 0x11,
          .g = 0x22,
          .b = 0x33,
          .a = 0x44,
          .x = 1,
          .y = 2,
          .z = 3,
          .w0 = 1}},
        {"FloatWeightsAreNotNormalised",
         kWeightFloat | weights(3) | kPosition16,
         20,
         Bytes().f32s({2, 0, 0}).u16(16384).u16(0).u16(0).pad(2).data,
         {.r = 0x11, .g = 0x22, .b = 0x33, .a = 0x44, .x = 1, .w0 = 2}},
        {"Common16BitLitMesh",
         kTexture16 | kColour8888 | kNormal16 | kPosition16,
         20,
         Bytes()
             .u16(16384)
             .u16(32768)
             .u8(1)
             .u8(2)
             .u8(3)
             .u8(4)
             .u16(0)
             .u16(32767)
             .u16(0x8001)
             .u16(8192)
             .u16(0)
             .u16(0xE000)
             .data,
         {.u = 0.5f,
          .v = 1,
          .r = 1,
          .g = 2,
          .b = 3,
          .a = 4,
          .ny = 1,
          .nz = -1,
          .x = 0.25f,
          .z = -0.25f}},
        {"CommonFloatLitMesh",
         kTextureFloat | kColour8888 | kNormalFloat | kPositionFloat,
         36,
         Bytes().f32s({0.5f, 2}).u8(9).u8(8).u8(7).u8(6).f32s({1, 0, 0}).f32s({-1, 2, -3}).data,
         {.u = 0.5f, .v = 2, .r = 9, .g = 8, .b = 7, .a = 6, .nx = 1, .x = -1, .y = 2, .z = -3}},
        {"CommonThroughSprite",
         kTexture16 | kColour8888 | kPosition16 | kThrough,
         16,
         Bytes()
             .u16(480)
             .u16(272)
             .u8(255)
             .u8(0)
             .u8(128)
             .u8(64)
             .u16(0xFFF0)
             .u16(300)
             .u16(7)
             .pad(2)
             .data,
         {.u = 480, .v = 272, .r = 255, .g = 0, .b = 128, .a = 64, .x = -16, .y = 300, .z = 7}},
        {"CommonTypeWithMorphsTakesTheGeneralPath",
         kTexture16 | kColour8888 | kNormal16 | kPosition16 | morphs(2),
         40,
         Bytes()
             .u16(32768)
             .u16(0)
             .u8(100)
             .u8(0)
             .u8(0)
             .u8(0)
             .pad(6)
             .u16(16384)
             .pad(4)
             .u16(0)
             .u16(0)
             .u8(200)
             .u8(0)
             .u8(0)
             .u8(0)
             .pad(6)
             .u16(0)
             .pad(4)
             .data,
         {.u = 0.5f, .r = 150, .x = 0.25f}},
        {"ThroughModeDoesNotSkin",
         kWeight8 | weights(2) | kPosition16 | kThrough,
         8,
         Bytes().u8(128).u8(128).u16(7).u16(8).u16(9).data,
         {.r = 0x11, .g = 0x22, .b = 0x33, .a = 0x44, .x = 7, .y = 8, .z = 9, .w0 = 1, .w1 = 1}},
    };
}

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, DecodesEveryField) {
    const DecodeCase& c = GetParam();
    Ge ge;
    set_up_skinning(ge);
    // Only types with more than one morph target use these; the others ignore them.
    ge.morph_weights = {0.5f, 0.5f, 0, 0, 0, 0, 0, 0};
    const VertexDecoder decoder(c.type, ge);
    // Both checks stop the test on failure, since decode() may read a whole stride and would run
    // past the end of a shorter buffer.
    ASSERT_EQ(decoder.layout().stride, c.stride);
    ASSERT_EQ(c.bytes.size(), c.stride);
    // Has to be a fresh, zeroed vertex: single-target decoding leaves the fields of absent
    // components untouched, and the expected zeros rely on that.
    DecodedVertex d;
    decoder.decode(c.bytes.data(), d);
    const Expected& e = c.want;
    // Allows for rounding when scaling by 1/127 or 1/32767, which a float cannot hold exactly. For
    // large values such as 65535 or 1e6 the gap between neighbouring floats is wider than this, so
    // those must match exactly.
    constexpr float kEps = 1e-6f;
    EXPECT_NEAR(d.u, e.u, kEps);
    EXPECT_NEAR(d.v, e.v, kEps);
    EXPECT_FLOAT_EQ(d.r, e.r);
    EXPECT_FLOAT_EQ(d.g, e.g);
    EXPECT_FLOAT_EQ(d.b, e.b);
    EXPECT_FLOAT_EQ(d.a, e.a);
    EXPECT_NEAR(d.nx, e.nx, kEps);
    EXPECT_NEAR(d.ny, e.ny, kEps);
    EXPECT_NEAR(d.nz, e.nz, kEps);
    EXPECT_NEAR(d.x, e.x, kEps);
    EXPECT_NEAR(d.y, e.y, kEps);
    EXPECT_NEAR(d.z, e.z, kEps);
    // Skinning reads the weights but does not change them, so they can still be checked here.
    EXPECT_NEAR(d.weights[0], e.w0, kEps);
    EXPECT_NEAR(d.weights[1], e.w1, kEps);
}

// The lambda names each test after its case, so a failure shows the vertex type by name instead of
// by index.
INSTANTIATE_TEST_SUITE_P(VertexTypes, DecodeTable, ::testing::ValuesIn(decode_cases()),
                         [](const auto& test) { return std::string(test.param.name); });

// size and stride differ only for types with several morph targets.
struct LayoutCase {
    uint32_t type;
    uint32_t texture_offset, colour_offset, normal_offset, position_offset, size, stride;
};

// An expected offset of 0 means either first in the vertex or absent. For 8-bit normals with
// 16-bit positions the normal ends at 3, the position is aligned up to 4 and ends at 10, and two
// targets make a stride of 20. The empty type must give 0 throughout.
TEST(VertexLayout, OffsetsAndStrides) {
    const LayoutCase cases[] = {
        {kTexture8 | kPosition16, 0, 0, 0, 2, 8, 8},
        {kTexture8 | kColour8888 | kPosition16, 0, 4, 0, 8, 16, 16},
        {kWeight8 | weights(3) | kTexture16 | kColour565 | kNormal8 | kPosition8, 4, 8, 10, 13, 16,
         16},
        {kTextureFloat | kColour8888 | kNormalFloat | kPositionFloat, 0, 8, 12, 24, 36, 36},
        {kPosition8 | morphs(3), 0, 0, 0, 0, 3, 9},
        {kPosition16 | kNormal8 | morphs(2), 0, 0, 0, 4, 10, 20},
        {kNormal8, 0, 0, 0, 0, 3, 3},
        {0, 0, 0, 0, 0, 0, 0},
    };
    for (const LayoutCase& c : cases) {
        const VertexLayout l = vertex_layout(c.type);
        // Adds the type to failure messages, which would otherwise not tell which row of the table
        // failed.
        SCOPED_TRACE(c.type);
        EXPECT_EQ(l.texture_offset, c.texture_offset);
        EXPECT_EQ(l.colour_offset, c.colour_offset);
        EXPECT_EQ(l.normal_offset, c.normal_offset);
        EXPECT_EQ(l.position_offset, c.position_offset);
        EXPECT_EQ(l.size, c.size);
        EXPECT_EQ(l.stride, c.stride);
    }
}

// Also covers the top of the 3-bit count fields, where a stored 7 means 8.
TEST(VertexLayout, IndexSizesAndCounts) {
    EXPECT_EQ(vertex_layout(kIndex8).index_size, 1u);
    EXPECT_EQ(vertex_layout(kIndex16).index_size, 2u);
    EXPECT_EQ(vertex_layout(kIndex32).index_size, 4u);
    EXPECT_EQ(vertex_layout(weights(4)).weight_count, 0u);  // no weight format: no weights
    EXPECT_EQ(vertex_layout(kWeight8 | weights(8)).weight_count, 8u);
    EXPECT_EQ(vertex_layout(morphs(8)).morph_count, 8u);
}

// Unequal weights reveal swapped targets: red is 0.25 * 100 + 0.75 * 200 = 175, but would be 125
// the other way round. x is nonzero only in target 0 (0.25 * 0.5 = 0.125) and y only in target 1
// (0.75 * 0.5 = 0.375).
TEST(VertexDecoder, MorphTargetsAreWeightedAndSummed) {
    Ge ge;
    ge.morph_weights = {0.25f, 0.75f, 0, 0, 0, 0, 0, 0};
    const VertexDecoder decoder(kColour8888 | kPosition8 | morphs(2), ge);
    // Colour and position take 4 + 3 = 7 bytes, padded to 8 for the colour's alignment; two
    // targets make 16.
    ASSERT_EQ(decoder.layout().stride, 16u);
    const auto bytes = Bytes()
                           .u8(100)
                           .u8(0)
                           .u8(0)
                           .u8(255)
                           .u8(64)
                           .u8(0)
                           .u8(0)
                           .pad(1)  // target 0
                           .u8(200)
                           .u8(40)
                           .u8(0)
                           .u8(255)
                           .u8(0)
                           .u8(64)
                           .u8(0)
                           .pad(1)  // target 1
                           .data;
    DecodedVertex d;
    decoder.decode(bytes.data(), d);
    EXPECT_FLOAT_EQ(d.r, 175);
    EXPECT_FLOAT_EQ(d.g, 30);
    EXPECT_FLOAT_EQ(d.a, 255);
    EXPECT_FLOAT_EQ(d.x, 0.125f);
    EXPECT_FLOAT_EQ(d.y, 0.375f);
}

}  // namespace
}  // namespace psp
