// The VFPU's conversions, elementary functions, random numbers, constants and shuffles.

#include <cmath>
#include <limits>
#include <numbers>

#include "cpu/kind_table.h"
#include "cpu/vfpu.h"
#include "cpu/vfpu_operands.h"

namespace psp {

namespace vfpu {
namespace {

// This is the prefix slot handed to read_vector and read_raw, so the operand that vs names goes
// through the source prefix.
constexpr int S = vfpu_control::source_prefix;
constexpr float kHalfPi = 1.5707964f;

// This is a five-bit field, so the scale runs from 0 to 31. Float-to-integer conversions multiply
// by 2^scale and vi2f divides by it. vcst uses the same bits as its table index.
uint32_t scale_of(uint32_t w) { return (w >> 16) & 0x1F; }

// vcst's table; entries 20-31 are 0.
constexpr std::array<float, 32> kConstants = [] {
    using namespace std::numbers;
    // Zero-filling first means entry 0 reads as 0 too. With 32 entries, every value of the
    // five-bit index stays inside the table.
    std::array<float, 32> t{};
    t[1] = std::numeric_limits<float>::max();
    t[2] = static_cast<float>(sqrt2);
    t[3] = static_cast<float>(1.0 / sqrt2);
    t[4] = static_cast<float>(2.0 * inv_sqrtpi);
    t[5] = static_cast<float>(2.0 * inv_pi);
    t[6] = static_cast<float>(inv_pi);
    t[7] = static_cast<float>(pi / 4);
    t[8] = static_cast<float>(pi / 2);
    t[9] = static_cast<float>(pi);
    t[10] = static_cast<float>(e);
    t[11] = static_cast<float>(log2e);
    t[12] = static_cast<float>(log10e);
    t[13] = static_cast<float>(ln2);
    t[14] = static_cast<float>(ln10);
    t[15] = static_cast<float>(2 * pi);
    t[16] = static_cast<float>(pi / 6);
    t[17] = static_cast<float>(1.0 / 3.321928094887362347870319429489390175864831393);  // log10(2)
    t[18] = static_cast<float>(3.321928094887362347870319429489390175864831393);        // log2(10)
    t[19] = static_cast<float>(sqrt3 / 2);
    return t;
}();

// Angles are in quarter turns: vsin of 1 computes sin(pi/2) = 1, and vasin divides by the same
// constant, so vasin of 1 gives 1 back. Zero and out-of-domain inputs follow the maths library:
// vrcp of 0 is infinity, vsqrt of -1 is a NaN and vlgb of 0 is minus infinity.
TESSARA_VFPU_INLINE float elementary(Kind kind, float s) {
    switch (kind) {
    case Kind::vrcp: return 1.0f / s;
    case Kind::vnrcp: return -1.0f / s;
    case Kind::vrsq: return 1.0f / std::sqrt(s);
    case Kind::vsqrt: return std::sqrt(s);
    case Kind::vsin: return std::sin(s * kHalfPi);
    case Kind::vcos: return std::cos(s * kHalfPi);
    case Kind::vnsin: return -std::sin(s * kHalfPi);
    case Kind::vasin: return std::asin(s) / kHalfPi;
    case Kind::vexp2: return std::exp2(s);
    case Kind::vrexp2: return 1.0f / std::exp2(s);
    case Kind::vlog2: return std::log2(s);
    default: return std::logb(s);  // vlgb
    }
}

// All four source elements are read whatever n is, because even the first results combine distant
// elements; n limits only the write. vbfy2 on a pair with 4, 3, 2, 1 in the source row writes 4 +
// 2 = 6 and 3 + 1 = 4.
TESSARA_VFPU_INLINE void shuffle(CpuContext& c, Kind kind, uint32_t w, uint32_t n) {
    const Vec s = read_vector(c, vs_of(w), 4, S);
    // Both helpers return their first argument when the comparison is false, which covers equal
    // values and a NaN on either side, so argument order matters there.
    auto lo = [](float a, float b) { return b < a ? b : a; };
    auto hi = [](float a, float b) { return b > a ? b : a; };
    Vec d{};
    switch (kind) {
    case Kind::vsrt1: d = {lo(s[0], s[1]), hi(s[0], s[1]), lo(s[2], s[3]), hi(s[2], s[3])}; break;
    case Kind::vsrt2: d = {lo(s[0], s[3]), lo(s[1], s[2]), hi(s[1], s[2]), hi(s[0], s[3])}; break;
    case Kind::vsrt3: d = {hi(s[0], s[1]), lo(s[0], s[1]), hi(s[2], s[3]), lo(s[2], s[3])}; break;
    case Kind::vsrt4: d = {hi(s[0], s[3]), hi(s[1], s[2]), lo(s[1], s[2]), lo(s[0], s[3])}; break;
    case Kind::vbfy1: d = {s[0] + s[1], s[0] - s[1], s[2] + s[3], s[2] - s[3]}; break;
    default: d = {s[0] + s[2], s[1] + s[3], s[0] - s[2], s[1] - s[3]}; break;  // vbfy2
    }
    write_vector(c, vd_of(w), n, d);
}

// The rounding of vf2in, vf2iz, vf2iu and vf2id, in that order.
TESSARA_VFPU_INLINE double round_by(uint16_t kind, double x) {
    switch (static_cast<Kind>(kind)) {
    case Kind::vf2in: {
        double lower = std::floor(x);
        const double rest = x - lower;
        // A tie goes to the even neighbour: -2.5 has floor -3 and rest 0.5, and since -3 is odd it
        // moves up to -2, while 2.5 has the even floor 2 and stays. This does not depend on the
        // host's rounding mode.
        if (rest > 0.5 || (rest == 0.5 && std::fmod(lower, 2.0) != 0.0)) lower += 1.0;
        return lower;
    }
    case Kind::vf2iz: return std::trunc(x);
    case Kind::vf2iu: return std::ceil(x);
    default: return std::floor(x);
    }
}

TESSARA_VFPU_INLINE uint32_t float_to_int(uint16_t kind, float s, uint32_t scale) {
    // NaN has to leave first: it fails both range comparisons below, and casting it to an integer
    // is undefined.
    if (std::isnan(s)) return 0x7FFFFFFFu;
    // Scaling is done in double, where a float times up to 2^31 is exact and cannot overflow. With
    // scale 31, 0.5 becomes 2^30 = 0x40000000, and 1.0 becomes 2^31, which the next check
    // saturates to 0x7FFFFFFF.
    const double x = round_by(kind, std::ldexp(static_cast<double>(s), static_cast<int>(scale)));
    if (x >= 2147483647.0) return 0x7FFFFFFFu;
    if (x <= -2147483648.0) return 0x80000000u;
    // The cast goes through int32_t because converting a negative double straight to an unsigned
    // type is undefined; this way -2 becomes 0xFFFFFFFE.
    return static_cast<uint32_t>(static_cast<int32_t>(x));
}

TESSARA_VFPU_INLINE void float_to_ints(CpuContext& c, uint16_t kind, uint32_t w, uint32_t n) {
    const Vec s = read_vector(c, vs_of(w), n, S);
    Raw d{};
    for (uint32_t k = 0; k < n; ++k) d[k] = float_to_int(kind, s[k], scale_of(w));
    // Results are stored as bit patterns, not floats, so the destination prefix's saturation
    // leaves them alone while its write mask still holds.
    write_raw(c, vd_of(w), n, d);
}

void ints_to_floats(CpuContext& c, uint32_t w, uint32_t n) {
    const Raw s = read_raw(c, vs_of(w), n, S);
    Vec d{};
    for (uint32_t k = 0; k < n; ++k) {
        // The integer is rounded to float before it is scaled down, so 0x7FFFFFFF becomes 2^31
        // and, with scale 31, gives exactly 1.0. With scale 8, -128 gives -0.5.
        d[k] = std::ldexp(static_cast<float>(static_cast<int32_t>(s[k])), -static_cast<int>(scale_of(w)));
    }
    write_vector(c, vd_of(w), n, d);
}

// Red sits in the lowest byte and stays lowest in the result. Each channel is cut to its top bits
// without rounding: 0xFFEEDDCC in vt5650 keeps r = 0x19, g = 0x37 and b = 0x1D, which pack to
// 0xEEF9.
TESSARA_VFPU_INLINE uint32_t pack_colour(Kind kind, uint32_t colour) {
    const uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    const uint32_t a = colour >> 24;
    switch (kind) {
    case Kind::vt4444: return (r >> 4) | ((g >> 4) << 4) | ((b >> 4) << 8) | ((a >> 4) << 12);
    case Kind::vt5551: return (r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10) | ((a >> 7) << 15);
    default: return (r >> 3) | ((g >> 2) << 5) | ((b >> 3) << 11);  // vt5650
    }
}

uint32_t half_of(uint32_t word, uint32_t which) { return which == 0 ? word & 0xFFFF : word >> 16; }

// Two source words (a pair) become one 32-bit result: vf2h, vi2us, vi2s and the colour packs.
TESSARA_VFPU_INLINE uint32_t pack_pair(Kind kind, uint32_t first, uint32_t second) {
    auto one = [kind](uint32_t v) -> uint32_t {
        switch (kind) {
        case Kind::vf2h: return vfpu_float_to_half(float_of(v));
        // A negative value clamps to 0; otherwise bits 15-30 are kept, so 0x7FFF8000 gives 0xFFFF
        // and 0x00010000 gives 2.
        case Kind::vi2us: return static_cast<int32_t>(v) < 0 ? 0 : (v >> 15) & 0xFFFF;
        case Kind::vi2s: return v >> 16;
        default: return pack_colour(kind, v);
        }
    };
    // The first word of the pair always lands in the low half, the order in which double_up takes
    // halves apart again.
    return one(first) | (one(second) << 16);
}

TESSARA_VFPU_INLINE Outcome halve(CpuContext& c, Kind kind, uint32_t w, uint32_t n) {
    // Sources are consumed in pairs, so sizes 1 and 3 are refused. Returning before any read or
    // write keeps the context unchanged, as vfpu_try_execute promises.
    if (n % 2 != 0) return Outcome::not_implemented;
    const Raw s = read_raw(c, vs_of(w), n, S);
    Raw d{};
    for (uint32_t k = 0; k < n / 2; ++k) d[k] = pack_pair(kind, s[2 * k], s[2 * k + 1]);
    write_raw(c, vd_of(w), n / 2, d);
    return Outcome::done;
}

// vh2f, vus2i, vs2i and vsocp turn each source element into two results.
TESSARA_VFPU_INLINE Outcome double_up(CpuContext& c, Kind kind, uint32_t w, uint32_t n) {
    // Twice n results must fit a vector of at most four, so sizes 3 and 4 are refused before
    // anything is written.
    if (n > 2) return Outcome::not_implemented;
    const Vec s = read_vector(c, vs_of(w), n, S);
    Vec d{};
    Raw raw{};
    for (uint32_t k = 0; k < 2 * n; ++k) {
        // Results 0 and 1 come from source element 0 and results 2 and 3 from element 1, low half
        // first.
        const uint32_t h = half_of(bits_of(s[k / 2]), k % 2);
        switch (kind) {
        case Kind::vh2f: d[k] = vfpu_half_to_float(static_cast<uint16_t>(h)); break;
        // Shifting by 15 rather than 16 leaves the sign bit clear, so 0xFFFF becomes the positive
        // 0x7FFF8000, the reverse of vi2us.
        case Kind::vus2i: raw[k] = h << 15; break;
        case Kind::vs2i: raw[k] = h << 16; break;
        default: {  // vsocp
            // Each source gives its complement and then itself, both clamped to 0..1: 0.25 gives
            // 0.75 and 0.25, and 1.5 gives 0 and 1.
            const float x = k % 2 == 0 ? 1.0f - s[k / 2] : s[k / 2];
            d[k] = x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
            break;
        }
        }
    }
    // Only vh2f and vsocp produce floats, so only they take the path on which the destination
    // prefix can saturate. The integer results are written as bits.
    if (kind == Kind::vh2f || kind == Kind::vsocp) {
        write_vector(c, vd_of(w), 2 * n, d);
    } else {
        write_raw(c, vd_of(w), 2 * n, raw);
    }
    return Outcome::done;
}

// vuc2i and vc2i: the four bytes of one word become four words.
TESSARA_VFPU_INLINE void unpack_bytes(CpuContext& c, Kind kind, uint32_t w) {
    const uint32_t v = read_raw(c, vs_of(w), 1, S)[0];
    Raw d{};
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t byte = (v >> (8 * k)) & 0xFF;
        // For vuc2i the multiplication repeats the byte four times and the shift clears the sign
        // bit, stretching 0..0xFF over 0..0x7FFFFFFF: 0x80 gives 0x40404040. vc2i puts the byte at
        // the top, so its high bit becomes the sign.
        d[k] = kind == Kind::vuc2i ? (byte * 0x01010101u) >> 1 : byte << 24;
    }
    write_raw(c, vd_of(w), 4, d);
}

// vi2uc and vi2c: four words become the four bytes of one word.
TESSARA_VFPU_INLINE void pack_bytes(CpuContext& c, Kind kind, uint32_t w) {
    const Raw s = read_raw(c, vs_of(w), 4, S);
    uint32_t packed = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        // vi2c takes the top byte, sign included. vi2uc turns negatives into 0 and otherwise takes
        // bits 23-30, so 0x40000000 gives 0x80.
        const uint32_t byte = kind == Kind::vi2c                    ? s[k] >> 24
                              : static_cast<int32_t>(s[k]) < 0 ? 0
                                                                    : (s[k] >> 23) & 0xFF;
        packed |= byte << (8 * k);
    }
    write_raw(c, vd_of(w), 1, {packed});
}

uint32_t draw(CpuContext& c) {
    uint32_t x = c.vfpu_control[vfpu_control::random_state];
    // The shift and xor steps map 0 to 0, so a zero state would repeat forever. A nonzero state
    // never reaches 0, because each step is reversible.
    if (x == 0) x = 0x12345678;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c.vfpu_control[vfpu_control::random_state] = x;
    return x;
}

TESSARA_VFPU_INLINE void random_numbers(CpuContext& c, Kind kind, uint32_t w, uint32_t n) {
    Raw d{};
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t x = draw(c);
        // The top 23 bits of the draw become the fraction of a float with the exponent of 1.0,
        // giving a value in [1, 2): 0x87985AA5 becomes 0x3FC3CC2D. vrndf2 then doubles it into [2,
        // 4).
        d[k] = kind == Kind::vrndi ? x : (x >> 9) | 0x3F800000u;
        if (kind == Kind::vrndf2) d[k] = bits_of(float_of(d[k]) * 2.0f);
    }
    if (kind == Kind::vrndi) {
        write_raw(c, vd_of(w), n, d);
        return;
    }
    Vec v{};
    for (uint32_t k = 0; k < n; ++k) v[k] = float_of(d[k]);
    write_vector(c, vd_of(w), n, v);
}

