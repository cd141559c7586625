/*
 * Checks the texture decoder by writing texture bytes into guest memory and comparing the colours
 * that come back with values worked out by hand. A typical test builds a DrawState with the
 * fixture's state(), reads single texels through a TextureView, and reads the same texels out of
 * decode_texture, so that the rasteriser's path and the whole-picture path are held to the same
 * answers. The palette travels by two routes: the view uses the converted copy, decode_texture the
 * raw bytes the draw state points to. Later tests cover the edges: addresses outside guest memory,
 * texels cut by the end of a region, unknown formats and the read extent.
 */
#include "gpu/texture_decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "cpu/guest_memory.h"
#include "gpu/display.h"
#include "gpu/ge.h"

namespace psp {
namespace {

// Textures start here unless a test passes another address. The hand-made offsets in the cases
// below are relative to it.
constexpr uint32_t kTexture = 0x08800000;
// Covers the offsets the placement cases use, the largest being 4096, so a texel fetched from a
// wrong place near the texture reads zeros instead of leftovers.
constexpr uint32_t kClearedBytes = 0x10000;

// A 32-bit palette whose entry i is 0xC0000000 | i, so a fetched colour names its entry.
constexpr uint32_t kPalette32 = 3;
// The 0xC0 in the top byte keeps entry 0 different from 0, the colour of a texel that cannot be
// read. The OR holds for i below 256.
constexpr uint32_t entry_colour(uint32_t i) {
    return 0xC0000000u | i;
}

// Gives each test a cleared texture area and a raw palette whose colours name their entries. Draw
// states and views made here point into the fixture's palettes, so they must not outlive it.
class TextureDecoderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test writes to guest
        // memory that could not be reserved.
        ASSERT_TRUE(reserve_guest_memory());
        std::memset(guest_pointer(kTexture), 0, kClearedBytes);
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t colour = entry_colour(i);
            std::memcpy(raw_palette.data() + 4 * i, &colour, 4);
        }
    }

    // Builds the least a draw needs to sample a texture. Tests change single fields afterwards,
    // for instance to set a format number that has no enumerator.
    DrawState state(TextureFormat format, uint32_t buffer_width, uint32_t width, uint32_t height,
                    bool swizzled = false, uint32_t address = kTexture) const {
        DrawState s;
        s.texture_enable = true;
        s.texture_address = address;
        s.texture_format = static_cast<uint32_t>(format);
        s.texture_buffer_width = buffer_width;
        s.texture_width = width;
        s.texture_height = height;
        s.swizzled = swizzled;
        // The word holds the entry format in bits 0-1, the shift from bit 2, the mask in bits 8-15
        // and the start block from bit 16. With mask 0xFF and nothing else set, an 8-bit index
        // picks the entry of its own number.
        s.palette_format = kPalette32 | 0xFF00;  // mask 0xFF, no shift, start 0
        // Only the pointer is stored, so a test may still edit raw_palette after building the
        // state and decode_texture will see the change.
        s.palette_data = raw_palette.data();
        return s;
    }

    // The texel through a view over the converted raw palette, as the rasteriser fetches it.
    uint32_t fetch(const DrawState& s, uint32_t x, uint32_t y) {
        // Converts anew on each call because a test may have changed the palette bytes or the
        // format word since the last one. This overwrites the colours under any view made earlier
        // from `converted`.
        convert_palette(raw_palette.data(), s.palette_format, converted);
        return fetch_texel(make_texture_view(s, converted), x, y);
    }

    static void put(uint32_t address, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) write8(address++, b);
    }

    std::array<uint8_t, kPaletteBytes> raw_palette{};
    ConvertedPalette converted;
};

// One texel placed by hand: the bytes go to `offset` from the texture start, and the texel at (x,
// y) must then decode to `expected`. A wrong address calculation finds cleared memory instead.
struct TexelCase {
    const char* what;
    TextureFormat format;
    bool swizzled;
    uint32_t buffer_width;
    uint32_t x, y;
    uint32_t offset;  // where the hand-made bytes go
    std::vector<uint8_t> bytes;
    uint32_t expected;
};

