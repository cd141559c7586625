/*
 * Provides min/max, bit-counting, rotate, byte-swap, bit-field and multiply-accumulate operations
 * in two matching sets, one chosen at compile time by __mips__. In the MIPS set most wrappers pass
 * their values through ALLEGREX_RRR, which loads t0 and t1, runs one encoded word and copies t2
 * out; the bit-field macros and ALLEGREX_ACC have their own asm because their results land in
 * other registers. Nothing is kept between calls, since the accumulator is loaded into hi/lo and
 * read back within one asm block. A change to an operation in one set has to be matched in the
 * other, or guest and native results drift apart.
 */
#pragma once
// The Allegrex's own instructions, for guest code. The compiler targets plain MIPS II, so each
// instruction is written as its encoding with its operands in fixed registers (t0-t3). A native
// build of the same C file gets the same results from the C definitions below, which is what
// differential tests compare.

#include <stdint.h>

#if defined(__mips__)

// The top six bits stay zero, which is the SPECIAL major opcode. Fields are ORed in unmasked, so
// register numbers and sa must fit in 5 bits and fn in 6, or they spill into a neighbouring field.
// For allegrex_max the parts 0x01000000, 0x00090000, 0x5000 and 0x2C make 0x0109502C.
#define ALLEGREX_SPECIAL(rs, rt, rd, sa, fn) \
    (((rs) << 21) | ((rt) << 16) | ((rd) << 11) | ((sa) << 6) | (fn))
// 0x7C000000 puts 31 in the major opcode. With fn 32 the sa field selects the operation, while ext
// and ins use the rd and sa fields for bit positions instead of a register and a shift.
#define ALLEGREX_SPECIAL3(rs, rt, rd, sa, fn) \
    (0x7C000000u | ((rs) << 21) | ((rt) << 16) | ((rd) << 11) | ((sa) << 6) | (fn))

// rd = t2, from rs = t0 and rt = t1.
#define ALLEGREX_RRR(word, a, b)                                                     \
    do {                                                                             \
        register uint32_t t0_ __asm__("$8") = (a);                                   \
        register uint32_t t1_ __asm__("$9") = (b);                                   \
        register uint32_t t2_ __asm__("$10");                                        \
        __asm__(".word %1" : "=r"(t2_) : "i"(word), "r"(t0_), "r"(t1_));             \
        result_ = t2_;                                                               \
    } while (0)

// ALLEGREX_RRR assigns to a variable named result_, so each wrapper must declare one before using
// it. The casts only carry the bit pattern; the instruction itself compares as signed.
static inline int32_t allegrex_max(int32_t a, int32_t b) {
    uint32_t result_;
    ALLEGREX_RRR(ALLEGREX_SPECIAL(8, 9, 10, 0, 44), (uint32_t)a, (uint32_t)b);
    return (int32_t)result_;
}
static inline int32_t allegrex_min(int32_t a, int32_t b) {
    uint32_t result_;
    ALLEGREX_RRR(ALLEGREX_SPECIAL(8, 9, 10, 0, 45), (uint32_t)a, (uint32_t)b);
    return (int32_t)result_;
}
// There is a single source in rs, so the rt field is 0 and the value loaded into t1 is ignored.
static inline uint32_t allegrex_clz(uint32_t a) {
    uint32_t result_;
    ALLEGREX_RRR(ALLEGREX_SPECIAL(8, 0, 10, 0, 22), a, 0);
    return result_;
}
static inline uint32_t allegrex_clo(uint32_t a) {
    uint32_t result_;
    ALLEGREX_RRR(ALLEGREX_SPECIAL(8, 0, 10, 0, 23), a, 0);
    return result_;
}
// rotrv rd, rt, rs: rs = t0 holds the amount, rt = t1 the value.
static inline uint32_t allegrex_rotrv(uint32_t value, uint32_t amount) {
    // The arguments go in swapped, amount first, because the instruction takes the amount from rs
    // and the value from rt. The 1 in the sa field is what makes this a rotate; with 0 the same
    // word would be a logical right shift.
    uint32_t result_;
    ALLEGREX_RRR(ALLEGREX_SPECIAL(8, 9, 10, 1, 6), amount, value);
    return result_;
}
// One-operand forms on rt = t1; the constant shift amounts and bit fields must be literals.
#define ALLEGREX_ON_RT(word, value)                                                  \
    __extension__({                                                                  \
        uint32_t result_;                                                            \
        ALLEGREX_RRR(word, 0, (uint32_t)(value));                                    \
        result_;                                                                     \
    })
