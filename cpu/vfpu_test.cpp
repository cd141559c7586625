// The VFPU's operands, prefixes, loads and stores, transfers, arithmetic and matrices: tables of
// encoded instruction words with the registers before and after.

#include <gtest/gtest.h>

#include "cpu/guest_code_test_support.h"
#include "cpu/vfpu_test_support.h"

namespace psp {
namespace {

using namespace vfpu_test;

// Flat register index of row r, matrix m, column c.
constexpr uint32_t at(uint32_t row, uint32_t matrix, uint32_t column) {
    // Two bits of row, three of matrix and two of column make the index: at(3, 2, 1) is 96 + 8 + 1
    // = 105. The arguments are not masked, so a row or column above 3 or a matrix above 7 would
    // name a different register instead of failing.
    return (row << 5) | (matrix << 2) | column;
}
constexpr uint32_t kT0 = 8;  // the base register of the memory cases

TEST(VfpuOperands, VectorAndMatrixMapping) {
    // reg and n are the operand as an instruction encodes it, and index is the flat register that
    // lane k has to map to.
    struct Element {
        uint32_t reg, n, k, index;
    };
    // Bit 6 of the register number moves the start: to row 1 for size 3, to row 2 for size 2. With
    // 0x40 on a column of matrix 0, lane 1 of a pair is therefore row 2 + 1 = 3, while lane 0 of a
    // triple is row 1. For row operands the same bit moves the starting column.
    const Element vectors[] = {
        {0x45, 1, 0, 0x45},                    // a scalar is its own index
        {VFPU_C(2, 1), 4, 3, at(3, 2, 1)},     // column: rows 0-3
        {VFPU_R(2, 1), 4, 2, at(1, 2, 2)},     // row: columns 0-3
        {0x40 | VFPU_C(0, 3), 3, 0, at(1, 0, 3)},  // size 3 starts at row 1
        {0x40 | VFPU_C(0, 3), 2, 1, at(3, 0, 3)},  // size 2 starts at row 2
        {0x40 | VFPU_R(5, 2), 2, 0, at(2, 5, 2)},
        {0x40 | VFPU_R(5, 2), 3, 2, at(2, 5, 3)},
    };
    for (const Element& e : vectors) {
        EXPECT_EQ(vfpu_vector_index(e.reg, e.n, e.k), e.index) << e.reg << " n " << e.n << " k " << e.k;
    }
    struct MatrixElement {
        uint32_t reg, n, i, j, index;
    };
    // The last three cases read part of a matrix. The low two bits pick the first vector and bit 6
    // the first lane in it: with 1 and 0x40 set at size 3, [2][2] is column 1 + 2 = 3 and row 1 +
    // 2 = 3.
    const MatrixElement matrices[] = {
        {VFPU_M(1), 4, 2, 3, at(3, 1, 2)},  // [i][j] is column i, row j
        {VFPU_E(1), 4, 2, 3, at(2, 1, 3)},  // transposed: row i, column j
        {VFPU_M(1) | 2, 2, 1, 1, at(1, 1, 3)},
        {VFPU_M(1) | 0x40, 2, 0, 1, at(3, 1, 0)},
        {VFPU_M(1) | 1 | 0x40, 3, 2, 2, at(3, 1, 3)},
    };
    for (const MatrixElement& e : matrices) {
        EXPECT_EQ(vfpu_matrix_index(e.reg, e.n, e.i, e.j), e.index) << e.reg << " [" << e.i << "][" << e.j << "]";
    }
}

// These are row 0 of matrices 0, 1 and 2. A row's lanes differ only in the column bits, so they
// are neighbours in the register file, while a column's lanes lie 32 apart. That is why the cases
// below can list plain runs such as 4, 5, 6, 7.
constexpr uint32_t kRowA = VFPU_R(0, 0);  // registers 0-3
constexpr uint32_t kRowB = VFPU_R(1, 0);  // registers 4-7
constexpr uint32_t kRowC = VFPU_R(2, 0);  // registers 8-11

// After the words, the braces of a case hold in order: VFPU registers before as floats, VFPU
// registers after as bits, further VFPU registers before as bits, control registers before and
// after, general registers before and after, and memory before and after. Trailing groups may be
// left out. An expected kUntouched means that the instruction must not write that register.
std::vector<Case> memory_and_transfer_cases() {
    // The unaligned stores follow the word position q in the quad. svl.q at kData + 4 has q = 1
    // and stores lanes 3 and 2 at kData + 4 and kData; svr.q at kData + 0x14 also has q = 1 and
    // stores lanes 0, 1, 2 upwards from there. The zeros placed beside them must survive. For mfvc
    // and mtvc, number 131 is control register 131 - 128 = 3; number 200 reads as 0, and a write
    // to 250 changes none of the listed registers.
    return {
        // lv.s keeps the register's high bits in the word's low bits, so they are not an offset.
        {"lv_s_high_register", {VFPU_LV_S(69, 4, kT0)}, {}, {{69, F(2.5f)}}, {}, {}, {},
         {{kT0, kData}}, {}, {{kData + 4, F(2.5f)}}},
        {"sv_s_negative_offset", {VFPU_SV_S(127, -4, kT0)}, {{127, -1.0f}}, {}, {}, {}, {},
         {{kT0, kData + 8}}, {}, {}, {{kData + 4, F(-1.0f)}}},
        {"lv_q_column", {VFPU_LV_Q(VFPU_C(2, 1), 16, kT0)}, {},
         {{at(0, 2, 1), F(1)}, {at(1, 2, 1), F(2)}, {at(2, 2, 1), F(3)}, {at(3, 2, 1), F(4)}}, {}, {}, {},
         {{kT0, kData}}, {},
         {{kData + 16, F(1)}, {kData + 20, F(2)}, {kData + 24, F(3)}, {kData + 28, F(4)}}},
        {"lv_q_row", {VFPU_LV_Q(VFPU_R(2, 1), 0, kT0)}, {},
         {{at(1, 2, 0), F(1)}, {at(1, 2, 1), F(2)}, {at(1, 2, 2), F(3)}, {at(1, 2, 3), F(4)}}, {}, {}, {},
         {{kT0, kData}}, {}, {{kData, F(1)}, {kData + 4, F(2)}, {kData + 8, F(3)}, {kData + 12, F(4)}}},
        {"sv_q_row", {VFPU_SV_Q(VFPU_R(2, 1), 0, kT0)},
         {{at(1, 2, 0), 1}, {at(1, 2, 1), 2}, {at(1, 2, 2), 3}, {at(1, 2, 3), 4}}, {}, {}, {}, {},
         {{kT0, kData}}, {}, {}, {{kData, F(1)}, {kData + 4, F(2)}, {kData + 8, F(3)}, {kData + 12, F(4)}}},
        // a = kData + 8: q = 2. lvl.q fills R3, R2, R1 from a, a - 4, a - 8; lvr.q R0, R1.
        {"lvl_q", {VFPU_LVL_Q(VFPU_C(0, 0), 8, kT0)}, {},
         {{at(3, 0, 0), F(3)}, {at(2, 0, 0), F(2)}, {at(1, 0, 0), F(1)}, {at(0, 0, 0), F(kUntouched)}}, {}, {},
         {}, {{kT0, kData}}, {}, {{kData, F(1)}, {kData + 4, F(2)}, {kData + 8, F(3)}}},
        {"lvr_q", {VFPU_LVR_Q(VFPU_C(0, 0), 8, kT0)}, {},
         {{at(0, 0, 0), F(3)}, {at(1, 0, 0), F(4)}, {at(2, 0, 0), F(kUntouched)}}, {}, {}, {},
         {{kT0, kData}}, {}, {{kData + 8, F(3)}, {kData + 12, F(4)}}},
        {"lvl_q_aligned_moves_one", {VFPU_LVL_Q(VFPU_R(0, 0), 0, kT0)}, {},
         {{3, F(9)}, {2, F(kUntouched)}}, {}, {}, {}, {{kT0, kData}}, {}, {{kData, F(9)}}},
        {"lvr_q_aligned_moves_four", {VFPU_LVR_Q(VFPU_R(0, 0), 0, kT0)}, {},
         {{0, F(1)}, {1, F(2)}, {2, F(3)}, {3, F(4)}}, {}, {}, {}, {{kT0, kData}}, {},
         {{kData, F(1)}, {kData + 4, F(2)}, {kData + 8, F(3)}, {kData + 12, F(4)}}},
        {"svl_svr_q", {VFPU_SVL_Q(VFPU_R(0, 0), 4, kT0), VFPU_SVR_Q(VFPU_R(1, 0), 0x14, kT0)},
         {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}}, {}, {}, {}, {}, {{kT0, kData}}, {},
         {{kData + 8, 0}, {kData + 0x1C, 0}, {kData + 0x20, 0}},
         {{kData, F(3)}, {kData + 4, F(4)}, {kData + 8, 0}, {kData + 0x14, F(5)}, {kData + 0x18, F(6)},
          {kData + 0x1C, F(7)}, {kData + 0x20, 0}}},
        // At the ends of main memory the unaligned forms touch only the words they move; a word
        // beyond would be outside guest memory.
        {"unaligned_quads_at_the_ends_of_memory",
         {VFPU_LVR_Q(VFPU_R(0, 0), 0, kT0), VFPU_SVR_Q(VFPU_R(1, 0), 0, kT0), VFPU_LVL_Q(VFPU_R(2, 0), 0, 9),
          VFPU_SVL_Q(VFPU_R(3, 0), 0, 9)},
         {{4, 1}, {15, 2}}, {{0, F(5)}, {1, F(kUntouched)}, {11, F(6)}, {10, F(kUntouched)}}, {}, {}, {},
         {{kT0, 0x0BFFFFFC}, {9, 0x08000000}}, {}, {{0x0BFFFFFC, F(5)}, {0x08000000, F(6)}},
         {{0x0BFFFFFC, F(1)}, {0x08000000, F(2)}}},
        {"mfv_mtv", {VFPU_MFV(9, 5), VFPU_MTV(10, 6), VFPU_MFV(0, 5)}, {{5, 1.5f}}, {{6, 0x40490FDB}}, {}, {},
         {}, {{10, 0x40490FDB}}, {{9, F(1.5f)}, {0, 0}}},
        {"mfvc_mtvc", {VFPU_MFVC(9, 131), VFPU_MTVC(10, 128), VFPU_MFVC(11, 200), VFPU_MTVC(10, 250)}, {}, {},
         {}, {{3, 0x2A}},
         {{0, 0x1234}, {1, 0xE4}, {2, 0}, {3, 0x2A}, {8, 0}, {15, 0}},
         {{10, 0x1234}, {11, 5}}, {{9, 0x2A}, {11, 0}}},
        {"prefix_fields_are_masked", {0xDCFFFFFF, 0xDDF12345, 0xDEFFFFFF}, {}, {}, {}, {},
         {{0, 0xFFFFF}, {1, 0x12345}, {2, 0xFFF}}},
        {"vnop_vsync_vflush", {0xFFFF0000, 0xFFFF0320, 0xFFFF040D}, {}, {{0, F(kUntouched)}}, {}, {{0, 0x1}},
         {{0, 0x1}}},
    };
}

// Each case sets a prefix with its own instruction and then runs one that uses it, so the prefix
// has to survive from one word to the next and be gone after its use. Loads, stores and register
// transfers in between must leave it in place.
std::vector<Case> prefix_cases() {
    // 0xE4 is the identity swizzle, lanes 0, 1, 2, 3 in two bits each from the bottom, and 0xF0000
    // sets the negate bit of all four lanes.
    const uint32_t negate_all = 0xF00E4;
    // In a source prefix 0x1103, lane 0 has swizzle 3, the absolute bit 8 and the constant bit 12,
    // which selects constant 3 + 4 = 7, one sixth; register 1 is ignored. Swizzle 0x4F reads lanes
    // 3, 3, 0, 1, so 10, 20, 30, 40 become 40, 40, 10, 20. In a destination prefix, two bits a
    // lane give the saturation: 0x55 is mode 1 everywhere, 0xFF is mode 3, and 0x88 gives modes 0
    // and 2 to the first two lanes. Bit 8 + k masks lane k.
    return {
        {"source_constant_one_sixth", {VFPU_VPFXS(0x1103), VFPU_VADD(0, 1, 2, 1)}, {{1, 5}, {2, 0}},
         {{0, F(1.0f / 6.0f)}}},
        {"swizzle_repeats_and_reorders", {VFPU_VPFXS(0x4F), VFPU_VMOV(kRowA, kRowB, 4)},
         {{4, 10}, {5, 20}, {6, 30}, {7, 40}}, {{0, F(40)}, {1, F(40)}, {2, F(10)}, {3, F(20)}}},
        {"swizzle_beyond_size_reads_zero", {VFPU_VPFXS(0x0C), VFPU_VMOV(kRowA, kRowB, 2)},
         {{4, 10}, {5, 20}, {7, 40}}, {{0, F(10)}, {1, 0}}},
        {"negation_of_zero_and_constant",
         {VFPU_VPFXS((1 << 2) | (1 << 9) | (1 << 13) | (1 << 16) | (1 << 17)), VFPU_VMOV(kRowA, kRowB, 2)},
         {{4, 0}, {5, 8}}, {{0, F(-0.0f)}, {1, F(-1.0f / 3.0f)}}},
        {"target_absolute_value", {VFPU_VPFXT(0xE4 | 0x300), VFPU_VADD(kRowA, kRowB, kRowC, 2)},
         {{4, 1}, {5, 1}, {8, -2}, {9, -3}}, {{0, F(3)}, {1, F(4)}}},
        {"destination_mask_keeps_element", {VFPU_VPFXD(0x100), VFPU_VADD(kRowA, kRowB, kRowC, 4)},
         {{4, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 1}, {9, 1}, {10, 1}, {11, 1}},
         {{0, F(kUntouched)}, {1, F(3)}, {2, F(4)}, {3, F(5)}}},
        {"destination_saturate_0_1", {VFPU_VPFXD(0x55), VFPU_VMOV(kRowA, kRowB, 4)},
         {{4, -2}, {5, 0.5f}, {6, 3}, {7, kNan}}, {{0, 0}, {1, F(0.5f)}, {2, F(1)}, {3, 0}}},
        {"destination_saturate_minus1_1", {VFPU_VPFXD(0xFF), VFPU_VMOV(kRowA, kRowB, 4)},
         {{4, -2}, {5, 0.5f}, {6, 3}, {7, kNan}}, {{0, F(-1)}, {1, F(0.5f)}, {2, F(1)}, {3, 0}}},
        {"destination_modes_0_and_2_write_unchanged", {VFPU_VPFXD(0x88), VFPU_VMOV(kRowA, kRowB, 2)},
         {{4, -2}, {5, 3}}, {{0, F(-2)}, {1, F(3)}}},
        {"prefix_survives_a_load",
         {VFPU_VPFXS(negate_all), VFPU_LV_Q(kRowB, 0, kT0), VFPU_VMOV(kRowA, kRowB, 4)}, {},
         {{0, F(-1)}, {1, F(-2)}, {2, F(-3)}, {3, F(-4)}}, {}, {}, {}, {{kT0, kData}}, {},
         {{kData, F(1)}, {kData + 4, F(2)}, {kData + 8, F(3)}, {kData + 12, F(4)}}},
        {"prefixes_reset_after_use",
         {VFPU_VPFXS(negate_all), VFPU_VPFXT(0x1234), VFPU_VPFXD(0x100), VFPU_VMOV(0, 1, 1), VFPU_VMOV(2, 3, 1)},
         {{1, 5}, {3, 6}}, {{0, F(kUntouched)}, {2, F(6)}}, {}, {}, {{0, 0xE4}, {1, 0xE4}, {2, 0}}},
        {"source_prefix_consumed_once", {VFPU_VPFXS(negate_all), VFPU_VMOV(0, 1, 1), VFPU_VMOV(2, 3, 1)},
         {{1, 5}, {3, 6}}, {{0, F(-5)}, {2, F(6)}}},
        {"transfers_keep_prefixes", {VFPU_VPFXS(negate_all), VFPU_MTV(9, 1), VFPU_MFV(10, 1)}, {}, {}, {}, {},
         {{0, negate_all}}, {{9, 7}}, {{10, 7}}},
        {"column_read_into_row", {VFPU_VMOV(kRowA, VFPU_C(0, 0), 4)}, {{0, 1}, {32, 2}, {64, 3}, {96, 4}},
         {{0, F(1)}, {1, F(2)}, {2, F(3)}, {3, F(4)}}},
        {"triple_starts_at_row_1", {VFPU_VMOV(kRowA, 0x40, 3)}, {{32, 2}, {64, 3}, {96, 4}},
         {{0, F(2)}, {1, F(3)}, {2, F(4)}, {3, F(kUntouched)}}},
        {"pair_starts_at_row_2", {VFPU_VMOV(kRowA, 0x40, 2)}, {{64, 3}, {96, 4}}, {{0, F(3)}, {1, F(4)}}},
        {"row_pair_starts_at_column_2", {VFPU_VMOV(VFPU_C(1, 0), 0x60, 2)}, {{2, 5}, {3, 6}},
         {{4, F(5)}, {36, F(6)}}},
    };
}

// Operands are given as destination, s, t. The order matters for the subtraction, 1.5 - 4 = -2.5,
// and for the compares, where s = 1 and t = 2 give -1 for vscmp, 0 for vsge and 1 for vslt.
std::vector<Case> element_wise_cases() {
    // vsbn takes its exponents as integers, so they are set as raw bits and not as floats. 1.5
    // scaled by -1 is 0.75; 200 overflows to infinity, and -200 falls below the smallest denormal
    // and gives 0.
    const uint32_t minus_one = 0xFFFFFFFF;
    // NaN handling is not symmetric in vmin and vmax: a NaN in t gives s, so lane 0 is 1 in both
    // results, while a NaN in s stays NaN. The three compares give 0 for a NaN lane, so vsge and
    // vslt are not each other's complement there.
    return {
        {"vadd_vsub_vmul", {VFPU_VADD(12, 4, 8, 1), VFPU_VSUB(13, 4, 8, 1), VFPU_VMUL(14, 4, 8, 1)},
         {{4, 1.5f}, {8, 4}}, {{12, F(5.5f)}, {13, F(-2.5f)}, {14, F(6)}}},
        {"vdiv_by_zero", {VFPU_VDIV(kRowA, kRowB, kRowC, 4)}, {{4, 1}, {5, -1}, {6, 0}, {7, 6}},
         {{0, F(kInf)}, {1, F(-kInf)}, {2, kAnyNan}, {3, F(3)}}, {{8, 0}, {9, 0}, {10, 0}, {11, F(2)}}},
        {"vmin_vmax", {VFPU_VMIN(kRowA, kRowB, kRowC, 2), VFPU_VMAX(VFPU_R(3, 0), kRowB, kRowC, 2)},
         {{4, 3}, {5, -1}, {8, 2}, {9, 5}}, {{0, F(2)}, {1, F(-1)}, {12, F(3)}, {13, F(5)}}},
        {"vmin_vmax_nan_keeps_s", {VFPU_VMIN(kRowA, kRowB, kRowC, 2), VFPU_VMAX(VFPU_R(3, 0), kRowB, kRowC, 2)},
         {{4, 1}, {5, kNan}, {8, kNan}, {9, 2}}, {{0, F(1)}, {1, kAnyNan}, {12, F(1)}, {13, kAnyNan}}},
        {"vscmp_vsge_vslt",
         {VFPU_VSCMP(kRowA, kRowB, kRowC, 4), VFPU_VSGE(VFPU_R(3, 0), kRowB, kRowC, 4),
          VFPU_VSLT(VFPU_R(4, 0), kRowB, kRowC, 4)},
         {{4, 1}, {5, 2}, {6, 3}, {7, kNan}, {8, 2}, {9, 2}, {10, 1}, {11, 0}},
         {{0, F(-1)}, {1, 0}, {2, F(1)}, {3, 0}, {12, 0}, {13, F(1)}, {14, F(1)}, {15, 0},
          {16, F(1)}, {17, 0}, {18, 0}, {19, 0}}},
        {"vsbn_scales_by_power_of_two", {VFPU_VSBN(kRowA, kRowB, kRowC, 3)}, {{4, 1.5f}, {5, 1}, {6, 3}},
         {{0, F(0.75f)}, {1, F(kInf)}, {2, 0}}, {{8, minus_one}, {9, 200}, {10, static_cast<uint32_t>(-200)}}},
    };
}

// Small integers keep every product and sum exact, so results can be compared bit for bit, and the
// operands differ so that a swapped lane or sign changes the answer.
std::vector<Case> product_cases() {
    // vhdp takes 1 in place of the last s: 1 + 2 + 3 + 10 = 16, with the 100 unused. vcrs gives
    // only the first products of a cross product, 2 * 6, 3 * 4 and 1 * 5, where vcrsp at size 3
    // subtracts the others, 12 - 15 = -3. At size 4 the real part is the last lane: 32 - 5 - 12 -
    // 21 = -6. With prefixes, vdot sums -1 * 3 + 2 * 1 = -1, which the destination prefix then
    // saturates to 0.
    return {
        {"vdot_q", {VFPU_VDOT(12, kRowB, kRowC, 4)},
         {{4, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 5}, {9, 6}, {10, 7}, {11, 8}}, {{12, F(70)}, {13, F(kUntouched)}}},
        {"vhdp_ignores_s3_and_adds_t3", {VFPU_VHDP(12, kRowB, kRowC, 4)},
         {{4, 1}, {5, 2}, {6, 3}, {7, 100}, {8, 1}, {9, 1}, {10, 1}, {11, 10}}, {{12, F(16)}}},
        {"vscl_t", {VFPU_VSCL(kRowA, kRowB, 8, 3)}, {{4, 1}, {5, 2}, {6, 3}, {8, 2}, {9, 100}},
         {{0, F(2)}, {1, F(4)}, {2, F(6)}, {3, F(kUntouched)}}},
        {"vcrs_t_half_cross", {VFPU_VCRS(kRowA, kRowB, kRowC, 3)},
         {{4, 1}, {5, 2}, {6, 3}, {8, 4}, {9, 5}, {10, 6}}, {{0, F(12)}, {1, F(12)}, {2, F(5)}}},
        {"vdet_p", {VFPU_VDET(12, kRowB, kRowC, 2)}, {{4, 1}, {5, 2}, {8, 3}, {9, 4}}, {{12, F(-2)}}},
        {"vcrsp_t_cross_product", {VFPU_MATRIX(20, kRowA, kRowB, kRowC, 3)},
         {{4, 1}, {5, 2}, {6, 3}, {8, 4}, {9, 5}, {10, 6}}, {{0, F(-3)}, {1, F(6)}, {2, F(-3)}}},
        {"vcrsp_q_quaternion_product", {VFPU_MATRIX(20, kRowA, kRowB, kRowC, 4)},
         {{4, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 5}, {9, 6}, {10, 7}, {11, 8}},
         {{0, F(24)}, {1, F(48)}, {2, F(48)}, {3, F(-6)}}},
        {"vfad_vavg", {VFPU_UNARY(2, 6, 12, kRowB, 4), VFPU_UNARY(2, 7, 13, kRowB, 4), VFPU_UNARY(2, 7, 14, kRowB, 3)},
         {{4, 1}, {5, 2}, {6, 3}, {7, 4}}, {{12, F(10)}, {13, F(2.5f)}, {14, F(2)}, {15, F(kUntouched)}}},
        // The sum starts from +0.0: -0.0 elements give +0.0, where starting from the first
        // element would keep -0.0.
        {"vfad_vavg_of_negative_zeros_are_positive_zero",
         {VFPU_UNARY(2, 6, 12, kRowB, 4), VFPU_UNARY(2, 7, 13, kRowB, 2), VFPU_UNARY(2, 6, 14, 4, 1)},
         {{4, -0.0f}, {5, -0.0f}, {6, -0.0f}, {7, -0.0f}}, {{12, 0}, {13, 0}, {14, 0}}},
        // A single-lane result leaves the rest of the register's row, column and matrix alone,
        // whichever lane of the destination it lands in.
        {"single_lane_results_keep_the_neighbours",
         {VFPU_UNARY(2, 6, at(2, 3, 1), kRowB, 4), VFPU_UNARY(2, 7, at(1, 3, 2), kRowB, 4),
          VFPU_VDOT(at(3, 3, 3), kRowB, kRowB, 4), VFPU_VHDP(at(0, 3, 3), kRowB, kRowB, 4),
          VFPU_VDET(at(3, 3, 0), kRowB, kRowB, 2)},
         {{4, 1}, {5, 2}, {6, 3}, {7, 4}},
         {{at(2, 3, 1), F(10)}, {at(1, 3, 2), F(2.5f)}, {at(3, 3, 3), F(30)}, {at(0, 3, 3), F(18)},
          {at(3, 3, 0), 0}, {at(0, 3, 0), F(kUntouched)}, {at(1, 3, 0), F(kUntouched)},
          {at(2, 3, 0), F(kUntouched)}, {at(0, 3, 1), F(kUntouched)}, {at(1, 3, 1), F(kUntouched)},
          {at(3, 3, 1), F(kUntouched)}, {at(0, 3, 2), F(kUntouched)}, {at(2, 3, 2), F(kUntouched)},
          {at(3, 3, 2), F(kUntouched)}, {at(1, 3, 3), F(kUntouched)}, {at(2, 3, 3), F(kUntouched)}}},
        {"vdot_with_prefixes", {VFPU_VPFXS(0x000E4 | 0x10000), VFPU_VPFXD(0x1), VFPU_VDOT(12, kRowB, kRowC, 2)},
         {{4, 1}, {5, 2}, {8, 3}, {9, 1}}, {{12, 0}}},
    };
}

std::vector<Case> compare_cases() {
    // The condition number picks what is tested: a number such as 1 is that bit of control
    // register 3, 6 lets each lane test its own bit, and 7 moves nothing. A sense of 1 moves when
    // the tested bit is clear.
    auto vcmov = [](uint32_t condition, uint32_t sense, uint32_t vd, uint32_t vs, uint32_t n) {
        return VFPU_UNARY(21, condition | (sense << 3), vd, vs, n);
    };
    // One lane each of both infinities, a NaN and an ordinary number, so the lane bits of a result
    // show which classes the condition accepted.
    const std::vector<std::pair<uint32_t, float>> four = {{4, kInf}, {5, -kInf}, {6, kNan}, {7, 1}};
    // The old destination holds tens and the source holds units, so each result lane tells which
    // of the two it came from.
    const std::vector<std::pair<uint32_t, float>> dest_and_source = {
        {0, 10}, {1, 20}, {2, 30}, {3, 40}, {4, 1}, {5, 2}, {6, 3}, {7, 4}};
    // Control register 3 has the lane results in bits 0-3, their OR in bit 4 and their AND in bit
    // 5. OR and AND cover only the n lanes compared, and bits of lanes beyond n keep their value:
    // three equal lanes turn 0x08 into 0x3F but 0 into 0x37. Lanes 0 and 2 true of four give 0x05
    // + 0x10 = 0x15. A vcmov that moves nothing still writes the old destination through the
    // destination prefix, so 2 becomes 1 and -1 becomes 0.
    return {
        {"vcmp_equal_t_keeps_bit_3", {VFPU_VCMP(1, kRowB, kRowC, 3)}, {{4, 1}, {5, 2}, {6, 3}, {8, 1}, {9, 2}, {10, 3}},
         {}, {}, {{3, 0x08}}, {{3, 0x3F}}},
        {"vcmp_equal_t_from_zero", {VFPU_VCMP(1, kRowB, kRowC, 3)}, {{4, 1}, {5, 2}, {6, 3}, {8, 1}, {9, 2}, {10, 3}},
         {}, {}, {{3, 0}}, {{3, 0x37}}},
        {"vcmp_less_some", {VFPU_VCMP(2, kRowB, kRowC, 4)},
         {{4, 1}, {5, 5}, {6, 1}, {7, 5}, {8, 2}, {9, 2}, {10, 2}, {11, 2}}, {}, {}, {{3, 0x3F}}, {{3, 0x15}}},
        {"vcmp_false_clears_any_and_all", {VFPU_VCMP(0, kRowB, kRowC, 2)}, {}, {}, {}, {{3, 0x3F}}, {{3, 0x0C}}},
        {"vcmp_nan_s", {VFPU_VCMP(9, 4, 8, 1)}, {{4, kNan}}, {}, {}, {{3, 0}}, {{3, 0x31}}},
        {"vcmp_infinite", {VFPU_VCMP(10, kRowB, kRowC, 4)}, four, {}, {}, {{3, 0}}, {{3, 0x13}}},
        {"vcmp_nan_or_infinite", {VFPU_VCMP(11, kRowB, kRowC, 4)}, four, {}, {}, {{3, 0}}, {{3, 0x17}}},
        {"vcmp_not_nan", {VFPU_VCMP(13, kRowB, kRowC, 4)}, four, {}, {}, {{3, 0}}, {{3, 0x1B}}},
        {"vcmp_not_infinite", {VFPU_VCMP(14, kRowB, kRowC, 4)}, four, {}, {}, {{3, 0}}, {{3, 0x1C}}},
        {"vcmp_finite", {VFPU_VCMP(15, kRowB, kRowC, 4)}, four, {}, {}, {{3, 0}}, {{3, 0x18}}},
        {"vcmp_zero_and_not_zero", {VFPU_VCMP(8, kRowB, kRowC, 2), VFPU_VCMP(12, kRowC, kRowB, 2)},
         {{4, -0.0f}, {5, 1}, {8, 0}, {9, 3}}, {}, {}, {{3, 0}}, {{3, 0x12}}},
        {"vcmov_per_element", {vcmov(6, 0, kRowA, kRowB, 4)}, dest_and_source,
         {{0, F(1)}, {1, F(20)}, {2, F(3)}, {3, F(40)}}, {}, {{3, 0x5}}},
        {"vcmov_false_sense", {vcmov(1, 1, kRowA, kRowB, 2)}, dest_and_source, {{0, F(1)}, {1, F(2)}}, {},
         {{3, 0x3D}}},
        {"vcmov_true_not_set", {vcmov(1, 0, kRowA, kRowB, 2)}, dest_and_source, {{0, F(10)}, {1, F(20)}}, {},
         {{3, 0x3D}}},
        {"vcmov_never_still_saturates", {VFPU_VPFXD(0x55), vcmov(7, 0, kRowA, kRowB, 4)},
         {{0, 2}, {1, -1}, {2, 0.5f}, {3, 0}}, {{0, F(1)}, {1, 0}, {2, F(0.5f)}, {3, 0}}, {}, {{3, 0x3F}}},
    };
}

std::vector<Case> unary_cases() {
    // One value below both saturation ranges, one inside, one above and a NaN.
    const std::vector<std::pair<uint32_t, float>> edges = {{4, -2}, {5, 0.5f}, {6, 3}, {7, kNan}};
    // The saturate instructions keep a NaN, unlike the destination prefix, which turns it into 0.
    // Sign changes and moves work on the bit pattern, so signalling NaNs must come through with
    // their payload. For vidt the register's own low bits choose the lane that gets the 1: column
    // 2 has it in lane 2. The immediates sit in the low 16 bits: 0xFFFD is the signed integer -3,
    // while 0x3C00 and 0xC000 are the half floats 1 and -2.
    return {
        {"vabs_vneg_nan_sign", {VFPU_UNARY(0, 1, 0, 4, 1), VFPU_UNARY(0, 2, 1, 5, 1)}, {}, {{0, 0x7FC00001}, {1, 0xFFC00001}},
         {{4, 0xFFC00001}, {5, 0x7FC00001}}},
        {"vmov_keeps_signalling_nan_bits", {VFPU_VMOV(kRowA, kRowB, 2), VFPU_VPFXS(0xE4 | 0x100), VFPU_VMOV(2, 5, 1)},
         {}, {{0, 0x7F800001}, {1, 0xFFBFFFFF}, {2, 0x7FBFFFFF}}, {{4, 0x7F800001}, {5, 0xFFBFFFFF}}},
        {"vsat0_keeps_nan", {VFPU_UNARY(0, 4, kRowA, kRowB, 4)}, edges, {{0, 0}, {1, F(0.5f)}, {2, F(1)}, {3, kAnyNan}}},
        {"vsat1_keeps_nan", {VFPU_UNARY(0, 5, kRowA, kRowB, 4)}, edges, {{0, F(-1)}, {1, F(0.5f)}, {2, F(1)}, {3, kAnyNan}}},
        {"vocp", {VFPU_UNARY(2, 4, kRowA, kRowB, 2)}, {{4, 0.25f}, {5, 2}}, {{0, F(0.75f)}, {1, F(-1)}}},
        {"vsgn_nan_is_zero", {VFPU_UNARY(2, 10, kRowA, kRowB, 4)}, {{4, 3}, {5, -0.5f}, {6, -0.0f}, {7, kNan}},
         {{0, F(1)}, {1, F(-1)}, {2, 0}, {3, 0}}},
        {"vzero_vone", {VFPU_VZERO(kRowA, 3), VFPU_UNARY(0, 7, kRowB, 0, 2)}, {},
         {{0, 0}, {1, 0}, {2, 0}, {3, F(kUntouched)}, {4, F(1)}, {5, F(1)}, {6, F(kUntouched)}}},
        {"vidt_pair_odd_register", {VFPU_UNARY(0, 3, 0x21, 0, 2)}, {}, {{32, 0}, {33, F(1)}}},
        {"vidt_quad_column_2", {VFPU_UNARY(0, 3, VFPU_C(0, 2), 0, 4)}, {},
         {{2, 0}, {34, 0}, {66, F(1)}, {98, 0}}},
        {"viim_vfim", {0xDF05FFFD, 0xDF863C00, 0xDF87C000}, {}, {{5, F(-3)}, {6, F(1)}, {7, F(-2)}}},
        {"viim_uses_destination_prefix", {VFPU_VPFXD(0x1), 0xDF050005}, {}, {{5, F(1)}}, {}, {},
         {{2, 0}}},
    };
}

// Matrix 1 holds 10 * row + column at each of its registers.
std::vector<std::pair<uint32_t, float>> numbered_matrix_1() {
    std::vector<std::pair<uint32_t, float>> values;
    // All sixteen values differ and the matrix is not symmetric, so a result that is transposed,
    // shifted or repeated cannot pass by chance.
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 4; ++c) values.push_back({at(r, 1, c), static_cast<float>(10 * r + c)});
    return values;
}