TEST_F(TextureDecoderTest, TexelsForEveryFormatAndLayout) {
    using F = TextureFormat;
    // Linear offsets are (x * bits + y * row bits) / 8: for the 565 cases (3 * 16 + 2 * 256) / 8 =
    // 70. Swizzled layouts use tiles 16 bytes wide and 8 rows high. In the 4-bit case a row of 64
    // texels is 32 bytes or 2 tiles; x 33 is byte 16, so tile column 1, and y 9 is row 1 of the
    // second tile row, giving ((1 * 2 + 1) * 8 + 1) * 16 = 400. The narrow buffer is 8 bytes wide
    // but still counts as one tile, so row 8 starts at 128.
    const TexelCase cases[] = {
        {"565 red", F::Rgb565, false, 16, 3, 2, 70, {0x1F, 0x00}, 0xFF0000FF},
        {"565 green", F::Rgb565, false, 16, 3, 2, 70, {0xE0, 0x07}, 0xFF00FF00},
        {"565 blue", F::Rgb565, false, 16, 3, 2, 70, {0x00, 0xF8}, 0xFFFF0000},
        {"5551 opaque red", F::Rgba5551, false, 16, 0, 0, 0, {0x1F, 0x80}, 0xFF0000FF},
        {"5551 clear blue", F::Rgba5551, false, 16, 0, 0, 0, {0x00, 0x7C}, 0x00FF0000},
        {"4444", F::Rgba4444, false, 16, 1, 0, 2, {0x34, 0x12}, 0x11223344},
        {"8888 as stored", F::Rgba8888, false, 4, 1, 1, 20, {0x11, 0x22, 0x33, 0x44}, 0x44332211},
        {"4-bit even x: low nibble", F::Index4, false, 8, 0, 0, 0, {0x21}, entry_colour(1)},
        {"4-bit odd x: high nibble", F::Index4, false, 8, 1, 0, 0, {0x21}, entry_colour(2)},
        {"4-bit second row", F::Index4, false, 8, 1, 1, 4, {0x90}, entry_colour(9)},
        {"8-bit", F::Index8, false, 16, 5, 3, 53, {0xA7}, entry_colour(0xA7)},
        {"16-bit index", F::Index16, false, 8, 2, 1, 20, {0x05, 0x00}, entry_colour(5)},
        {"32-bit index", F::Index32, false, 8, 1, 0, 4, {0x07, 0, 0, 0}, entry_colour(7)},
        {"swizzled 32-bit: next row", F::Rgba8888, true, 128, 0, 1, 16, {1, 2, 3, 4}, 0x04030201},
        {"swizzled 32-bit: next tile", F::Rgba8888, true, 128, 4, 0, 128, {1, 2, 3, 4}, 0x04030201},
        {"swizzled 32-bit: next tile row", F::Rgba8888, true, 128, 0, 8, 4096, {9, 0, 0, 0}, 9},
        {"swizzled 16-bit inside a tile", F::Rgb565, true, 64, 3, 2, 38, {0x1F, 0x00}, 0xFF0000FF},
        {"swizzled 4-bit", F::Index4, true, 64, 33, 9, 400, {0x60}, entry_colour(6)},
        {"swizzled narrow buffer keeps tile rows apart",
         F::Index8,
         true,
         8,
         0,
         8,
         128,
         {0x33},
         entry_colour(0x33)},
    };
    for (const TexelCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case so that bytes of the one before cannot supply the expected colour.
        std::memset(guest_pointer(kTexture), 0, kClearedBytes);
        for (size_t i = 0; i < c.bytes.size(); ++i)
            write8(kTexture + c.offset + uint32_t(i), c.bytes[i]);
        const DrawState s = state(c.format, c.buffer_width, 512, 512, c.swizzled);
        EXPECT_EQ(fetch(s, c.x, c.y), c.expected);
        // The picture's rows are as long as the texture is wide, 512, whatever the buffer width,
        // hence the index.
        EXPECT_EQ(decode_texture(s)[size_t{c.y} * 512 + c.x], c.expected);
    }
}

// Runs through each of the 65536 values per format, which ties the multiply-and-shift channel
// expansion of the texel readers to unpack_colour.
TEST_F(TextureDecoderTest, SixteenBitTexelsExpandLikeFrameBufferPixels) {
    const std::pair<TextureFormat, PixelFormat> formats[] = {
        {TextureFormat::Rgb565, PixelFormat::Rgb565},
        {TextureFormat::Rgba5551, PixelFormat::Rgba5551},
        {TextureFormat::Rgba4444, PixelFormat::Rgba4444},
    };
    for (auto [texture, pixel] : formats) {
        // With width and buffer width both 256, the value v stored at byte 2 * v is texel (v &
        // 255, v >> 8) and so element v of the picture. The texture takes 0x20000 bytes, twice
        // what SetUp clears.
        const DrawState s = state(texture, 256, 256, 256);
        for (uint32_t v = 0; v < 0x10000; ++v) write16(kTexture + 2 * v, uint16_t(v));
        const std::vector<uint32_t> picture = decode_texture(s);
        for (uint32_t v = 0; v < 0x10000; ++v) {
            // ASSERT stops at the first mismatch, where EXPECT could print thousands of them.
            ASSERT_EQ(picture[v], unpack_colour(pixel, v))
                << "format " << int(texture) << " value " << v;
        }
    }
}

