#pragma once
// Instruction semantics that are more than one host operation; inline for the dispatch loop.

#include <cmath>
#include <cstdint>

#include "cpu/cpu_context.h"

namespace psp {

inline uint64_t get_hilo(const CpuContext& c) { return (uint64_t{c.hi} << 32) | c.lo; }
inline void set_hilo(CpuContext& c, uint64_t value) {
    c.hi = static_cast<uint32_t>(value >> 32);
    c.lo = static_cast<uint32_t>(value);
}
inline uint64_t signed_product(uint32_t a, uint32_t b) {
    return static_cast<uint64_t>(int64_t{static_cast<int32_t>(a)} * static_cast<int32_t>(b));
}
inline uint64_t unsigned_product(uint32_t a, uint32_t b) { return uint64_t{a} * b; }

// Division by zero and the one overflowing quotient give the Allegrex's own results.
inline void divide_signed(CpuContext& c, uint32_t a, uint32_t b) {
    const auto sa = static_cast<int32_t>(a);
    const auto sb = static_cast<int32_t>(b);
    if (sb == 0) {
        c.lo = sa < 0 ? 1 : 0xFFFFFFFFu;
        c.hi = a;
    } else if (a == 0x80000000u && sb == -1) {
        c.lo = 0x80000000u;
        c.hi = 0xFFFFFFFFu;
    } else {
        c.lo = static_cast<uint32_t>(sa / sb);
        c.hi = static_cast<uint32_t>(sa % sb);
    }
}
inline void divide_unsigned(CpuContext& c, uint32_t a, uint32_t b) {
    if (b == 0) {
        c.lo = a < 0x10000u ? 0xFFFFu : 0xFFFFFFFFu;
        c.hi = a;
    } else {
        c.lo = a / b;
        c.hi = a % b;
    }
}

inline uint32_t reverse_bits(uint32_t v) {
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}

// Unaligned word access, little-endian; `word` is the aligned word at (address & ~3).
inline uint32_t load_word_left(uint32_t word, uint32_t rt, uint32_t address) {
    const uint32_t s = (address & 3) * 8;
    return (word << (24 - s)) | (rt & (0x00FFFFFFu >> s));
}
inline uint32_t load_word_right(uint32_t word, uint32_t rt, uint32_t address) {
    const uint32_t s = (address & 3) * 8;
    return (word >> s) | (rt & ~(0xFFFFFFFFu >> s));
}
inline uint32_t store_word_left(uint32_t word, uint32_t rt, uint32_t address) {
    const uint32_t s = (3 - (address & 3)) * 8;
    return (rt >> s) | (word & ~(0xFFFFFFFFu >> s));
}
inline uint32_t store_word_right(uint32_t word, uint32_t rt, uint32_t address) {
    const uint32_t s = (address & 3) * 8;
    return (rt << s) | (word & ((1u << s) - 1));
}

inline constexpr uint32_t kFpuConditionBit = 1u << 23;
inline uint32_t read_fcr31(const CpuContext& c) {
    return (c.fcr31 & ~kFpuConditionBit) | (c.fpu_condition ? kFpuConditionBit : 0);
}
inline void write_fcr31(CpuContext& c, uint32_t value) {
    c.fcr31 = value;
    c.fpu_condition = (value & kFpuConditionBit) != 0;
}

// In the order of fcr31's rounding-mode field.
enum class Rounding : uint32_t { nearest = 0, toward_zero = 1, up = 2, down = 3 };

// Float to 32-bit integer bits; NaN and values at or above 2^31 saturate to 0x7FFFFFFF, values
// below -2^31 to 0x80000000. Independent of the host's rounding mode.
inline uint32_t float_to_word(float x, Rounding mode) {
    if (std::isnan(x) || x >= 2147483648.0f) return 0x7FFFFFFFu;
    if (x < -2147483648.0f) return 0x80000000u;
    double v = x;
    switch (mode) {
    case Rounding::nearest: {
        double lower = std::floor(v);
        double rest = v - lower;
        if (rest > 0.5 || (rest == 0.5 && (static_cast<int64_t>(lower) & 1) != 0)) lower += 1.0;
        v = lower;
        break;
    }
    case Rounding::toward_zero: v = std::trunc(v); break;
    case Rounding::up: v = std::ceil(v); break;
    case Rounding::down: v = std::floor(v); break;
    }
    return static_cast<uint32_t>(static_cast<int32_t>(v));
}

// c.?.s: bit 0 is the result for unordered operands, bit 1 "equal", bit 2 "less".
inline bool fpu_compare(float s, float t, uint32_t condition) {
    if (std::isnan(s) || std::isnan(t)) return (condition & 1) != 0;
    return ((condition & 2) != 0 && s == t) || ((condition & 4) != 0 && s < t);
}

}  // namespace psp