// Matrix 0 holding the transpose of numbered_matrix_1.
std::vector<std::pair<uint32_t, uint32_t>> transposed_into_matrix_0() {
    std::vector<std::pair<uint32_t, uint32_t>> values;
    // Row r, column c takes what the source has at row c, column r: register at(1, 0, 2) expects
    // 21.
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 4; ++c) values.push_back({at(r, 0, c), F(static_cast<float>(10 * c + r))});
    return values;
}

std::vector<Case> matrix_cases() {
    // Expected contents of matrix 1 after vmidt, as bit patterns.
    std::vector<std::pair<uint32_t, uint32_t>> identity;
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 4; ++c) identity.push_back({at(r, 1, c), r == c ? F(1) : 0});
    // Input for the product with the identity: the numbered values in matrix 1 and the identity in
    // matrix 2.
    std::vector<std::pair<uint32_t, float>> numbered_and_identity = numbered_matrix_1();
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 4; ++c) numbered_and_identity.push_back({at(r, 2, c), r == c ? 1.0f : 0.0f});
    std::vector<std::pair<uint32_t, uint32_t>> doubled;
    // The matrix number starts at bit 2, so taking off 4 and adding 12 moves an index from matrix
    // 1 to matrix 3 at the same row and column: 38 with value 12 becomes 46 with value 24.
    for (auto [index, value] : numbered_matrix_1()) doubled.push_back({index - 4 + 12, F(2 * value)});
    // S[r][k] of matrix 1 at row k, column r: the rows (1 0 0 10), (0 2 0 20), (0 0 3 30), (0 0 0 1).
    const std::vector<std::pair<uint32_t, float>> affine = {
        {at(0, 1, 0), 1}, {at(1, 1, 0), 0},  {at(2, 1, 0), 0}, {at(3, 1, 0), 10},
        {at(0, 1, 1), 0}, {at(1, 1, 1), 2},  {at(2, 1, 1), 0}, {at(3, 1, 1), 20},
        {at(0, 1, 2), 0}, {at(1, 1, 2), 0},  {at(2, 1, 2), 3}, {at(3, 1, 2), 30},
        {at(0, 1, 3), 0}, {at(1, 1, 3), 0},  {at(2, 1, 3), 0}, {at(3, 1, 3), 1},
        {at(0, 2, 0), 1}, {at(1, 2, 0), 1},  {at(2, 2, 0), 1}, {at(3, 2, 0), 2}};
    // Column 0 of matrix 0 receives the transform results, which is why they are expected at 0,
    // 32, 64 and 96; column 0 of matrix 2 holds the vector.
    const uint32_t c000 = VFPU_C(0, 0), c200 = VFPU_C(2, 0);
    // In vmmul the result at row r, column c is column r of S times column c of T, so register 32
    // is 3 * 5 + 4 * 6 = 39 and the identity gives a transpose. vtfm4 at size 3 takes the fourth
    // element as 1, giving 1 + 10 = 11; at size 4 it uses the stored 2, giving 1 + 20 = 21. vrot
    // measures angles in quarter turns. When sine and cosine share a lane the cosine goes there
    // and the sine fills the rest, negated here; the cosine of the rounded angle is not exactly 0.
    return {
        {"vmidt_q", {VFPU_VMIDT(VFPU_M(1), 4)}, {}, identity},
        {"vmidt_t_leaves_the_rest", {VFPU_VMIDT(VFPU_M(1), 3)}, {},
         {{at(0, 1, 0), F(1)}, {at(1, 1, 0), 0}, {at(2, 1, 2), F(1)}, {at(3, 1, 3), F(kUntouched)},
          {at(3, 1, 0), F(kUntouched)}}},
        {"vmzero_vmone_p", {VFPU_MATRIX(28, VFPU_M(1), 0, 6, 2), VFPU_MATRIX(28, VFPU_M(2), 0, 7, 2)}, {},
         {{at(0, 1, 0), 0}, {at(1, 1, 1), 0}, {at(0, 2, 1), F(1)}, {at(1, 2, 0), F(1)}, {at(2, 2, 0), F(kUntouched)}}},
        {"vmmov_transposed_source", {VFPU_MATRIX(28, VFPU_M(0), VFPU_E(1), 0, 4)}, numbered_matrix_1(),
         transposed_into_matrix_0()},
        {"vmscl_q", {VFPU_VMSCL(VFPU_M(3), VFPU_M(1), at(0, 2, 0), 4)}, [] {
             // Built in place because vmscl also needs its scalar in a register outside matrix 1:
             // row 0, column 0 of matrix 2 holds the factor 2.
             auto v = numbered_matrix_1();
             v.push_back({at(0, 2, 0), 2});
             return v;
         }(), doubled},
        {"vmmul_by_identity_transposes", {VFPU_VMMUL(VFPU_M(0), VFPU_M(1), VFPU_M(2), 4)}, numbered_and_identity,
         transposed_into_matrix_0()},
        {"vmmul_p", {VFPU_VMMUL(VFPU_M(0), VFPU_M(1), VFPU_M(2), 2)},
         {{4, 1}, {36, 2}, {5, 3}, {37, 4}, {8, 5}, {40, 6}, {9, 7}, {41, 8}},
         {{0, F(17)}, {32, F(39)}, {1, F(23)}, {33, F(53)}}},
        {"vhtfm4_adds_fourth_column", {VFPU_VTFM(4, c000, VFPU_M(1), c200, 3)}, affine,
         {{0, F(11)}, {32, F(22)}, {64, F(33)}, {96, F(1)}}},
        {"vtfm4_q", {VFPU_VTFM(4, c000, VFPU_M(1), c200, 4)}, affine,
         {{0, F(21)}, {32, F(42)}, {64, F(63)}, {96, F(2)}}},
        {"vtfm3_t", {VFPU_VTFM(3, c000, VFPU_M(1), c200, 3)}, affine,
         {{0, F(1)}, {32, F(2)}, {64, F(3)}, {96, F(kUntouched)}}},
        {"vtfm_destination_mask", {VFPU_VPFXD(0x200), VFPU_VTFM(4, c000, VFPU_M(1), c200, 4)}, affine,
         {{0, F(21)}, {32, F(kUntouched)}, {64, F(63)}, {96, F(2)}}},
        {"vrot_cos_then_sin", {VFPU_MATRIX(29, kRowA, 4, (1 << 2) | 0, 4)}, {{4, 0}},
         {{0, F(1)}, {1, 0}, {2, 0}, {3, 0}}},
        {"vrot_same_position_negated_sine", {VFPU_MATRIX(29, kRowA, 4, (1 << 4) | (2 << 2) | 2, 4)}, {{4, 1}},
         {{0, F(-1)}, {1, F(-1)}, {2, F(std::cos(1.5707964f))}, {3, F(-1)}}},
        {"vrot_pair", {VFPU_MATRIX(30, kRowA, 4, (0 << 2) | 1, 2)}, {{4, 0}}, {{0, 0}, {1, F(1)}, {2, F(kUntouched)}}},
    };
}