// `texel` holds the bytes of the index at (0, 0), and `expected_entry` is the palette entry it
// must reach through `palette_format`.
struct PaletteCase {
    const char* what;
    TextureFormat format;
    uint32_t palette_format;
    std::vector<uint8_t> texel;
    uint32_t expected_entry;
};

TEST_F(TextureDecoderTest, PaletteStartShiftAndMask) {
    using F = TextureFormat;
    // The entry is ((index >> shift) & mask) | start, with start counted in blocks of 16. Index 3
    // with start block 1 gives 3 | 16 = 19. Index 0x13 with the same start stays 0x13, where an
    // addition would give 0x23. Start block 16 means 256, so index 5 becomes 261, which a 32-bit
    // palette folds back to 261 & 255 = 5.
    const PaletteCase cases[] = {
        {"start block 1, mask 0x0F", F::Index4, 3 | 0x0F00 | 1 << 16, {0x03}, 19},
        {"shift 4", F::Index8, 3 | 4 << 2 | 0xFF00, {0xA5}, 0x0A},
        {"mask keeps the low bits", F::Index8, 3 | 0x0300, {0xA5}, 0x01},
        {"shift of a 32-bit index", F::Index32, 3 | 8 << 2 | 0xFF00, {0x00, 0x03, 0, 0}, 3},
        {"start ORs, not adds", F::Index8, 3 | 0xFF00 | 1 << 16, {0x13}, 0x13},
        {"32-bit palettes keep 256 entries", F::Index16, 3 | 0xFF00 | 16 << 16, {0x05, 0}, 5},
        {"mask 0 gives the start entry", F::Index8, 3 | 2 << 16, {0xFF}, 32},
    };
    for (const PaletteCase& c : cases) {
        SCOPED_TRACE(c.what);
        put(kTexture, {0, 0, 0, 0});
        for (size_t i = 0; i < c.texel.size(); ++i) write8(kTexture + uint32_t(i), c.texel[i]);
        DrawState s = state(c.format, 16, 16, 16);
        s.palette_format = c.palette_format;
        EXPECT_EQ(fetch(s, 0, 0), entry_colour(c.expected_entry));
        EXPECT_EQ(decode_texture(s)[0], entry_colour(c.expected_entry));
    }
}

TEST_F(TextureDecoderTest, SixteenBitPalettesReachAll512Entries) {
    // Entry 261 (start block 16 | 5) of a 4444 palette lies at bytes 522-523.
    raw_palette[522] = 0x34;
    // The two bytes form 0x1234 in little-endian order. Its lowest nibble is red, so the channels
    // are 0x44, 0x33, 0x22 and alpha 0x11.
    raw_palette[523] = 0x12;
    put(kTexture, {0x05});
    DrawState s = state(TextureFormat::Index8, 16, 16, 16);
    // Start block 16 is entry 256, and 256 | 5 = 261. A 16-bit palette has 512 entries, so the
    // ninth bit survives here, unlike in the 32-bit case above.
    s.palette_format = 2 | 0xFF00 | 16 << 16;
    EXPECT_EQ(fetch(s, 0, 0), 0x11223344u);
    EXPECT_EQ(decode_texture(s)[0], 0x11223344u);
}

