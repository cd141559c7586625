/*
 * Checks the PNG writer against independent readers: libpng for whole pictures, zlib for the
 * compressed stream and for the chunk CRCs. Because stored blocks fix the output byte for byte,
 * the tests also take the file apart by hand: chunks_of splits it into chunks, idat_of picks the
 * pixel stream, and stored_blocks walks the deflate blocks inside. These helpers report problems
 * through EXPECT or ADD_FAILURE and still return what they have, so the calling test goes on to
 * its own comparison.
 */
#include "formats/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "formats/test_temp_dir.h"

namespace psp {
namespace {

// The generator is seeded explicitly, so a failing picture comes out the same on the next run.
// Noise makes swapped channels or shifted rows visible, which a flat colour would hide.
std::vector<uint8_t> noise_pixels(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (uint8_t& b : rgba) b = static_cast<uint8_t>(random());
    return rgba;
}

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

// Splits a PNG into its chunks, checking each chunk's CRC on the way.
std::vector<Chunk> chunks_of(const std::vector<uint8_t>& png) {
    std::vector<Chunk> chunks;
    // Skips the 8-byte signature, which chunks_of does not check.
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t length = be32(png, at);
        // Stops at a length that runs past the end; `at` then stays short of the size and the
        // check after the loop reports it.
        if (at + 12 + uint64_t{length} > png.size()) break;
        Chunk c{std::string(png.begin() + at + 4, png.begin() + at + 8),
                std::vector<uint8_t>(png.begin() + at + 8, png.begin() + at + 8 + length)};
        // The CRC is computed over the four type letters and the data, hence length + 4, by zlib's
        // function and not the writer's own.
        EXPECT_EQ(be32(png, at + 8 + length), ::crc32(0, png.data() + at + 4, length + 4))
            << c.type;
        chunks.push_back(std::move(c));
        // 12 bytes surround the data: length, type and CRC. An empty chunk therefore moves on by
        // 12.
        at += 12 + length;
    }
    EXPECT_EQ(at, png.size()) << "bytes after the last chunk";
    return chunks;
}

struct StoredBlock {
    bool last;
    size_t length;
};

std::vector<StoredBlock> stored_blocks(const std::vector<uint8_t>& zlib) {
    std::vector<StoredBlock> blocks;
    // Skips the two zlib header bytes, which the layout test compares itself.
    size_t at = 2;
    while (at + 5 <= zlib.size()) {
        const size_t len = zlib[at + 1] | (zlib[at + 2] << 8);
        const size_t nlen = zlib[at + 3] | (zlib[at + 4] << 8);
        // The second length field must be the first with its 16 bits inverted: 257 (0x0101) goes
        // with 0xFEFE.
        EXPECT_EQ(len ^ 0xFFFF, nlen);
        blocks.push_back({zlib[at] == 1, len});
        EXPECT_TRUE(zlib[at] == 0 || zlib[at] == 1) << "block header " << int{zlib[at]};
        at += 5 + len;
        // Whatever follows the final block is no block head; reading on would take the checksum
        // for one.
        if (blocks.back().last) break;
    }
    EXPECT_EQ(at + 4, zlib.size()) << "the Adler-32 must follow the last block";
    return blocks;
}

// Moves the data out of the temporary chunk list. Without an IDAT chunk the result is empty, which
// the caller's size assertion catches.
std::vector<uint8_t> idat_of(const std::vector<uint8_t>& png) {
    for (Chunk& c : chunks_of(png))
        if (c.type == "IDAT") return std::move(c.data);
    return {};
}

// libpng as the independent reader.
std::vector<uint8_t> decode_with_libpng(const std::vector<uint8_t>& png, png_uint_32& width,
                                        png_uint_32& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        ADD_FAILURE() << image.message;
        return {};
    }
    image.format = PNG_FORMAT_RGBA;
    // Sized only after the format is set, since PNG_IMAGE_SIZE counts the channels from it.
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        ADD_FAILURE() << image.message;
        return {};
    }
    width = image.width;
    height = image.height;
    return pixels;
}

TEST(PngWriter, DecodesBackToTheSamePixels) {
    // The sizes are chosen around the block limit of 65535 bytes. 64x255 gives 257 * 255 = 65535
    // and fills one block exactly, and one more row spills into a second. At 480x272 the block
    // borders fall inside rows, and 1x20000 has very short rows, where the filter byte is a fifth
    // of the data.
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {3, 2}, {64, 255}, {64, 256}, {480, 272}, {1, 20000}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        const std::vector<uint8_t> rgba = noise_pixels(s.width, s.height, s.width * 7 + s.height);
        const std::vector<uint8_t> png = encode_png(s.width, s.height, rgba.data());
        png_uint_32 width = 0, height = 0;
        EXPECT_EQ(decode_with_libpng(png, width, height), rgba);
        EXPECT_EQ(width, static_cast<png_uint_32>(s.width));
        EXPECT_EQ(height, static_cast<png_uint_32>(s.height));
    }
}

