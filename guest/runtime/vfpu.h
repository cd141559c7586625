#pragma once
// VFPU instructions for guest code, and their encodings.
//
// The first part (plain macros) builds instruction words and is also used by the host's tests.
// Register operands are the 7-bit fields of the instructions: bits 0-1 the column, 2-4 the
// matrix, 5 the transpose (row vector / transposed matrix), 6 the start row.
//
// The second part (not with VFPU_ENCODING_ONLY) is a small vector library for guest programs:
// on the guest each function is a few instructions written as .word, working on vectors and
// row-major 4x4 matrices in memory; a native build of the same C file gets the same results
// from C definitions that do the same single-precision operations in the same order.

#include <stdint.h>

#define VFPU_U(x) ((uint32_t)(x))
#define VFPU_SIZE(n) ((n) == 1 ? 0u : (n) == 2 ? 0x80u : (n) == 3 ? 0x8000u : 0x8080u)

// Three-operand arithmetic: opcode 0x18, 0x19, 0x1B with the sub-operation in bits 23-25.
#define VFPU_OP3(op, sub, vd, vs, vt, n)                                                    \
    ((VFPU_U(op) << 26) | (VFPU_U(sub) << 23) | (VFPU_U(vt) << 16) | (VFPU_U(vs) << 8) |    \
     VFPU_U(vd) | VFPU_SIZE(n))
#define VFPU_VADD(vd, vs, vt, n) VFPU_OP3(0x18, 0, vd, vs, vt, n)
#define VFPU_VSUB(vd, vs, vt, n) VFPU_OP3(0x18, 1, vd, vs, vt, n)
#define VFPU_VSBN(vd, vs, vt, n) VFPU_OP3(0x18, 2, vd, vs, vt, n)
#define VFPU_VDIV(vd, vs, vt, n) VFPU_OP3(0x18, 7, vd, vs, vt, n)
#define VFPU_VMUL(vd, vs, vt, n) VFPU_OP3(0x19, 0, vd, vs, vt, n)
#define VFPU_VDOT(vd, vs, vt, n) VFPU_OP3(0x19, 1, vd, vs, vt, n)
#define VFPU_VSCL(vd, vs, vt, n) VFPU_OP3(0x19, 2, vd, vs, vt, n)
#define VFPU_VHDP(vd, vs, vt, n) VFPU_OP3(0x19, 4, vd, vs, vt, n)
#define VFPU_VCRS(vd, vs, vt, n) VFPU_OP3(0x19, 5, vd, vs, vt, n)
#define VFPU_VDET(vd, vs, vt, n) VFPU_OP3(0x19, 6, vd, vs, vt, n)
#define VFPU_VCMP(cond, vs, vt, n) VFPU_OP3(0x1B, 0, cond, vs, vt, n)
#define VFPU_VMIN(vd, vs, vt, n) VFPU_OP3(0x1B, 2, vd, vs, vt, n)
#define VFPU_VMAX(vd, vs, vt, n) VFPU_OP3(0x1B, 3, vd, vs, vt, n)
#define VFPU_VSCMP(vd, vs, vt, n) VFPU_OP3(0x1B, 5, vd, vs, vt, n)
#define VFPU_VSGE(vd, vs, vt, n) VFPU_OP3(0x1B, 6, vd, vs, vt, n)
#define VFPU_VSLT(vd, vs, vt, n) VFPU_OP3(0x1B, 7, vd, vs, vt, n)

// Opcode 0x34: rs and rt select the operation; rt may carry a field (scale, constant index).
#define VFPU_UNARY(rs, rt, vd, vs, n)                                                       \
    (0xD0000000u | (VFPU_U(rs) << 21) | (VFPU_U(rt) << 16) | (VFPU_U(vs) << 8) | VFPU_U(vd) | \
     VFPU_SIZE(n))