// Reads the same raw bytes in the four entry formats. The last 16-bit entry is 511 and the last
// 32-bit entry 255; both end at byte 1023, so the checks on them show that the conversion reaches
// the end of the buffer.
TEST_F(TextureDecoderTest, PaletteConversionByEntryFormat) {
    std::array<uint8_t, kPaletteBytes> raw{};
    raw[0] = 0x1F;                 // 16-bit entry 0: 565 red, 5551 clear red
    raw[1022] = 0x00;              // 16-bit entry 511
    raw[1023] = 0x80;              //   5551: opaque black
    raw[4] = 0x11, raw[7] = 0x44;  // 32-bit entry 1
    ConvertedPalette p;
    convert_palette(raw.data(), 0, p);
    EXPECT_EQ(p.colours[0], 0xFF0000FFu);
    convert_palette(raw.data(), 1, p);
    EXPECT_EQ(p.colours[0], 0x000000FFu);
    EXPECT_EQ(p.colours[511], 0xFF000000u);
    convert_palette(raw.data(), 2, p);
    EXPECT_EQ(p.colours[0], 0x000011FFu);
    // The mask bits in the upper part of the word must not affect the conversion, which depends on
    // the entry format alone.
    convert_palette(raw.data(), 3 | 0xFF00, p);
    EXPECT_EQ(p.colours[0], 0x0000001Fu);
    EXPECT_EQ(p.colours[1], 0x44000011u);
    EXPECT_EQ(p.colours[255], 0x80000000u);
}

TEST_F(TextureDecoderTest, RefreshConvertsOnlyADirtyPalette) {
    Ge ge;
    // Format 3 makes the entries 32-bit, so the single byte stored in the palette comes back
    // unchanged as the colour.
    ge.registers[0xC5] = 3;
    ge.palette[0] = 0x42;
    ConvertedPalette p;
    // The test never sets the mark before this call: a new Ge must start with its palette dirty,
    // or the first draw would use an unconverted one.
    refresh_palette(ge, p);
    EXPECT_EQ(p.colours[0], 0x42u);
    EXPECT_FALSE(ge.palette_dirty);

    ge.palette[0] = 0x43;
    // The bytes changed but the mark did not, so the old colour stays. Whoever writes to the
    // palette has to set palette_dirty as well.
    refresh_palette(ge, p);
    EXPECT_EQ(p.colours[0], 0x42u);
    ge.palette_dirty = true;
    refresh_palette(ge, p);
    EXPECT_EQ(p.colours[0], 0x43u);
}

// A DXT block: the colour indices, the two end points, and for DXT3/5 the alpha part.
std::vector<uint8_t> dxt_block(uint32_t indices, uint16_t c0, uint16_t c1,
                               std::vector<uint8_t> alpha = {}) {
    // Without alpha bytes this is an 8-byte DXT1 block. With eight of them it is a 16-byte DXT3 or
    // DXT5 block whose alpha part follows the colour part.
    std::vector<uint8_t> b(8 + alpha.size());
    std::memcpy(b.data(), &indices, 4);
    std::memcpy(b.data() + 4, &c0, 2);
    std::memcpy(b.data() + 6, &c1, 2);
    std::copy(alpha.begin(), alpha.end(), b.begin() + 8);
    return b;
}

// A whole block is placed at the texture start, and (x, y) picks one of its 16 texels.
struct DxtCase {
    const char* what;
    TextureFormat format;
    std::vector<uint8_t> block;
    uint32_t x, y;
    uint32_t expected;
};

