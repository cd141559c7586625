#pragma once
// Operands of VFPU instructions: the register mapping of scalars, vectors and matrices as tables
// built at compile time, and the source/target/destination prefixes. Shared by the VFPU's
// instruction files only.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include "cpu/cpu_context.h"
#include "cpu/kind_table.h"
#include "cpu/vfpu.h"

namespace psp::vfpu {

// The per-kind handlers are built from the group functions with the kind and size fixed, so
// each group function's switches fold away. Forced only when optimising: an unoptimised build
// would otherwise compile every group function once per handler.
#ifdef __OPTIMIZE__
#define TESSARA_VFPU_INLINE [[gnu::always_inline]] inline
#else
#define TESSARA_VFPU_INLINE inline
#endif

using Vec = std::array<float, 4>;
using Raw = std::array<uint32_t, 4>;
using Mat = std::array<Vec, 4>;

inline uint32_t bits_of(float f) { return std::bit_cast<uint32_t>(f); }
inline float float_of(uint32_t v) { return std::bit_cast<float>(v); }

// Instruction fields.
inline uint32_t vd_of(uint32_t w) { return w & 0x7F; }
inline uint32_t vs_of(uint32_t w) { return (w >> 8) & 0x7F; }
inline uint32_t vt_of(uint32_t w) { return (w >> 16) & 0x7F; }
inline uint32_t size_of(uint32_t w) { return 2 * ((w >> 15) & 1) + ((w >> 7) & 1) + 1; }

namespace detail {

constexpr uint32_t start_row(uint32_t reg, uint32_t n) {
    const uint32_t start = (reg >> 6) & 1;
    return n == 3 ? start : 2 * start;
}

constexpr uint8_t vector_index(uint32_t reg, uint32_t n, uint32_t k) {
    if (n == 1) return static_cast<uint8_t>(reg & 0x7F);
    const uint32_t low = reg & 3;
    const uint32_t matrix = (reg >> 2) & 7;
    const uint32_t s = start_row(reg, n);
    if ((reg & 0x20) == 0) return static_cast<uint8_t>((((s + k) & 3) << 5) | (matrix << 2) | low);
    return static_cast<uint8_t>((low << 5) | (matrix << 2) | ((s + k) & 3));
}

constexpr uint8_t matrix_index(uint32_t reg, uint32_t n, uint32_t i, uint32_t j) {
    const uint32_t low = reg & 3;
    const uint32_t matrix = (reg >> 2) & 7;
    const uint32_t s = start_row(reg, n);
    if ((reg & 0x20) == 0) {
        return static_cast<uint8_t>((((s + j) & 3) << 5) | (matrix << 2) | ((low + i) & 3));
    }
    return static_cast<uint8_t>((((low + i) & 3) << 5) | (matrix << 2) | ((s + j) & 3));
}

// [n - 1][reg][k] and [n - 1][reg][i * 4 + j].
using VectorTable = std::array<std::array<std::array<uint8_t, 4>, 128>, 4>;
using MatrixTable = std::array<std::array<std::array<uint8_t, 16>, 128>, 4>;

constexpr VectorTable build_vector_table() {
    VectorTable t{};
    for (uint32_t n = 1; n <= 4; ++n)
        for (uint32_t reg = 0; reg < 128; ++reg)
            for (uint32_t k = 0; k < 4; ++k) t[n - 1][reg][k] = vector_index(reg, n, k);
    return t;
}
constexpr MatrixTable build_matrix_table() {
    MatrixTable t{};
    for (uint32_t n = 1; n <= 4; ++n)
        for (uint32_t reg = 0; reg < 128; ++reg)
            for (uint32_t i = 0; i < 4; ++i)
                for (uint32_t j = 0; j < 4; ++j) t[n - 1][reg][i * 4 + j] = matrix_index(reg, n, i, j);
    return t;
}

inline constexpr VectorTable kVectorTable = build_vector_table();
inline constexpr MatrixTable kMatrixTable = build_matrix_table();

// The constants that a source or target prefix can select.
inline constexpr std::array<float, 8> kPrefixConstants{0.0f,        1.0f, 2.0f, 0.5f, 3.0f,
                                                       1.0f / 3.0f, 0.25f, 1.0f / 6.0f};

}  // namespace detail

inline const uint8_t* vector_slots(uint32_t reg, uint32_t n) {
    return detail::kVectorTable[n - 1][reg & 0x7F].data();
}

// A source or target prefix applied to the n fetched elements.
inline void apply_prefix(uint32_t prefix, uint32_t n, Vec& v) {
    const Vec fetched = v;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t swizzle = (prefix >> (2 * k)) & 3;
        const bool abs = ((prefix >> (8 + k)) & 1) != 0;
        uint32_t value;
        if (((prefix >> (12 + k)) & 1) != 0) {
            value = bits_of(detail::kPrefixConstants[swizzle + (abs ? 4 : 0)]);
        } else {
            value = swizzle < n ? bits_of(fetched[swizzle]) : 0;
            if (abs) value &= 0x7FFFFFFFu;
        }
        if (((prefix >> (16 + k)) & 1) != 0) value ^= 0x80000000u;
        v[k] = float_of(value);
    }
}

