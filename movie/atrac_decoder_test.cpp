// The ATRAC3plus decoder on hand-built frames. FFmpeg cannot encode ATRAC3plus, so only silent
// frames are decodable here: these tests show which units are decoded, the block size, the
// channel handling and the sample conversion, not the decoder's sound.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "cpu/guest_memory.h"
#include "movie/atrac_decoder.h"
#include "movie/psmf_writer.h"

namespace psp::hle {
namespace {

using Block = std::array<uint8_t, kAtracBlockBytes>;

bool all_zero(const Block& b) {
    return std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0; });
}

TEST(AtracDecoder, DecodesSilentFramesOfOneAndTwoChannels) {
    for (int channels : {1, 2, 1}) {
        SCOPED_TRACE(channels);
        AtracDecoder decoder;
        Block out;
        // A non-zero fill shows that the silence was really written and not just left over from
        // before.
        out.fill(0x55);
        EXPECT_TRUE(decoder.decode(silent_atrac_unit(channels), out));
        EXPECT_TRUE(all_zero(out));
        // The second unit has the same format, so it goes through the context that is already
        // open.
        EXPECT_TRUE(decoder.decode(silent_atrac_unit(channels), out));
    }
}

// The decoder is reopened when the channel count changes and keeps working.
TEST(AtracDecoder, FollowsChannelChanges) {
    // One decoder takes all three units, so each change of channel count makes it drop its context
    // and open another.
    AtracDecoder decoder;
    Block out;
    for (int channels : {2, 1, 2}) EXPECT_TRUE(decoder.decode(silent_atrac_unit(channels), out));
    EXPECT_FALSE(decoder.unusable());
}

TEST(AtracDecoder, RefusesMalformedUnitsWithSilence) {
    struct Case {
        const char* what;
        Bytes unit;
    };
    Bytes three_channels = silent_atrac_unit(2);
    // Puts 3 in the channel field, where decode accepts only 1 and 2.
    three_channels[2] = 3 << 2;
    Bytes no_sync = silent_atrac_unit(2);
    no_sync[1] = 0xD1;
    Bytes short_frame = silent_atrac_unit(2);
    // One byte fewer than the header and the announced payload together.
    short_frame.pop_back();
    Bytes bad_start_bit = silent_atrac_unit(2);
    // Byte 8 is the first payload byte, behind the header. This unit and the next therefore pass
    // the header checks, and the refusal has to come from the codec, which returns no frame.
    bad_start_bit[8] |= 0x80;
    Bytes wrong_unit_type = silent_atrac_unit(2);
    wrong_unit_type[8] = 0x00;  // a mono unit in a stereo stream
    // The 7-byte unit starts like a valid stereo header but is one byte short of the 8 that decode
    // requires.
    const Case cases[] = {
        {"7 bytes", Bytes{0x0F, 0xD0, 0x28, 0x5C, 0, 0, 0}},
        {"no sync bytes", no_sync},
        {"three channels", three_channels},
        {"shorter than its size", short_frame},
        {"start bit set", bad_start_bit},
        {"unit type against the channels", wrong_unit_type},
    };
    AtracDecoder decoder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Block out;
        out.fill(0x55);
        EXPECT_FALSE(decoder.decode(c.unit, out));
        EXPECT_TRUE(all_zero(out));
    }
    // The same decoder still works after all the refusals: bad units do not mark it unusable.
    Block out;
    EXPECT_TRUE(decoder.decode(silent_atrac_unit(2), out));
}

TEST(AtracDecoder, SampleConversion) {
    struct Case {
        float in;
        int16_t out;
    };
    // Scaling by 32767 on both sides of zero keeps the range symmetric, so -32768 is never
    // produced; values beyond 1 are clamped before scaling.
    const Case cases[] = {
        {0.0f, 0},       {1.0f, 32767},     {1.5f, 32767},
        {-1.0f, -32767}, {-7.0f, -32767},   {0.5f, 16384},  // 16383.5 rounds away from 0
        {-0.5f, -16384}, {1.0f / 32767, 1}, {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(pcm16_of(c.in), c.out) << c.in;
}

TEST(AtracDecoder, WritesTheBlockIntoGuestMemory) {
    ASSERT_TRUE(reserve_guest_memory());
    constexpr uint32_t kOut = 0x08900000;
    // Fills four bytes more than a block, so that the check behind the block can show that the
    // copy ends after 8192 bytes.
    for (uint32_t i = 0; i < kAtracBlockBytes + 4; ++i) write8(kOut + i, 0x55);
    AtracDecoder decoder;
    EXPECT_TRUE(decode_atrac_unit(decoder, silent_atrac_unit(1), kOut));
    EXPECT_EQ(read32(kOut), 0u);
    EXPECT_EQ(read32(kOut + kAtracBlockBytes - 4), 0u);
    EXPECT_EQ(read32(kOut + kAtracBlockBytes), 0x55555555u);
    // Makes the first word non-zero again, so that reading 0 afterwards proves a refused unit also
    // overwrites the guest buffer.
    write32(kOut, 0x55555555);
    EXPECT_FALSE(decode_atrac_unit(decoder, Bytes{1, 2, 3}, kOut));
    EXPECT_EQ(read32(kOut), 0u);
}

}  // namespace
}  // namespace psp::hle
