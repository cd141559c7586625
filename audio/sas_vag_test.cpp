/*
 * Checks the ADPCM block decoder against samples worked out by hand. Each case builds one
 * zero-filled block from a header and a few data bytes, decodes it with a given history and
 * compares the leading samples. A separate test checks the history that is handed back for the
 * next block.
 */
#include "audio/sas_vag.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace psp::hle {
namespace {

struct VagCase {
    const char* name;
    uint8_t header;             // filter << 4 | shift
    std::vector<uint8_t> data;  // the first bytes of 2..15
    int32_t hist1, hist2;
    std::vector<int16_t> expected;  // the first decoded samples
};

class VagDecode : public ::testing::TestWithParam<VagCase> {};

// In the Filter2 case the first sample is (115 × 1000 - 52 × 500) >> 6 = 1390. It then becomes the
// newest history, so the second is (115 × 1390 - 52 × 1000) >> 6 = 1685. Filter1Negative gives
// -938, not -937, because the shift rounds down.
TEST_P(VagDecode, GivesTheHandComputedSamples) {
    const VagCase& c = GetParam();
    std::array<uint8_t, kVagBlockBytes> block{};
    block[0] = c.header;
    for (size_t i = 0; i < c.data.size(); ++i) block[2 + i] = c.data[i];
    int32_t h1 = c.hist1, h2 = c.hist2;
    std::array<int16_t, kVagBlockSamples> out{};
    decode_vag_samples(block.data(), h1, h2, out.data());
    // Only the listed samples are compared, so a case may stop as soon as its point is made.
    for (size_t i = 0; i < c.expected.size(); ++i)
        EXPECT_EQ(out[i], c.expected[i]) << "sample " << i;
}

// Filter 0 has no prediction, so the raw nibble scaling shows; the predicted cases use zero
// nibbles so the prediction shows alone: (c0 × hist1 + c1 × hist2) >> 6.
INSTANTIATE_TEST_SUITE_P(
    Vag, VagDecode,
    ::testing::Values(
        VagCase{"LowNibbleFirstShift0", 0x00, {0x71, 0x8F}, 0, 0, {4096, 28672, -4096, -32768}},
        VagCase{"Shift12", 0x0C, {0x71, 0x8F}, 0, 0, {1, 7, -1, -8}},
        VagCase{"Shift13RoundsDown", 0x0D, {0x71, 0x8F}, 0, 0, {0, 3, -1, -4}},
        VagCase{"Shift15", 0x0F, {0x71, 0x8F}, 0, 0, {0, 0, -1, -1}},
        VagCase{"Filter1", 0x1C, {}, 1000, 0, {937, 878}},
        VagCase{"Filter1Negative", 0x1C, {}, -1000, 0, {-938}},
        VagCase{"Filter2", 0x2C, {}, 1000, 500, {1390, 1685}},
        VagCase{"Filter3", 0x3C, {}, 1000, 500, {1101}},
        VagCase{"Filter4", 0x4C, {}, 1000, 500, {1437}},
        VagCase{"FilterAbove4IsFilter4", 0xFC, {}, 1000, 500, {1437}},
        VagCase{"ClampHigh", 0x40, {0x07}, 30000, 0, {32767}},
        VagCase{"ClampLow", 0x40, {0x08}, -30000, 0, {-32768}}),
    [](const ::testing::TestParamInfo<VagCase>& p) { return std::string(p.param.name); });

TEST(VagDecode, CarriesTheHistoryOut) {
    std::array<uint8_t, kVagBlockBytes> block{};
    // Filter 0 with shift 12 makes each sample equal to its signed nibble.
    block[0] = 0x0C;
    block[15] = 0x32;  // samples 26 and 27: 2 then 3
    int32_t h1 = 0, h2 = 0;
    std::array<int16_t, kVagBlockSamples> out{};
    decode_vag_samples(block.data(), h1, h2, out.data());
    // The newest sample comes back in hist1 and the one before it in hist2; the next block would
    // predict wrongly if they were swapped.
    EXPECT_EQ(h1, 3);
    EXPECT_EQ(h2, 2);
}

}  // namespace
}  // namespace psp::hle