#define VFPU_VMOV(vd, vs, n) VFPU_UNARY(0, 0, vd, vs, n)
#define VFPU_VZERO(vd, n) VFPU_UNARY(0, 6, vd, 0, n)
#define VFPU_VFAD(vd, vs, n) VFPU_UNARY(2, 6, vd, vs, n)
#define VFPU_VAVG(vd, vs, n) VFPU_UNARY(2, 7, vd, vs, n)
#define VFPU_VSAT0(vd, vs, n) VFPU_UNARY(0, 4, vd, vs, n)
#define VFPU_VRCP(vd, vs, n) VFPU_UNARY(0, 16, vd, vs, n)
#define VFPU_VRSQ(vd, vs, n) VFPU_UNARY(0, 17, vd, vs, n)
#define VFPU_VSIN(vd, vs, n) VFPU_UNARY(0, 18, vd, vs, n)
#define VFPU_VCOS(vd, vs, n) VFPU_UNARY(0, 19, vd, vs, n)
#define VFPU_VF2IZ(vd, vs, scale, n) VFPU_UNARY(17, scale, vd, vs, n)
#define VFPU_VI2F(vd, vs, scale, n) VFPU_UNARY(20, scale, vd, vs, n)
#define VFPU_VI2UC(vd, vs) VFPU_UNARY(1, 28, vd, vs, 4)
#define VFPU_VUC2I(vd, vs) VFPU_UNARY(1, 24, vd, vs, 1)
#define VFPU_VT4444(vd, vs) VFPU_UNARY(2, 25, vd, vs, 4)
#define VFPU_VT5551(vd, vs) VFPU_UNARY(2, 26, vd, vs, 4)
#define VFPU_VT5650(vd, vs) VFPU_UNARY(2, 27, vd, vs, 4)

// Opcode 0x3C: matrix operations; vtfm/vhtfm take the matrix size m in bits 23-24.
#define VFPU_MATRIX(high, vd, vs, vt, n)                                                    \
    (0xF0000000u | (VFPU_U(high) << 21) | (VFPU_U(vt) << 16) | (VFPU_U(vs) << 8) |          \
     VFPU_U(vd) | VFPU_SIZE(n))
#define VFPU_VMMUL(vd, vs, vt, n) VFPU_MATRIX(0, vd, vs, vt, n)
#define VFPU_VTFM(m, vd, vs, vt, n) VFPU_MATRIX(((m) - 1) << 2, vd, vs, vt, n)
#define VFPU_VMSCL(vd, vs, vt, n) VFPU_MATRIX(16, vd, vs, vt, n)
#define VFPU_VMIDT(vd, n) VFPU_MATRIX(28, vd, 0, 3, n)

// Loads and stores: a quad register is a column (bit 5 clear) or a row of a matrix.
#define VFPU_MEM(op, reg_field, offset, base)                                               \
    ((VFPU_U(op) << 26) | (VFPU_U(base) << 21) | (VFPU_U(offset) & 0xFFFCu) | (reg_field))
#define VFPU_LV_S(reg, offset, base) \
    VFPU_MEM(0x32, ((VFPU_U(reg) & 0x1F) << 16) | (VFPU_U(reg) >> 5), offset, base)
#define VFPU_SV_S(reg, offset, base) \
    VFPU_MEM(0x3A, ((VFPU_U(reg) & 0x1F) << 16) | (VFPU_U(reg) >> 5), offset, base)
#define VFPU_QUAD_FIELD(reg) (((VFPU_U(reg) & 0x1F) << 16) | ((VFPU_U(reg) >> 5) & 1))
#define VFPU_LV_Q(reg, offset, base) VFPU_MEM(0x36, VFPU_QUAD_FIELD(reg), offset, base)
#define VFPU_SV_Q(reg, offset, base) VFPU_MEM(0x3E, VFPU_QUAD_FIELD(reg), offset, base)
#define VFPU_LVL_Q(reg, offset, base) VFPU_MEM(0x35, VFPU_QUAD_FIELD(reg), offset, base)
#define VFPU_LVR_Q(reg, offset, base) VFPU_MEM(0x35, VFPU_QUAD_FIELD(reg) | 2u, offset, base)
#define VFPU_SVL_Q(reg, offset, base) VFPU_MEM(0x3D, VFPU_QUAD_FIELD(reg), offset, base)
#define VFPU_SVR_Q(reg, offset, base) VFPU_MEM(0x3D, VFPU_QUAD_FIELD(reg) | 2u, offset, base)