TEST_F(TextureDecoderTest, DxtBlocks) {
    using F = TextureFormat;
    // As a number kRed is greater than kBlue, so the order of the end points selects the DXT1
    // mode: red first gives four colours, blue first or two equal ones give three colours with
    // index 3 transparent.
    constexpr uint16_t kRed = 0xF800, kBlue = 0x001F;
    constexpr uint32_t kRamp = 0xE4;  // texels 0-3 of the first row use indices 0-3
    // Two texels share a byte, the even x in the low nibble. Byte 0 gives texel (1, 0) the value
    // 5, expanded to 0x55, and byte 3 gives texel (2, 1) the value 0xC, expanded to 0xCC.
    const std::vector<uint8_t> dxt3_alpha{0x5A, 0, 0, 0x0C, 0, 0, 0, 0};
    // Alpha indices: texel (1, 0) k = 2, texel (2, 0) k = 6, texel (3, 3) k = 7.
    const uint64_t k = uint64_t{2} << 3 | uint64_t{6} << 6 | uint64_t{7} << 45;
    std::vector<uint8_t> dxt5_falling(8), dxt5_rising(8);
    // The 16 three-bit indices fill 48 bits, so six bytes are copied. The alpha end points a0 and
    // a1 go into bytes 6 and 7 after them.
    std::memcpy(dxt5_falling.data(), &k, 6);
    std::memcpy(dxt5_rising.data(), &k, 6);
    dxt5_falling[6] = 200, dxt5_falling[7] = 100;
    dxt5_rising[6] = 100, dxt5_rising[7] = 200;
    // Divisions round down. Index 2 between red and blue gives red 2 * 255 / 3 = 0xAA and blue 255
    // / 3 = 0x55. For DXT5 with a0 200 and a1 100, k 2 is (6 * 200 + 100) / 7 = 185 or 0xB9; with
    // the end points swapped it is (4 * 100 + 200) / 5 = 120 or 0x78.
    const DxtCase cases[] = {
        {"DXT1 index 0", F::Dxt1, dxt_block(kRamp, kRed, kBlue), 0, 0, 0xFF0000FF},
        {"DXT1 index 1", F::Dxt1, dxt_block(kRamp, kRed, kBlue), 1, 0, 0xFFFF0000},
        {"DXT1 index 2, four colours", F::Dxt1, dxt_block(kRamp, kRed, kBlue), 2, 0, 0xFF5500AA},
        {"DXT1 index 3, four colours", F::Dxt1, dxt_block(kRamp, kRed, kBlue), 3, 0, 0xFFAA0055},
        {"DXT1 c0 = c1: index 3 transparent", F::Dxt1, dxt_block(kRamp, kRed, kRed), 3, 0, 0},
        {"DXT1 c0 < c1: index 2 halfway", F::Dxt1, dxt_block(kRamp, kBlue, kRed), 2, 0, 0xFF7F007F},
        {"DXT1 last texel", F::Dxt1, dxt_block(0x40000000, kRed, kBlue), 3, 3, 0xFFFF0000},
        {"DXT3 never three colours", F::Dxt3, dxt_block(kRamp, kRed, kRed, dxt3_alpha), 3, 0,
         0x000000FF},
        {"DXT3 high nibble for odd x", F::Dxt3, dxt_block(0, kRed, kBlue, dxt3_alpha), 1, 0,
         0x550000FF},
        {"DXT3 low nibble for even x", F::Dxt3, dxt_block(0, kRed, kBlue, dxt3_alpha), 2, 1,
         0xCC0000FF},
        {"DXT5 k 0", F::Dxt5, dxt_block(0, kRed, kBlue, dxt5_falling), 0, 0, 0xC80000FF},
        {"DXT5 a1 < a0, k 2", F::Dxt5, dxt_block(0, kRed, kBlue, dxt5_falling), 1, 0, 0xB90000FF},
        {"DXT5 a1 < a0, k 6", F::Dxt5, dxt_block(0, kRed, kBlue, dxt5_falling), 2, 0, 0x800000FF},
        {"DXT5 a1 < a0, k 7", F::Dxt5, dxt_block(0, kRed, kBlue, dxt5_falling), 3, 3, 0x720000FF},
        {"DXT5 a1 >= a0, k 2", F::Dxt5, dxt_block(0, kRed, kBlue, dxt5_rising), 1, 0, 0x780000FF},
        {"DXT5 a1 >= a0, k 6", F::Dxt5, dxt_block(0, kRed, kBlue, dxt5_rising), 2, 0, 0x000000FF},
        {"DXT5 a1 >= a0, k 7", F::Dxt5, dxt_block(0, kRed, kBlue, dxt5_rising), 3, 3, 0xFF0000FF},
    };
    for (const DxtCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t i = 0; i < c.block.size(); ++i) write8(kTexture + uint32_t(i), c.block[i]);
        // A 4 x 4 texture is exactly one block, so bytes left behind it by a longer block of an
        // earlier case are never read.
        const DrawState s = state(c.format, 4, 4, 4);
        EXPECT_EQ(fetch(s, c.x, c.y), c.expected);
        EXPECT_EQ(decode_texture(s)[c.y * 4 + c.x], c.expected);
    }
}

