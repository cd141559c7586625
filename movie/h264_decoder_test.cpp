// The H.264 decoder on the generated test movie: every access unit gives its numbered picture at
// once, a damaged unit gives none, and draining and flushing leave the decoder usable.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "guest/tests/movie_pattern.h"
#include "movie/h264_decoder.h"
#include "movie/psmf_writer.h"

namespace psp::hle {
namespace {

std::vector<Bytes> test_units() {
    std::ifstream in(TESSARA_TEST_MOVIE_264, std::ios::binary);
    const Bytes stream((std::istreambuf_iterator<char>(in)), {});
    return split_access_units(stream);
}

int frame_of(const Picture& p) {
    return movie_frame_of(reinterpret_cast<const uint32_t*>(p.pixels.data()), p.width);
}

TEST(H264Decoder, EachUnitGivesItsPicture) {
    const std::vector<Bytes> units = test_units();
    ASSERT_EQ(units.size(), size_t{kMovieFrames});
    H264Decoder decoder;
    ASSERT_TRUE(decoder.available()) << decoder.error();
    Picture picture;
    for (int i = 0; i < kMovieFrames; ++i) {
        ASSERT_TRUE(decoder.decode(units[static_cast<size_t>(i)], 3003 * i, picture)) << i;
        ASSERT_EQ(picture.width, kMovieWidth);
        ASSERT_EQ(picture.height, kMovieHeight);
        EXPECT_EQ(frame_of(picture), i);
        EXPECT_EQ(picture.time, 3003 * i);
    }
    // The red bar's centre, well inside it.
    const uint8_t* red = picture.pixels.data() + (200 * kMovieWidth + 60) * 4;
    EXPECT_GT(red[0], 200);
    EXPECT_LT(red[1], 60);
    EXPECT_LT(red[2], 60);
    EXPECT_EQ(red[3], 255);
    // Low delay: nothing is held back.
    EXPECT_FALSE(decoder.drain(picture));
}

TEST(H264Decoder, DamagedUnitsGiveNoPictureAndDecodingGoesOn) {
    const std::vector<Bytes> units = test_units();
    ASSERT_FALSE(units.empty());
    H264Decoder decoder;
    Picture picture;
    const Bytes garbage = [] {
        Bytes b(3000);
        uint32_t seed = 7;
        for (uint8_t& byte : b)
            byte = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
        return b;
    }();
    Bytes cut = units[0];
    cut.resize(cut.size() / 3);
    for (const Bytes& bad : {garbage, Bytes{0, 0, 1}, Bytes{}}) {
        EXPECT_FALSE(decoder.decode(bad, -1, picture));
    }
    decoder.decode(cut, -1, picture);
    decoder.flush();
    // After a flush the stream starts again at its first (intra) picture.
    ASSERT_TRUE(decoder.decode(units[0], -1, picture));
    EXPECT_EQ(frame_of(picture), 0);
    EXPECT_EQ(picture.time, -1);
    ASSERT_TRUE(decoder.decode(units[1], -1, picture));
    EXPECT_EQ(frame_of(picture), 1);
    decoder.drain(picture);
    ASSERT_TRUE(decoder.decode(units[0], -1, picture));
    EXPECT_EQ(frame_of(picture), 0);
}

}  // namespace
}  // namespace psp::hle