// The 1 in the rs position is not a register but the bit that turns a constant right shift into a
// rotate. The amount becomes part of the instruction word, so it must lie in 0 to 31.
#define allegrex_rotr(value, sa) ALLEGREX_ON_RT(ALLEGREX_SPECIAL(1, 9, 10, (sa), 2), value)

// This and the other one-operand SPECIAL3 forms read rt, so the value goes second, into t1, and t0
// just gets a 0 that the instruction ignores.
static inline uint32_t allegrex_wsbh(uint32_t a) {
    uint32_t result_;
    ALLEGREX_RRR(ALLEGREX_SPECIAL3(0, 9, 10, 2, 32), 0, a);
    return result_;
}
static inline uint32_t allegrex_wsbw(uint32_t a) {
    uint32_t result_;
    ALLEGREX_RRR(ALLEGREX_SPECIAL3(0, 9, 10, 3, 32), 0, a);
    return result_;
}
static inline int32_t allegrex_seb(uint32_t a) {
    uint32_t result_;
    ALLEGREX_RRR(ALLEGREX_SPECIAL3(0, 9, 10, 16, 32), 0, a);
    return (int32_t)result_;
}
static inline int32_t allegrex_seh(uint32_t a) {
    uint32_t result_;
    ALLEGREX_RRR(ALLEGREX_SPECIAL3(0, 9, 10, 24, 32), 0, a);
    return (int32_t)result_;
}
static inline uint32_t allegrex_bitrev(uint32_t a) {
    uint32_t result_;
    ALLEGREX_RRR(ALLEGREX_SPECIAL3(0, 9, 10, 20, 32), 0, a);
    return result_;
}

// ext: bits pos .. pos + size - 1 of value, moved down.
#define allegrex_ext(value, pos, size)                                                  \
    __extension__({                                                                      \
        register uint32_t t0_ __asm__("$8") = (uint32_t)(value);                         \
        register uint32_t t1_ __asm__("$9");                                             \
        __asm__(".word %1" : "=r"(t1_) : "i"(ALLEGREX_SPECIAL3(8, 9, (size) - 1, (pos), 0)), \
                "r"(t0_));                                                               \
        t1_;                                                                             \
    })
// ins: target with its bits pos .. pos + size - 1 replaced by the low bits of value.
#define allegrex_ins(target, value, pos, size)                                           \
    __extension__({                                                                      \
        register uint32_t t0_ __asm__("$8") = (uint32_t)(value);                         \
        register uint32_t t1_ __asm__("$9") = (uint32_t)(target);                        \
        __asm__(".word %1"                                                               \
                : "+r"(t1_)                                                              \
                : "i"(ALLEGREX_SPECIAL3(8, 9, (pos) + (size) - 1, (pos), 4)), "r"(t0_)); \
        t1_;                                                                             \
    })

// (hi:lo) = acc, then the multiply-accumulate of a and b; returns the new (hi:lo).
#define ALLEGREX_ACC(fn, acc, a, b)                                                       \
    __extension__({                                                                      \
        register uint32_t t0_ __asm__("$8") = (uint32_t)(a);                             \
        register uint32_t t1_ __asm__("$9") = (uint32_t)(b);                             \
        register uint32_t t2_ __asm__("$10") = (uint32_t)(uint64_t)(acc);                \
        register uint32_t t3_ __asm__("$11") = (uint32_t)((uint64_t)(acc) >> 32);        \
        __asm__("mtlo %0\n\tmthi %1\n\t.word %2\n\tmflo %0\n\tmfhi %1"                   \
                : "+r"(t2_), "+r"(t3_)                                                   \
                : "i"(ALLEGREX_SPECIAL(8, 9, 0, 0, fn)), "r"(t0_), "r"(t1_)              \
                : "hi", "lo");                                                           \
        ((uint64_t)t3_ << 32) | t2_;                                                     \
    })

// The signed and unsigned forms differ only in fn, but that changes how the operands are widened.
// With acc 10, a = -2 and b = 3 this gives 4, while allegrex_maddu on the same bits gives
// 12884901892.
static inline int64_t allegrex_madd(int64_t acc, int32_t a, int32_t b) {
    return (int64_t)ALLEGREX_ACC(28, acc, a, b);
}
static inline uint64_t allegrex_maddu(uint64_t acc, uint32_t a, uint32_t b) {
    return ALLEGREX_ACC(29, acc, a, b);
}
static inline int64_t allegrex_msub(int64_t acc, int32_t a, int32_t b) {
    return (int64_t)ALLEGREX_ACC(46, acc, a, b);
}
static inline uint64_t allegrex_msubu(uint64_t acc, uint32_t a, uint32_t b) {
    return ALLEGREX_ACC(47, acc, a, b);
}