TEST_F(TextureDecoderTest, Dxt5AlphaForEveryIndex) {
    struct Case {
        uint8_t a0, a1;
        std::array<uint32_t, 8> by_k;
    };
    // The equal pair belongs to the second mode, since the seven-step weights need a1 strictly
    // below a0. There k 6 and 7 are the constants 0 and 255, whatever the end points.
    const Case cases[] = {
        {200, 100, {200, 100, 185, 171, 157, 142, 128, 114}},  // a1 < a0: six steps between
        {100, 200, {100, 200, 120, 140, 160, 180, 0, 255}},    // else four, then 0 and 255
        {50, 50, {50, 50, 50, 50, 50, 50, 0, 255}},
    };
    // Texels 0-7 (the first two rows) use k = 0-7.
    uint64_t indices = 0;
    // Texel n takes its index from bits 3n to 3n + 2, so shifting k by 3 * k gives texel k the
    // index k.
    for (uint64_t k = 0; k < 8; ++k) indices |= k << (3 * k);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "a0 " << int(c.a0) << " a1 " << int(c.a1));
        std::vector<uint8_t> alpha(8);
        std::memcpy(alpha.data(), &indices, 6);
        alpha[6] = c.a0;
        alpha[7] = c.a1;
        const std::vector<uint8_t> block = dxt_block(0, 0, 0, alpha);
        for (size_t i = 0; i < block.size(); ++i) write8(kTexture + uint32_t(i), block[i]);
        const DrawState s = state(TextureFormat::Dxt5, 4, 4, 4);
        for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(fetch(s, k & 3, k / 4) >> 24, c.by_k[k]) << k;
    }
}

// `offset` is where the block that holds texel (x, y) must start, in bytes from the texture
// address.
struct BlockPlaceCase {
    TextureFormat format;
    bool swizzled;
    uint32_t buffer_width;
    uint32_t x, y;
    uint32_t offset;
};

TEST_F(TextureDecoderTest, DxtBlockAddresses) {
    using F = TextureFormat;
    // Linear: texel (5, 6) lies in block column 1, row 1; with 4 blocks per row that is block 5,
    // at 5 * 8 = 40 for DXT1 and 5 * 16 = 80 for DXT3. Swizzled: a block row takes one 16-byte row
    // of a tile, so a tile spans 8 block rows or 32 texel rows. For DXT5 at (0, 36) the block row
    // is 9 and a buffer row has 4 tiles, giving (4 * 8 + 1) * 16 = 528.
    const BlockPlaceCase cases[] = {
        {F::Dxt1, false, 16, 5, 6, 40},
        {F::Dxt3, false, 16, 5, 6, 80},
        {F::Dxt1, false, 2, 0, 4, 8},  // at least one block per row
        {F::Dxt1, true, 64, 4, 0, 8},  // odd column: second half of the tile's row
        {F::Dxt1, true, 64, 8, 0, 128},
        {F::Dxt1, true, 64, 0, 4, 16},
        {F::Dxt1, true, 64, 0, 32, 1024},
        {F::Dxt5, true, 16, 4, 0, 128},
        {F::Dxt5, true, 16, 0, 36, 528},
        {F::Dxt1, true, 4, 0, 32, 128},  // a block row narrower than a tile
    };
    for (const BlockPlaceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << int(c.format) << " swizzled " << c.swizzled
                                        << " (" << c.x << ", " << c.y << ")");
        std::memset(guest_pointer(kTexture), 0, kClearedBytes);
        put(kTexture + c.offset, {0, 0, 0, 0, 0xFF, 0xFF, 0, 0});  // c0 white, all index 0
        const DrawState s = state(c.format, c.buffer_width, 512, 512, c.swizzled);
        // The alpha is masked off because DXT5 takes it from the zeroed second half of the block,
        // while DXT1 gives 0xFF.
        EXPECT_EQ(fetch(s, c.x, c.y) & 0xFFFFFF, 0xFFFFFFu);
        // The next block to the right must still be black. This rules out a decoder that finds the
        // white block for neighbouring columns too.
        EXPECT_EQ(fetch(s, c.x + 4, c.y) & 0xFFFFFF, 0u);
    }
}

// A view of such a texture stays callable and returns 0, so a caller that skips the `present`
// check does not run into a null fetch pointer.
TEST_F(TextureDecoderTest, TexturesOutsideGuestMemoryAreNotDrawn) {
    for (uint32_t address : {0x00000000u, 0x00014000u, 0x02000000u, 0x04200000u, 0x0C000000u}) {
        SCOPED_TRACE(address);
        const DrawState s = state(TextureFormat::Rgba8888, 16, 16, 16, false, address);
        const TextureView view = make_texture_view(s, converted);
        EXPECT_FALSE(view.present);
        EXPECT_EQ(fetch_texel(view, 0, 0), 0u);
        EXPECT_EQ(decode_texture(s), std::vector<uint32_t>(256, 0));
    }
}