// Elements beyond n are 0, so reductions may run over all four.
TESSARA_VFPU_INLINE Vec read_plain(const CpuContext& c, uint32_t reg, uint32_t n) {
    const uint8_t* slot = vector_slots(reg, n);
    Vec v{};
    for (uint32_t k = 0; k < n; ++k) v[k] = c.vfpr[slot[k]];
    return v;
}

// `which` is the prefix register: source or target.
TESSARA_VFPU_INLINE Vec read_vector(const CpuContext& c, uint32_t reg, uint32_t n, int which) {
    Vec v = read_plain(c, reg, n);
    const uint32_t prefix = c.vfpu_control[which];
    if (prefix != vfpu_control::identity_prefix) apply_prefix(prefix, n, v);
    return v;
}

TESSARA_VFPU_INLINE Raw read_raw(const CpuContext& c, uint32_t reg, uint32_t n, int which) {
    const Vec v = read_vector(c, reg, n, which);
    Raw r{};
    for (uint32_t k = 0; k < n; ++k) r[k] = bits_of(v[k]);
    return r;
}

TESSARA_VFPU_INLINE float saturate(float x, uint32_t mode) {
    if (mode == 1) {
        if (std::isnan(x)) return 0.0f;
        return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
    }
    if (mode == 3) {
        if (std::isnan(x)) return 0.0f;
        return x < -1.0f ? -1.0f : x > 1.0f ? 1.0f : x;
    }
    return x;
}

TESSARA_VFPU_INLINE void write_vector(CpuContext& c, uint32_t reg, uint32_t n, const Vec& d) {
    const uint8_t* slot = vector_slots(reg, n);
    const uint32_t prefix = c.vfpu_control[vfpu_control::destination_prefix];
    if (prefix == vfpu_control::plain_destination) {
        for (uint32_t k = 0; k < n; ++k) c.vfpr[slot[k]] = d[k];
        return;
    }
    for (uint32_t k = 0; k < n; ++k) {
        if (((prefix >> (8 + k)) & 1) != 0) continue;
        c.vfpr[slot[k]] = saturate(d[k], (prefix >> (2 * k)) & 3);
    }
}

// Integer bit patterns: the write mask holds, saturation does not.
TESSARA_VFPU_INLINE void write_raw(CpuContext& c, uint32_t reg, uint32_t n, const Raw& d) {
    const uint8_t* slot = vector_slots(reg, n);
    const uint32_t prefix = c.vfpu_control[vfpu_control::destination_prefix];
    for (uint32_t k = 0; k < n; ++k) {
        if (((prefix >> (8 + k)) & 1) != 0) continue;
        c.vfpr[slot[k]] = float_of(d[k]);
    }
}

TESSARA_VFPU_INLINE Mat read_matrix(const CpuContext& c, uint32_t reg, uint32_t n) {
    const uint8_t* slot = detail::kMatrixTable[n - 1][reg & 0x7F].data();
    Mat m{};
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j) m[i][j] = c.vfpr[slot[i * 4 + j]];
    return m;
}

