/*
 * Builds instruction words by shifting field values into place, in constexpr functions that need
 * no assembler. The named encoders take their operands in assembly order and pass them to a few
 * format helpers, which take the fields in encoding order. Register numbers are not masked, so a
 * value above 31 would spill into the neighbouring field.
 */
#pragma once
// Encoders for Allegrex instruction words, for tests that build guest code by hand.

#include <cstdint>

namespace psp::test_asm {

// Unscoped, so the names convert to uint32_t and a plain number can stand for a register that has
// no name here.
enum Reg : uint32_t {
    zero = 0, at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7,
    t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t5 = 13, t6 = 14, t7 = 15,
    s0 = 16, s1 = 17, s2 = 18, s3 = 19, sp = 29, ra = 31,
};

// The opcode field is 0 in this format, so `function` picks the operation: addu(v0, a0, a1) gives
// 0x00851021.
constexpr uint32_t special(uint32_t function, uint32_t rs, uint32_t rt, uint32_t rd,
                           uint32_t sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | function;
}
// The mask stops the sign bits of a negative value from overwriting the upper fields: addiu(sp,
// sp, -16) gives 0x27BDFFF0.
constexpr uint32_t immediate(uint32_t opcode, uint32_t rs, uint32_t rt, int32_t imm) {
    return (opcode << 26) | (rs << 21) | (rt << 16) | (static_cast<uint32_t>(imm) & 0xFFFF);
}
// Opcode 1 has no second register; `code` takes that field and picks the branch.
constexpr uint32_t regimm(uint32_t code, uint32_t rs, int32_t offset) {
    return (1u << 26) | (rs << 21) | (code << 16) | (static_cast<uint32_t>(offset) & 0xFFFF);
}
// `target` is a byte address, stored as a word index without its top four bits: jal(0x08804000)
// gives 0x0E201000.
constexpr uint32_t jump(uint32_t opcode, uint32_t target) {
    return (opcode << 26) | ((target >> 2) & 0x03FFFFFF);
}
// Coprocessor 1: fmt 16 for single, 20 for word; fields ft, fs, fd.
constexpr uint32_t cop1(uint32_t fmt, uint32_t ft, uint32_t fs, uint32_t fd, uint32_t function) {
    return (17u << 26) | (fmt << 21) | (ft << 16) | (fs << 11) | (fd << 6) | function;
}

inline constexpr uint32_t nop = 0;
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return special(33, rs, rt, rd); }
constexpr uint32_t subu(uint32_t rd, uint32_t rs, uint32_t rt) { return special(35, rs, rt, rd); }
constexpr uint32_t or_(uint32_t rd, uint32_t rs, uint32_t rt) { return special(37, rs, rt, rd); }
constexpr uint32_t move(uint32_t rd, uint32_t rs) { return or_(rd, rs, zero); }
constexpr uint32_t jr(uint32_t rs) { return special(8, rs, 0, 0); }
constexpr uint32_t jalr(uint32_t rd, uint32_t rs) { return special(9, rs, 0, rd); }
constexpr uint32_t mfhi(uint32_t rd) { return special(16, 0, 0, rd); }
constexpr uint32_t mflo(uint32_t rd) { return special(18, 0, 0, rd); }
constexpr uint32_t syscall(uint32_t code) { return (code << 6) | 12; }
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return immediate(9, rs, rt, imm); }
// Bits of `imm` above the low 16 are dropped, so the caller passes the upper half already shifted
// down.
constexpr uint32_t lui(uint32_t rt, uint32_t imm) { return immediate(15, 0, rt, static_cast<int32_t>(imm)); }
constexpr uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return immediate(13, rs, rt, static_cast<int32_t>(imm)); }
constexpr uint32_t lw(uint32_t rt, int32_t offset, uint32_t base) { return immediate(35, base, rt, offset); }
constexpr uint32_t sw(uint32_t rt, int32_t offset, uint32_t base) { return immediate(43, base, rt, offset); }
constexpr uint32_t beq(uint32_t rs, uint32_t rt, int32_t offset) { return immediate(4, rs, rt, offset); }
constexpr uint32_t bne(uint32_t rs, uint32_t rt, int32_t offset) { return immediate(5, rs, rt, offset); }
constexpr uint32_t beql(uint32_t rs, uint32_t rt, int32_t offset) { return immediate(20, rs, rt, offset); }
constexpr uint32_t bnel(uint32_t rs, uint32_t rt, int32_t offset) { return immediate(21, rs, rt, offset); }
constexpr uint32_t j(uint32_t target) { return jump(2, target); }
constexpr uint32_t jal(uint32_t target) { return jump(3, target); }
// The size is stored less one, so `size` must be at least 1.
constexpr uint32_t ext(uint32_t rt, uint32_t rs, uint32_t pos, uint32_t size) {
    return (31u << 26) | (rs << 21) | (rt << 16) | ((size - 1) << 11) | (pos << 6);
}
// Unlike ext, this stores the highest bit written: pos 8 and size 8 give 15.
constexpr uint32_t ins(uint32_t rt, uint32_t rs, uint32_t pos, uint32_t size) {
    return (31u << 26) | (rs << 21) | (rt << 16) | ((pos + size - 1) << 11) | (pos << 6) | 4;
}
constexpr uint32_t mfc1(uint32_t rt, uint32_t fs) { return cop1(0, rt, fs, 0, 0); }
constexpr uint32_t cfc1(uint32_t rt, uint32_t fs) { return cop1(2, rt, fs, 0, 0); }
constexpr uint32_t mtc1(uint32_t rt, uint32_t fs) { return cop1(4, rt, fs, 0, 0); }
constexpr uint32_t ctc1(uint32_t rt, uint32_t fs) { return cop1(6, rt, fs, 0, 0); }
// c.?.s with the four condition bits.
constexpr uint32_t c_s(uint32_t condition, uint32_t fs, uint32_t ft) {
    return cop1(16, ft, fs, 0, 48 | condition);
}

}  // namespace psp::test_asm