TEST_F(TextureDecoderTest, AddressesAreReadThroughTheMask) {
    put(kTexture, {1, 2, 3, 4});
    // Bit 30 lies above the 29 address bits that count, so this address names the same memory as
    // kTexture.
    const DrawState s = state(TextureFormat::Rgba8888, 16, 16, 16, false, kTexture | 0x40000000);
    EXPECT_EQ(fetch(s, 0, 0), 0x04030201u);
}

// `readable` tells whether texel x of the first row lies wholly inside the region that `address`
// belongs to.
struct EdgeCase {
    const char* what;
    TextureFormat format;
    uint32_t address;
    uint32_t x;
    bool readable;
};

TEST_F(TextureDecoderTest, TexelsBeyondTheRegionEndAreZero) {
    using F = TextureFormat;
    const uint32_t main_end = kMainMemory.start + kMainMemory.size;
    const uint32_t scratch_end = kScratchpad.start + kScratchpad.size;
    // A texel counts only if its last byte is inside: a 32-bit texel that starts 2 bytes before
    // the end reads as 0, not as half a value. DXT is judged by the block, so with 8 bytes left
    // DXT1 texels 0-3 are readable and texel 4 is not, while a 16-byte DXT5 block does not fit at
    // all.
    const EdgeCase cases[] = {
        {"last word of main memory", F::Rgba8888, main_end - 4, 0, true},
        {"word past main memory", F::Rgba8888, main_end - 4, 1, false},
        {"word across the end", F::Rgba8888, main_end - 2, 0, false},
        {"last half-word of the scratchpad", F::Rgb565, scratch_end - 2, 0, true},
        {"past the scratchpad", F::Rgb565, scratch_end - 2, 1, false},
        {"last 4-bit texels", F::Index4, main_end - 1, 1, true},
        {"DXT1 last block", F::Dxt1, main_end - 8, 3, true},
        {"DXT1 block past the end", F::Dxt1, main_end - 8, 4, false},
        {"DXT5 block across the end", F::Dxt5, main_end - 8, 0, false},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // 0x0F: no texel of any of these formats decodes it as 0.
        for (uint32_t i = 0; i < 8 && i < readable_texture_bytes(c.address); ++i)
            write8(c.address + i, 0x0F);
        const DrawState s = state(c.format, 512, 512, 1, false, c.address);
        // The view is present as soon as the first byte is in guest memory; the end of the region
        // is checked for each texel.
        EXPECT_TRUE(make_texture_view(s, converted).present);
        if (c.readable) {
            EXPECT_NE(fetch(s, c.x, 0), 0u);
        } else {
            EXPECT_EQ(fetch(s, c.x, 0), 0u);
        }
        EXPECT_EQ(decode_texture(s)[c.x], fetch(s, c.x, 0));
    }
}

// `extent` is the number of bytes from `address` to the end of the last byte that fetching the
// texture can read.
struct ExtentCase {
    const char* what;
    TextureFormat format;
    bool swizzled;
    uint32_t buffer_width, width, height;
    uint32_t address;
    uint64_t extent;
};

TEST_F(TextureDecoderTest, ReadExtentEndsWithTheLastTexel) {
    using F = TextureFormat;
    // The extent stops at the last texel, not at the end of its buffer row: 8 rows of 32 texels
    // with 16 used give 7 * 128 + 64 = 960. The swizzled DXT5 texture has 2 x 2 blocks; the last
    // one is in tile 1, row 1, so it starts at (8 + 1) * 16 = 144 and ends at 160.
    const ExtentCase cases[] = {
        {"32-bit", F::Rgba8888, false, 16, 16, 8, kTexture, 512},
        {"32-bit, wider buffer", F::Rgba8888, false, 32, 16, 8, kTexture, 7 * 128 + 64},
        {"32-bit swizzled", F::Rgba8888, true, 16, 16, 8, kTexture, 512},
        {"4-bit row", F::Index4, false, 8, 8, 1, kTexture, 4},
        {"4-bit swizzled, half a tile wide", F::Index4, true, 16, 16, 16, kTexture, 15 * 16 + 8},
        {"16-bit", F::Index16, false, 4, 4, 2, kTexture, 16},
        {"DXT1", F::Dxt1, false, 8, 8, 8, kTexture, 32},
        {"DXT5 swizzled: tiles of eight block rows", F::Dxt5, true, 8, 8, 8, kTexture, 160},
        {"cut at the end of video memory", F::Rgba8888, false, 512, 512, 512, 0x041FFF00, 0x100},
        {"outside memory", F::Rgba8888, false, 16, 16, 16, 0x0C000000, 0},
    };
    for (const ExtentCase& c : cases) {
        SCOPED_TRACE(c.what);
        const DrawState s =
            state(c.format, c.buffer_width, c.width, c.height, c.swizzled, c.address);
        EXPECT_EQ(texture_read_extent(s), c.extent);
    }
    DrawState unknown = state(TextureFormat::Rgba8888, 16, 16, 16);
    // Number 12 is outside the known formats. Such a texture samples as a constant colour, so it
    // reads no memory.
    unknown.texture_format = 12;
    EXPECT_EQ(texture_read_extent(unknown), 0u);
}

