// The VFPU's conversions, elementary functions, random numbers, constants and shuffles.

#include <gtest/gtest.h>

#include <limits>

#include "cpu/guest_code_test_support.h"
#include "cpu/vfpu_test_support.h"

namespace psp {
namespace {

using namespace vfpu_test;

constexpr uint32_t kRowA = VFPU_R(0, 0);  // registers 0-3
constexpr uint32_t kRowB = VFPU_R(1, 0);  // registers 4-7
// These inputs separate the four roundings: nearest gives -2, 2, 0, 2; toward zero -2, 2, 0, 1; up
// -2, 3, 1, 2; down -3, 2, 0, 1.
const std::vector<std::pair<uint32_t, float>> kHalves = {{4, -2.5f}, {5, 2.5f}, {6, 0.5f}, {7, 1.5f}};

// Expected registers are compared as bit patterns, so a negative integer is written as its two's
// complement word.
uint32_t I(int32_t v) { return static_cast<uint32_t>(v); }

// Each row holds a name, the program, the float registers to load and the registers expected
// afterwards as bits. Optional lists follow: registers loaded as raw bits, control registers to
// load and control registers expected.
std::vector<Case> float_integer_cases() {
    // The edge rows pin the limits: NaN and 2^31 both give 0x7FFFFFFF, while -2^31 fits exactly.
    // Destination prefix 0x155 asks for saturation and masks element 0, so register 0 stays
    // untouched and the integer 7 is not clamped to 1. The last row shows the source prefix
    // flipping only the sign bit: 1 becomes 0x80000001, which is -2147483647.
    return {
        {"vf2in_nearest_even", {VFPU_UNARY(16, 0, kRowA, kRowB, 4)}, kHalves, {{0, I(-2)}, {1, 2}, {2, 0}, {3, 2}}},
        {"vf2iz_toward_zero", {VFPU_UNARY(17, 0, kRowA, kRowB, 4)}, kHalves, {{0, I(-2)}, {1, 2}, {2, 0}, {3, 1}}},
        {"vf2iu_up", {VFPU_UNARY(18, 0, kRowA, kRowB, 4)}, kHalves, {{0, I(-2)}, {1, 3}, {2, 1}, {3, 2}}},
        {"vf2id_down", {VFPU_UNARY(19, 0, kRowA, kRowB, 4)}, kHalves, {{0, I(-3)}, {1, 2}, {2, 0}, {3, 1}}},
        {"vf2in_saturates", {VFPU_UNARY(16, 0, kRowA, kRowB, 4), VFPU_UNARY(16, 0, 12, 13, 1)},
         {{4, kNan}, {5, kInf}, {6, -kInf}, {7, 2147483648.0f}, {13, -2147483648.0f}},
         {{0, 0x7FFFFFFF}, {1, 0x7FFFFFFF}, {2, 0x80000000}, {3, 0x7FFFFFFF}, {12, 0x80000000}}},
        {"vf2iz_scales", {VFPU_VF2IZ(kRowA, kRowB, 31, 3), VFPU_VF2IZ(12, 13, 8, 1)},
         {{4, 0.5f}, {5, 1.0f}, {6, -1.0f}, {13, 1.5f}}, {{0, 0x40000000}, {1, 0x7FFFFFFF}, {2, 0x80000000}, {12, 384}}},
        {"vf2iz_ignores_saturation_keeps_mask", {VFPU_VPFXD(0x155), VFPU_VF2IZ(kRowA, kRowB, 0, 2)},
         {{4, 5}, {5, 7}}, {{0, F(kUntouched)}, {1, 7}}},
        {"vi2f_scales", {VFPU_VI2F(kRowA, kRowB, 8, 2), VFPU_VI2F(12, 13, 31, 1), VFPU_VI2F(14, 15, 0, 1)}, {},
         {{0, F(1.0f)}, {1, F(-0.5f)}, {12, F(1.0f)}, {14, F(-3.0f)}},
         {{4, 0x100}, {5, I(-128)}, {13, 0x7FFFFFFF}, {15, I(-3)}}},
        {"vi2f_source_prefix_negates_bits", {VFPU_VPFXS(0x100E4), VFPU_VI2F(12, 13, 0, 1)}, {}, {{12, F(-2147483647.0f)}},
         {{13, 1}}},
    };
}

// Two halves share a register with the first in the low 16 bits, so 1.0 and 65520 give 0x7BFF3C00.
// That value also fixes truncation, since rounding would turn 65520 into infinity, 0x7C00.
std::vector<Case> half_cases() {
    // Both ends of the range are covered: 70000 overflows to infinity, 1e-10 falls to zero and
    // 1e-5 becomes the subnormal 0x00A7. In the saturating row the low half is -1.0 and the high
    // half 1.0, so clamping to 0..1 gives 0 and then 1.0.
    return {
        {"vf2h_pair", {VFPU_UNARY(1, 18, 12, kRowB, 2)}, {{4, 1.0f}, {5, 65520.0f}},
         {{12, 0x7BFF3C00}, {13, F(kUntouched)}}},
        {"vf2h_specials", {VFPU_UNARY(1, 18, kRowA, kRowB, 4)}, {{4, kInf}, {5, kNan}, {6, -0.0f}, {7, 1e-5f}},
         {{0, 0x7E007C00}, {1, 0x00A78000}, {2, F(kUntouched)}, {3, F(kUntouched)}}},
        {"vf2h_range_ends", {VFPU_UNARY(1, 18, kRowA, kRowB, 4)}, {{4, 70000.0f}, {5, 1e-10f}, {6, -2.0f}, {7, -kInf}},
         {{0, 0x00007C00}, {1, 0xFC00C000}}},
        {"vh2f_single", {VFPU_UNARY(1, 19, kRowA, 4, 1)}, {}, {{0, F(1.0f)}, {1, F(-1.0f)}, {2, F(kUntouched)}},
         {{4, 0xBC003C00}}},
        {"vh2f_pair", {VFPU_UNARY(1, 19, kRowA, kRowB, 2)}, {},
         {{0, F(kInf)}, {1, F(-kInf)}, {2, F(std::ldexp(1.0f, -24))}, {3, 0x7FC00000}},
         {{4, 0xFC007C00}, {5, 0x7E000001}}},
        {"vh2f_saturates", {VFPU_VPFXD(0x5), VFPU_UNARY(1, 19, kRowA, 4, 1)}, {}, {{0, 0}, {1, F(1.0f)}},
         {{4, 0x3C00BC00}}},
    };
}

// Registers expected to hold kUntouched check that an instruction writes no more elements than it
// should, which matters here because source and result counts differ.
std::vector<Case> packing_cases() {
    // The vi2uc row reads from the low byte up: a negative word gives 00, 0x7FFFFFFF gives FF,
    // 0x40000000 gives 80 and 0x00800000 gives 01, together 0x0180FF00. In the vt5551 and vt5650
    // rows, clearing bit 15 of the word turns the four-element form into the pair form, so only
    // register 12 is written.
    return {
        {"vuc2i", {VFPU_VUC2I(kRowA, 4)}, {}, {{0, 0x40404040}, {1, 0}, {2, 0}, {3, 0x7FFFFFFF}}, {{4, 0xFF000080}}},
        {"vc2i", {VFPU_UNARY(1, 25, kRowA, 4, 1)}, {}, {{0, 0x80000000}, {1, 0}, {2, 0}, {3, 0xFF000000}},
         {{4, 0xFF000080}}},
        {"vus2i_single", {VFPU_UNARY(1, 26, kRowA, 4, 1)}, {}, {{0, 0x7FFF8000}, {1, 0x40008000}, {2, F(kUntouched)}},
         {{4, 0x8001FFFF}}},
        {"vs2i_pair", {VFPU_UNARY(1, 27, kRowA, kRowB, 2)}, {},
         {{0, 0xFFFF0000}, {1, 0x80010000}, {2, 0x00010000}, {3, 0x00020000}}, {{4, 0x8001FFFF}, {5, 0x00020001}}},
        {"vi2uc", {VFPU_VI2UC(12, kRowB)}, {}, {{12, 0x0180FF00}, {13, F(kUntouched)}},
         {{4, 0xFFFFFFFF}, {5, 0x7FFFFFFF}, {6, 0x40000000}, {7, 0x00800000}}},
        {"vi2uc_masked", {VFPU_VPFXD(0x100), VFPU_VI2UC(12, kRowB)}, {}, {{12, F(kUntouched)}}, {{4, 0x7FFFFFFF}}},
        {"vi2c", {VFPU_UNARY(1, 29, 12, kRowB, 4)}, {}, {{12, 0xFF009A12}, {13, F(kUntouched)}},
         {{4, 0x12345678}, {5, 0x9ABCDEF0}, {6, 0}, {7, 0xFF000000}}},
        {"vi2us_quad", {VFPU_UNARY(1, 30, kRowA, kRowB, 4)}, {},
         {{0, 0xFFFF0000}, {1, 0x00010002}, {2, F(kUntouched)}, {3, F(kUntouched)}},
         {{4, I(-5)}, {5, 0x7FFF8000}, {6, 0x00010000}, {7, 0x00008000}}},
        {"vi2s_pair", {VFPU_UNARY(1, 31, 12, kRowB, 2)}, {}, {{12, 0x9ABC1234}, {13, F(kUntouched)}},
         {{4, 0x12345678}, {5, 0x9ABCDEF0}}},
        {"vt4444_quad", {VFPU_VT4444(kRowA, kRowB)}, {},
         {{0, 0x0123FEDC}, {1, 0xFFFF0000}, {2, F(kUntouched)}, {3, F(kUntouched)}},
         {{4, 0xFFEEDDCC}, {5, 0x00112233}, {6, 0}, {7, 0xFFFFFFFF}}},
        {"vt5551_pair", {VFPU_VT5551(12, kRowB) & ~0x8000u}, {}, {{12, 0x0886F779}, {13, F(kUntouched)}},
         {{4, 0xFFEEDDCC}, {5, 0x00112233}}},
        {"vt5650_pair", {VFPU_VT5650(12, kRowB) & ~0x8000u}, {}, {{12, 0x1106EEF9}, {13, F(kUntouched)}},
         {{4, 0xFFEEDDCC}, {5, 0x00112233}}},
        {"vsocp_pair_writes_four", {VFPU_UNARY(2, 5, kRowA, kRowB, 2)}, {{4, 0.25f}, {5, 1.5f}},
         {{0, F(0.75f)}, {1, F(0.25f)}, {2, 0}, {3, F(1.0f)}}},
    };
}

std::vector<Case> function_cases() {
    // Descending input makes each exchange visible: vsrt1 orders neighbours into 3, 4, 1, 2, while
    // vsrt2 orders the outer and inner pairs into 1, 2, 3, 4.
    const std::vector<std::pair<uint32_t, float>> descending = {{4, 4}, {5, 3}, {6, 2}, {7, 1}};
    // Builds the expected contents of registers 0-3 from floats.
    auto quad = [](float a, float b, float c, float d) {
        return std::vector<std::pair<uint32_t, uint32_t>>{{0, F(a)}, {1, F(b)}, {2, F(c)}, {3, F(d)}};
    };
    // Single-element form, so one row can run several functions on separate registers.
    auto unary = [](uint32_t rt, uint32_t vd, uint32_t vs) { return VFPU_UNARY(0, rt, vd, vs, 1); };
    // Inputs are chosen so that results are exact or fixed by the maths library, such as vlgb of
    // 10 being 3 because 8 <= 10 < 16. The square root of -1 is expected as kAnyNan rather than as
    // one bit pattern. For vcst, index 25 lies past the filled entries and must read 0, and the
    // size 2 form must repeat pi in both registers.
    return {
        {"vrcp_vnrcp_vrsq_vsqrt",
         {unary(16, 0, 8), unary(16, 1, 9), unary(24, 2, 10), unary(17, 3, 11), unary(22, 12, 13), unary(22, 14, 15)},
         {{8, 0}, {9, 4}, {10, 2}, {11, 4}, {13, -1}, {15, 9}},
         {{0, F(kInf)}, {1, F(0.25f)}, {2, F(-0.5f)}, {3, F(0.5f)}, {12, kAnyNan}, {14, F(3)}}},
        {"vsin_vcos_vnsin_vasin", {unary(18, 0, 8), unary(19, 1, 9), unary(26, 2, 10), unary(23, 3, 11)},
         {{8, 1}, {9, 0}, {10, 1}, {11, 1}}, quad(1, 1, -1, 1)},
        {"vexp2_vrexp2_vlog2_vlgb", {unary(20, 0, 8), unary(28, 1, 9), unary(21, 2, 10), VFPU_UNARY(1, 23, 3, 11, 1),
                                     VFPU_UNARY(1, 23, 12, 13, 1)},
         {{8, 3}, {9, 3}, {10, 8}, {11, 10}, {13, 0}},
         {{0, F(8)}, {1, F(0.125f)}, {2, F(3)}, {3, F(3)}, {12, F(-kInf)}}},
        {"vsrt1", {VFPU_UNARY(2, 0, kRowA, kRowB, 4)}, descending, quad(3, 4, 1, 2)},
        {"vsrt2", {VFPU_UNARY(2, 1, kRowA, kRowB, 4)}, descending, quad(1, 2, 3, 4)},
        {"vsrt3", {VFPU_UNARY(2, 8, kRowA, kRowB, 4)}, descending, quad(4, 3, 2, 1)},
        {"vsrt4", {VFPU_UNARY(2, 9, kRowA, kRowB, 4)}, descending, quad(4, 3, 2, 1)},
        {"vbfy1", {VFPU_UNARY(2, 2, kRowA, kRowB, 4)}, descending, quad(7, 1, 3, 1)},
        {"vbfy2_pair_writes_two", {VFPU_UNARY(2, 3, kRowA, kRowB, 2)}, descending,
         {{0, F(6)}, {1, F(4)}, {2, F(kUntouched)}}},
        {"vcst", {VFPU_UNARY(3, 9, kRowA, 0, 2), VFPU_UNARY(3, 1, 8, 0, 1), VFPU_UNARY(3, 25, 9, 0, 1),
                  VFPU_UNARY(3, 19, 10, 0, 1)},
         {},
         {{0, F(3.14159265f)}, {1, F(3.14159265f)}, {8, F(std::numeric_limits<float>::max())}, {9, 0},
          {10, F(0.866025404f)}}},
    };
}

// Control element 8 holds the random state. Starting from zero must give the same first draw,
// 0x87985AA5, as seeding with 0x12345678, and the last draw, 0x155B24A3, must remain as the new
// state.
std::vector<Case> random_and_control_cases() {
    // Prefix 0xF00E4 would negate all four source elements, so the seed arriving unchanged shows
    // that vrnds ignores it, and its presence afterwards shows that it was not consumed. The last
    // row has vmtvc write that value into the source prefix itself, where it must outlive the
    // instruction that wrote it.
    return {
        {"vrndi_from_zero_state", {VFPU_UNARY(1, 1, kRowA, 0, 2)}, {}, {{0, 0x87985AA5}, {1, 0x155B24A3}}, {},
         {{8, 0}}, {{8, 0x155B24A3}}},
        {"vrndf1_vrndf2", {VFPU_UNARY(1, 2, 0, 0, 1), VFPU_UNARY(1, 3, 1, 0, 1)}, {}, {{0, 0x3FC3CC2D}},
         {}, {{8, 0}}},
        {"vrnds_keeps_prefixes", {VFPU_VPFXS(0xF00E4), VFPU_UNARY(1, 0, 0, 4, 1)}, {}, {}, {{4, 0x12345678}}, {},
         {{0, 0xF00E4}, {8, 0x12345678}}},
        {"vrnds_then_vrndi", {VFPU_UNARY(1, 0, 0, 4, 1), VFPU_UNARY(1, 1, 5, 0, 1)}, {}, {{5, 0x87985AA5}},
         {{4, 0x12345678}}},
        {"vmfvc_vmtvc_keep_prefixes", {VFPU_UNARY(2, 16, 5, 3, 1), VFPU_UNARY(2, 17, 0, 6, 1)}, {}, {{5, 0x2A}},
         {{6, 0xF00E4}}, {{3, 0x2A}}, {{0, 0xF00E4}, {3, 0x2A}}},
    };
}

// Both contexts start alike and therefore draw the same sequence. Doubling a float in this range
// changes only its exponent, so exact equality can be demanded.
TEST(VfpuRandom, Vrndf2IsTwiceVrndf1) {
    CpuContext a, b;
    vfpu_execute(a, VFPU_UNARY(1, 2, kRowA, 0, 4));
    vfpu_execute(b, VFPU_UNARY(1, 3, kRowA, 0, 4));
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_GE(a.vfpr[k], 1.0f);
        EXPECT_LT(a.vfpr[k], 2.0f);
        EXPECT_EQ(b.vfpr[k], 2.0f * a.vfpr[k]);
    }
}

TEST(VfpuHalf, EveryHalfRoundTrips) {
    // The counter is wider than 16 bits because a uint16_t could never reach the bound. Every
    // finite half is exactly representable as a float, so the truncating conversion back loses
    // nothing, and comparing bits also tells -0 from +0.
    for (uint32_t h = 0; h < 0x10000; ++h) {
        const float f = vfpu_half_to_float(static_cast<uint16_t>(h));
        const bool nan = (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0;
        if (nan) continue;  // NaNs come back as the one NaN pattern of their sign
        EXPECT_EQ(vfpu_float_to_half(f), h) << std::hex << h;
    }
}

// The case test itself is defined in vfpu_test.cpp.
INSTANTIATE_TEST_SUITE_P(FloatInteger, VfpuCases, ::testing::ValuesIn(float_integer_cases()), case_name);
// A list runs only if it is instantiated. The prefix becomes part of the test name, so it keeps
// equal case names in different lists apart; within one list the names must be unique.
INSTANTIATE_TEST_SUITE_P(Half, VfpuCases, ::testing::ValuesIn(half_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Packing, VfpuCases, ::testing::ValuesIn(packing_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Functions, VfpuCases, ::testing::ValuesIn(function_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(RandomAndControl, VfpuCases, ::testing::ValuesIn(random_and_control_cases()), case_name);

// The lists are named again here, so a new one has to be added both to the instantiations above
// and to this call, or its programs will not become seeds.
TEST(VfpuFuzzSeeds, WriteConversions) {
    write_fuzz_seeds({float_integer_cases(), half_cases(), packing_cases(), function_cases(),
                      random_and_control_cases()},
                     1000);
}

// The name becomes the test's suffix, and GoogleTest allows only letters, digits and underscores
// there. The mnemonic is the instruction the trap is expected to concern.
struct SizeCase {
    std::string name;
    uint32_t word;
    std::string mnemonic;
};

// A fixture of its own is needed because its parameter is a SizeCase, not the Case that VfpuCases
// takes.
class VfpuConversionSizes : public ::testing::TestWithParam<SizeCase> {};

// Forms whose element counts do not fit a vector stop the program instead of writing past it.
TEST_P(VfpuConversionSizes, NotImplemented) {
    expect_not_implemented({GetParam().word}, 0, GetParam().mnemonic);
}

// The suffixes s, t and q stand for sizes 1, 3 and 4. The doubling instructions are tried above
// size 2, where they would produce six or eight results, and the halving ones at odd sizes, where
// a source element has no partner. These words reach the early returns in double_up and halve.
INSTANTIATE_TEST_SUITE_P(
    All, VfpuConversionSizes,
    ::testing::Values(SizeCase{"vh2f_t", VFPU_UNARY(1, 19, 0, 4, 3), "vh2f"},
                      SizeCase{"vh2f_q", VFPU_UNARY(1, 19, 0, 4, 4), "vh2f"},
                      SizeCase{"vsocp_t", VFPU_UNARY(2, 5, 0, 4, 3), "vsocp"},
                      SizeCase{"vus2i_t", VFPU_UNARY(1, 26, 0, 4, 3), "vus2i"},
                      SizeCase{"vs2i_q", VFPU_UNARY(1, 27, 0, 4, 4), "vs2i"},
                      SizeCase{"vf2h_s", VFPU_UNARY(1, 18, 0, 4, 1), "vf2h"},
                      SizeCase{"vf2h_t", VFPU_UNARY(1, 18, 0, 4, 3), "vf2h"},
                      SizeCase{"vi2us_s", VFPU_UNARY(1, 30, 0, 4, 1), "vi2us"},
                      SizeCase{"vt5650_t", VFPU_UNARY(2, 27, 0, 4, 3), "vt5650"}),
    [](const ::testing::TestParamInfo<SizeCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace psp