// Prefixes and transfers.
#define VFPU_VPFXS(bits) (0xDC000000u | (VFPU_U(bits) & 0xFFFFFu))
#define VFPU_VPFXT(bits) (0xDD000000u | (VFPU_U(bits) & 0xFFFFFu))
#define VFPU_VPFXD(bits) (0xDE000000u | (VFPU_U(bits) & 0xFFFu))
#define VFPU_MFV(rt, vd) (0x48600000u | (VFPU_U(rt) << 16) | VFPU_U(vd))
#define VFPU_MTV(rt, vd) (0x48E00000u | (VFPU_U(rt) << 16) | VFPU_U(vd))
#define VFPU_MFVC(rt, number) (0x48600000u | (VFPU_U(rt) << 16) | (VFPU_U(number) & 0xFF))
#define VFPU_MTVC(rt, number) (0x48E00000u | (VFPU_U(rt) << 16) | (VFPU_U(number) & 0xFF))

// Register operands used below: C000-C030 / M000 is matrix 0, and so on.
#define VFPU_M(matrix) (VFPU_U(matrix) << 2)
#define VFPU_E(matrix) ((VFPU_U(matrix) << 2) | 0x20u)
#define VFPU_C(matrix, column) ((VFPU_U(matrix) << 2) | VFPU_U(column))
#define VFPU_R(matrix, row) ((VFPU_U(matrix) << 2) | VFPU_U(row) | 0x20u)

#ifndef VFPU_ENCODING_ONLY
#if defined(__mips__)

#define VFPU_STR_(x) #x
#define VFPU_STR(x) VFPU_STR_(x)
// The base address of every helper's loads and stores is in a0, a1, a2.
#define VFPU_ASM(text, ...)                                                                 \
    __asm__ __volatile__(".set push\n.set noreorder\n" text ".set pop\n" : : __VA_ARGS__ : "memory")
#define VFPU_W(word) ".word %[" #word "]\n"

// d = a x b for row-major 4x4 matrices. Row i of a goes into column i of matrix 1, so that
// M1[i][j] = a[i][j]; b is read through the transposed name of matrix 2.
static inline void vfpu_mat4_mul(float* d, const float* a, const float* b) {
    register float* d_ __asm__("$4") = d;
    register const float* a_ __asm__("$5") = a;
    register const float* b_ __asm__("$6") = b;
    VFPU_ASM(VFPU_W(la0) VFPU_W(la1) VFPU_W(la2) VFPU_W(la3) VFPU_W(lb0) VFPU_W(lb1)
                 VFPU_W(lb2) VFPU_W(lb3) VFPU_W(mul) VFPU_W(s0) VFPU_W(s1) VFPU_W(s2) VFPU_W(s3),
             "r"(d_), "r"(a_), "r"(b_), [la0] "i"(VFPU_LV_Q(VFPU_C(1, 0), 0, 5)),
             [la1] "i"(VFPU_LV_Q(VFPU_C(1, 1), 16, 5)), [la2] "i"(VFPU_LV_Q(VFPU_C(1, 2), 32, 5)),
             [la3] "i"(VFPU_LV_Q(VFPU_C(1, 3), 48, 5)), [lb0] "i"(VFPU_LV_Q(VFPU_C(2, 0), 0, 6)),
             [lb1] "i"(VFPU_LV_Q(VFPU_C(2, 1), 16, 6)), [lb2] "i"(VFPU_LV_Q(VFPU_C(2, 2), 32, 6)),
             [lb3] "i"(VFPU_LV_Q(VFPU_C(2, 3), 48, 6)),
             [mul] "i"(VFPU_VMMUL(VFPU_M(0), VFPU_E(2), VFPU_M(1), 4)),
             [s0] "i"(VFPU_SV_Q(VFPU_C(0, 0), 0, 4)), [s1] "i"(VFPU_SV_Q(VFPU_C(0, 1), 16, 4)),
             [s2] "i"(VFPU_SV_Q(VFPU_C(0, 2), 32, 4)), [s3] "i"(VFPU_SV_Q(VFPU_C(0, 3), 48, 4)));
}

