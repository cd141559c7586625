// The 4:2:0 to 32-bit conversion and the copy of a picture into the game's frame buffer.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu/guest_memory.h"
#include "movie/picture.h"

namespace psp::hle {
namespace {

struct Pixel {
    uint8_t r, g, b, a;
};

Pixel pixel_at(const Picture& p, int x, int y) {
    const uint8_t* q = p.pixels.data() + (static_cast<size_t>(y) * p.width + x) * 4;
    return {q[0], q[1], q[2], q[3]};
}

// One colour over a whole picture, with planes as wide as `stride` bytes.
Picture convert_flat(uint8_t y, uint8_t u, uint8_t v, int width, int height, int stride) {
    std::vector<uint8_t> luma(static_cast<size_t>(stride) * height, y);
    // Each chroma buffer holds twice what half the stride and half the rows need.
    std::vector<uint8_t> cb(static_cast<size_t>(stride) * height / 2, u);
    std::vector<uint8_t> cr(static_cast<size_t>(stride) * height / 2, v);
    Picture picture;
    yuv420_to_rgba(
        {luma.data(), cb.data(), cr.data(), stride, stride / 2, stride / 2, width, height},
        picture);
    return picture;
}

TEST(PictureConversion, StudioRangeColours) {
    struct Case {
        uint8_t y, u, v;
        Pixel expected;
    };
    // Chroma 128 makes the colour terms vanish, which leaves grey. For Y 81, U 90, V 240, c is 298
    // * 65 = 19370, d is -38 and e is 112: red is 19370 + 45808 + 128 = 65306, or 255 after the
    // shift, green comes to 2 and blue to -110, both ending as 0.
    const Case cases[] = {
        {16, 128, 128, {0, 0, 0, 255}},
        {235, 128, 128, {255, 255, 255, 255}},  // 298 * 219 + 128 >> 8 = 255
        {255, 128, 128, {255, 255, 255, 255}},  // clamped
        {0, 128, 128, {0, 0, 0, 255}},          // clamped
        {126, 128, 128, {128, 128, 128, 255}},
        {81, 90, 240, {255, 0, 0, 255}},
        {41, 240, 110, {0, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        const Picture p = convert_flat(c.y, c.u, c.v, 4, 2, 4);
        // The second pixel of the second row, so this also shows that its chroma sample is shared
        // with pixel (0, 0).
        const Pixel got = pixel_at(p, 1, 1);
        SCOPED_TRACE(testing::Message()
                     << "Y " << int{c.y} << " U " << int{c.u} << " V " << int{c.v});
        // One step either way allows for rounding; alpha is set outright and must match exactly.
        EXPECT_NEAR(got.r, c.expected.r, 1);
        EXPECT_NEAR(got.g, c.expected.g, 1);
        EXPECT_NEAR(got.b, c.expected.b, 1);
        EXPECT_EQ(got.a, 255);
    }
}

// Rows are read with each plane's own line size; chroma pairs serve two pixels and two rows.
TEST(PictureConversion, ReadsPlanesWithTheirLineSizes) {
    // Lines are four times as long as the picture is wide. Using the width as the line size would
    // read row 1 from the zero bytes behind row 0 and lose the bright pixel at (1, 1).
    constexpr int kWidth = 480, kHeight = 4, kStride = 1920;
    std::vector<uint8_t> luma(kStride * kHeight, 0);
    std::vector<uint8_t> cb(kStride / 2 * kHeight / 2, 128), cr(kStride / 2 * kHeight / 2, 128);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            luma[static_cast<size_t>(y) * kStride + x] = x == y ? 235 : 16;
    }
    cr[static_cast<size_t>(kStride / 2) + 1] = 255;  // chroma row 1, pair 1: pixels 2-3 of rows 2-3
    Picture p;
    yuv420_to_rgba(
        {luma.data(), cb.data(), cr.data(), kStride, kStride / 2, kStride / 2, kWidth, kHeight}, p);
    ASSERT_EQ(p.width, kWidth);
    ASSERT_EQ(p.height, kHeight);
    ASSERT_EQ(p.pixels.size(), size_t{kWidth} * kHeight * 4);
    // These three have neutral chroma, so green follows luma: bright on the diagonal and black
    // beside it.
    EXPECT_EQ(pixel_at(p, 0, 0).g, 255);
    EXPECT_EQ(pixel_at(p, 1, 0).g, 0);
    EXPECT_EQ(pixel_at(p, 1, 1).g, 255);
    EXPECT_EQ(pixel_at(p, 2, 2).r, 255);
    EXPECT_EQ(pixel_at(p, 3, 3).r, 255);
    // Dark neighbours of the changed pair, one row above it and one pair to its right. Red stays 0
    // here unless the chroma sample reaches too far.
    EXPECT_EQ(pixel_at(p, 2, 1).r, 0);
    EXPECT_EQ(pixel_at(p, 4, 2).r, 0);
}

class PictureCopy : public testing::Test {
  protected:
    // The copy writes through guest_pointer, so guest memory has to be reserved before a test
    // runs.
    void SetUp() override { ASSERT_TRUE(reserve_guest_memory()); }

    // A picture whose pixel (x, y) is the u32 y * 1000 + x.
    static Picture numbered(int width, int height) {
        Picture p;
        p.width = width;
        p.height = height;
        p.pixels.resize(static_cast<size_t>(width) * height * 4);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // The widths used are below 1000, so no two pixels of a picture share a value and
                // a wrong row or column shows.
                const uint32_t value = static_cast<uint32_t>(y * 1000 + x);
                std::memcpy(p.pixels.data() + (static_cast<size_t>(y) * width + x) * 4, &value, 4);
            }
        }
        return p;
    }
};

TEST_F(PictureCopy, FollowsTheStrideAndItsLimits) {
    struct Case {
        const char* what;
        int width, height;
        uint32_t dest, stride;
        uint32_t written;   // bytes of the range reported
        int rows, columns;  // what must be there
    };
    constexpr uint32_t kBuffer = 0x04000000;
    constexpr uint32_t kMainEnd = 0x0C000000;
    // The size runs from dest to the end of the last row: 271 whole strides plus 480 pixels in the
    // first case. In the last case 80 bytes remain in the region, enough for two rows of 32 bytes
    // and half of a third; the two whole rows are compared.
    const Case cases[] = {
        {"stride wider than the picture", 480, 272, kBuffer, 512, 512 * 4 * 271 + 480 * 4, 272,
         480},
        {"stride narrower than the picture", 480, 2, kBuffer, 100, 100 * 4 + 100 * 4, 2, 100},
        {"more than 272 rows", 16, 300, kBuffer, 16, 16 * 4 * 272, 272, 16},
        {"stride 0", 480, 272, kBuffer, 0, 0, 0, 0},
        {"outside every region", 480, 272, 0x02000000, 512, 0, 0, 0},
        {"cut at the end of main memory", 8, 4, kMainEnd - 2 * 32 - 16, 8, 2 * 32 + 16, 2, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Picture picture = numbered(c.width, c.height);
        const WrittenRange range = copy_picture_to_guest(picture, c.dest, c.stride);
        EXPECT_EQ(range.size, c.written);
        // When nothing is written the returned address is 0, not dest.
        if (c.written) {
            EXPECT_EQ(range.address, c.dest);
        }
        for (int y = 0; y < c.rows; ++y) {
            // Goes from the first column straight to the last. The max keeps the step at 1 for a
            // single column, where a step of 0 would never end.
            for (int x = 0; x < c.columns; x += std::max(1, c.columns - 1)) {
                const uint32_t at = c.dest + (y * c.stride + x) * 4;
                if (!guest_range_valid(at, 4)) continue;
                EXPECT_EQ(read32(at), static_cast<uint32_t>(y * 1000 + x)) << x << "," << y;
            }
        }
    }
}

TEST_F(PictureCopy, LeavesTheRestOfEachRowAlone) {
    constexpr uint32_t kBuffer = 0x04100000;
    // Marks three rows of 16 pixels; the 8 x 2 picture may replace the left half of the first two.
    for (uint32_t i = 0; i < 16 * 3; ++i) write32(kBuffer + i * 4, 0xDEADBEEF);
    copy_picture_to_guest(numbered(8, 2), kBuffer, 16);
    // Word 7 is the last pixel of row 0 and word 8 the first after it. Word 16 starts row 1, so it
    // holds 1000, and word 32 starts a row the picture does not have.
    EXPECT_EQ(read32(kBuffer + 7 * 4), 7u);
    EXPECT_EQ(read32(kBuffer + 8 * 4), 0xDEADBEEFu);
    EXPECT_EQ(read32(kBuffer + 16 * 4), 1000u);
    EXPECT_EQ(read32(kBuffer + 32 * 4), 0xDEADBEEFu);
}

}  // namespace
}  // namespace psp::hle
