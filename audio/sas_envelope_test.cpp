/*
 * Checks the envelope in three layers: the bare curve arithmetic, one step of the state machine at
 * the edges of each state, and the decoding of the packed words. Each layer is a table of named
 * rows run through a single parameterised test. The expected numbers are written out as literals
 * or small shifts, so a change in rounding, clamping or bit positions shows up as a failing row.
 */
#include "audio/sas_envelope.h"

#include <gtest/gtest.h>

namespace psp::hle {
namespace {

// The mode is a plain integer, not the enum, so that rows can also pass values the enum lacks,
// such as 5 and -1.
struct CurveCase {
    const char* name;
    int32_t mode;
    int64_t h, r, expected;
};

class EnvelopeCurve : public ::testing::TestWithParam<CurveCase> {};

TEST_P(EnvelopeCurve, StepsTheHeight) {
    const CurveCase& c = GetParam();
    EXPECT_EQ(envelope_curve(c.mode, c.h, c.r), c.expected);
}

// Around the bend, 0x2FFFFFFF still takes the whole rate of 8, while 0x30000000 takes a quarter of
// it, 2. A rate of -7 gives -7 / 4 = -1. The exponential rows multiply by 2^-31: 0x40000000 ×
// 0x40000000 becomes 0x20000000, and 10 × 1 truncates to 0 and is raised to the minimum step of 1.
// That minimum also applies to a negative product, so a rate of -5 still lowers the height by 1.
INSTANTIATE_TEST_SUITE_P(
    Sas, EnvelopeCurve,
    ::testing::Values(CurveCase{"LinearUp", 0, 100, 5, 105}, CurveCase{"LinearDown", 1, 100, 5, 95},
                      CurveCase{"BentBelowTheBend", 2, 0x2FFFFFFF, 8, 0x30000007},
                      CurveCase{"BentAtTheBend", 2, 0x30000000, 8, 0x30000002},
                      CurveCase{"BentQuarterTruncatesTowardZero", 2, 0x30000000, -7, 0x2FFFFFFF},
                      CurveCase{"ExpDownHalfOfFull", 3, 0x40000000, 0x40000000, 0x20000000},
                      CurveCase{"ExpDownAtLeastOne", 3, 10, 1, 9},
                      CurveCase{"ExpDownNegativeRateStillFalls", 3, 10, -5, 9},
                      CurveCase{"ExpUpHalfOfTheGap", 4, 0, 0x40000000, 0x20000000},
                      CurveCase{"ExpUpAtLeastOne", 4, 0x3FFFFFFF, 100, 0x40000000},
                      CurveCase{"Mode5SetsTheRate", 5, 123, 77, 77},
                      CurveCase{"NegativeModeSetsTheRate", -1, 123, 77, 77}),
    [](const ::testing::TestParamInfo<CurveCase>& p) { return std::string(p.param.name); });

// One starting envelope and the state and height expected after a single step.
struct StepCase {
    const char* name;
    int32_t state, mode;
    int64_t h, r, sustain_level;
    int32_t expected_state;
    int64_t expected_h;
};

class EnvelopeStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(EnvelopeStep, EndsItsStateAtTheEdge) {
    const StepCase& c = GetParam();
    SasEnvelope e;
    e.state = c.state;
    e.height = c.h;
    e.sustain_level = c.sustain_level;
    // All four phases get the same mode and rate, so a row needs only one of each; the step reads
    // just the pair belonging to the current state.
    e.attack_mode = e.decay_mode = e.sustain_mode = e.release_mode = c.mode;
    e.attack_rate = e.decay_rate = e.sustain_rate = e.release_rate = c.r;
    envelope_step(e);
    EXPECT_EQ(e.state, c.expected_state);
    EXPECT_EQ(e.height, c.expected_h);
}

constexpr int64_t kFull = kEnvelopeFull;

// Rows sit on both sides of each limit. Attack ends at full when it reaches it exactly, and also
// when the height turns negative: 0 - 1 is -1, which becomes full. Decay stops at the sustain
// level even if a big step would pass it, and sustain clamps without leaving its state. In the
// last row the height is far above full, so the gap is negative and the step is the minimum of 1;
// the bound then brings the height back to 1 << 40.
INSTANTIATE_TEST_SUITE_P(
    Sas, EnvelopeStep,
    ::testing::Values(
        StepCase{"AttackReachesFull", kEnvAttack, 0, kFull - 16, 16, 0, kEnvDecay, kFull},
        StepCase{"AttackJustBelowFull", kEnvAttack, 0, kFull - 17, 16, 0, kEnvAttack, kFull - 1},
        StepCase{"AttackOvershootIsFull", kEnvAttack, 0, kFull - 1, 0x7FFFFFFF, 0, kEnvDecay,
                 kFull},
        StepCase{"AttackBelowZeroIsFull", kEnvAttack, 1, 0, 1, 0, kEnvDecay, kFull},
        StepCase{"DecayReachesSustainLevel", kEnvDecay, 1, 1001, 1, 1000, kEnvSustain, 1000},
        StepCase{"DecayPastSustainLevelStopsThere", kEnvDecay, 1, 1001, 50, 1000, kEnvSustain,
                 1000},
        StepCase{"DecayAboveSustainLevel", kEnvDecay, 1, 1002, 1, 1000, kEnvDecay, 1001},
        StepCase{"SustainClampsAtFull", kEnvSustain, 0, kFull - 1, 100, 0, kEnvSustain, kFull},
        StepCase{"SustainClampsAtZero", kEnvSustain, 1, 1, 100, 0, kEnvSustain, 0},
        StepCase{"ReleaseReachesZero", kEnvRelease, 1, 1, 1, 0, kEnvOff, 0},
        StepCase{"ReleaseBelowZeroIsZero", kEnvRelease, 1, 1, 100, 0, kEnvOff, 0},
        StepCase{"ReleaseAboveZero", kEnvRelease, 1, 2, 1, 0, kEnvRelease, 1},
        StepCase{"ExpReleaseEnds", kEnvRelease, 3, 1, 0, 0, kEnvOff, 0},
        StepCase{"OffStaysStill", kEnvOff, 0, 55, 5, 0, kEnvOff, 55},
        // A rising decay or release is held to a bound that keeps the mixer's products in range.
        StepCase{"RisingDecayIsBounded", kEnvDecay, 0, int64_t{1} << 40, 0x7FFFFFFF, 0, kEnvDecay,
                 int64_t{1} << 40},
        StepCase{"RisingReleaseIsBounded", kEnvRelease, 4, int64_t{1} << 40, 0x7FFFFFFF, 0,
                 kEnvRelease, int64_t{1} << 40}),
    [](const ::testing::TestParamInfo<StepCase>& p) { return std::string(p.param.name); });

// Sustain is used because it never changes state by itself, so the same mode applies on all three
// frames.
TEST(EnvelopeStep, CurveModeFiveSetsTheHeightEveryFrame) {
    SasEnvelope e;
    e.state = kEnvSustain;
    e.sustain_mode = 5;
    e.sustain_rate = 0x1234;
    for (int frame = 0; frame < 3; ++frame) {
        // A different starting height each time (0, 99, 198) shows that the previous height has no
        // influence on the result.
        e.height = 99 * frame;
        envelope_step(e);
        EXPECT_EQ(e.height, 0x1234);
    }
}

// Fields follow the order in which the rows list them: both words, then attack, decay, sustain and
// release. There is no decay mode because no bit of the words selects one.
struct SimpleCase {
    const char* name;
    uint32_t w1, w2;
    int64_t attack_rate;
    int32_t attack_mode;
    int64_t decay_rate, sustain_level, sustain_rate;
    int32_t sustain_mode;
    int64_t release_rate;
    int32_t release_mode;
};

class SimpleAdsr : public ::testing::TestWithParam<SimpleCase> {};

TEST_P(SimpleAdsr, DecodesBothWords) {
    const SimpleCase& c = GetParam();
    SasEnvelope e;
    set_simple_adsr(e, c.w1, c.w2);
    EXPECT_EQ(e.attack_rate, c.attack_rate);
    EXPECT_EQ(e.attack_mode, c.attack_mode);
    EXPECT_EQ(e.decay_rate, c.decay_rate);
    // Compared with a constant since every decoded envelope decays exponentially. A new envelope
    // defaults to linear decay, so this also proves the field was written.
    EXPECT_EQ(e.decay_mode, kCurveExpDown);
    EXPECT_EQ(e.sustain_level, c.sustain_level);
    EXPECT_EQ(e.sustain_rate, c.sustain_rate);
    EXPECT_EQ(e.sustain_mode, c.sustain_mode);
    EXPECT_EQ(e.release_rate, c.release_rate);
    EXPECT_EQ(e.release_mode, c.release_mode);
}

// In 0x00FF, attack code 0 gives 7 << 26 = 0x1C000000, decay nibble 15 gives 0x80000000 >> 15 =
// 0x00010000, and level nibble 15 gives 16 << 26. In 0xFE00 the top bit selects the bent curve and
// code 0x7E gives (5 << 26) >> 31 = 0, raised to 1. Sustain mode comes from the top three bits of
// the second word: 2 and 4 are linear down and bent, while 1 and 7 both fall to the exponential
// default, whose base shift is 24.
INSTANTIATE_TEST_SUITE_P(
    Sas, SimpleAdsr,
    ::testing::Values(SimpleCase{"Word1x00FF", 0x00FF, 0, 0x1C000000, 0, 0x00010000, 0x40000000,
                                 0x1C000000, 0, 0x10000000, 1},
                      SimpleCase{"HighBitsIgnored", 0xFFFF00FF, 0xFFFF0000, 0x1C000000, 0,
                                 0x00010000, 0x40000000, 0x1C000000, 0, 0x10000000, 1},
                      SimpleCase{"AttackCode7FIsZero", 0x7F00, 0, 0, 0, 0x7FFFFFFF, 1 << 26,
                                 0x1C000000, 0, 0x10000000, 1},
                      SimpleCase{"AttackShiftedToZeroIsOneAndBent", 0xFE00, 0, 1, 2, 0x7FFFFFFF,
                                 1 << 26, 0x1C000000, 0, 0x10000000, 1},
                      SimpleCase{"AttackCode5", 0x0510, 0, int64_t{6} << 26 >> 1, 0, 0x40000000,
                                 1 << 26, 0x1C000000, 0, 0x10000000, 1},
                      SimpleCase{"SustainMode1", 0, 0x4000, 0x1C000000, 0, 0x7FFFFFFF, 1 << 26,
                                 0x1C000000, 1, 0x10000000, 1},
                      SimpleCase{"SustainMode2", 0, 0x8000, 0x1C000000, 0, 0x7FFFFFFF, 1 << 26,
                                 0x1C000000, 2, 0x10000000, 1},
                      SimpleCase{"SustainMode3ShiftsBy24", 0, 0xE000, 0x1C000000, 0, 0x7FFFFFFF,
                                 1 << 26, 0x07000000, 3, 0x10000000, 1},
                      SimpleCase{"SustainOddBitsAreMode3", 0, 0x2000 | (0x09 << 6), 0x1C000000, 0,
                                 0x7FFFFFFF, 1 << 26, int64_t{6} << 24 >> 2, 3, 0x10000000, 1},
                      SimpleCase{"SustainCode7FIsZero", 0, 0x7F << 6, 0x1C000000, 0, 0x7FFFFFFF,
                                 1 << 26, 0, 0, 0x10000000, 1},
                      SimpleCase{"ReleaseLinear29IsOne", 0, 0x1D, 0x1C000000, 0, 0x7FFFFFFF,
                                 1 << 26, 0x1C000000, 0, 1, 1},
                      SimpleCase{"ReleaseLinear30", 0, 0x1E, 0x1C000000, 0, 0x7FFFFFFF, 1 << 26,
                                 0x1C000000, 0, 0x40000000, 1},
                      SimpleCase{"ReleaseLinear31IsZero", 0, 0x1F, 0x1C000000, 0, 0x7FFFFFFF,
                                 1 << 26, 0x1C000000, 0, 0, 1},
                      SimpleCase{"ReleaseLinear4", 0, 0x04, 0x1C000000, 0, 0x7FFFFFFF, 1 << 26,
                                 0x1C000000, 0, 0x01000000, 1},
                      SimpleCase{"ReleaseExp0", 0, 0x20, 0x1C000000, 0, 0x7FFFFFFF, 1 << 26,
                                 0x1C000000, 0, 0x7FFFFFFF, 3},
                      SimpleCase{"ReleaseExp1", 0, 0x21, 0x1C000000, 0, 0x7FFFFFFF, 1 << 26,
                                 0x1C000000, 0, 0x40000000, 3},
                      SimpleCase{"ReleaseExp31IsZero", 0, 0x3F, 0x1C000000, 0, 0x7FFFFFFF, 1 << 26,
                                 0x1C000000, 0, 0, 3}),
    [](const ::testing::TestParamInfo<SimpleCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace psp::hle