// Loads a row-major matrix into matrix 3 for the transforms below.
static inline void vfpu_load_matrix(const float* m) {
    register const float* m_ __asm__("$4") = m;
    VFPU_ASM(VFPU_W(l0) VFPU_W(l1) VFPU_W(l2) VFPU_W(l3), "r"(m_),
             [l0] "i"(VFPU_LV_Q(VFPU_C(3, 0), 0, 4)), [l1] "i"(VFPU_LV_Q(VFPU_C(3, 1), 16, 4)),
             [l2] "i"(VFPU_LV_Q(VFPU_C(3, 2), 32, 4)), [l3] "i"(VFPU_LV_Q(VFPU_C(3, 3), 48, 4)));
}

// out = M v with the loaded matrix: vtfm4.q with n = 4, and vhtfm4.q with n = 3, which reads
// (x, y, z) and adds the matrix's fourth column as for (x, y, z, 1).
#define VFPU_TRANSFORM_HELPER(name, n)                                                         \
    static inline void name(float* out, const float* v) {                                      \
        register float* out_ __asm__("$4") = out;                                              \
        register const float* v_ __asm__("$5") = v;                                            \
        VFPU_ASM(VFPU_W(l) VFPU_W(t) VFPU_W(s), "r"(out_), "r"(v_),                             \
                 [l] "i"(VFPU_LV_Q(VFPU_C(2, 0), 0, 5)),                                       \
                 [t] "i"(VFPU_VTFM(4, VFPU_C(0, 0), VFPU_M(3), VFPU_C(2, 0), n)),               \
                 [s] "i"(VFPU_SV_Q(VFPU_C(0, 0), 0, 4)));                                      \
    }
VFPU_TRANSFORM_HELPER(vfpu_transform4, 4)
VFPU_TRANSFORM_HELPER(vfpu_transform_point, 3)  // v[3] is not read

// Scales the first three elements of v to length 1 (vdot.t, vrsq.s, vscl.t).
static inline void vfpu_normalize3(float* v) {
    register float* v_ __asm__("$4") = v;
    VFPU_ASM(VFPU_W(l) VFPU_W(d) VFPU_W(r) VFPU_W(sc) VFPU_W(s), "r"(v_),
             [l] "i"(VFPU_LV_Q(VFPU_C(0, 0), 0, 4)),
             [d] "i"(VFPU_VDOT(VFPU_C(1, 0), VFPU_C(0, 0), VFPU_C(0, 0), 3)),
             [r] "i"(VFPU_VRSQ(VFPU_C(1, 0), VFPU_C(1, 0), 1)),
             [sc] "i"(VFPU_VSCL(VFPU_C(0, 0), VFPU_C(0, 0), VFPU_C(1, 0), 3)),
             [s] "i"(VFPU_SV_Q(VFPU_C(0, 0), 0, 4)));
}