// A kind is carried out only if is_conversion accepts it and it has a case here; others fall to
// the default, which touches nothing. The outcome also says whether the prefixes survive the
// instruction.
TESSARA_VFPU_INLINE Outcome conversion(CpuContext& c, uint16_t kind_number, uint32_t w, uint32_t n) {
    const auto kind = static_cast<Kind>(kind_number);
    switch (kind) {
    case Kind::vrcp: case Kind::vrsq: case Kind::vsin: case Kind::vcos: case Kind::vexp2:
    case Kind::vlog2: case Kind::vsqrt: case Kind::vasin: case Kind::vnrcp: case Kind::vnsin:
    case Kind::vrexp2: case Kind::vlgb:
        map_elements(c, w, n, [kind](float s) { return elementary(kind, s); });
        break;
    case Kind::vsrt1: case Kind::vsrt2: case Kind::vsrt3: case Kind::vsrt4: case Kind::vbfy1:
    case Kind::vbfy2:
        shuffle(c, kind, w, n);
        break;
    case Kind::vf2in: case Kind::vf2iz: case Kind::vf2iu: case Kind::vf2id:
        float_to_ints(c, kind_number, w, n);
        break;
    case Kind::vi2f: ints_to_floats(c, w, n); break;
    case Kind::vf2h: case Kind::vi2us: case Kind::vi2s: case Kind::vt4444: case Kind::vt5551:
    case Kind::vt5650:
        return halve(c, kind, w, n);
    case Kind::vh2f: case Kind::vus2i: case Kind::vs2i: case Kind::vsocp:
        return double_up(c, kind, w, n);
    case Kind::vuc2i: case Kind::vc2i: unpack_bytes(c, kind, w); break;
    case Kind::vi2uc: case Kind::vi2c: pack_bytes(c, kind, w); break;
    case Kind::vcst: {
        const float value = kConstants[(w >> 16) & 0x1F];
        write_vector(c, vd_of(w), n, {value, value, value, value});
        break;
    }
    case Kind::vrndi: case Kind::vrndf1: case Kind::vrndf2: random_numbers(c, kind, w, n); break;
    case Kind::vrnds:
        // The register is read directly rather than through read_vector, so a pending source
        // prefix does not alter the seed.
        c.vfpu_control[vfpu_control::random_state] = bits_of(c.vfpr[vs_of(w)]);
        return Outcome::keep_prefixes;
    case Kind::vmfvc:
        // The mask keeps the index within the sixteen control elements, for reading here and for
        // writing in vmtvc.
        c.vfpr[vd_of(w)] = float_of(c.vfpu_control[vs_of(w) & 0xF]);
        return Outcome::keep_prefixes;
    case Kind::vmtvc:
        c.vfpu_control[vd_of(w) & 0xF] = bits_of(c.vfpr[vs_of(w)]);
        // vmtvc may itself have just written a prefix element, which would be lost if the prefixes
        // were reset after it.
        return Outcome::keep_prefixes;
    default: return Outcome::not_implemented;
    }
    return Outcome::done;
}

