/*
 * Assembles tiny guest programs word by word, runs them through run_guest and compares the
 * resulting state with fixed expected values. The bulk is table driven: builder functions return
 * rows of code, inputs and expected outputs, and one parameterized body loads, runs and checks
 * each row. Separate tests cover VFPU branches, host handlers reached through import stubs, nested
 * runs and address checks. The trap tests run bad programs in a child process and match the
 * printed line. Loaded guest code, guest memory and the active context are process-wide, so a test
 * loads its own program before running anything.
 */
#include "cpu/interpreter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "cpu/guest_code_test_support.h"
#include "cpu/hle.h"
#include "loader/nid.h"

namespace psp {
namespace {

using namespace test_asm;
using test_support::kCode;
using test_support::kData;
using test_support::load_code;
using test_support::with_return;

// ---- encoders used only here ----
constexpr uint32_t div_(uint32_t rs, uint32_t rt) { return special(26, rs, rt, 0); }
// The quotient goes to LO and the remainder to HI, so the rd field stays 0 and the cases fetch
// both with mflo and mfhi.
constexpr uint32_t divu(uint32_t rs, uint32_t rt) { return special(27, rs, rt, 0); }
constexpr uint32_t mult(uint32_t rs, uint32_t rt) { return special(24, rs, rt, 0); }
constexpr uint32_t multu(uint32_t rs, uint32_t rt) { return special(25, rs, rt, 0); }
// Adds the signed 64-bit product to the HI:LO pair, so a case has to set both halves with mthi and
// mtlo first.
constexpr uint32_t madd(uint32_t rs, uint32_t rt) { return special(28, rs, rt, 0); }
constexpr uint32_t msubu(uint32_t rs, uint32_t rt) { return special(47, rs, rt, 0); }
// The moves into HI and LO take their source in the rs field, unlike mfhi and mflo, which name a
// destination in rd.
constexpr uint32_t mthi(uint32_t rs) { return special(17, rs, 0, 0); }
constexpr uint32_t mtlo(uint32_t rs) { return special(19, rs, 0, 0); }
constexpr uint32_t clz(uint32_t rd, uint32_t rs) { return special(22, rs, 0, rd); }
constexpr uint32_t clo(uint32_t rd, uint32_t rs) { return special(23, rs, 0, rd); }
constexpr uint32_t max(uint32_t rd, uint32_t rs, uint32_t rt) { return special(44, rs, rt, rd); }
constexpr uint32_t min(uint32_t rd, uint32_t rs, uint32_t rt) { return special(45, rs, rt, rd); }
constexpr uint32_t slt(uint32_t rd, uint32_t rs, uint32_t rt) { return special(42, rs, rt, rd); }
constexpr uint32_t sltu(uint32_t rd, uint32_t rs, uint32_t rt) { return special(43, rs, rt, rd); }
constexpr uint32_t sra(uint32_t rd, uint32_t rt, uint32_t sa) { return special(3, 0, rt, rd, sa); }
// Shares function code 2 with srl; the 1 in the rs field is what makes it a rotate.
constexpr uint32_t rotr(uint32_t rd, uint32_t rt, uint32_t sa) { return special(2, 1, rt, rd, sa); }
// Shares function code 6 with srlv; here the 1 sits in the sa field, since rs already holds the
// register with the rotate count.
constexpr uint32_t rotrv(uint32_t rd, uint32_t rt, uint32_t rs) { return special(6, rs, rt, rd, 1); }
constexpr uint32_t srav(uint32_t rd, uint32_t rt, uint32_t rs) { return special(7, rs, rt, rd); }
// Writes rd only if rt is zero, and movn only if rt is not zero; otherwise rd keeps its old value,
// so a case has to check that value too.
constexpr uint32_t movz(uint32_t rd, uint32_t rs, uint32_t rt) { return special(10, rs, rt, rd); }
constexpr uint32_t movn(uint32_t rd, uint32_t rs, uint32_t rt) { return special(11, rs, rt, rd); }
// One function code covers a family of byte and bit shuffles, and the sa field picks the member:
// the cases use 2 for wsbh, 3 for wsbw, 16 for seb, 20 for bitrev and 24 for seh.
constexpr uint32_t bshfl(uint32_t op, uint32_t rd, uint32_t rt) {
    return (31u << 26) | (rt << 16) | (rd << 11) | (op << 6) | 32;
}
constexpr uint32_t slti(uint32_t rt, uint32_t rs, int32_t imm) { return immediate(10, rs, rt, imm); }
// The immediate is sign-extended first and then compared as unsigned, so -1 stands for 0xFFFFFFFF
// and 5 is below it.
constexpr uint32_t sltiu(uint32_t rt, uint32_t rs, int32_t imm) { return immediate(11, rs, rt, imm); }
constexpr uint32_t andi(uint32_t rt, uint32_t rs, uint32_t imm) { return immediate(12, rs, rt, static_cast<int32_t>(imm)); }
// Takes its operands in assembly order (rt, offset, base) and passes base as the rs field. For the
// FPU transfers, opcodes 49 and 57, rt is an FPU register number.
constexpr uint32_t mem_op(uint32_t opcode, uint32_t rt, int32_t offset, uint32_t base) {
    return immediate(opcode, base, rt, offset);
}
// mfic and mtic sit under major opcode 28 and differ only in the function code; the same opcode
// with all other bits zero is the halt word of the trap cases.
constexpr uint32_t mfic(uint32_t rt) { return (28u << 26) | (rt << 16) | 36; }
constexpr uint32_t mtic(uint32_t rt) { return (28u << 26) | (rt << 16) | 38; }
// Branch offsets count instructions from the delay slot, so 2 lands three words after the branch
// itself.
constexpr uint32_t bltzal(uint32_t rs, int32_t offset) { return regimm(16, rs, offset); }
constexpr uint32_t bltzall(uint32_t rs, int32_t offset) { return regimm(18, rs, offset); }
constexpr uint32_t bgezal(uint32_t rs, int32_t offset) { return regimm(17, rs, offset); }
// Bit 0 of `which` picks the condition value that takes the branch, and bit 1 picks the likely
// form, which skips the delay slot when not taken: 1 is bc1t, 2 is bc1fl. The mask keeps a
// negative offset from spilling into the upper fields.
constexpr uint32_t bc1(uint32_t which, int32_t offset) {
    return (17u << 26) | (8u << 21) | (which << 16) | (static_cast<uint32_t>(offset) & 0xFFFF);
}
// Uses the same meaning of `which` as bc1, with the number of the tested condition bit added at
// bit 18.
constexpr uint32_t bv(uint32_t which, uint32_t cc, int32_t offset) {
    return (18u << 26) | (8u << 21) | (cc << 18) | (which << 16) |
           (static_cast<uint32_t>(offset) & 0xFFFF);
}
// Function codes of the single-precision format. Codes 12 to 15 carry their rounding in the
// instruction, while 36 takes it from fcr31, which is why the conversion is tested once per mode.
enum FpuOp : uint32_t { kAdd = 0, kSub = 1, kMul = 2, kDiv = 3, kSqrt = 4, kAbs = 5, kMov = 6, kNeg = 7,
                        kRound = 12, kTrunc = 13, kCeil = 14, kFloor = 15, kCvtW = 36 };
// Format 16 means single-precision operands. One-operand instructions leave ft at 0.
constexpr uint32_t fop(FpuOp op, uint32_t fd, uint32_t fs, uint32_t ft = 0) { return cop1(16, ft, fs, fd, op); }
// Format 20 says that fs holds an integer word, so the case feeds it the bit pattern of -3 rather
// than a float value.
constexpr uint32_t cvt_s_w(uint32_t fd, uint32_t fs) { return cop1(20, 0, fs, fd, 32); }

// Results are compared as bit patterns: a float comparison would call 0.0 and -0.0 equal and would
// never match a NaN.
constexpr uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// One row of the instruction tests. The tables fill it by position, so a new member belongs at the
// end, with a default, or the existing rows change meaning.
struct Case {
    // Becomes part of the test name through case_name, so it must be unique within its table and
    // use only letters, digits and underscores.
    std::string name;
    // The body without its final return, which the test appends. Code that changes ra must put it
    // back before that point.
    std::vector<uint32_t> code;
    // Pairs of register number and value. Registers not listed start at zero, which the counting
    // cases rely on.
    std::vector<std::pair<uint32_t, uint32_t>> gpr_in;
    std::vector<std::pair<uint32_t, uint32_t>> gpr_out;
    std::vector<std::pair<uint32_t, float>> fpr_in = {};
    // Expected raw bits, also for conversions that leave an integer in an FPU register.
    std::vector<std::pair<uint32_t, uint32_t>> fpr_bits_out = {};
    // Pairs of word address and value, written before the run; memory_out is read back in the same
    // form afterwards.
    std::vector<std::pair<uint32_t, uint32_t>> memory_in = {};
    std::vector<std::pair<uint32_t, uint32_t>> memory_out = {};
};

// Integer cases, mostly at the edges of the operand range. The last row ends by writing t2, the
// word it read first, back with mtic: that word belongs to the process and not to the context, so
// a left-over 0 would make a repeated run in the same process fail.
std::vector<Case> arithmetic_cases() {
    const uint32_t m7 = static_cast<uint32_t>(-7);
    // Division by zero has fixed results: HI gets the dividend, and LO gets -1 for a non-negative
    // dividend or 1 for a negative one. For divu, LO is 0xFFFF up to a dividend of 0xFFFF and
    // 0xFFFFFFFF from 0x10000 on. Variable shifts use the low five bits of the count, so 36 acts
    // as 4. madd starts from HI:LO = 1 and adds -1 * 3, which gives -2 across both halves.
    return {
        {"div_by_zero", {div_(t0, t1), mflo(t2), mfhi(t3)}, {{t0, 7}, {t1, 0}}, {{t2, 0xFFFFFFFF}, {t3, 7}}},
        {"div_negative_by_zero", {div_(t0, t1), mflo(t2), mfhi(t3)}, {{t0, m7}, {t1, 0}}, {{t2, 1}, {t3, m7}}},
        {"div_overflow", {div_(t0, t1), mflo(t2), mfhi(t3)}, {{t0, 0x80000000}, {t1, 0xFFFFFFFF}},
         {{t2, 0x80000000}, {t3, 0xFFFFFFFF}}},
        {"div_truncates", {div_(t0, t1), mflo(t2), mfhi(t3)}, {{t0, m7}, {t1, 2}},
         {{t2, static_cast<uint32_t>(-3)}, {t3, static_cast<uint32_t>(-1)}}},
        {"divu_small_by_zero", {divu(t0, t1), mflo(t2), mfhi(t3)}, {{t0, 0x1234}, {t1, 0}}, {{t2, 0xFFFF}, {t3, 0x1234}}},
        {"divu_below_limit_by_zero", {divu(t0, t1), mflo(t2)}, {{t0, 0xFFFF}, {t1, 0}}, {{t2, 0xFFFF}}},
        {"divu_at_limit_by_zero", {divu(t0, t1), mflo(t2)}, {{t0, 0x10000}, {t1, 0}}, {{t2, 0xFFFFFFFF}}},
        {"divu_large_by_zero", {divu(t0, t1), mflo(t2), mfhi(t3)}, {{t0, 0x12345}, {t1, 0}}, {{t2, 0xFFFFFFFF}, {t3, 0x12345}}},
        {"divu_unsigned", {divu(t0, t1), mflo(t2), mfhi(t3)}, {{t0, 0xFFFFFFF9}, {t1, 2}}, {{t2, 0x7FFFFFFC}, {t3, 1}}},
        {"mult_signed", {mult(t0, t1), mflo(t2), mfhi(t3)}, {{t0, 0xFFFFFFFF}, {t1, 2}}, {{t2, 0xFFFFFFFE}, {t3, 0xFFFFFFFF}}},
        {"multu_unsigned", {multu(t0, t1), mflo(t2), mfhi(t3)}, {{t0, 0xFFFFFFFF}, {t1, 2}}, {{t2, 0xFFFFFFFE}, {t3, 1}}},
        {"madd_accumulates", {mthi(zero), mtlo(t4), madd(t0, t1), mflo(t2), mfhi(t3)},
         {{t0, 0xFFFFFFFF}, {t1, 3}, {t4, 1}}, {{t2, 0xFFFFFFFE}, {t3, 0xFFFFFFFF}}},
        {"msubu_borrows", {mthi(zero), mtlo(zero), msubu(t0, t1), mflo(t2), mfhi(t3)},
         {{t0, 1}, {t1, 1}}, {{t2, 0xFFFFFFFF}, {t3, 0xFFFFFFFF}}},
        {"add_wraps_without_exception", {special(32, t0, t1, t2)}, {{t0, 0x7FFFFFFF}, {t1, 1}}, {{t2, 0x80000000}}},
        {"clz_of_zero", {clz(t2, t0), clz(t3, t1)}, {{t0, 0}, {t1, 0x00010000}}, {{t2, 32}, {t3, 15}}},
        {"clo_of_ones", {clo(t2, t0), clo(t3, t1)}, {{t0, 0xFFFFFFFF}, {t1, 0xF0000000}}, {{t2, 32}, {t3, 4}}},
        {"max_min_signed", {max(t2, t0, t1), min(t3, t0, t1)}, {{t0, 0xFFFFFFFF}, {t1, 1}}, {{t2, 1}, {t3, 0xFFFFFFFF}}},
        {"slt_and_sltu", {slt(t2, t0, t1), sltu(t3, t0, t1)}, {{t0, 0xFFFFFFFF}, {t1, 1}}, {{t2, 1}, {t3, 0}}},
        {"sltiu_sign_extends", {sltiu(t2, t0, -1), slti(t3, t0, -1)}, {{t0, 5}}, {{t2, 1}, {t3, 0}}},
        {"andi_zero_extends", {andi(t2, t0, 0x8000)}, {{t0, 0xFFFFFFFF}}, {{t2, 0x8000}}},
        {"lui_ori", {lui(t2, 0x8123), ori(t2, t2, 0xFFFF)}, {}, {{t2, 0x8123FFFF}}},
        {"sra_and_srav", {sra(t2, t0, 4), srav(t3, t0, t1)}, {{t0, 0x80000000}, {t1, 36}}, {{t2, 0xF8000000}, {t3, 0xF8000000}}},
        {"rotr_and_rotrv", {rotr(t2, t0, 8), rotrv(t3, t0, t1)}, {{t0, 0x12345678}, {t1, 36}}, {{t2, 0x78123456}, {t3, 0x81234567}}},
        {"movz_movn", {movz(t2, t0, zero), movn(t3, t0, zero)}, {{t0, 9}, {t3, 4}}, {{t2, 9}, {t3, 4}}},
        {"seb_seh", {bshfl(16, t2, t0), bshfl(24, t3, t0)}, {{t0, 0x00018080}}, {{t2, 0xFFFFFF80}, {t3, 0xFFFF8080}}},
        {"wsbh_wsbw", {bshfl(2, t2, t0), bshfl(3, t3, t0)}, {{t0, 0x11223344}}, {{t2, 0x22114433}, {t3, 0x44332211}}},
        {"bitrev", {bshfl(20, t2, t0)}, {{t0, 0x00000001}}, {{t2, 0x80000000}}},
        {"ext_middle", {ext(t2, t0, 4, 8)}, {{t0, 0x12345678}}, {{t2, 0x67}}},
        {"ext_full_word", {ext(t2, t0, 0, 32)}, {{t0, 0x89ABCDEF}}, {{t2, 0x89ABCDEF}}},
        {"ext_top_bit", {ext(t2, t0, 31, 1)}, {{t0, 0x80000000}}, {{t2, 1}}},
        {"ins_middle", {ins(t2, t0, 8, 8)}, {{t0, 0x12}, {t2, 0xFFFFFFFF}}, {{t2, 0xFFFF12FF}}},
        {"ins_full_word", {ins(t2, t0, 0, 32)}, {{t0, 0x12345678}, {t2, 0xFFFFFFFF}}, {{t2, 0x12345678}}},
        {"ins_top_bit", {ins(t2, t0, 31, 1)}, {{t0, 0xFFFFFFFF}, {t2, 0}}, {{t2, 0x80000000}}},
        {"ins_drops_high_source_bits", {ins(t2, t0, 4, 4)}, {{t0, 0xFF}, {t2, 0}}, {{t2, 0xF0}}},
        {"addiu_to_r0_is_dropped", {addiu(zero, zero, 5), move(t2, zero)}, {{t2, 3}}, {{t2, 0}, {zero, 0}}},
        {"mfic_starts_at_one_and_keeps_writes", {mfic(t2), mtic(t0), mfic(t3), mtic(t2)}, {{t0, 0}}, {{t2, 1}, {t3, 0}}},
    };
}

// Memory cases. The expected words follow from little-endian order: in 0x44332211 the byte at
// kData is 0x11 and the byte at kData + 3 is 0x44.
std::vector<Case> memory_cases() {
    std::vector<Case> cases;
    const uint32_t word = 0x44332211;
    const uint32_t rt = 0xAABBCCDD;
    // lwl fills the register from the top with the bytes from the address down to the word's
    // start. At offset 1 those are 0x22 and 0x11, so 0xAABBCCDD becomes 0x2211CCDD.
    const uint32_t lwl_results[] = {0x11BBCCDD, 0x2211CCDD, 0x332211DD, 0x44332211};
    // lwr fills from the bottom with the bytes from the address up to the word's end. At offset 1
    // those are 0x443322, and only the top byte 0xAA stays.
    const uint32_t lwr_results[] = {0x44332211, 0xAA443322, 0xAABB4433, 0xAABBCC44};
    // swl is the reverse of lwl: at offset 1 the two top register bytes, 0xAABB, replace the two
    // low bytes of memory.
    const uint32_t swl_results[] = {0x443322AA, 0x4433AABB, 0x44AABBCC, 0xAABBCCDD};
    // swr stores the low register bytes from the address upward: at offset 1, 0xBBCCDD lands above
    // the untouched 0x11.
    const uint32_t swr_results[] = {0xAABBCCDD, 0xBBCCDD11, 0xCCDD2211, 0xDD332211};
    // Each instruction runs at the four byte offsets within one aligned word, since the number of
    // bytes merged depends on the low two address bits.
    for (int a = 0; a < 4; ++a) {
        const std::string s = std::to_string(a);
        cases.push_back({"lwl_offset_" + s, {mem_op(34, t2, a, t0)}, {{t0, kData}, {t2, rt}},
                         {{t2, lwl_results[a]}}, {}, {}, {{kData, word}}});
        cases.push_back({"lwr_offset_" + s, {mem_op(38, t2, a, t0)}, {{t0, kData}, {t2, rt}},
                         {{t2, lwr_results[a]}}, {}, {}, {{kData, word}}});
        cases.push_back({"swl_offset_" + s, {mem_op(42, t2, a, t0)}, {{t0, kData}, {t2, rt}}, {}, {},
                         {}, {{kData, word}}, {{kData, swl_results[a]}}});
        cases.push_back({"swr_offset_" + s, {mem_op(46, t2, a, t0)}, {{t0, kData}, {t2, rt}}, {}, {},
                         {}, {{kData, word}}, {{kData, swr_results[a]}}});
    }
    // The usual pair for an unaligned word, at address kData + 1.
    cases.push_back({"lwl_lwr_pair_reads_unaligned_word", {mem_op(34, t2, 4, t0), mem_op(38, t2, 1, t0)},
                     {{t0, kData}}, {{t2, 0x55443322}}, {}, {}, {{kData, word}, {kData + 4, 0x88776655}}});
    // The store counterpart: bytes 0xAA, 0xBB and 0xCC go to kData + 1 to kData + 3 and 0xDD to
    // kData + 4. The outer bytes 0x11 and 0x887766 have to survive.
    cases.push_back({"swl_swr_pair_writes_unaligned_word", {mem_op(42, t2, 4, t0), mem_op(46, t2, 1, t0)},
                     {{t0, kData}, {t2, 0xDDCCBBAA}}, {}, {}, {}, {{kData, word}, {kData + 4, 0x88776655}},
                     {{kData, 0xCCBBAA11}, {kData + 4, 0x887766DD}}});
    // The byte at kData is 0x80 and the halfword is 0xFF80, so both loads give 0xFFFFFF80 after
    // sign extension; the zero-extending pair below tells the two widths apart.
    cases.push_back({"lb_lh_sign_extend", {mem_op(32, t2, 0, t0), mem_op(33, t3, 0, t0)}, {{t0, kData}},
                     {{t2, 0xFFFFFF80}, {t3, 0xFFFFFF80}}, {}, {}, {{kData, 0x00FFFF80}}});
    cases.push_back({"lbu_lhu_zero_extend", {mem_op(36, t2, 0, t0), mem_op(37, t3, 0, t0)}, {{t0, kData}},
                     {{t2, 0x80}, {t3, 0xFF80}}, {}, {}, {{kData, 0x00FFFF80}}});
    cases.push_back({"negative_offset", {lw(t2, -4, t0)}, {{t0, kData + 4}}, {{t2, word}}, {}, {}, {{kData, word}}});
    // Stores through one mirror and loads through another, so it passes only if both address forms
    // lead to the same word.
    cases.push_back({"mirror_addresses_reach_same_memory", {sw(t2, 0, t0), lw(t3, 0, t1)},
                     {{t0, kData | 0x40000000}, {t1, kData | 0x80000000}, {t2, 0x5A5A1234}},
                     {{t3, 0x5A5A1234}}});
    // The byte store puts 0x78 at offset 0 and the halfword store puts 0x5678 at offset 2; byte 1
    // stays 0.
    cases.push_back({"sb_sh_store_low_bits", {mem_op(40, t2, 0, t0), mem_op(41, t2, 2, t0)},
                     {{t0, kData}, {t2, 0x12345678}}, {}, {}, {}, {{kData, 0}}, {{kData, 0x56780078}}});
    // sc uses rt twice: its old value is stored, then the success flag 1 replaces it. No ll comes
    // before it, so the store does not depend on a reservation.
    cases.push_back({"sc_stores_and_succeeds", {mem_op(56, t2, 0, t0)}, {{t0, kData}, {t2, 77}},
                     {{t2, 1}}, {}, {}, {{kData, 0}}, {{kData, 77}}});
    // The store must happen although the flag has nowhere to go; the 0 written over 0xFFFF proves
    // that it did.
    cases.push_back({"sc_into_r0_still_stores", {mem_op(56, zero, 0, t0)}, {{t0, kData}}, {{zero, 0}}, {},
                     {}, {{kData, 0xFFFF}}, {{kData, 0}}});
    cases.push_back({"ll_is_lw", {mem_op(48, t2, 0, t0)}, {{t0, kData}}, {{t2, word}}, {}, {}, {{kData, word}}});
    // An lw into r0 is dropped, so even an address outside guest memory is never touched.
    cases.push_back({"lw_to_r0_does_no_access", {lw(zero, 0, t0)}, {{t0, 4}}, {{zero, 0}}});
    // 0x7F800001 is a signaling NaN pattern, which could change if the transfer did arithmetic on
    // it instead of moving bits.
    cases.push_back({"lwc1_swc1_move_bits", {mem_op(49, 3, 0, t0), mem_op(57, 3, 4, t0)}, {{t0, kData}},
                     {}, {}, {{3, 0x7F800001}}, {{kData, 0x7F800001}}, {{kData + 4, 0x7F800001}}});
    return cases;
}

// FPU cases: fixed rows first, then generated ones for the rounding modes and the comparisons.
std::vector<Case> fpu_cases() {
    // Conversions to integer saturate: a NaN of either sign and values from 2^31 up give
    // 0x7FFFFFFF, values below -2^31 give 0x80000000. 2147483520 is 2^31 - 128, the largest float
    // that still fits. The square root of -4 is checked only for an exponent of 0xFF, leaving sign
    // and payload open. A start value of 9 in t2 shows that cfc1 really writes its result.
    std::vector<Case> cases = {
        {"round_ties_to_even_down", {fop(kRound, 1, 0)}, {}, {}, {{0, 2.5f}}, {{1, 2}}},
        {"round_ties_to_even_up", {fop(kRound, 1, 0)}, {}, {}, {{0, 3.5f}}, {{1, 4}}},
        {"round_negative_tie", {fop(kRound, 1, 0)}, {}, {}, {{0, -2.5f}}, {{1, static_cast<uint32_t>(-2)}}},
        {"round_non_tie", {fop(kRound, 1, 0)}, {}, {}, {{0, 2.6f}}, {{1, 3}}},
        {"trunc_of_nan", {fop(kTrunc, 1, 0)}, {}, {}, {{0, kNan}}, {{1, 0x7FFFFFFF}}},
        {"trunc_negative", {fop(kTrunc, 1, 0)}, {}, {}, {{0, -1.9f}}, {{1, static_cast<uint32_t>(-1)}}},
        {"ceil_negative", {fop(kCeil, 1, 0)}, {}, {}, {{0, -1.5f}}, {{1, static_cast<uint32_t>(-1)}}},
        {"ceil_positive", {fop(kCeil, 1, 0)}, {}, {}, {{0, 1.2f}}, {{1, 2}}},
        {"floor_negative", {fop(kFloor, 1, 0)}, {}, {}, {{0, -1.5f}}, {{1, static_cast<uint32_t>(-2)}}},
        {"floor_of_nan", {fop(kFloor, 1, 0)}, {}, {}, {{0, -kNan}}, {{1, 0x7FFFFFFF}}},
        {"ceil_of_two_pow_31", {fop(kCeil, 1, 0)}, {}, {}, {{0, 2147483648.0f}}, {{1, 0x7FFFFFFF}}},
        {"floor_of_plus_infinity", {fop(kFloor, 1, 0)}, {}, {}, {{0, kInf}}, {{1, 0x7FFFFFFF}}},
        {"round_of_minus_infinity", {fop(kRound, 1, 0)}, {}, {}, {{0, -kInf}}, {{1, 0x80000000}}},
        {"trunc_of_minus_two_pow_31", {fop(kTrunc, 1, 0)}, {}, {}, {{0, -2147483648.0f}}, {{1, 0x80000000}}},
        {"cvt_w_below_range", {fop(kCvtW, 1, 0)}, {}, {}, {{0, -2147484672.0f}}, {{1, 0x80000000}}},
        {"cvt_w_largest_in_range", {fop(kCvtW, 1, 0)}, {}, {}, {{0, 2147483520.0f}}, {{1, 2147483520u}}},
        {"cvt_s_w_signed", {cvt_s_w(1, 0)}, {}, {}, {{0, std::bit_cast<float>(0xFFFFFFFDu)}}, {{1, bits(-3.0f)}}},
        {"sqrt_of_negative_is_nan", {fop(kSqrt, 1, 0), mfc1(t2, 1), ext(t2, t2, 23, 8)}, {}, {{t2, 0xFF}}, {{0, -4.0f}}},
        {"arithmetic", {fop(kAdd, 2, 0, 1), fop(kSub, 3, 0, 1), fop(kMul, 4, 0, 1), fop(kDiv, 5, 0, 1)},
         {}, {}, {{0, 3.0f}, {1, 0.5f}}, {{2, bits(3.5f)}, {3, bits(2.5f)}, {4, bits(1.5f)}, {5, bits(6.0f)}}},
        {"abs_neg_mov_flip_sign_bits", {fop(kAbs, 1, 0), fop(kNeg, 2, 0), fop(kMov, 3, 0)}, {}, {},
         {{0, -0.0f}}, {{1, 0}, {2, 0}, {3, 0x80000000}}},
        {"mtc1_mfc1_keep_bits", {mtc1(t0, 7), mfc1(t2, 7)}, {{t0, 0x7FC00001}}, {{t2, 0x7FC00001}}},
        {"mfc1_to_r0_is_dropped", {mfc1(zero, 0)}, {}, {{zero, 0}}, {{0, 1.0f}}},
        {"ctc1_cfc1_round_trip", {ctc1(t0, 31), cfc1(t2, 31)}, {{t0, 0x00800003}}, {{t2, 0x00800003}}},
        // Bits that nothing acts on (flags, enables, cause, flush) are kept as written.
        {"ctc1_keeps_every_bit", {ctc1(t0, 31), cfc1(t2, 31)}, {{t0, 0xFFFFFFFF}}, {{t2, 0xFFFFFFFF}}},
        {"ctc1_sets_condition", {ctc1(t0, 31), bc1(1, 2), nop, addiu(t2, zero, 1)}, {{t0, 0x00800000}}, {{t2, 0}}},
        {"fcr31_starts_as_on_the_console", {cfc1(t2, 31)}, {{t2, 9}}, {{t2, 0x00000E00}}},
        {"cfc1_0_is_the_implementation", {ctc1(t0, 0), cfc1(t2, 0)}, {{t0, 0x3}, {t2, 9}}, {{t2, 0x00003351}}},
        {"cfc1_other_register_is_zero", {ctc1(t0, 31), cfc1(t2, 5)}, {{t0, 0x3}, {t2, 9}}, {{t2, 0}}},
        {"ctc1_other_register_is_ignored", {ctc1(t0, 5), cfc1(t2, 31)}, {{t0, 0xFFFFFFFF}}, {{t2, 0x00000E00}}},
    };
    // cvt.w.s follows fcr31's rounding mode.
    const float inputs[] = {2.5f, -2.5f, 1.5f};
    // Rows are the modes in the low two bits of fcr31: 0 nearest with ties to even, 1 toward zero,
    // 2 up, 3 down. The input -2.5 gives -3 only in mode 3, and 2.5 gives 3 only in mode 2.
    const int32_t expected[4][3] = {{2, -2, 2}, {2, -2, 1}, {3, -2, 2}, {2, -3, 1}};
    for (uint32_t mode = 0; mode < 4; ++mode) {
        for (int i = 0; i < 3; ++i) {
            cases.push_back({"cvt_w_mode_" + std::to_string(mode) + "_input_" + std::to_string(i),
                             {ctc1(t0, 31), fop(kCvtW, 1, 0)}, {{t0, mode}}, {}, {{0, inputs[i]}},
                             {{1, static_cast<uint32_t>(expected[mode][i])}}});
        }
    }
    // c.?.s: condition bits (unordered, equal, less); bit 3 is ignored.
    struct Compare {
        const char* name;
        // Bit 0 accepts unordered operands, bit 1 equal ones, bit 2 s less than t. So 14 is less
        // or equal once bit 3 is dropped, and 8 accepts nothing.
        uint32_t condition;
        float s, t;
        uint32_t result;
    };
    // With a NaN operand neither equal nor less holds, so the result is simply bit 0 of the
    // condition: ult (5) gives 1 and olt (4) gives 0.
    const Compare compares[] = {
        {"un_with_nan", 1, kNan, 1.0f, 1},      {"eq_with_nan", 2, kNan, kNan, 0},
        {"ueq_with_nan", 3, 1.0f, kNan, 1},     {"olt_with_nan", 4, kNan, 2.0f, 0},
        {"ult_with_nan", 5, kNan, 2.0f, 1},     {"eq_equal", 2, 1.0f, 1.0f, 1},
        {"eq_zero_signs", 2, 0.0f, -0.0f, 1},   {"lt_less", 12, 1.0f, 2.0f, 1},
        {"le_equal", 14, 2.0f, 2.0f, 1},        {"lt_greater", 4, 3.0f, 2.0f, 0},
        {"sf_with_nan_is_false", 8, kNan, 1.0f, 0}, {"ngle_with_nan", 9, kNan, 1.0f, 1},
    };
    for (const Compare& c : compares) {
        // The comparison result is bit 23 of fcr31; reading it through cfc1 tests the flag without
        // needing a branch.
        cases.push_back({std::string("c_") + c.name, {c_s(c.condition, 0, 1), cfc1(t2, 31), ext(t2, t2, 23, 1)},
                         {}, {{t2, c.result}}, {{0, c.s}, {1, c.t}}});
    }
    return cases;
}

// Branch layout: 0 save ra, 1 branch to 4, 2 delay slot (t6 += 1), 3 t7 += 1, 4 t5 = ra, 5 restore.
std::vector<uint32_t> branch_program(uint32_t branch) {
    // ra is saved because a linking branch overwrites it and the appended return needs the
    // original value. The counters show the path: t6 tells whether the delay slot ran, and t7 is 1
    // only when the branch fell through.
    return {move(s0, ra), branch, addiu(t6, t6, 1), addiu(t7, t7, 1), move(t5, ra), move(ra, s0)};
}
// The branch is at index 1, and the link is the address after its delay slot, so index 3.
constexpr uint32_t kLink = kCode + 4 + 8;

// Branches and jumps. In backward_loop the offset -3 counts from index 4 and so returns to index
// 1; five passes add 3 each, giving 15.
std::vector<Case> branch_cases() {
    const uint32_t minus1 = 0xFFFFFFFF;
    // In bgezal_on_ra the old ra is 0x80000000, negative, so the branch falls through; the link
    // would be non-negative and would take it. In jal_links_and_returns the call enters at index
    // 5, counts t7 at 6 and returns from 7 to 3; the j at 4 then goes to 8 and on to the appended
    // return. The nop at 5 is both the callee's first instruction and the delay slot of that j.
    return {
        {"beq_taken", branch_program(beq(t0, t1, 2)), {{t0, 1}, {t1, 1}}, {{t6, 1}, {t7, 0}}},
        {"beq_not_taken", branch_program(beq(t0, t1, 2)), {{t0, 1}, {t1, 2}}, {{t6, 1}, {t7, 1}}},
        {"beql_taken_runs_delay_slot", branch_program(beql(t0, t1, 2)), {{t0, 1}, {t1, 1}}, {{t6, 1}, {t7, 0}}},
        {"beql_not_taken_skips_delay_slot", branch_program(beql(t0, t1, 2)), {{t0, 1}, {t1, 2}}, {{t6, 0}, {t7, 1}}},
        {"bnel_not_taken_skips_delay_slot", branch_program(bnel(t0, t1, 2)), {{t0, 1}, {t1, 1}}, {{t6, 0}, {t7, 1}}},
        {"bltzal_taken_links", branch_program(bltzal(t0, 2)), {{t0, minus1}}, {{t6, 1}, {t7, 0}, {t5, kLink}}},
        {"bltzal_not_taken_still_links", branch_program(bltzal(t0, 2)), {{t0, 5}}, {{t6, 1}, {t7, 1}, {t5, kLink}}},
        {"bltzall_not_taken_links_and_skips", branch_program(bltzall(t0, 2)), {{t0, 5}}, {{t6, 0}, {t7, 1}, {t5, kLink}}},
        // The condition is read before ra is written.
        {"bgezal_on_ra_reads_old_value", {move(s0, ra), lui(ra, 0x8000), bgezal(ra, 2), addiu(t6, t6, 1),
                                          addiu(t7, t7, 1), move(t5, ra), move(ra, s0)},
         {}, {{t6, 1}, {t7, 1}, {t5, kCode + 8 + 8}}},
        {"bc1t_follows_compare", {c_s(2, 0, 1), bc1(1, 2), addiu(t6, t6, 1), addiu(t7, t7, 1)}, {},
         {{t6, 1}, {t7, 0}}, {{0, 1.0f}, {1, 1.0f}}},
        {"bc1fl_not_taken_skips", {c_s(2, 0, 1), bc1(2, 2), addiu(t6, t6, 1), addiu(t7, t7, 1)}, {},
         {{t6, 0}, {t7, 1}}, {{0, 1.0f}, {1, 1.0f}}},
        {"j_inside_window", {j(kCode + 12), addiu(t6, t6, 1), addiu(t7, t7, 1)}, {}, {{t6, 1}, {t7, 0}}},
        {"jal_links_and_returns", {move(s0, ra), jal(kCode + 20), addiu(t6, t6, 1), move(ra, s0), j(kCode + 32), nop,
                                   addiu(t7, t7, 1), jr(ra), nop},
         {}, {{t6, 1}, {t7, 1}}},
        // jalr ra, ra: the jump goes to the old ra (index 6), not to the link (index 5).
        {"jalr_rs_equals_rd", {move(s0, ra), lui(ra, kCode >> 16), ori(ra, ra, (kCode + 24) & 0xFFFF), jalr(ra, ra),
                               nop, addiu(t7, t7, 1), move(t5, ra), move(ra, s0)},
         {}, {{t7, 0}, {t5, kCode + 20}}},
        {"jalr_without_link_is_jr", {lui(t0, kCode >> 16), ori(t0, t0, (kCode + 20) & 0xFFFF), jalr(zero, t0), nop,
                                     addiu(t7, t7, 1)},
         {}, {{t7, 0}, {zero, 0}}},
        {"backward_loop", {addiu(t2, zero, 5), addiu(t3, t3, 3), addiu(t2, t2, -1), bne(t2, zero, -3), nop},
         {}, {{t2, 0}, {t3, 15}}},
    };
}

class InstructionSemantics : public ::testing::TestWithParam<Case> {};

TEST_P(InstructionSemantics, GivesExpectedState) {
    const Case& c = GetParam();
    // Loading comes before the memory writes, so the input words are in place on top of whatever
    // the load does.
    load_code(with_return(c.code));
    for (auto [address, value] : c.memory_in) write32(address, value);
    CpuContext context;
    // The guest code runs with the sentinel in ra, not this value; it serves as a marker for the
    // check at the end.
    context.gpr[reg::ra] = 0x0BADC0DE;
    for (auto [r, value] : c.gpr_in) context.gpr[r] = value;
    for (auto [r, value] : c.fpr_in) context.fpr[r] = value;
    run_guest(context, kCode);
    // Register 0 may be listed as well, which proves that a write to it was dropped.
    for (auto [r, value] : c.gpr_out) EXPECT_EQ(context.gpr[r], value) << "r" << r;
    for (auto [r, value] : c.fpr_bits_out) EXPECT_EQ(bits(context.fpr[r]), value) << "f" << r;
    for (auto [address, value] : c.memory_out) EXPECT_EQ(read32(address), value) << std::hex << address;
    EXPECT_EQ(context.gpr[reg::ra], 0x0BADC0DEu) << "run_guest restores ra";
}

// Turns the row's name into the test name, so a single instruction can be picked with a test
// filter.
std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// The same test body runs over four tables; the prefix keeps equal row names in different tables
// apart.
INSTANTIATE_TEST_SUITE_P(Arithmetic, InstructionSemantics, ::testing::ValuesIn(arithmetic_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Memory, InstructionSemantics, ::testing::ValuesIn(memory_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Fpu, InstructionSemantics, ::testing::ValuesIn(fpu_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Branches, InstructionSemantics, ::testing::ValuesIn(branch_cases()), case_name);

// The condition bits are set directly in the context, so no VFPU compare is needed and a failure
// points at the branch.
TEST(VfpuBranches, TestTheNamedConditionCode) {
    struct BvCase {
        uint32_t which, cc, codes;
        // Expected counter values: t6 for the delay slot and t7 for the instruction that a taken
        // branch jumps over.
        uint32_t delay_slot_runs, skipped_runs;
    };
    const BvCase cases[] = {
        {1, 2, 0x04, 1, 0},  // bvt taken on bit 2
        {1, 2, 0x3B, 1, 1},  // bvt not taken
        {0, 5, 0x00, 1, 0},  // bvf taken
        {3, 0, 0x00, 0, 1},  // bvtl not taken: delay slot skipped
        {2, 0, 0x01, 0, 1},  // bvfl not taken
    };
    for (const BvCase& bc : cases) {
        load_code(with_return({bv(bc.which, bc.cc, 2), addiu(t6, t6, 1), addiu(t7, t7, 1)}));
        CpuContext context;
        // Control register 3 holds the condition bits. 0x3B has the low six bits set except bit 2,
        // so a branch that tested the wrong bit would be taken.
        context.vfpu_control[3] = bc.codes;
        run_guest(context, kCode);
        EXPECT_EQ(context.gpr[t6], bc.delay_slot_runs) << bc.which << " cc " << bc.cc;
        EXPECT_EQ(context.gpr[t7], bc.skipped_runs) << bc.which << " cc " << bc.cc;
    }
}

// ---- HLE calls and nesting ----

CpuContext* g_seen_active = nullptr;
// Guest address that call_back_into_guest runs; the test sets it before starting the outer
// program.
uint32_t g_nested_entry = 0;

// Host handler: records which context is active while it runs and returns its result in v0, like a
// guest function.
void answer_42(CpuContext& context) {
    g_seen_active = active_context();
    context.gpr[reg::v0] = 42;
}

// Host handler that runs guest code again on a context of its own, so the outer registers stay
// untouched apart from v0.
void call_back_into_guest(CpuContext& context) {
    CpuContext inner;
    run_guest(inner, g_nested_entry);
    context.gpr[reg::v0] = inner.gpr[reg::v0] + 1;
    // Read after the nested run, so it shows whether the outer context has become active again.
    g_seen_active = active_context();
}

// The delay slot of the jal must run before the handler's result is used, and execution goes on at
// index 3, where v0 is copied to t5.
TEST(HleCalls, JalToStubCallsHandlerAndContinuesAfterDelaySlot) {
    register_hle("TessaraTestAnswer42", answer_42);
    // 0 save ra, 1 jal stub, 2 delay slot, 3 copy v0, 4 restore ra, 5-6 return, 7-8 stub.
    const uint32_t stub = kCode + 28;
    // The second argument ties the address of a stub to the id of the function it stands for. A
    // call to that address runs the handler instead of the two words stored there.
    load_code({move(s0, ra), jal(stub), addiu(t6, t6, 1), move(t5, v0), move(ra, s0), jr(ra), nop, jr(ra), nop},
              {{stub, nid_of("TessaraTestAnswer42")}});
    CpuContext context;
    run_guest(context, kCode);
    EXPECT_EQ(context.gpr[t6], 1u);
    EXPECT_EQ(context.gpr[t5], 42u);
    EXPECT_EQ(g_seen_active, &context);
    // Once the outermost run has returned, no context is active.
    EXPECT_EQ(active_context(), nullptr);
}

// The inner function leaves 7 in its own v0 and the handler adds 1, so 8 in the outer v0 shows
// that both levels ran. The nested return must end only the inner run, after which the outer code
// still has its own ra to go back through.
TEST(HleCalls, NestedRunGuestRestoresTheOuterContext) {
    register_hle("TessaraTestCallBack", call_back_into_guest);
    // Outer: 0 save ra, 1 jal stub, 2 nop, 3 restore ra, 4-5 return.
    // Inner function at 6: v0 = 7, return.  Stub at 9.
    const uint32_t stub = kCode + 36;
    g_nested_entry = kCode + 24;
    load_code({move(s0, ra), jal(stub), nop, move(ra, s0), jr(ra), nop, addiu(v0, zero, 7), jr(ra), nop, jr(ra),
               nop},
              {{stub, nid_of("TessaraTestCallBack")}});
    CpuContext outer;
    outer.gpr[reg::ra] = 0x12345678;
    run_guest(outer, kCode);
    EXPECT_EQ(outer.gpr[reg::v0], 8u);
    EXPECT_EQ(outer.gpr[reg::ra], 0x12345678u);
    EXPECT_EQ(g_seen_active, &outer);
}

// The two appended return words make the window four instructions long: offset 12 is the last
// valid address and 16 is just past the end. A mirror address counts as runnable, an address off
// the four-byte grid does not.
TEST(Runnable, OnlyWholeInstructionsOfTheWindow) {
    load_code(with_return({nop, nop}));
    EXPECT_TRUE(is_runnable(kCode));
    EXPECT_TRUE(is_runnable(kCode + 12));
    EXPECT_TRUE(is_runnable(kCode | 0x40000000));
    EXPECT_FALSE(is_runnable(kCode + 16));
    EXPECT_FALSE(is_runnable(kCode + 2));
    EXPECT_FALSE(is_runnable(kCode - 4));
    EXPECT_FALSE(is_runnable(kReturnSentinel));
}

// The path for a runnable address, which behaves like run_guest; the refusing path is among the
// trap tests.
TEST(Runnable, CallGuestFunctionRunsRunnableCode) {
    load_code(with_return({addiu(v0, zero, 3)}));
    CpuContext context;
    call_guest_function(context, kCode);
    EXPECT_EQ(context.gpr[reg::v0], 3u);
}

// ---- traps ----

// The trap line as a regular expression that matches it literally.
std::string trap_line(uint32_t pc, const std::string& reason, uint32_t ra = kReturnSentinel, uint32_t sp = 0) {
    // The buffers hold the fixed parts with eight-digit numbers; the reason can be longer and is
    // added as a string.
    char head[64];
    std::snprintf(head, sizeof head, "[trap] pc=0x%08X: ", pc);
    char tail[64];
    std::snprintf(tail, sizeof tail, " (ra=0x%08X sp=0x%08X)", ra, sp);
    std::string text = head + reason + tail;
    std::string pattern;
    // The death test reads its expected text as a regular expression, so characters such as the
    // brackets and parentheses of the trap line need a backslash to stand for themselves.
    for (char ch : text) {
        if (std::string("[]().*+?^$|{}\\").find(ch) != std::string::npos) pattern += '\\';
        pattern += ch;
    }
    return pattern;
}

// Formats a word as the trap text does, with 0x and eight uppercase digits.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Sets a recognizable stack pointer, so the expected trap line can also check the sp that is
// printed.
void run_at_code() {
    CpuContext context;
    context.gpr[reg::sp] = 0x09FFFF00;
    run_guest(context, kCode);
}

struct TrapCase {
    std::string name;
    // Loaded exactly as given, without an appended return: several rows depend on the window
    // ending right after the last word.
    std::vector<uint32_t> code;
    // Address where the run starts; it differs from kCode only for the row that enters outside the
    // window.
    uint32_t entry;
    // Expected pc in the trap line. For an instruction that cannot run it is that instruction's
    // address; when the run leaves the window it is the address just past the last loaded word.
    uint32_t pc;
    std::string reason;
};

// Programs that must end in a trap, with the pc and the reason expected in the message.
std::vector<TrapCase> trap_cases() {
    const uint32_t vsbz = 0xD0360000;           // opcode 0x34, rs 1, rt 22
    const uint32_t unknown_vfpu = 0x61800000;   // opcode 0x18, sub 3
    // An ins whose top bit 3 lies below its lowest bit 5, which describes a field of no valid
    // width.
    const uint32_t ins_backwards = (31u << 26) | (t0 << 21) | (t1 << 16) | (3u << 11) | (5u << 6) | 4;
    const uint32_t mfc0 = (16u << 26) | (t0 << 16) | (12u << 11);
    const uint32_t eret = 0x42000018;
    // A branch or jump in a delay slot is reported at the delay slot's address with its own word,
    // not at the branch before it. For a register jump out of the window the reason names the
    // target, as in 0x08804002, which lies inside but off the grid. In the two rows with a
    // relative branch it names 0x08804004, the address of the branch itself, and when code just
    // runs off the end it names the entry.
    return {
        {"syscall", {nop, syscall(0x12345)}, kCode, kCode + 4, "syscall 0x12345 outside an import stub"},
        {"break", {special(13, 0, 0, 0)}, kCode, kCode, "break"},
        {"halt", {nop, nop, 28u << 26}, kCode, kCode + 8, "halt"},
        {"mfc0", {mfc0}, kCode, kCode, "COP0 instruction " + hex(mfc0) + " in user code"},
        {"eret", {eret}, kCode, kCode, "cannot run instruction " + hex(eret)},
        {"undecodable_word", {nop, 0x7C000001}, kCode, kCode + 4, "cannot run instruction 0x7C000001"},
        {"ins_msb_below_lsb", {ins_backwards}, kCode, kCode, "cannot run instruction " + hex(ins_backwards)},
        {"unknown_vfpu_word", {unknown_vfpu}, kCode, kCode, "cannot run instruction " + hex(unknown_vfpu)},
        {"vfpu_not_implemented", {nop, vsbz}, kCode, kCode + 4,
         "VFPU instruction vsbz (" + hex(vsbz) + ") not implemented"},
        {"branch_in_delay_slot", {beq(zero, zero, 4), bne(t0, t1, 8)}, kCode, kCode + 4,
         "cannot run instruction " + hex(bne(t0, t1, 8))},
        {"jump_in_delay_slot", {jr(ra), j(kCode)}, kCode, kCode + 4, "cannot run instruction " + hex(j(kCode))},
        {"register_jump_in_delay_slot", {j(kCode + 8), jr(ra), nop}, kCode, kCode + 4,
         "cannot run instruction " + hex(jr(ra))},
        {"jump_out_of_window", {lui(t0, 0x0800), jr(t0), nop}, kCode, kCode + 12,
         "ran out of the game's code (last jump to 0x08000000)"},
        {"jump_into_window_off_grid", {lui(t0, 0x0880), ori(t0, t0, 0x4002), jr(t0), nop}, kCode, kCode + 16,
         "ran out of the game's code (last jump to 0x08804002)"},
        {"branch_out_of_window", {nop, beq(zero, zero, 100), nop}, kCode, kCode + 12,
         "ran out of the game's code (last jump to 0x08804004)"},
        {"falling_off_the_end", {nop, nop}, kCode, kCode + 8, "ran out of the game's code (last jump to 0x08804000)"},
        {"delay_slot_past_the_end", {nop, beq(zero, zero, -2)}, kCode, kCode + 8,
         "ran out of the game's code (last jump to 0x08804004)"},
        {"entry_outside_window", {nop}, 0x08000000, kCode + 4, "ran out of the game's code (last jump to 0x08000000)"},
    };
}

class Traps : public ::testing::TestWithParam<TrapCase> {};

TEST_P(Traps, PrintReasonAndAbort) {
    // In this style the child process starts the test program again and repeats this test from the
    // top, so load_code also runs in the child before the statement that dies.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TrapCase& c = GetParam();
    load_code(c.code);
    const uint32_t entry = c.entry;
    EXPECT_DEATH(
        {
            CpuContext context;
            context.gpr[reg::sp] = 0x09FFFF00;
            run_guest(context, entry);
        },
        trap_line(c.pc, c.reason, kReturnSentinel, 0x09FFFF00));
}

INSTANTIATE_TEST_SUITE_P(All, Traps, ::testing::ValuesIn(trap_cases()),
                         [](const ::testing::TestParamInfo<TrapCase>& param_info) { return param_info.param.name; });

// No run is in progress here, so pc and ra are set by hand: the trap line must report them as they
// stand in the context, with sp at its initial 0.
TEST(TrapsOutsideTheLoop, IndirectCallToUnknownAddress) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    load_code(with_return({nop}));
    EXPECT_DEATH(
        {
            CpuContext context;
            context.pc = 0x08804444;
            context.gpr[reg::ra] = 0x08804100;
            call_guest_function(context, 0x09000000);
        },
        trap_line(0x08804444, "indirect call to unknown address 0x09000000", 0x08804100, 0));
}

// The delay slot of the beq is itself the address of a stub. The expected result is the ordinary
// trap for a jump in a delay slot, showing the stub's jr word, and the handler is not called, so
// the test registers none.
TEST(TrapsOutsideTheLoop, HleStubInDelaySlot) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const uint32_t stub = kCode + 4;
    load_code({beq(zero, zero, 2), jr(ra), nop}, {{stub, nid_of("TessaraTestAnswer42")}});
    EXPECT_DEATH(run_at_code(), trap_line(kCode + 4, "cannot run instruction " + hex(jr(ra)), kReturnSentinel, 0x09FFFF00));
}

}  // namespace
}  // namespace psp