#else  // native build of a guest program

static inline int32_t allegrex_max(int32_t a, int32_t b) { return a > b ? a : b; }
static inline int32_t allegrex_min(int32_t a, int32_t b) { return a < b ? a : b; }
// Zero gives 32. The n < 32 test must come first, as it also keeps the shift count below the width
// of the type.
static inline uint32_t allegrex_clz(uint32_t a) {
    uint32_t n = 0;
    while (n < 32 && !(a & (0x80000000u >> n))) ++n;
    return n;
}
// Leading ones of a are leading zeros of ~a, so 0xFFFFFFFF gives 32 and 0 gives 0.
static inline uint32_t allegrex_clo(uint32_t a) { return allegrex_clz(~a); }
static inline uint32_t allegrex_rotrv(uint32_t value, uint32_t amount) {
    // Only the low five bits count, as on the guest, so 33 rotates by 1. An amount of 0 is handled
    // apart because 32 - 0 would be an undefined shift by the full width.
    amount &= 31;
    return amount ? (value >> amount) | (value << (32 - amount)) : value;
}
#define allegrex_rotr(value, sa) allegrex_rotrv((value), (sa))
// A full-width field needs its own case, since shifting a 32-bit value by 32 is undefined in C.
static inline uint32_t allegrex_field_mask_(uint32_t size) {
    return size >= 32 ? 0xFFFFFFFFu : (1u << size) - 1;
}
// The field must lie inside the word, with pos at most 31. allegrex_ext(0x12345678, 8, 8) shifts
// to 0x123456 and masks to 0x56.
#define allegrex_ext(value, pos, size) \
    (((uint32_t)(value) >> (pos)) & allegrex_field_mask_(size))
// Masking value as well keeps its high bits from spilling above the field. Inserting 0 into
// 0xFFFFFFFF at pos 4 with size 8 clears 0xFF0 and leaves 0xFFFFF00F. pos and size are expanded
// more than once, so they should have no side effects.
#define allegrex_ins(target, value, pos, size)                                  \
    (((uint32_t)(target) & ~(allegrex_field_mask_(size) << (pos))) |            \
     (((uint32_t)(value) & allegrex_field_mask_(size)) << (pos)))
// Swaps the bytes within each halfword: 0x11223344 becomes 0x22114433.
static inline uint32_t allegrex_wsbh(uint32_t a) {
    return ((a & 0x00FF00FFu) << 8) | ((a >> 8) & 0x00FF00FFu);
}
// Reverses all four bytes: 0x11223344 becomes 0x44332211.
static inline uint32_t allegrex_wsbw(uint32_t a) {
    return (a << 24) | ((a & 0xFF00u) << 8) | ((a >> 8) & 0xFF00u) | (a >> 24);
}
// Narrowing to 8 bits first drops the upper bits, then widening copies bit 7: 0x180 gives -128.
static inline int32_t allegrex_seb(uint32_t a) { return (int32_t)(int8_t)(uint8_t)a; }
static inline int32_t allegrex_seh(uint32_t a) { return (int32_t)(int16_t)(uint16_t)a; }
static inline uint32_t allegrex_bitrev(uint32_t a) {
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i) r |= ((a >> i) & 1u) << (31 - i);
    return r;
}
static inline int64_t allegrex_madd(int64_t acc, int32_t a, int32_t b) {
    // The product is formed in 64 bits, where any two int32_t values fit. The sum is done unsigned
    // so that it wraps like the hi:lo pair, where signed overflow would be undefined.
    return (int64_t)((uint64_t)acc + (uint64_t)((int64_t)a * b));
}
static inline uint64_t allegrex_maddu(uint64_t acc, uint32_t a, uint32_t b) {
    return acc + (uint64_t)a * b;
}
static inline int64_t allegrex_msub(int64_t acc, int32_t a, int32_t b) {
    return (int64_t)((uint64_t)acc - (uint64_t)((int64_t)a * b));
}
static inline uint64_t allegrex_msubu(uint64_t acc, uint32_t a, uint32_t b) {
    // Widening a before the multiplication keeps the upper half of the product. A product larger
    // than acc wraps modulo 2^64.
    return acc - (uint64_t)a * b;
}

#endif