// Guest memory ends in inaccessible pages at each of these addresses, so a read past them would
// crash the test.
TEST_F(TextureDecoderTest, NoLayoutReadsPastTheRegionEnd) {
    const uint32_t ends[] = {kScratchpad.start + kScratchpad.size,
                             kVideoMemory.start + kVideoMemory.size,
                             kMainMemory.start + kMainMemory.size};
    for (uint32_t end : ends) {
        // One byte is too short for anything but 4-bit and 8-bit texels, and 16 bytes hold exactly
        // one DXT3 or DXT5 block.
        for (uint32_t back : {1u, 16u, 4096u}) {
            for (uint32_t format = 0; format < kTextureFormatCount; ++format) {
                for (bool swizzled : {false, true}) {
                    // Widths such as 1, 7 and 2047 do not fill whole tiles or blocks in many of
                    // the formats, which exercises the rounding of the row sizes.
                    for (uint32_t buffer_width : {1u, 7u, 100u, 2047u}) {
                        const DrawState s = state(TextureFormat(format), buffer_width, 512, 64,
                                                  swizzled, end - back);
                        EXPECT_LE(texture_read_extent(s), back);
                        // The decode call itself is the test, as it would fault on a stray read.
                        // The size shows that unreadable texels still take their place in the
                        // picture.
                        EXPECT_EQ(decode_texture(s).size(), 512u * 64);
                    }
                }
            }
        }
    }
}

TEST_F(TextureDecoderTest, UnknownFormatsAreMagenta) {
    for (uint32_t format = 11; format < 16; ++format) {
        // Address 0 is outside guest memory, yet the view must be present and magenta: an unknown
        // format takes precedence over a bad address.
        DrawState s = state(TextureFormat::Rgb565, 8, 8, 8, false, 0);  // not even readable
        s.texture_format = format;
        const TextureView view = make_texture_view(s, converted);
        EXPECT_TRUE(view.present);
        EXPECT_EQ(fetch_texel(view, 7, 7), kUnknownFormatColour);
        EXPECT_EQ(decode_texture(s), std::vector<uint32_t>(64, kUnknownFormatColour));
    }
}

TEST_F(TextureDecoderTest, DecodeMatchesFetchForEveryFormatAndLayout) {
    uint32_t seed = 1;
    for (uint32_t i = 0; i < kClearedBytes; ++i) {
        // A linear congruential generator with a fixed seed, so that a failure repeats. Bits 16-23
        // are used because the low bits of such a generator repeat after short periods.
        seed = seed * 1103515245 + 12345;
        write8(kTexture + i, uint8_t(seed >> 16));
    }
    for (uint32_t format = 0; format < kTextureFormatCount; ++format) {
        for (bool swizzled : {false, true}) {
            SCOPED_TRACE(testing::Message() << "format " << format << " swizzled " << swizzled);
            // The buffer is wider than the texture, so mixing up the two widths would show from
            // the second row on.
            DrawState s = state(TextureFormat(format), 40, 32, 16, swizzled);
            // 5551 entries, shift 2, mask 0x7F and start block 3, so each part of the lookup
            // matters. Index 0xFF becomes (0x3F & 0x7F) | 48 = 63.
            s.palette_format = 1 | 2 << 2 | 0x7F00 | 3 << 16;
            const std::vector<uint32_t> picture = decode_texture(s);
            convert_palette(raw_palette.data(), s.palette_format, converted);
            // One view serves the whole picture, as in a draw; `converted` must not be changed
            // until the loop has finished.
            const TextureView view = make_texture_view(s, converted);
            for (uint32_t y = 0; y < 16; ++y)
                for (uint32_t x = 0; x < 32; ++x)
                    ASSERT_EQ(picture[y * 32 + x], fetch_texel(view, x, y));
        }
    }
}

}  // namespace
}  // namespace psp