TEST_P(VfpuCases, RegistersAfter) { run_case(GetParam()); }

// The same case functions also supply the fuzz seeds further down, so a new group needs both an
// instantiation here and an entry there.
INSTANTIATE_TEST_SUITE_P(MemoryAndTransfers, VfpuCases, ::testing::ValuesIn(memory_and_transfer_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Prefixes, VfpuCases, ::testing::ValuesIn(prefix_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(ElementWise, VfpuCases, ::testing::ValuesIn(element_wise_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Products, VfpuCases, ::testing::ValuesIn(product_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Compare, VfpuCases, ::testing::ValuesIn(compare_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Unary, VfpuCases, ::testing::ValuesIn(unary_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Matrices, VfpuCases, ::testing::ValuesIn(matrix_cases()), case_name);

// Through the interpreter: a compare sets the condition code that bvt then tests.
TEST(VfpuInInterpreter, CompareFeedsTheBranch) {
    using namespace test_asm;
    // The branch offset counts from the delay slot, so +2 lands on the final mfv. The first addiu
    // is the delay slot and runs either way; the second runs only when the branch is not taken.
    test_support::load_code(test_support::with_return({
        VFPU_LV_Q(kRowB, 0, a0),
        VFPU_VDOT(12, kRowB, kRowB, 4),
        VFPU_VCMP(7, 12, 13, 1),                  // dot > s13 (0)?
        (18u << 26) | (8u << 21) | (0u << 18) | (1u << 16) | 2,  // bvt cc0, +2
        addiu(v0, zero, 1),
        addiu(v0, v0, 10),
        VFPU_MFV(v1, 12),
    }));
    CpuContext context;
    ASSERT_TRUE(reserve_guest_memory());
    // The elements 1, 2, 3, 4 give the dot product 1 + 4 + 9 + 16 = 30, which is above 0, so the
    // compare sets condition code 0.
    for (uint32_t k = 0; k < 4; ++k) write_float(kData + 4 * k, static_cast<float>(k + 1));
    context.gpr[a0] = kData;
    run_guest(context, test_support::kCode);
    // A branch not taken would leave 11 here.
    EXPECT_EQ(context.gpr[v0], 1u);  // taken: the delay slot ran, the skipped add did not
    EXPECT_EQ(context.gpr[v1], F(30));
}

// The fuzzer's starting corpus: the words of every case above (the conversion cases add theirs).
TEST(VfpuFuzzSeeds, Write) {
    // Groups are listed by hand: a case function missing from this list still runs as a test, but
    // its words do not reach the corpus.
    write_fuzz_seeds({memory_and_transfer_cases(), prefix_cases(), element_wise_cases(), product_cases(),
                      compare_cases(), unary_cases(), matrix_cases()},
                     1);
}

// The operand sizes (bit n - 1 for size n) at which each VFPU kind executes. vsbz and vwbn have
// no behaviour, and forms whose element counts do not fit take the not-implemented trap.
uint32_t sizes_that_execute(Kind kind) {
    // 0b0100 is size 3 alone, 0b1010 sizes 2 and 4, 0b0011 sizes 1 and 2. The default also takes
    // in loads and stores, where the two size bits belong to the offset, so each of the four
    // combinations has to execute.
    switch (kind) {
    case Kind::vsbz: case Kind::vwbn: return 0;
    case Kind::vcrs: return 0b0100;
    case Kind::vdet: return 0b0010;
    case Kind::vcrsp: return 0b1100;
    case Kind::vf2h: case Kind::vi2us: case Kind::vi2s: case Kind::vt4444: case Kind::vt5551:
    case Kind::vt5650:
        return 0b1010;
    case Kind::vh2f: case Kind::vus2i: case Kind::vs2i: case Kind::vsocp: return 0b0011;
    default: return 0b1111;
    }
}

// Relies on the branch kinds standing together in the kind table, from bvf to bvtl; a kind
// inserted between them would be left out of the test below.
bool is_vfpu_branch(uint16_t kind) { return kind >= kind_index(Kind::bvf) && kind <= kind_index(Kind::bvtl); }

// The opcodes whose words name a base register in bits 21-25.
bool is_memory_opcode(uint32_t opcode) {
    return opcode == 0x32 || opcode == 0x35 || opcode == 0x36 || opcode == 0x3A || opcode == 0x3D ||
           opcode == 0x3E;
}

// Every VFPU word of the kind table's rows (the branches aside, which the interpreter runs): each
// kind is found among words of every VFPU opcode, and at each size either executes or, untouched,
// reports that it has no implementation.
TEST(VfpuKinds, EveryKindExecutesAtItsSizes) {
    ASSERT_TRUE(reserve_guest_memory());
    // All 1024 values of bits 16-25 are tried under each of these opcodes with eight patterns of
    // low bits, a little over a hundred thousand words. A kind under an opcode not listed here is
    // reported as never decoded.
    constexpr uint32_t kOpcodes[] = {0x12, 0x18, 0x19, 0x1B, 0x32, 0x34, 0x35, 0x36,
                                     0x37, 0x3A, 0x3C, 0x3D, 0x3E};
    // Bits 7 and 15 run through the four sizes: 0x0000 is 1, 0x0080 is 2, 0x8000 is 3 and 0x8080
    // is 4. Each size comes with bit 1 clear and set.
    constexpr uint32_t kLowBits[] = {0x0000, 0x0002, 0x0080, 0x0082, 0x8000, 0x8002, 0x8080, 0x8082};
    // These three words have an opcode outside the list, so the loops would not produce them.
    std::vector<uint32_t> words = {0xFFFF0000, 0xFFFF0320, 0xFFFF040D};
    for (uint32_t opcode : kOpcodes) {
        for (uint32_t field = 0; field < 1024; ++field) {
            // Loads and stores need a base register other than r0.
            if (is_memory_opcode(opcode) && (field >> 5) == 0) continue;
            // 0x0400 makes the source register 4 in the register forms; in loads and stores it is
            // part of the offset.
            for (uint32_t low : kLowBits) words.push_back(opcode << 26 | field << 16 | 0x0400 | low);
        }
    }
    // The first word found for a kind and size stands for all others of that pair, which keeps the
    // number of executions small.
    std::array<std::array<bool, 4>, kKindCount> seen{};
    for (uint32_t word : words) {
        const uint16_t kind = decode_word(word);
        // Besides skipping the kinds that are not tested here, the upper bound keeps the index
        // into seen within the array.
        if (kind < kind_index(Kind::lv_s) || kind >= kKindCount || is_vfpu_branch(kind)) continue;
        const uint32_t n = 2 * ((word >> 15) & 1) + ((word >> 7) & 1) + 1;
        if (seen[kind][n - 1]) continue;
        seen[kind][n - 1] = true;
        CpuContext context;
        // Any register may turn out to be the base of a load or store, so all of them point at the
        // data area, except r0, which reads as zero.
        context.gpr.fill(kData);
        context.gpr[0] = 0;
        // The copy has to be taken after the registers are filled and before the word runs, since
        // a refused word is compared with it.
        const CpuContext before = context;
        // The shift binds tighter than the &, so this is bit n - 1 of the mask: for vcrs at size
        // 3, 0b0100 >> 2 is 1.
        const bool executes = (sizes_that_execute(static_cast<Kind>(kind)) >> (n - 1) & 1) != 0;
        EXPECT_EQ(vfpu_try_execute(context, word), executes)
            << mnemonic_of(kind) << " size " << n << " word " << std::hex << word;
        // A refused word must change nothing, prefixes included: the caller traps on it, and the
        // state at the trap should be the one before the instruction.
        if (!executes) {
            EXPECT_EQ(context.vfpr, before.vfpr) << mnemonic_of(kind);
            EXPECT_EQ(context.vfpu_control, before.vfpu_control) << mnemonic_of(kind);
            EXPECT_EQ(context.gpr, before.gpr) << mnemonic_of(kind);
        }
    }
    // The loop above checks only kinds it happened to meet, so without this pass a kind that no
    // word decodes to would go untested in silence.
    for (uint16_t kind = kind_index(Kind::lv_s); kind < kKindCount; ++kind) {
        if (is_vfpu_branch(kind)) continue;
        const auto& sizes = seen[kind];
        // One size is enough here, since the point is that the kind was reached at all.
        EXPECT_TRUE(sizes[0] || sizes[1] || sizes[2] || sizes[3]) << mnemonic_of(kind) << " never decoded";
    }
}

// The mnemonic is what the stop has to report for the word; name only labels the test.
struct TrapCase {
    std::string name;
    uint32_t word;
    std::string mnemonic;
};

class VfpuTraps : public ::testing::TestWithParam<TrapCase> {};

TEST_P(VfpuTraps, NotImplementedStopsTheProgram) {
    // The nop puts the word at index 1, the position passed on with the mnemonic, so a stop at the
    // very first instruction is not mistaken for the right one.
    expect_not_implemented({test_asm::nop, GetParam().word}, 1, GetParam().mnemonic);
}

// vsbz and vwbn execute at no size. The other three do execute, but not at the size given here:
// vcrs needs 3 and gets 4, vdet needs 2 and gets 3, vcrsp needs 3 or 4 and gets 2. They have to
// agree with sizes_that_execute.
INSTANTIATE_TEST_SUITE_P(
    All, VfpuTraps,
    ::testing::Values(TrapCase{"vsbz", VFPU_UNARY(1, 22, 0, 4, 1), "vsbz"},
                      TrapCase{"vwbn", 0xD3000000u | (5u << 16) | 0x0404, "vwbn"},
                      TrapCase{"vcrs_q", VFPU_VCRS(0, 4, 8, 4), "vcrs"},
                      TrapCase{"vdet_t", VFPU_VDET(0, 4, 8, 3), "vdet"},
                      TrapCase{"vcrsp_p", VFPU_MATRIX(20, 0, 4, 8, 2), "vcrsp"}),
    [](const ::testing::TestParamInfo<TrapCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace psp