// Lambert lighting of one vertex: out = saturate(ambient + colour * saturate(dot(n, l))),
// element-wise over four channels; n and l have three elements.
static inline void vfpu_light(float* out, const float* n, const float* l, const float* colour,
                              const float* ambient) {
    register float* out_ __asm__("$4") = out;
    register const float* n_ __asm__("$5") = n;
    register const float* l_ __asm__("$6") = l;
    register const float* c_ __asm__("$7") = colour;
    register const float* a_ __asm__("$8") = ambient;
    VFPU_ASM(VFPU_W(ln) VFPU_W(ll) VFPU_W(lc) VFPU_W(la) VFPU_W(dot) VFPU_W(sat) VFPU_W(scl)
                 VFPU_W(pfx) VFPU_W(add) VFPU_W(s),
             "r"(out_), "r"(n_), "r"(l_), "r"(c_), "r"(a_),
             [ln] "i"(VFPU_LV_Q(VFPU_C(0, 0), 0, 5)), [ll] "i"(VFPU_LV_Q(VFPU_C(0, 1), 0, 6)),
             [lc] "i"(VFPU_LV_Q(VFPU_C(0, 2), 0, 7)), [la] "i"(VFPU_LV_Q(VFPU_C(0, 3), 0, 8)),
             [dot] "i"(VFPU_VDOT(VFPU_C(1, 0), VFPU_C(0, 0), VFPU_C(0, 1), 3)),
             [sat] "i"(VFPU_VSAT0(VFPU_C(1, 0), VFPU_C(1, 0), 1)),
             [scl] "i"(VFPU_VSCL(VFPU_C(2, 0), VFPU_C(0, 2), VFPU_C(1, 0), 4)),
             [pfx] "i"(VFPU_VPFXD(0x55)),
             [add] "i"(VFPU_VADD(VFPU_C(2, 0), VFPU_C(2, 0), VFPU_C(0, 3), 4)),
             [s] "i"(VFPU_SV_Q(VFPU_C(2, 0), 0, 4)));
}

// Four channels in 0..1 to one RGBA8888 word (vf2iz.q scale 31, vi2uc.q).
static inline uint32_t vfpu_pack_rgba(const float* rgba) {
    register const float* p_ __asm__("$4") = rgba;
    register uint32_t result_ __asm__("$2");
    __asm__ __volatile__(".set push\n.set noreorder\n" VFPU_W(l) VFPU_W(f) VFPU_W(p) VFPU_W(m)
                         ".set pop\n"
                         : "=r"(result_)
                         : "r"(p_), [l] "i"(VFPU_LV_Q(VFPU_C(0, 0), 0, 4)),
                           [f] "i"(VFPU_VF2IZ(VFPU_C(0, 0), VFPU_C(0, 0), 31, 4)),
                           [p] "i"(VFPU_VI2UC(VFPU_C(1, 0), VFPU_C(0, 0))),
                           [m] "i"(VFPU_MFV(2, VFPU_C(1, 0)))
                         : "memory");
    return result_;
}

// Two RGBA8888 words to two packed 16-bit colours of one format: 0 Rgb565, 1 Rgba5551,
// 2 Rgba4444; the first colour in the low half.
#define VFPU_PACK16(name, word)                                                               \
    static inline uint32_t name(uint32_t first, uint32_t second) {                           \
        register uint32_t a_ __asm__("$4") = first;                                          \
        register uint32_t b_ __asm__("$5") = second;                                         \
        register uint32_t result_ __asm__("$2");                                             \
        __asm__ __volatile__(".set push\n.set noreorder\n" VFPU_W(ma) VFPU_W(mb) VFPU_W(t)   \
                             VFPU_W(m) ".set pop\n"                                          \
                             : "=r"(result_)                                                 \
                             : "r"(a_), "r"(b_), [ma] "i"(VFPU_MTV(4, VFPU_C(0, 0))),       \
                               [mb] "i"(VFPU_MTV(5, VFPU_U(32))),                            \
                               [t] "i"(word), [m] "i"(VFPU_MFV(2, VFPU_C(1, 0))));           \
        return result_;                                                                      \
    }
