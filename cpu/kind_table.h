/*
 * Builds the numbering and the static descriptions of the instruction kinds from one macro list.
 * TESSARA_KIND_LIST is expanded twice, first into the enumerators of Kind and then into the rows
 * of kKindTable, so a kind's number is also the index of its row. Four further kinds are numbered
 * after the last row and have no table entry, which is why kind_flags tests the range before it
 * indexes. The flag bits must be defined before the rows that use them, and the table before the
 * checks that read it. The static_asserts then compare positions and flags with literal numbers at
 * compile time, so adding, removing or moving a row means updating those numbers too.
 */
#pragma once
// The instruction kinds of the Allegrex: one row per kind, shared by the decoder, the
// interpreter and disassembly. The kind number is the row's position, so the order is part of
// the decoded form and is pinned by the static_asserts at the end.

#include <array>
#include <cstdint>
#include <string_view>

namespace psp {

// Operand layout, for disassembly.
enum class OperandFormat : uint8_t {
    // Used where there are no operands to lay out, as in nop, sync and eret. The row for cache
    // uses it as well, so its operand fields are not described by the format.
    None,
    RdRtSa,      // shifts by an immediate
    // Kept apart from RdRsRt because the order differs: a variable shift is written with the value
    // in rt before the count in rs, while addu and its neighbours name rs before rt.
    RdRtRs,      // shifts by a register
    RdRsRt,      // three-register arithmetic
    RdRs,        // jalr, clz, clo
    // The source is rt here, not rs as in RdRs, so the two formats read different register fields
    // of the instruction word even though both take two registers.
    RdRt,        // wsbh, wsbw, seb, seh, bitrev
    Rd,          // mfhi, mflo
    Rs,          // jr, mthi, mtlo
    Rt,          // mfic, mtic
    RsRt,        // mult, div and the accumulating forms
    Code,        // syscall, break
    // Also covers blez, bgtz and their likely forms, which compare one register with zero just as
    // bltz does.
    RsOffset,    // bltz and the other one-register branches
    RsRtOffset,  // beq, bne and their likely forms
    Target,      // j, jal
    RtRsImm,     // immediate arithmetic
    RtImm,       // lui
    // Used by the loads and stores on general registers, lb through sc, where the address is a
    // base register plus an offset.
    RtOffsetBase,
    // The same address form as RtOffsetBase, but the data register belongs to the FPU; lwc1 and
    // swc1 use it.
    FtOffsetBase,
    RtRsPosSize,  // ext, ins
    RtCop0,       // mfc0 and the other coprocessor-0 moves
    // One layout serves both directions. The general register comes first even for mtc1 and ctc1,
    // where it is the source, so the format alone does not tell which operand is written.
    RtFs,         // mfc1, mtc1, cfc1, ctc1
    Offset,       // bc1f and the other FPU branches
    // The two-source FPU arithmetic: add.s, sub.s, mul.s and div.s.
    FdFsFt,
    // The one-source FPU operations, sqrt.s through cvt.s.w, including the conversions between
    // words and singles.
    FdFs,
    FsFt,          // c.?.s
    // Given to the rows from lv_s to vflush except the four branches bvf, bvt, bvfl and bvtl,
    // which have a layout of their own.
    Vfpu,          // laid out by the VFPU's own decoding
    VfpuCcOffset,  // bvf and the other VFPU branches
};

namespace kind_flag {
// Each flag is a separate bit, so a row combines them with | and a reader tests them with &. For
// example bltzall is relative_branch | links | likely, or 0x1 | 0x4 | 0x10 = 0x15. This bit marks
// the conditional branches of the CPU, the FPU and the VFPU, whose target is an offset from the
// program counter.
inline constexpr uint16_t relative_branch = 0x1;
// Set for j and jal, whose target comes from the instruction word itself and not from a register
// or a relative offset.
inline constexpr uint16_t absolute_jump = 0x2;
// The kind stores a return address. It goes together with one of the three control bits:
// relative_branch for bltzal and its relatives, absolute_jump for jal, and register_target for
// jalr.
inline constexpr uint16_t links = 0x4;
// Set for jr and jalr. The target is known only when the instruction runs, so it cannot be worked
// out from the instruction word.
inline constexpr uint16_t register_target = 0x8;
// On MIPS a likely branch cancels its delay slot when it is not taken, where an ordinary branch
// runs the slot either way. The rows set it only together with relative_branch.
inline constexpr uint16_t likely = 0x10;
// Covers lb through ll, lwc1 and also sc. The VFPU memory kinds such as lv_s and lv_q carry vfpu
// without this bit, so a test for load does not select them.
inline constexpr uint16_t load = 0x20;
// Covers sb through sc and swc1. sc has both load and store, since it writes memory and also puts
// its success result in rt, so the two bits do not exclude each other. VFPU stores carry vfpu
// alone.
inline constexpr uint16_t store = 0x40;
// Set for syscall, break, halt, eret and the four coprocessor-0 moves. It is not part of the
// control mask below, so testing control does not pick out syscall or eret; code that cares about
// them has to test this bit as well.
inline constexpr uint16_t trap = 0x80;
// Covers lwc1 through c_cond_s, so it is combined with load, store or relative_branch on some
// rows. No row has both this bit and vfpu.
inline constexpr uint16_t fpu = 0x100;
// Covers the table from lv_s to its last row. The decoded-only kind vfpu_generic lies past the
// table, so kind_flags gives 0 for it and this bit does not identify it.
inline constexpr uint16_t vfpu = 0x200;
// Anything that changes the flow of control; such kinds cannot sit in a delay slot.
inline constexpr uint16_t control = relative_branch | absolute_jump | register_target;
}  // namespace kind_flag

// X(identifier, mnemonic, operand format, flags), in kind order.
// clang-format off
#define TESSARA_KIND_LIST(X)                                                                  \
    X(invalid, "invalid", None, 0)                                                              \
    X(nop, "nop", None, 0)                                                                      \
    X(sll, "sll", RdRtSa, 0)                                                                    \
    X(srl, "srl", RdRtSa, 0)                                                                    \
    X(sra, "sra", RdRtSa, 0)                                                                    \
    X(rotr, "rotr", RdRtSa, 0)                                                                  \
    X(sllv, "sllv", RdRtRs, 0)                                                                  \
    X(srlv, "srlv", RdRtRs, 0)                                                                  \
    X(srav, "srav", RdRtRs, 0)                                                                  \
    X(rotrv, "rotrv", RdRtRs, 0)                                                                \
    X(jr, "jr", Rs, REG)                                                                        \
    X(jalr, "jalr", RdRs, REG | LINK)                                                           \
    X(movz, "movz", RdRsRt, 0)                                                                  \
    X(movn, "movn", RdRsRt, 0)                                                                  \
    X(syscall, "syscall", Code, TRAP)                                                           \
    X(break_, "break", Code, TRAP)                                                              \
    X(sync, "sync", None, 0)                                                                    \
    X(mfhi, "mfhi", Rd, 0)                                                                      \
    X(mthi, "mthi", Rs, 0)                                                                      \
    X(mflo, "mflo", Rd, 0)                                                                      \
    X(mtlo, "mtlo", Rs, 0)                                                                      \
    X(clz, "clz", RdRs, 0)                                                                      \
    X(clo, "clo", RdRs, 0)                                                                      \
    X(mult, "mult", RsRt, 0)                                                                    \
    X(multu, "multu", RsRt, 0)                                                                  \
    X(div, "div", RsRt, 0)                                                                      \
    X(divu, "divu", RsRt, 0)                                                                    \
    X(madd, "madd", RsRt, 0)                                                                    \
    X(maddu, "maddu", RsRt, 0)                                                                  \
    X(msub, "msub", RsRt, 0)                                                                    \
    X(msubu, "msubu", RsRt, 0)                                                                  \
    X(add, "add", RdRsRt, 0)                                                                    \
    X(addu, "addu", RdRsRt, 0)                                                                  \
    X(sub, "sub", RdRsRt, 0)                                                                    \
    X(subu, "subu", RdRsRt, 0)                                                                  \
    X(and_, "and", RdRsRt, 0)                                                                   \
    X(or_, "or", RdRsRt, 0)                                                                     \
    X(xor_, "xor", RdRsRt, 0)                                                                   \
    X(nor, "nor", RdRsRt, 0)                                                                    \
    X(slt, "slt", RdRsRt, 0)                                                                    \
    X(sltu, "sltu", RdRsRt, 0)                                                                  \
    X(max, "max", RdRsRt, 0)                                                                    \
    X(min, "min", RdRsRt, 0)                                                                    \
    X(bltz, "bltz", RsOffset, REL)                                                              \
    X(bgez, "bgez", RsOffset, REL)                                                              \
    X(bltzl, "bltzl", RsOffset, REL | LIKELY)                                                   \
    X(bgezl, "bgezl", RsOffset, REL | LIKELY)                                                   \
    X(bltzal, "bltzal", RsOffset, REL | LINK)                                                   \
    X(bgezal, "bgezal", RsOffset, REL | LINK)                                                   \
    X(bltzall, "bltzall", RsOffset, REL | LINK | LIKELY)                                        \
    X(bgezall, "bgezall", RsOffset, REL | LINK | LIKELY)                                        \
    X(j, "j", Target, ABS)                                                                      \
    X(jal, "jal", Target, ABS | LINK)                                                           \
    X(beq, "beq", RsRtOffset, REL)                                                              \
    X(bne, "bne", RsRtOffset, REL)                                                              \
    X(blez, "blez", RsOffset, REL)                                                              \
    X(bgtz, "bgtz", RsOffset, REL)                                                              \
    X(beql, "beql", RsRtOffset, REL | LIKELY)                                                   \
    X(bnel, "bnel", RsRtOffset, REL | LIKELY)                                                   \
    X(blezl, "blezl", RsOffset, REL | LIKELY)                                                   \
    X(bgtzl, "bgtzl", RsOffset, REL | LIKELY)                                                   \
    X(addi, "addi", RtRsImm, 0)                                                                 \
    X(addiu, "addiu", RtRsImm, 0)                                                               \
    X(slti, "slti", RtRsImm, 0)                                                                 \
    X(sltiu, "sltiu", RtRsImm, 0)                                                               \
    X(andi, "andi", RtRsImm, 0)                                                                 \
    X(ori, "ori", RtRsImm, 0)                                                                   \
    X(xori, "xori", RtRsImm, 0)                                                                 \
    X(lui, "lui", RtImm, 0)                                                                     \
    X(halt, "halt", None, TRAP)                                                                 \
    X(mfic, "mfic", Rt, 0)                                                                      \
    X(mtic, "mtic", Rt, 0)                                                                      \
    X(ext, "ext", RtRsPosSize, 0)                                                               \
    X(ins, "ins", RtRsPosSize, 0)                                                               \
    X(wsbh, "wsbh", RdRt, 0)                                                                    \
    X(wsbw, "wsbw", RdRt, 0)                                                                    \
    X(seb, "seb", RdRt, 0)                                                                      \
    X(seh, "seh", RdRt, 0)                                                                      \
    X(bitrev, "bitrev", RdRt, 0)                                                                \
    X(lb, "lb", RtOffsetBase, LOAD)                                                             \
    X(lh, "lh", RtOffsetBase, LOAD)                                                             \
    X(lwl, "lwl", RtOffsetBase, LOAD)                                                           \
    X(lw, "lw", RtOffsetBase, LOAD)                                                             \
    X(lbu, "lbu", RtOffsetBase, LOAD)                                                           \
    X(lhu, "lhu", RtOffsetBase, LOAD)                                                           \
    X(lwr, "lwr", RtOffsetBase, LOAD)                                                           \
    X(ll, "ll", RtOffsetBase, LOAD)                                                             \
    X(sb, "sb", RtOffsetBase, STORE)                                                            \
    X(sh, "sh", RtOffsetBase, STORE)                                                            \
    X(swl, "swl", RtOffsetBase, STORE)                                                          \
    X(sw, "sw", RtOffsetBase, STORE)                                                            \
    X(swr, "swr", RtOffsetBase, STORE)                                                          \
    X(sc, "sc", RtOffsetBase, LOAD | STORE)                                                     \
    X(cache, "cache", None, 0)                                                                  \
    X(mfc0, "mfc0", RtCop0, TRAP)                                                               \
    X(mtc0, "mtc0", RtCop0, TRAP)                                                               \
    X(cfc0, "cfc0", RtCop0, TRAP)                                                               \
    X(ctc0, "ctc0", RtCop0, TRAP)                                                               \
    X(eret, "eret", None, TRAP)                                                                 \
    X(lwc1, "lwc1", FtOffsetBase, LOAD | FPU)                                                   \
    X(swc1, "swc1", FtOffsetBase, STORE | FPU)                                                  \
    X(mfc1, "mfc1", RtFs, FPU)                                                                  \
    X(mtc1, "mtc1", RtFs, FPU)                                                                  \
    X(cfc1, "cfc1", RtFs, FPU)                                                                  \
    X(ctc1, "ctc1", RtFs, FPU)                                                                  \
    X(bc1f, "bc1f", Offset, REL | FPU)                                                          \
    X(bc1t, "bc1t", Offset, REL | FPU)                                                          \
    X(bc1fl, "bc1fl", Offset, REL | LIKELY | FPU)                                               \
    X(bc1tl, "bc1tl", Offset, REL | LIKELY | FPU)                                               \
    X(add_s, "add.s", FdFsFt, FPU)                                                              \
    X(sub_s, "sub.s", FdFsFt, FPU)                                                              \
    X(mul_s, "mul.s", FdFsFt, FPU)                                                              \
    X(div_s, "div.s", FdFsFt, FPU)                                                              \
    X(sqrt_s, "sqrt.s", FdFs, FPU)                                                              \
    X(abs_s, "abs.s", FdFs, FPU)                                                                \
    X(mov_s, "mov.s", FdFs, FPU)                                                                \
    X(neg_s, "neg.s", FdFs, FPU)                                                                \
    X(round_w_s, "round.w.s", FdFs, FPU)                                                        \
    X(trunc_w_s, "trunc.w.s", FdFs, FPU)                                                        \
    X(ceil_w_s, "ceil.w.s", FdFs, FPU)                                                          \
    X(floor_w_s, "floor.w.s", FdFs, FPU)                                                        \
    X(cvt_w_s, "cvt.w.s", FdFs, FPU)                                                            \
    X(cvt_s_w, "cvt.s.w", FdFs, FPU)                                                            \
    X(c_cond_s, "c.?.s", FsFt, FPU)                                                             \
    /* VFPU: loads and stores, transfers, branches */                                          \
    X(lv_s, "lv.s", Vfpu, VFPU)                                                                 \
    X(sv_s, "sv.s", Vfpu, VFPU)                                                                 \
    X(lv_q, "lv.q", Vfpu, VFPU)                                                                 \
    X(sv_q, "sv.q", Vfpu, VFPU)                                                                 \
    X(lvl_q, "lvl.q", Vfpu, VFPU)                                                               \
    X(lvr_q, "lvr.q", Vfpu, VFPU)                                                               \
    X(svl_q, "svl.q", Vfpu, VFPU)                                                               \
    X(svr_q, "svr.q", Vfpu, VFPU)                                                               \
    X(mfv, "mfv", Vfpu, VFPU)                                                                   \
    X(mfvc, "mfvc", Vfpu, VFPU)                                                                 \
    X(mtv, "mtv", Vfpu, VFPU)                                                                   \
    X(mtvc, "mtvc", Vfpu, VFPU)                                                                 \
    X(bvf, "bvf", VfpuCcOffset, REL | VFPU)                                                     \
    X(bvt, "bvt", VfpuCcOffset, REL | VFPU)                                                     \
    X(bvfl, "bvfl", VfpuCcOffset, REL | LIKELY | VFPU)                                          \
    X(bvtl, "bvtl", VfpuCcOffset, REL | LIKELY | VFPU)                                          \
    /* VFPU: element-wise, products, comparisons */                                            \
    X(vadd, "vadd", Vfpu, VFPU)                                                                 \
    X(vsub, "vsub", Vfpu, VFPU)                                                                 \
    X(vsbn, "vsbn", Vfpu, VFPU)                                                                 \
    X(vdiv, "vdiv", Vfpu, VFPU)                                                                 \
    X(vmul, "vmul", Vfpu, VFPU)                                                                 \
    X(vdot, "vdot", Vfpu, VFPU)                                                                 \
    X(vscl, "vscl", Vfpu, VFPU)                                                                 \
    X(vhdp, "vhdp", Vfpu, VFPU)                                                                 \
    X(vcrs, "vcrs", Vfpu, VFPU)                                                                 \
    X(vdet, "vdet", Vfpu, VFPU)                                                                 \
    X(vcmp, "vcmp", Vfpu, VFPU)                                                                 \
    X(vmin, "vmin", Vfpu, VFPU)                                                                 \
    X(vmax, "vmax", Vfpu, VFPU)                                                                 \
    X(vscmp, "vscmp", Vfpu, VFPU)                                                               \
    X(vsge, "vsge", Vfpu, VFPU)                                                                 \
    X(vslt, "vslt", Vfpu, VFPU)                                                                 \
    /* VFPU: prefixes and immediates */                                                        \
    X(vpfxs, "vpfxs", Vfpu, VFPU)                                                               \
    X(vpfxt, "vpfxt", Vfpu, VFPU)                                                               \
    X(vpfxd, "vpfxd", Vfpu, VFPU)                                                               \
    X(viim, "viim", Vfpu, VFPU)                                                                 \
    X(vfim, "vfim", Vfpu, VFPU)                                                                 \
    /* VFPU: matrices */                                                                       \
    X(vmmul, "vmmul", Vfpu, VFPU)                                                               \
    X(vtfm, "vtfm", Vfpu, VFPU)                                                                 \
    X(vmscl, "vmscl", Vfpu, VFPU)                                                               \
    X(vcrsp, "vcrsp", Vfpu, VFPU)                                                               \
    X(vrot, "vrot", Vfpu, VFPU)                                                                 \
    X(vmmov, "vmmov", Vfpu, VFPU)                                                               \
    X(vmidt, "vmidt", Vfpu, VFPU)                                                               \
    X(vmzero, "vmzero", Vfpu, VFPU)                                                             \
    X(vmone, "vmone", Vfpu, VFPU)                                                               \
    /* VFPU: the unary group (opcode 0x34), row 0 */                                           \
    X(vmov, "vmov", Vfpu, VFPU)                                                                 \
    X(vabs, "vabs", Vfpu, VFPU)                                                                 \
    X(vneg, "vneg", Vfpu, VFPU)                                                                 \
    X(vidt, "vidt", Vfpu, VFPU)                                                                 \
    X(vsat0, "vsat0", Vfpu, VFPU)                                                               \
    X(vsat1, "vsat1", Vfpu, VFPU)                                                               \
    X(vzero, "vzero", Vfpu, VFPU)                                                               \
    X(vone, "vone", Vfpu, VFPU)                                                                 \
    X(vrcp, "vrcp", Vfpu, VFPU)                                                                 \
    X(vrsq, "vrsq", Vfpu, VFPU)                                                                 \
    X(vsin, "vsin", Vfpu, VFPU)                                                                 \
    X(vcos, "vcos", Vfpu, VFPU)                                                                 \
    X(vexp2, "vexp2", Vfpu, VFPU)                                                               \
    X(vlog2, "vlog2", Vfpu, VFPU)                                                               \
    X(vsqrt, "vsqrt", Vfpu, VFPU)                                                               \
    X(vasin, "vasin", Vfpu, VFPU)                                                               \
    X(vnrcp, "vnrcp", Vfpu, VFPU)                                                               \
    X(vnsin, "vnsin", Vfpu, VFPU)                                                               \
    X(vrexp2, "vrexp2", Vfpu, VFPU)                                                             \
    /* row 1 */                                                                                \
    X(vrnds, "vrnds", Vfpu, VFPU)                                                               \
    X(vrndi, "vrndi", Vfpu, VFPU)                                                               \
    X(vrndf1, "vrndf1", Vfpu, VFPU)                                                             \
    X(vrndf2, "vrndf2", Vfpu, VFPU)                                                             \
    X(vf2h, "vf2h", Vfpu, VFPU)                                                                 \
    X(vh2f, "vh2f", Vfpu, VFPU)                                                                 \
    X(vsbz, "vsbz", Vfpu, VFPU)                                                                 \
    X(vlgb, "vlgb", Vfpu, VFPU)                                                                 \
    X(vuc2i, "vuc2i", Vfpu, VFPU)                                                               \
    X(vc2i, "vc2i", Vfpu, VFPU)                                                                 \
    X(vus2i, "vus2i", Vfpu, VFPU)                                                               \
    X(vs2i, "vs2i", Vfpu, VFPU)                                                                 \
    X(vi2uc, "vi2uc", Vfpu, VFPU)                                                               \
    X(vi2c, "vi2c", Vfpu, VFPU)                                                                 \
    X(vi2us, "vi2us", Vfpu, VFPU)                                                               \
    X(vi2s, "vi2s", Vfpu, VFPU)                                                                 \
    /* row 2 */                                                                                \
    X(vsrt1, "vsrt1", Vfpu, VFPU)                                                               \
    X(vsrt2, "vsrt2", Vfpu, VFPU)                                                               \
    X(vbfy1, "vbfy1", Vfpu, VFPU)                                                               \
    X(vbfy2, "vbfy2", Vfpu, VFPU)                                                               \
    X(vocp, "vocp", Vfpu, VFPU)                                                                 \
    X(vsocp, "vsocp", Vfpu, VFPU)                                                               \
    X(vfad, "vfad", Vfpu, VFPU)                                                                 \
    X(vavg, "vavg", Vfpu, VFPU)                                                                 \
    X(vsrt3, "vsrt3", Vfpu, VFPU)                                                               \
    X(vsrt4, "vsrt4", Vfpu, VFPU)                                                               \
    X(vsgn, "vsgn", Vfpu, VFPU)                                                                 \
    X(vmfvc, "vmfvc", Vfpu, VFPU)                                                               \
    X(vmtvc, "vmtvc", Vfpu, VFPU)                                                               \
    X(vt4444, "vt4444", Vfpu, VFPU)                                                             \
    X(vt5551, "vt5551", Vfpu, VFPU)                                                             \
    X(vt5650, "vt5650", Vfpu, VFPU)                                                             \
    /* rows 3 and up */                                                                        \
    X(vcst, "vcst", Vfpu, VFPU)                                                                 \
    X(vf2in, "vf2in", Vfpu, VFPU)                                                               \
    X(vf2iz, "vf2iz", Vfpu, VFPU)                                                               \
    X(vf2iu, "vf2iu", Vfpu, VFPU)                                                               \
    X(vf2id, "vf2id", Vfpu, VFPU)                                                               \
    X(vi2f, "vi2f", Vfpu, VFPU)                                                                 \
    X(vcmov, "vcmov", Vfpu, VFPU)                                                               \
    X(vwbn, "vwbn", Vfpu, VFPU)                                                                 \
    /* opcode 0x3F */                                                                          \
    X(vnop, "vnop", Vfpu, VFPU)                                                                 \
    X(vsync, "vsync", Vfpu, VFPU)                                                               \
    X(vflush, "vflush", Vfpu, VFPU)
// clang-format on

enum class Kind : uint16_t {
// Keeps the identifier and drops the other three arguments. That is why REL, LINK and the other
// flag shorthands need not exist yet at this point. The enumerators get no explicit values, so the
// first row, invalid, is 0, nop is 1, and count after the last row is the number of rows.
#define TESSARA_KIND_ENUM(id, mnemonic, format, flags) id,
    TESSARA_KIND_LIST(TESSARA_KIND_ENUM)
#undef TESSARA_KIND_ENUM
    count,
    // Kinds that only the decoded form uses.
    vfpu_generic = count,  // extra = the instruction word, carried out by vfpu_execute
    // Numbering goes on from vfpu_generic, which shares the value of count, 232, so this is 233.
    // Because of that shared value a switch cannot have separate cases for count and vfpu_generic.
    hle_call,              // extra = the NID
    // Unlike invalid, which is row 0 of the table, this value lies past the table and so has no
    // KindInfo to look up.
    undecodable,           // extra = the instruction word
    // The highest kind number, 235. A new decoded-only kind placed after it leaves the existing
    // numbers alone, while one placed earlier shifts those that follow it.
    outside,               // past the end of the game's code
};

// Kind is a scoped enum and does not convert to an integer by itself. The cast keeps the value
// unchanged because uint16_t is the underlying type; it makes no range check, so the result may be
// 232 or more and is not by itself a valid index into kKindTable.
inline constexpr uint16_t kind_index(Kind kind) { return static_cast<uint16_t>(kind); }
// The number of table rows, not the number of Kind values: the four decoded-only kinds are left
// out. It sizes the table, bounds kind_flags and ends the loop in flags_are_consistent.
inline constexpr uint16_t kKindCount = kind_index(Kind::count);
// Equal to kKindCount, which makes it the first number that the test kind < kKindCount turns away.
// Comparing a stored kind with this constant means the generic VFPU kind, not an end marker.
inline constexpr uint16_t kKindVfpuGeneric = kind_index(Kind::vfpu_generic);
// This and the two constants after it give the remaining decoded-only kinds as plain integers, for
// comparing with a kind number held as uint16_t.
inline constexpr uint16_t kKindHleCall = kind_index(Kind::hle_call);
inline constexpr uint16_t kKindUndecodable = kind_index(Kind::undecodable);
inline constexpr uint16_t kKindOutside = kind_index(Kind::outside);

// One table row. The member order has to match the braces in TESSARA_KIND_ROW, because the rows
// are filled by position. The struct does not hold its own kind number; that is the index under
// which the row is found.
struct KindInfo {
    // Views a string literal, which lives as long as the program, so rows can be copied without
    // owning any text. It is kept apart from the enumerator because some mnemonics are not usable
    // as C++ names: and_ stands for "and", break_ for "break" and add_s for "add.s".
    std::string_view mnemonic;
    OperandFormat format;
    // A combination of kind_flag bits; 0 means that none of those properties applies, as for addu.
    uint16_t flags;
};

namespace detail::kind_rows_scope {
// These short names are what the flags column of the list refers to. They live in this inner
// namespace so that they resolve where the rows are expanded without putting names like REL or
// LOAD into psp. They must be constants: REL | LINK has type int, and brace initialisation accepts
// it for a uint16_t member only because the value is known at compile time and fits.
inline constexpr uint16_t REL = kind_flag::relative_branch;
inline constexpr uint16_t ABS = kind_flag::absolute_jump;
inline constexpr uint16_t LINK = kind_flag::links;
inline constexpr uint16_t REG = kind_flag::register_target;
inline constexpr uint16_t LIKELY = kind_flag::likely;
inline constexpr uint16_t LOAD = kind_flag::load;
inline constexpr uint16_t STORE = kind_flag::store;
inline constexpr uint16_t TRAP = kind_flag::trap;
inline constexpr uint16_t FPU = kind_flag::fpu;
inline constexpr uint16_t VFPU = kind_flag::vfpu;

// The outer braces open the std::array and the inner ones the array within it. The size comes from
// the same list as the rows, so there is exactly one initialiser per element and no row is left
// empty. For example beql, kind 57, lands at index 57 as {"beql", OperandFormat::RsRtOffset,
// 0x11}.
inline constexpr std::array<KindInfo, kKindCount> kind_rows{{
#define TESSARA_KIND_ROW(id, mnemonic, format, flags) {mnemonic, OperandFormat::format, flags},
    TESSARA_KIND_LIST(TESSARA_KIND_ROW)
#undef TESSARA_KIND_ROW
}};
}  // namespace detail::kind_rows_scope

// A reference, so the table is reachable from psp by a short name without a second copy. Indexing
// it with [] needs a kind below kKindCount.
inline constexpr const std::array<KindInfo, kKindCount>& kKindTable =
    detail::kind_rows_scope::kind_rows;

// Accepts kind numbers beyond the table and gives 0 for them, so callers can pass the kind of a
// decoded instruction without first sorting out the decoded-only ones. For example 52, jal, gives
// 0x2 | 0x4 = 0x6, while 233, hle_call, gives 0. A result of 0 therefore means either a row
// without flags or a kind without a row.
constexpr uint16_t kind_flags(uint16_t kind) {
    return kind < kKindCount ? kKindTable[kind].flags : 0;
}

// Positions that the decoded form and the VFPU code rely on.
static_assert(kKindCount == 232);
// These four follow directly from the row count, so adding or removing a row anywhere in the list
// moves them all by one and changes the numbers expected here.
static_assert(kind_index(Kind::vfpu_generic) == 232 && kind_index(Kind::hle_call) == 233 &&
              kind_index(Kind::undecodable) == 234 && kind_index(Kind::outside) == 235);
// A row inserted near the top shows up here first. jr and jalr are adjacent, and 11 is also the
// number that flags_are_consistent expects to have the links bit.
static_assert(kind_index(Kind::nop) == 1 && kind_index(Kind::jr) == 10 &&
              kind_index(Kind::jalr) == 11 && kind_index(Kind::syscall) == 14);
// max and min end the three-register group, right before the first branch at 43.
static_assert(kind_index(Kind::max) == 41 && kind_index(Kind::min) == 42);
// The eight branches on the sign of one register are contiguous: 43 and 44 are plain, 45 and 46
// likely, 47 and 48 linking, 49 and 50 both. The literal ranges in flags_are_consistent depend on
// this inner order as well as on the two ends.
static_assert(kind_index(Kind::bltz) == 43 && kind_index(Kind::bgezall) == 50);
// The two absolute jumps sit between the two runs of branches, which is why the branch test below
// needs separate ranges for 43 to 50 and 53 to 60.
static_assert(kind_index(Kind::j) == 51 && kind_index(Kind::jal) == 52);
// Within this run each likely form is four places after its plain form: bne is 54 and bnel is 58.
// The plain ones take 53 to 56 and the likely ones 57 to 60.
static_assert(kind_index(Kind::beq) == 53 && kind_index(Kind::bgtzl) == 60);
// Eight immediate operations in a row, from addi to lui.
static_assert(kind_index(Kind::addi) == 61 && kind_index(Kind::lui) == 68);
// Pins the group between the immediates and the memory kinds. bitrev at 78 is the last kind before
// the loads start at 79.
static_assert(kind_index(Kind::halt) == 69 && kind_index(Kind::ext) == 72 &&
              kind_index(Kind::bitrev) == 78);
// Loads and stores meet between ll at 86 and sb at 87, and sc closes the stores at 92. cache
// follows at 93, outside both ranges, and has neither flag.
static_assert(kind_index(Kind::lb) == 79 && kind_index(Kind::ll) == 86 &&
              kind_index(Kind::sb) == 87 && kind_index(Kind::sc) == 92 &&
              kind_index(Kind::cache) == 93);
// The four coprocessor-0 moves and eret take 94 to 98, the last places before the FPU rows.
static_assert(kind_index(Kind::mfc0) == 94 && kind_index(Kind::eret) == 98);
// lwc1 at 99 opens the range that must carry the fpu flag. The load and store checks name 99 and
// 100 singly because these two are separated from the general memory kinds.
static_assert(kind_index(Kind::lwc1) == 99 && kind_index(Kind::swc1) == 100);
// Splits the rest of the FPU rows into transfers from 101, branches from 105 and arithmetic from
// 109. c_cond_s at 123 is the last row that may have the fpu flag.
static_assert(kind_index(Kind::mfc1) == 101 && kind_index(Kind::bc1f) == 105 &&
              kind_index(Kind::add_s) == 109 && kind_index(Kind::cvt_w_s) == 121 &&
              kind_index(Kind::c_cond_s) == 123);
// The boundary between the FPU and the VFPU: from 124 to the end of the table the vfpu flag is
// required.
static_assert(kind_index(Kind::lv_s) == 124);
// The branches on VFPU condition codes, two plain and then two likely. They lie inside the VFPU
// range, so they carry vfpu and relative_branch together.
static_assert(kind_index(Kind::bvf) == 136 && kind_index(Kind::bvt) == 137 &&
              kind_index(Kind::bvfl) == 138 && kind_index(Kind::bvtl) == 139);
// The last row, one below the count of 232. A kind appended after it would leave this assert true
// but change the count and the decoded-only numbers.
static_assert(kind_index(Kind::vflush) == 231);

namespace detail {
// Works out from the kind number alone which flags a row should have and compares that with the
// table. The ranges are literal numbers on purpose: derived from the flags themselves they could
// not disagree with them. It covers relative_branch, likely, links, load, store, vfpu and fpu.
// When rows move, these ranges have to move with the static_asserts above.
constexpr bool flags_are_consistent() {
    using namespace kind_flag;
    // Goes through the table rows and stops before the decoded-only kinds, which have no row to
    // read.
    for (uint16_t k = 0; k < kKindCount; ++k) {
        uint16_t f = kKindTable[k].flags;
        // In order: branches on one register's sign, comparing branches, FPU branches and VFPU
        // branches. The jumps 10, 11, 51 and 52 are left out because they use the other two
        // control bits.
        bool branch = (k >= 43 && k <= 50) || (k >= 53 && k <= 60) || (k >= 105 && k <= 108) ||
                      (k >= 136 && k <= 139);
        // Each of these numbers also satisfies branch, so a likely kind that is not a relative
        // branch fails one of the two checks. Kind 49, for instance, is likely, a branch and
        // linking at once.
        bool is_likely = k == 45 || k == 46 || k == 49 || k == 50 || (k >= 57 && k <= 60) ||
                         k == 107 || k == 108 || k == 138 || k == 139;
        // The four linking branches, then jal at 52 and jalr at 11.
        bool linking = (k >= 47 && k <= 50) || k == 52 || k == 11;
        // 92 is sc and appears in both this set and the next one; 99 is lwc1.
        bool loads = (k >= 79 && k <= 86) || k == 92 || k == 99;
        // The range ends with sc at 92, and 100 is swc1.
        bool stores = (k >= 87 && k <= 92) || k == 100;
        // Both sides are bool, so != is true when exactly one of them holds. A missing flag and an
        // extra flag are both caught: beq without the bit gives false != true, and addu with it
        // gives true != false. The checks that follow work the same way.
        if (((f & relative_branch) != 0) != branch) return false;
        if (((f & likely) != 0) != is_likely) return false;
        if (((f & links) != 0) != linking) return false;
        if (((f & load) != 0) != loads) return false;
        if (((f & store) != 0) != stores) return false;
        // No upper bound is needed, since the loop ends at the last row and the VFPU kinds run up
        // to it. An appended kind of another sort would need a bound here.
        if (((f & vfpu) != 0) != (k >= 124)) return false;
        // The range takes in the FPU loads, stores, transfers and branches as well as the
        // arithmetic, so those rows carry fpu beside their other flags.
        if (((f & fpu) != 0) != (k >= 99 && k <= 123)) return false;
    }
    return true;
}
}  // namespace detail
// Runs the check while compiling, at no cost at run time. It has to come after the function body,
// because a constexpr function can be evaluated in a constant expression only once it is defined.
// On failure it does not name the row, so compare the kind numbers of recently changed rows with
// the ranges above.
static_assert(detail::flags_are_consistent());

}  // namespace psp