TEST(PngWriter, SignatureAndThreeChunks) {
    const std::vector<uint8_t> rgba = noise_pixels(5, 3, 1);
    const std::vector<uint8_t> png = encode_png(5, 3, rgba.data());
    const std::vector<uint8_t> signature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 8), signature);
    const std::vector<Chunk> chunks = chunks_of(png);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    // Width 5 and height 3 as big-endian words, then the five fixed bytes for depth, colour type,
    // compression, filter and interlace.
    EXPECT_EQ(chunks[0].data, (std::vector<uint8_t>{0, 0, 0, 5, 0, 0, 0, 3, 8, 6, 0, 0, 0}));
    EXPECT_EQ(chunks[1].type, "IDAT");
    EXPECT_EQ(chunks[2].type, "IEND");
    EXPECT_TRUE(chunks[2].data.empty());
    // The IEND chunk is the same in every PNG, CRC included.
    const std::vector<uint8_t> iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    EXPECT_EQ(std::vector<uint8_t>(png.end() - 12, png.end()), iend);
}

TEST(PngWriter, StoredBlockLayout) {
    // The lengths are those of the raw rows with their filter bytes. The first case has seven full
    // blocks, 458745 bytes, which leaves 63767. The third has 257 * 256 = 65792 bytes, so 257
    // remain. A single pixel takes 1 + 4 = 5.
    const struct {
        int width, height;
        std::vector<size_t> lengths;
    } cases[] = {
        // 272 rows of 1 + 480 * 4 bytes = 522512 bytes.
        {480, 272, {65535, 65535, 65535, 65535, 65535, 65535, 65535, 63767}},
        // 255 rows of 1 + 64 * 4 bytes: exactly one full block.
        {64, 255, {65535}},
        {64, 256, {65535, 257}},
        {1, 1, {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::vector<uint8_t> rgba = noise_pixels(c.width, c.height, 3);
        const std::vector<uint8_t> zlib = idat_of(encode_png(c.width, c.height, rgba.data()));
        // Must stop the test here, as the next lines index the first two bytes.
        ASSERT_GE(zlib.size(), 2u);
        EXPECT_EQ(zlib[0], 0x78);
        EXPECT_EQ(zlib[1], 0x01);
        const std::vector<StoredBlock> blocks = stored_blocks(zlib);
        ASSERT_EQ(blocks.size(), c.lengths.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].length, c.lengths[i]) << "block " << i;
            // Only the final block may carry the end mark; an earlier one would make a reader drop
            // the rest.
            EXPECT_EQ(blocks[i].last, i + 1 == blocks.size()) << "block " << i;
        }
    }
}

TEST(PngWriter, ZlibStreamInflatesWithZlib) {
    // Covers no data, one byte, a full block, one byte more than a block, and several blocks.
    for (size_t length : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{200000}}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> raw(length);
        // The i >> 8 term keeps the pattern from repeating every 256 bytes, so misplaced data is
        // noticed.
        for (size_t i = 0; i < length; ++i) raw[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
        const std::vector<uint8_t> stream = zlib_store(raw);
        // The spare byte gives zlib a real buffer even for length 0, and leaves room for a surplus
        // byte to show in back_size.
        std::vector<uint8_t> back(length + 1);
        uLongf back_size = back.size();
        // back_size goes in as the room available and comes out as the bytes written. zlib also
        // verifies the Adler-32, so a wrong checksum fails here.
        ASSERT_EQ(::uncompress(back.data(), &back_size, stream.data(), stream.size()), Z_OK);
        back.resize(back_size);
        EXPECT_EQ(back, raw);
    }
}

TEST(PngWriter, EmptyRawDataIsOneEmptyFinalBlock) {
    // Header, final mark 1, length 0, its inverse 0xFFFF, and the Adler-32 of no data, which is 1.
    const std::vector<uint8_t> expected = {0x78, 0x01, 1, 0, 0, 0xFF, 0xFF, 0, 0, 0, 1};
    EXPECT_EQ(zlib_store({}), expected);
}

TEST(PngWriter, RefusesPicturesThatCannotBeAPng) {
    // Holds only 4 pixels, so the huge case depends on being refused before the rows are copied.
    const std::vector<uint8_t> rgba(16, 0x55);
    const struct {
        int width, height;
        const uint8_t* pixels;
    } cases[] = {
        {0, 1, rgba.data()},
        {1, 0, rgba.data()},
        {-1, 1, rgba.data()},
        {1, -5, rgba.data()},
        {1, 1, nullptr},
        // About 3.2 GB of raw data: more than one IDAT chunk can say. Refused before any pixel
        // is read.
        {40000, 20000, rgba.data()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_TRUE(encode_png(c.width, c.height, c.pixels).empty());
    }
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(PngWriter, WritesTheFile) {
    testing::TempDir dir;
    const std::vector<uint8_t> rgba = noise_pixels(7, 9, 5);
    const auto path = dir / "shot.png";
    ASSERT_TRUE(write_png_file(path, 7, 9, rgba.data()));
    // The encoder has no varying input, so a second call must give the same bytes as the file.
    EXPECT_EQ(read_file(path), encode_png(7, 9, rgba.data()));
}

TEST(PngWriter, FailedWriteKeepsTheOldFile) {
    testing::TempDir dir;
    const std::vector<uint8_t> rgba = noise_pixels(2, 2, 9);
    const auto path = dir / "shot.png";
    ASSERT_TRUE(write_png_file(path, 2, 2, rgba.data()));
    const std::vector<uint8_t> before = read_file(path);
    // A width of 0 is refused by the encoder, so the file writer is not even called. The next call
    // encodes well and fails on the missing folder instead.
    EXPECT_FALSE(write_png_file(path, 0, 2, rgba.data()));
    EXPECT_FALSE(write_png_file(dir / "missing" / "shot.png", 2, 2, rgba.data()));
    EXPECT_EQ(read_file(path), before);
}

}  // namespace
}  // namespace psp
