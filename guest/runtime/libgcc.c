// The compiler's helper calls that plain MIPS II lacks: 64-bit division, and the float-to-double
// widening of variadic arguments (the guest has no double arithmetic; printf reads the bits).

#include <stdint.h>

// Shift-and-subtract; a zero divisor gives the all-ones quotient and the dividend as remainder,
// as the 32-bit divu of the PSP does for large dividends, instead of a trap.
static uint64_t divide_unsigned(uint64_t n, uint64_t d, uint64_t* remainder) {
    if (d == 0) {
        *remainder = n;
        return ~0ull;
    }
    if ((n >> 32) == 0 && (d >> 32) == 0) {
        uint32_t n32 = (uint32_t)n, d32 = (uint32_t)d;
        *remainder = n32 % d32;
        return n32 / d32;
    }
    uint64_t q = 0, r = 0;
    for (int i = 63; i >= 0; --i) {
        r = (r << 1) | ((n >> i) & 1);
        if (r >= d) {
            r -= d;
            q |= 1ull << i;
        }
    }
    *remainder = r;
    return q;
}

uint64_t __udivdi3(uint64_t n, uint64_t d) {
    uint64_t r;
    return divide_unsigned(n, d, &r);
}

uint64_t __umoddi3(uint64_t n, uint64_t d) {
    uint64_t r;
    divide_unsigned(n, d, &r);
    return r;
}

static uint64_t magnitude(int64_t v) { return v < 0 ? 0 - (uint64_t)v : (uint64_t)v; }

// Truncating, as C requires; INT64_MIN / -1 wraps to INT64_MIN.
int64_t __divdi3(int64_t n, int64_t d) {
    uint64_t r;
    uint64_t q = divide_unsigned(magnitude(n), magnitude(d), &r);
    return (int64_t)(((n < 0) != (d < 0)) ? 0 - q : q);
}

int64_t __moddi3(int64_t n, int64_t d) {
    uint64_t r;
    divide_unsigned(magnitude(n), magnitude(d), &r);
    return (int64_t)(n < 0 ? 0 - r : r);
}

typedef union {
    float f;
    uint32_t u;
} FloatBits;

// Returns the double's bit pattern; declared with the type the compiler calls it with.
uint64_t __extendsfdf2(float value) {
    FloatBits b;
    b.f = value;
    uint64_t sign = (uint64_t)(b.u >> 31) << 63;
    uint32_t exponent = (b.u >> 23) & 0xFF;
    uint64_t mantissa = b.u & 0x7FFFFF;
    if (exponent == 0xFF) return sign | (0x7FFull << 52) | (mantissa << 29);
    if (exponent == 0) {
        if (mantissa == 0) return sign;
        // Subnormal float: normalise, a double holds it as a normal number.
        int e = -126;
        while (!(mantissa & 0x800000)) {
            mantissa <<= 1;
            --e;
        }
        mantissa &= 0x7FFFFF;
        return sign | ((uint64_t)(e + 1023) << 52) | (mantissa << 29);
    }
    return sign | ((uint64_t)(exponent - 127 + 1023) << 52) | (mantissa << 29);
}