// The pair is column 0's rows 0 and 1 (registers 0 and 32), read as a size-2 vector.
VFPU_PACK16(vfpu_pack_5650, (VFPU_VT5650(VFPU_C(1, 0), VFPU_C(0, 0)) & ~0x8000u))
VFPU_PACK16(vfpu_pack_5551, (VFPU_VT5551(VFPU_C(1, 0), VFPU_C(0, 0)) & ~0x8000u))
VFPU_PACK16(vfpu_pack_4444, (VFPU_VT4444(VFPU_C(1, 0), VFPU_C(0, 0)) & ~0x8000u))

// One RGBA8888 word back to four channels near 0..1 (vuc2i.s, vi2f.q scale 31).
static inline void vfpu_unpack_rgba(float* out, uint32_t colour) {
    register float* out_ __asm__("$4") = out;
    register uint32_t c_ __asm__("$5") = colour;
    VFPU_ASM(VFPU_W(m) VFPU_W(u) VFPU_W(f) VFPU_W(s), "r"(out_), "r"(c_),
             [m] "i"(VFPU_MTV(5, VFPU_C(1, 0))), [u] "i"(VFPU_VUC2I(VFPU_C(0, 0), VFPU_C(1, 0))),
             [f] "i"(VFPU_VI2F(VFPU_C(0, 0), VFPU_C(0, 0), 31, 4)),
             [s] "i"(VFPU_SV_Q(VFPU_C(0, 0), 0, 4)));
}

// sin and cos of angle * pi/2, the VFPU's angle unit (vsin.s, vcos.s).
static inline void vfpu_sin_cos(float quarter_turns, float* sine, float* cosine) {
    float in[4] __attribute__((aligned(16))) = {quarter_turns, 0, 0, 0};
    float out[4] __attribute__((aligned(16)));
    register float* in_ __asm__("$4") = in;
    register float* out_ __asm__("$5") = out;
    VFPU_ASM(VFPU_W(l) VFPU_W(s) VFPU_W(c) VFPU_W(st), "r"(in_), "r"(out_),
             [l] "i"(VFPU_LV_Q(VFPU_C(0, 0), 0, 4)),
             [s] "i"(VFPU_VSIN(VFPU_U(0x20), VFPU_U(0), 1)),
             [c] "i"(VFPU_VCOS(VFPU_U(0x21), VFPU_U(0), 1)),
             [st] "i"(VFPU_SV_Q(VFPU_R(0, 1), 0, 5)));
    *sine = out[0];
    *cosine = out[1];
}

// row[1] = the sum of v's four elements (vfad.q) and row[2] = their average (vavg.q), with row
// loaded into the registers first and stored back whole, so row[0] and row[3] show what the
// two single-lane results left of their neighbours.
static inline void vfpu_sum_and_average_into(float* row, const float* v) {
    register float* row_ __asm__("$4") = row;
    register const float* v_ __asm__("$5") = v;
    VFPU_ASM(VFPU_W(lr) VFPU_W(lv) VFPU_W(sum) VFPU_W(avg) VFPU_W(s), "r"(row_), "r"(v_),
             [lr] "i"(VFPU_LV_Q(VFPU_R(0, 0), 0, 4)), [lv] "i"(VFPU_LV_Q(VFPU_C(1, 0), 0, 5)),
             [sum] "i"(VFPU_VFAD(VFPU_U(1), VFPU_C(1, 0), 4)),
             [avg] "i"(VFPU_VAVG(VFPU_U(2), VFPU_C(1, 0), 4)),
             [s] "i"(VFPU_SV_Q(VFPU_R(0, 0), 0, 4)));
}

#else  // native build of a guest program: the same operations in C

#include <math.h>

static inline float vfpu_dot_(const float* s, const float* t, int n, int stride_t) {
    float sum = s[0] * t[0];
    for (int k = 1; k < n; ++k) sum += s[k] * t[k * stride_t];
    return sum;
}

static inline void vfpu_mat4_mul(float* d, const float* a, const float* b) {
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r[i * 4 + j] = vfpu_dot_(a + i * 4, b + j, 4, 4);
    for (int i = 0; i < 16; ++i) d[i] = r[i];
}