TESSARA_VFPU_INLINE void write_matrix(CpuContext& c, uint32_t reg, uint32_t n, const Mat& m) {
    const uint8_t* slot = detail::kMatrixTable[n - 1][reg & 0x7F].data();
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j) c.vfpr[slot[i * 4 + j]] = m[i][j];
}

// d = op(s) element by element, s with the source prefix and d with the destination prefix.
template <typename Op>
TESSARA_VFPU_INLINE void map_elements(CpuContext& c, uint32_t word, uint32_t n, Op op) {
    const Vec s = read_vector(c, vs_of(word), n, vfpu_control::source_prefix);
    Vec d{};
    for (uint32_t k = 0; k < n; ++k) d[k] = op(s[k]);
    write_vector(c, vd_of(word), n, d);
}

// After every arithmetic instruction the prefixes apply no more.
inline void reset_prefixes(CpuContext& c) {
    c.vfpu_control[vfpu_control::source_prefix] = vfpu_control::identity_prefix;
    c.vfpu_control[vfpu_control::target_prefix] = vfpu_control::identity_prefix;
    c.vfpu_control[vfpu_control::destination_prefix] = vfpu_control::plain_destination;
}

// What carrying out an instruction came to: prefixes consumed, prefixes left for the next
// instruction, or a form without an implementation (the caller traps).
enum class Outcome { done, keep_prefixes, not_implemented };

// One instruction kind of one operand size carried out on a word of that kind and size.
using Handler = Outcome (*)(CpuContext& c, uint32_t word);
// The kinds carried out by the conversion and special-function group (vfpu_convert.cpp).
constexpr bool is_conversion(uint16_t kind) {
    switch (static_cast<Kind>(kind)) {
    case Kind::vrcp: case Kind::vrsq: case Kind::vsin: case Kind::vcos: case Kind::vexp2:
    case Kind::vlog2: case Kind::vsqrt: case Kind::vasin: case Kind::vnrcp: case Kind::vnsin:
    case Kind::vrexp2: case Kind::vlgb: case Kind::vsrt1: case Kind::vsrt2: case Kind::vsrt3:
    case Kind::vsrt4: case Kind::vbfy1: case Kind::vbfy2: case Kind::vf2in: case Kind::vf2iz:
    case Kind::vf2iu: case Kind::vf2id: case Kind::vi2f: case Kind::vf2h: case Kind::vi2us:
    case Kind::vi2s: case Kind::vt4444: case Kind::vt5551: case Kind::vt5650: case Kind::vh2f:
    case Kind::vus2i: case Kind::vs2i: case Kind::vsocp: case Kind::vuc2i: case Kind::vc2i:
    case Kind::vi2uc: case Kind::vi2c: case Kind::vcst: case Kind::vrndi: case Kind::vrndf1:
    case Kind::vrndf2: case Kind::vrnds: case Kind::vmfvc: case Kind::vmtvc:
        return true;
    default: return false;
    }
}

// The kinds whose words reach vfpu_execute: the VFPU rows of the kind table.
inline constexpr uint16_t kFirstVfpuKind = kind_index(Kind::lv_s);
inline constexpr uint16_t kVfpuKindCount = kKindCount - kFirstVfpuKind;

// The conversion group's handlers (vfpu_convert.cpp), by kind - kFirstVfpuKind.
using HandlerTable = std::array<std::array<Handler, 4>, kVfpuKindCount>;
const HandlerTable& conversion_handlers();

// Builds a table of Op<kind, n>::run for every VFPU kind and size, so that each handler is
// compiled for its one kind and size. Each Op compiles to nothing for kinds of the other file.
template <template <uint16_t, uint32_t> typename Op>
HandlerTable make_handler_table() {
    return []<size_t... I>(std::index_sequence<I...>) {
        constexpr std::array<Handler, sizeof...(I)> flat{
            &Op<static_cast<uint16_t>(kFirstVfpuKind + I / 4), static_cast<uint32_t>(I % 4 + 1)>::run...};
        HandlerTable t{};
        for (size_t i = 0; i < flat.size(); ++i) t[i / 4][i % 4] = flat[i];
        return t;
    }(std::make_index_sequence<size_t{kVfpuKindCount} * 4>{});
}

}  // namespace psp::vfpu