// Kind and size arrive as template constants, so once conversion is inlined its switch can shrink
// to a single case. The constexpr test avoids instantiating that body for kinds that belong
// elsewhere.
template <uint16_t K, uint32_t N>
struct ConversionOp {
    static Outcome run(CpuContext& c, uint32_t w) {
        if constexpr (is_conversion(K)) {
            return conversion(c, K, w, N);
        } else {
            return Outcome::not_implemented;
        }
    }
};

}  // namespace

const HandlerTable& conversion_handlers() {
    // The table is built on the first call and lives until the program ends, so the returned
    // reference stays valid.
    static const HandlerTable table = make_handler_table<ConversionOp>();
    return table;
}

}  // namespace vfpu

uint16_t vfpu_float_to_half(float value) {
    const uint32_t v = vfpu::bits_of(value);
    const auto sign = static_cast<uint16_t>((v >> 16) & 0x8000);
    const uint32_t exponent = (v >> 23) & 0xFF;
    const uint32_t fraction = v & 0x7FFFFF;
    // Every NaN collapses to a single pattern per sign, 0x7E00 or 0xFE00; the payload is dropped.
    if (exponent == 255) return static_cast<uint16_t>(sign | (fraction == 0 ? 0x7C00 : 0x7E00));
    if (exponent > 142) return static_cast<uint16_t>(sign | 0x7C00);
    // The exponent bias drops from 127 to 15, hence 112. Extra fraction bits are cut off, not
    // rounded, so 65520 gives 0x7BFF rather than infinity.
    if (exponent > 112) return static_cast<uint16_t>(sign | ((exponent - 112) << 10) | (fraction >> 13));
    if (exponent < 102) return sign;
    // Smaller values become subnormal halves: the implicit leading bit is made explicit and
    // shifted down. 1e-5 has exponent 110, so the shift is 16 and the result 0x00A7. The check
    // above also keeps the shift at 24 or less.
    return static_cast<uint16_t>(sign | ((fraction | 0x800000) >> (126 - exponent)));
}

float vfpu_half_to_float(uint16_t half) {
    const uint32_t exponent = (half >> 10) & 0x1F;
    const uint32_t fraction = half & 0x3FF;
    const uint32_t sign = (half & 0x8000u) << 16;
    if (exponent == 31) return vfpu::float_of(sign | 0x7F800000u | (fraction << 13));
    // A subnormal counts in units of 2^-24. A normal half adds the implicit 1024, so 0x3C00 with
    // exponent 15 gives 1024 * 2^-10 = 1.0.
    const float magnitude = exponent == 0
                                ? std::ldexp(static_cast<float>(fraction), -24)
                                : std::ldexp(static_cast<float>(fraction + 1024), static_cast<int>(exponent) - 25);
    // Negating at the end also gives 0x8000 its negative zero.
    return sign != 0 ? -magnitude : magnitude;
}

}  // namespace psp