static float vfpu_native_matrix_[16];
static inline void vfpu_load_matrix(const float* m) {
    for (int i = 0; i < 16; ++i) vfpu_native_matrix_[i] = m[i];
}
static inline void vfpu_transform4(float* out, const float* v) {
    float r[4];
    for (int i = 0; i < 4; ++i) r[i] = vfpu_dot_(vfpu_native_matrix_ + i * 4, v, 4, 1);
    for (int i = 0; i < 4; ++i) out[i] = r[i];
}
static inline void vfpu_transform_point(float* out, const float* v) {
    float r[4];
    for (int i = 0; i < 4; ++i) {
        r[i] = vfpu_dot_(vfpu_native_matrix_ + i * 4, v, 3, 1) + vfpu_native_matrix_[i * 4 + 3];
    }
    for (int i = 0; i < 4; ++i) out[i] = r[i];
}
static inline void vfpu_normalize3(float* v) {
    const float scale = 1.0f / sqrtf(vfpu_dot_(v, v, 3, 1));
    for (int k = 0; k < 3; ++k) v[k] *= scale;
}
static inline float vfpu_saturate_(float x) {
    if (x != x) return 0.0f;
    return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
}
static inline void vfpu_light(float* out, const float* n, const float* l, const float* colour,
                              const float* ambient) {
    float d = vfpu_dot_(n, l, 3, 1);
    d = d != d ? d : d < 0.0f ? 0.0f : d > 1.0f ? 1.0f : d;
    for (int k = 0; k < 4; ++k) out[k] = vfpu_saturate_(colour[k] * d + ambient[k]);
}
static inline uint32_t vfpu_pack_rgba(const float* rgba) {
    uint32_t word = 0;
    for (int k = 0; k < 4; ++k) {
        const double x = trunc((double)rgba[k] * 2147483648.0);
        const uint32_t i = x != x || x >= 2147483647.0 ? 0x7FFFFFFFu
                           : x <= -2147483648.0         ? 0x80000000u
                                                        : (uint32_t)(int32_t)x;
        word |= ((int32_t)i < 0 ? 0u : (i >> 23) & 0xFF) << (8 * k);
    }
    return word;
}
static inline uint32_t vfpu_pack16_(int format, uint32_t c) {
    const uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF, a = c >> 24;
    if (format == 0) return (r >> 3) | ((g >> 2) << 5) | ((b >> 3) << 11);
    if (format == 1) return (r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10) | ((a >> 7) << 15);
    return (r >> 4) | ((g >> 4) << 4) | ((b >> 4) << 8) | ((a >> 4) << 12);
}
static inline uint32_t vfpu_pack_5650(uint32_t a, uint32_t b) {
    return vfpu_pack16_(0, a) | (vfpu_pack16_(0, b) << 16);
}
static inline uint32_t vfpu_pack_5551(uint32_t a, uint32_t b) {
    return vfpu_pack16_(1, a) | (vfpu_pack16_(1, b) << 16);
}
static inline uint32_t vfpu_pack_4444(uint32_t a, uint32_t b) {
    return vfpu_pack16_(2, a) | (vfpu_pack16_(2, b) << 16);
}
static inline void vfpu_unpack_rgba(float* out, uint32_t colour) {
    for (int k = 0; k < 4; ++k) {
        const uint32_t word = (((colour >> (8 * k)) & 0xFF) * 0x01010101u) >> 1;
        out[k] = ldexpf((float)(int32_t)word, -31);
    }
}
static inline void vfpu_sin_cos(float quarter_turns, float* sine, float* cosine) {
    *sine = sinf(quarter_turns * 1.5707964f);
    *cosine = cosf(quarter_turns * 1.5707964f);
}
// The VFPU's sums start from +0.0.
static inline void vfpu_sum_and_average_into(float* row, const float* v) {
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) sum += v[k];
    row[1] = sum;
    row[2] = sum / 4.0f;
}

#endif
#endif  // VFPU_ENCODING_ONLY
