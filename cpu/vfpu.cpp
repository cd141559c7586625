/*
 * Runs VFPU instruction words against a CpuContext. Each word is looked up in a cache of handlers;
 * a miss decodes it and takes the handler for its kind and vector size from a table. Handlers
 * built here try the register and memory moves first, then arithmetic, which hands what it does
 * not know to the matrix group. Operands pass through read_vector and write_vector, which work
 * with the pending prefixes in vfpu_control. The returned Outcome decides what follows: done
 * resets the prefixes, keep_prefixes leaves them for a later instruction, and not_implemented
 * makes vfpu_execute trap.
 */
#include "cpu/vfpu.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "cpu/decoder.h"
#include "cpu/guest_memory.h"
#include "cpu/interpreter.h"
#include "cpu/vfpu_operands.h"

namespace psp {

namespace vfpu {
namespace {

uint32_t gpr_rs(const CpuContext& c, uint32_t w) { return c.gpr[(w >> 21) & 31]; }
uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
// The 16-bit offset of the loads and stores, with its two low bits dropped.
uint32_t offset_of(uint32_t w) {
    // The two low bits carry register or direction bits in these instructions, so they are cleared
    // before the sign extension: 0xFFF2 becomes 0xFFF0, which is -16. Adding the result to the
    // base wraps modulo 2^32.
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w & 0xFFFC)));
}

// The four registers of lv.q and its relatives: a column when bit 0 is clear, a row when set.
std::array<uint8_t, 4> quad_slots(uint32_t w) {
    const uint32_t t5 = (w >> 16) & 0x1F;
    std::array<uint8_t, 4> slots{};
    for (uint32_t k = 0; k < 4; ++k) {
        // A register index holds the row in bits 5-6, the matrix in bits 2-4 and the column in
        // bits 0-1. With t5 = 5 the column form gives 5, 37, 69, 101 and the row form 36, 37, 38,
        // 39.
        slots[k] = static_cast<uint8_t>((w & 1) == 0 ? t5 | (k << 5)
                                                     : ((t5 & 3) << 5) | (((t5 >> 2) & 7) << 2) | k);
    }
    return slots;
}

// The word's two lowest bits become bits 5-6 of the index, the row in the layout of quad_slots.
uint8_t single_slot(uint32_t w) { return static_cast<uint8_t>(((w & 3) << 5) | ((w >> 16) & 0x1F)); }

void load_quad(CpuContext& c, uint32_t w) {
    const uint32_t a = gpr_rs(c, w) + offset_of(w);
    const auto slots = quad_slots(w);
    for (uint32_t k = 0; k < 4; ++k) c.vfpr[slots[k]] = read_float(a + 4 * k);
}

void store_quad(const CpuContext& c, uint32_t w) {
    const uint32_t a = gpr_rs(c, w) + offset_of(w);
    const auto slots = quad_slots(w);
    for (uint32_t k = 0; k < 4; ++k) write_float(a + 4 * k, c.vfpr[slots[k]]);
}

// lvl.q/svl.q move R(3 - i) and the words below a; lvr.q/svr.q R(i) and the words above.
void unaligned_quad(CpuContext& c, uint32_t w, bool store) {
    const uint32_t a = gpr_rs(c, w) + offset_of(w);
    const uint32_t q = (a >> 2) & 3;
    const bool right = (w & 2) != 0;
    const auto slots = quad_slots(w);
    // Neither form crosses the 16-byte block that holds a. To load four words from 0x08, lvl.q at
    // 0x14 (q = 1) moves R(3) from 0x14 and R(2) from 0x10, and lvr.q at 0x08 (q = 2) moves R(0)
    // from 0x08 and R(1) from 0x0C.
    const uint32_t moved = right ? 4 - q : q + 1;
    for (uint32_t i = 0; i < moved; ++i) {
        const uint8_t slot = right ? slots[i] : slots[3 - i];
        const uint32_t address = right ? a + 4 * i : a - 4 * i;
        if (store) {
            write_float(address, c.vfpr[slot]);
        } else {
            c.vfpr[slot] = read_float(address);
        }
    }
}

// mfvc/mtvc name control registers 128-143 in the low byte; other numbers read 0 and take no
// writes, so nothing outside the 16 registers is ever touched.
uint32_t* control_register(CpuContext& c, uint32_t number) {
    if (number < vfpu_control::first_number ||
        number >= vfpu_control::first_number + vfpu_control::count) {
        return nullptr;
    }
    return &c.vfpu_control[number - vfpu_control::first_number];
}

// Moves between registers, control registers and memory. Here not_implemented just means that the
// kind belongs to another group; LocalOp then goes on to arithmetic. Values are copied straight
// from and to vfpr, without the prefixes.
TESSARA_VFPU_INLINE Outcome transfer(CpuContext& c, Kind kind, uint32_t w) {
    switch (kind) {
    case Kind::lv_s: c.vfpr[single_slot(w)] = read_float(gpr_rs(c, w) + offset_of(w)); break;
    case Kind::sv_s: write_float(gpr_rs(c, w) + offset_of(w), c.vfpr[single_slot(w)]); break;
    case Kind::lv_q: load_quad(c, w); break;
    case Kind::sv_q: store_quad(c, w); break;
    case Kind::lvl_q: case Kind::lvr_q: unaligned_quad(c, w, false); break;
    case Kind::svl_q: case Kind::svr_q: unaligned_quad(c, w, true); break;
    case Kind::mfv:
        // General register 0 must keep reading as zero, so a move into it is dropped.
        if (rt_of(w) != 0) c.gpr[rt_of(w)] = bits_of(c.vfpr[vd_of(w)]);
        break;
    case Kind::mtv: c.vfpr[vd_of(w)] = float_of(c.gpr[rt_of(w)]); break;
    case Kind::mfvc:
        if (rt_of(w) != 0) {
            const uint32_t* r = control_register(c, w & 0xFF);
            c.gpr[rt_of(w)] = r != nullptr ? *r : 0;
        }
        break;
    case Kind::mtvc:
        if (uint32_t* r = control_register(c, w & 0xFF)) *r = c.gpr[rt_of(w)];
        break;
    case Kind::vpfxs: c.vfpu_control[vfpu_control::source_prefix] = w & 0xFFFFF; break;
    case Kind::vpfxt: c.vfpu_control[vfpu_control::target_prefix] = w & 0xFFFFF; break;
    case Kind::vpfxd: c.vfpu_control[vfpu_control::destination_prefix] = w & 0xFFF; break;
    case Kind::vnop: case Kind::vsync: case Kind::vflush: break;
    default: return Outcome::not_implemented;
    }
    // A prefix set by vpfxs, vpfxt or vpfxd has to last until the instruction it is meant for, so
    // neither these nor a load in between may reset it.
    return Outcome::keep_prefixes;
}

// Which prefix register read_vector uses for an operand: S for the first source, T for the second.
constexpr int S = vfpu_control::source_prefix;
constexpr int T = vfpu_control::target_prefix;

float sign_of(float x) { return x > 0.0f ? 1.0f : x < 0.0f ? -1.0f : 0.0f; }

TESSARA_VFPU_INLINE float binary_op(Kind kind, float s, float t) {
    switch (kind) {
    case Kind::vadd: return s + t;
    case Kind::vsub: return s - t;
    case Kind::vmul: return s * t;
    case Kind::vdiv: return s / t;
    // Comparisons with NaN are false, so vmin and vmax return s when either operand is NaN; vscmp
    // gives 0.0 in that case.
    case Kind::vmin: return t < s ? t : s;
    case Kind::vmax: return t > s ? t : s;
    case Kind::vsge: return s >= t ? 1.0f : 0.0f;
    case Kind::vslt: return s < t ? 1.0f : 0.0f;
    case Kind::vscmp: return s > t ? 1.0f : s < t ? -1.0f : 0.0f;
    case Kind::vsbn:
        // The exponent is t's bit pattern read as an integer, not its float value: s = 1.5 with
        // the bits 3 gives 12.
        return static_cast<float>(std::ldexp(static_cast<double>(s), static_cast<int32_t>(bits_of(t))));
    default: return 0.0f;
    }
}

TESSARA_VFPU_INLINE void element_wise(CpuContext& c, Kind kind, uint32_t w, uint32_t n) {
    // Both sources are copied before anything is written, so the destination may overlap them.
    const Vec s = read_vector(c, vs_of(w), n, S);
    const Vec t = read_vector(c, vt_of(w), n, T);
    Vec d{};
    for (uint32_t k = 0; k < n; ++k) d[k] = binary_op(kind, s[k], t[k]);
    write_vector(c, vd_of(w), n, d);
}

// Sums run from element 0 upwards, in single precision.
TESSARA_VFPU_INLINE float dot(const Vec& s, const Vec& t, uint32_t n) {
    // Element 0 is used whatever n is. Starting from its product instead of 0.0 also lets a sum of
    // -0.0 terms stay -0.0.
    float sum = s[0] * t[0];
    for (uint32_t k = 1; k < n; ++k) sum += s[k] * t[k];
    return sum;
}

void write_scalar(CpuContext& c, uint32_t w, float value) { write_vector(c, vd_of(w), 1, {value}); }

TESSARA_VFPU_INLINE Outcome product(CpuContext& c, Kind kind, uint32_t w, uint32_t n) {
    const Vec s = read_vector(c, vs_of(w), n, S);
    switch (kind) {
    case Kind::vdot: write_scalar(c, w, dot(s, read_vector(c, vt_of(w), n, T), n)); break;
    case Kind::vhdp: {
        const Vec t = read_vector(c, vt_of(w), n, T);
        // The last element of s counts as 1, so n = 3 gives s0*t0 + s1*t1 + t2. One element needs
        // its own case because dot would still multiply element 0 for n = 0.
        write_scalar(c, w, n == 1 ? t[0] : dot(s, t, n - 1) + t[n - 1]);
        break;
    }
    case Kind::vscl: {
        // The factor is read as a one-element vector, whatever the size of s.
        const float t0 = read_vector(c, vt_of(w), 1, T)[0];
        Vec d{};
        for (uint32_t k = 0; k < n; ++k) d[k] = s[k] * t0;
        write_vector(c, vd_of(w), n, d);
        break;
    }
    case Kind::vcrs: {
        // Unsupported sizes leave before any write, so the trap sees the registers unchanged.
        if (n != 3) return Outcome::not_implemented;
        const Vec t = read_vector(c, vt_of(w), n, T);
        // These are the positive terms of a cross product without the subtraction: (1, 2, 3) and
        // (4, 5, 6) give (12, 12, 5), where the full product of vcrsp is (-3, 6, -3).
        write_vector(c, vd_of(w), 3, {s[1] * t[2], s[2] * t[0], s[0] * t[1]});
        break;
    }
    case Kind::vdet: {
        if (n != 2) return Outcome::not_implemented;
        const Vec t = read_vector(c, vt_of(w), n, T);
        write_scalar(c, w, s[0] * t[1] - t[0] * s[1]);
        break;
    }
    case Kind::vcrsp: {
        const Vec t = read_vector(c, vt_of(w), n, T);
        if (n == 3) {
            write_vector(c, vd_of(w), 3,
                         {s[1] * t[2] - t[1] * s[2], t[0] * s[2] - t[2] * s[0], t[1] * s[0] - t[0] * s[1]});
        } else if (n == 4) {
            // Four elements make a quaternion product s * t with the real part in element 3. The
            // order matters: (1, 0, 0, 0) times (0, 1, 0, 0) is (0, 0, 1, 0), and swapping them
            // negates the result.
            write_vector(c, vd_of(w), 4,
                         {s[0] * t[3] + s[1] * t[2] - s[2] * t[1] + s[3] * t[0],
                          s[1] * t[3] - s[0] * t[2] + s[2] * t[0] + s[3] * t[1],
                          s[0] * t[1] - s[1] * t[0] + s[2] * t[3] + s[3] * t[2],
                          -s[0] * t[0] - s[1] * t[1] - s[2] * t[2] + s[3] * t[3]});
        } else {
            return Outcome::not_implemented;
        }
        break;
    }
    case Kind::vfad: case Kind::vavg: {
        // The console's sum starts from +0.0, so elements that are all -0.0 add up to +0.0. The
        // result is one scalar: the destination's neighbours keep their values.
        float sum = 0.0f;
        for (uint32_t k = 0; k < n; ++k) sum += s[k];
        write_scalar(c, w, kind == Kind::vavg ? sum / static_cast<float>(n) : sum);
        break;
    }
    default: return Outcome::not_implemented;
    }
    return Outcome::done;
}

// Conditions from 8 up test s alone. With a NaN operand 1, 2, 3, 6 and 7 are false and 5 is true,
// so 7 cannot be replaced by the negation of 3.
bool compare(uint32_t condition, float s, float t) {
    switch (condition) {
    case 0: return false;
    case 1: return s == t;
    case 2: return s < t;
    case 3: return s <= t;
    case 4: return true;
    case 5: return s != t;
    case 6: return s >= t;
    case 7: return s > t;
    case 8: return s == 0.0f;
    case 9: return std::isnan(s);
    case 10: return std::isinf(s);
    case 11: return std::isnan(s) || std::isinf(s);
    case 12: return s != 0.0f;
    case 13: return !std::isnan(s);
    case 14: return !std::isinf(s);
    default: return std::isfinite(s);
    }
}

void compare_vectors(CpuContext& c, uint32_t w, uint32_t n) {
    const Vec s = read_vector(c, vs_of(w), n, S);
    const Vec t = read_vector(c, vt_of(w), n, T);
    uint32_t results = 0;
    for (uint32_t k = 0; k < n; ++k) results |= compare(w & 0xF, s[k], t[k]) ? 1u << k : 0;
    const uint32_t all_bits = (1u << n) - 1;
    uint32_t& codes = c.vfpu_control[vfpu_control::condition_codes];
    // Bit k is the result of element k, bit 4 says that at least one held and bit 5 that all did.
    // Bits of elements beyond n keep their value: n = 3 with elements 0 and 2 true sets bits 0, 2
    // and 4, clears 1 and 5 and leaves bit 3 alone.
    codes = (codes & ~(all_bits | 0x30u)) | results | (results != 0 ? 0x10u : 0) |
            (results == all_bits ? 0x20u : 0);
}

void conditional_move(CpuContext& c, uint32_t w, uint32_t n) {
    const Vec s = read_vector(c, vs_of(w), n, S);
    // The old destination is read without a prefix, since elements that are not moved are written
    // back below.
    Vec d = read_plain(c, vd_of(w), n);
    const uint32_t condition = (w >> 16) & 7;
    const uint32_t sense = (w >> 19) & 1;
    const uint32_t codes = c.vfpu_control[vfpu_control::condition_codes];
    if (condition != 7) {
        for (uint32_t k = 0; k < n; ++k) {
            // Conditions 0 to 5 use one code bit for the whole vector, among them the "any" and
            // "all" bits 4 and 5 from compare_vectors; 6 takes bit k for element k. Condition 7
            // moves nothing, yet the write still takes place.
            const uint32_t bit = (codes >> (condition == 6 ? k : condition)) & 1;
            // With sense 0 an element moves where its bit is set, with sense 1 where it is clear.
            if ((bit ^ sense) != 0) d[k] = s[k];
        }
    }
    write_vector(c, vd_of(w), n, d);
}

TESSARA_VFPU_INLINE float unary_op(Kind kind, float s) {
    switch (kind) {
    case Kind::vmov: return s;
    // Changing the sign on the bits also works for zeros and NaN, whose remaining bits stay as
    // they are.
    case Kind::vabs: return float_of(bits_of(s) & 0x7FFFFFFFu);
    case Kind::vneg: return float_of(bits_of(s) ^ 0x80000000u);
    // -0.0 is not below 0.0, so it passes through with its sign.
    case Kind::vsat0: return std::isnan(s) ? s : s < 0.0f ? 0.0f : s > 1.0f ? 1.0f : s;
    case Kind::vsat1: return std::isnan(s) ? s : s < -1.0f ? -1.0f : s > 1.0f ? 1.0f : s;
    case Kind::vocp: return 1.0f - s;
    case Kind::vsgn: return sign_of(s);
    default: return 0.0f;
    }
}

TESSARA_VFPU_INLINE void fill(CpuContext& c, Kind kind, uint32_t w, uint32_t n) {
    Vec d{};
    if (kind == Kind::vone) d = {1.0f, 1.0f, 1.0f, 1.0f};
    if (kind == Kind::vidt) {
        // The register number picks the place of the one, so writing consecutive registers builds
        // an identity matrix: number 6 gives (0, 0, 1, 0) for n = 4 and (1, 0) for n = 2.
        d[vd_of(w) & (n == 2 ? 1 : 3)] = 1.0f;
    }
    write_vector(c, vd_of(w), n, d);
}

TESSARA_VFPU_INLINE void immediate(CpuContext& c, Kind kind, uint32_t w) {
    const auto imm = static_cast<uint16_t>(w & 0xFFFF);
    const float value = kind == Kind::viim ? static_cast<float>(static_cast<int16_t>(imm))
                                           : vfpu_half_to_float(imm);
    // The immediate fills the low 16 bits, so the destination number sits in the field that other
    // instructions use for t.
    write_vector(c, vt_of(w), 1, {value});
}

TESSARA_VFPU_INLINE Mat fill_matrix(Kind kind, uint32_t n) {
    Mat m{};
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j)
            m[i][j] = kind == Kind::vmone || (kind == Kind::vmidt && i == j) ? 1.0f : 0.0f;
    return m;
}

TESSARA_VFPU_INLINE Mat multiply(const Mat& s, const Mat& t, uint32_t n) {
    Mat d{};
    // The first index of the result follows t and the second follows s. With s = {{1, 2}, {3, 4}}
    // and t = {{5, 6}, {7, 8}}, d[0][1] is 5*3 + 6*4 = 39.
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j) d[i][j] = dot(t[i], s[j], n);
    return d;
}

// m is the matrix size, from bits 23-24 of the word.
TESSARA_VFPU_INLINE void transform(CpuContext& c, uint32_t w, uint32_t n, uint32_t m) {
    const uint32_t used = m < n ? m : n;
    const Mat s = read_matrix(c, vs_of(w), m);
    const Vec t = read_vector(c, vt_of(w), used, T);
    Vec d{};
    for (uint32_t r = 0; r < m; ++r) {
        d[r] = dot(s[r], t, used);
        // A vector one element shorter than the matrix is taken to end in 1, so the last entry of
        // each s[r] is added as it stands. With m = 4 and n = 3 this is how a translation is
        // applied to a point.
        if (m - 1 == n) d[r] += s[r][m - 1];
    }
    write_vector(c, vd_of(w), m, d);
}

void rotate(CpuContext& c, uint32_t w, uint32_t n) {
    // The operand counts quarter turns: 1.0 is 90 degrees.
    const float a = read_vector(c, vs_of(w), 1, S)[0] * 1.5707964f;
    float sine = std::sin(a);
    const float cosine = std::cos(a);
    if (((w >> 20) & 1) != 0) sine = -sine;
    const uint32_t cos_at = (w >> 16) & 3;
    const uint32_t sin_at = (w >> 18) & 3;
    Vec d{};
    // With equal positions the sine fills the vector and the cosine, written last, replaces it in
    // one place: both at 1 with n = 3 gives (sine, cosine, sine). Different positions leave zeros
    // elsewhere, so cosine at 0 and sine at 2 gives (cosine, 0, sine).
    if (cos_at == sin_at) d = {sine, sine, sine, sine};
    d[sin_at] = sine;
    d[cos_at] = cosine;
    write_vector(c, vd_of(w), n, d);
}

TESSARA_VFPU_INLINE Outcome matrix(CpuContext& c, Kind kind, uint32_t w, uint32_t n) {
    switch (kind) {
    // The source matrix is read whole before the write, so the two may share registers.
    case Kind::vmmov: write_matrix(c, vd_of(w), n, read_matrix(c, vs_of(w), n)); break;
    case Kind::vmidt: case Kind::vmzero: case Kind::vmone:
        write_matrix(c, vd_of(w), n, fill_matrix(kind, n));
        break;
    case Kind::vmscl: {
        Mat m = read_matrix(c, vs_of(w), n);
        const float t0 = read_vector(c, vt_of(w), 1, T)[0];
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j) m[i][j] *= t0;
        write_matrix(c, vd_of(w), n, m);
        break;
    }
    case Kind::vmmul:
        write_matrix(c, vd_of(w), n, multiply(read_matrix(c, vs_of(w), n), read_matrix(c, vt_of(w), n), n));
        break;
    case Kind::vtfm:
        // A fixed matrix size lets each form's loops unroll.
        switch ((w >> 23) & 3) {
        case 1: transform(c, w, n, 2); break;
        case 2: transform(c, w, n, 3); break;
        default: transform(c, w, n, 4); break;
        }
        break;
    case Kind::vrot: rotate(c, w, n); break;
    // Last group in the chain: a kind that gets this far has no implementation here.
    default: return Outcome::not_implemented;
    }
    return Outcome::done;
}

TESSARA_VFPU_INLINE Outcome arithmetic(CpuContext& c, Kind kind, uint32_t w, uint32_t n) {
    switch (kind) {
    case Kind::vadd: case Kind::vsub: case Kind::vmul: case Kind::vdiv: case Kind::vmin:
    case Kind::vmax: case Kind::vsge: case Kind::vslt: case Kind::vscmp: case Kind::vsbn:
        element_wise(c, kind, w, n);
        return Outcome::done;
    case Kind::vdot: case Kind::vhdp: case Kind::vscl: case Kind::vcrs: case Kind::vdet:
    case Kind::vcrsp: case Kind::vfad: case Kind::vavg:
        return product(c, kind, w, n);
    case Kind::vcmp: compare_vectors(c, w, n); return Outcome::done;
    case Kind::vcmov: conditional_move(c, w, n); return Outcome::done;
    case Kind::vmov: case Kind::vabs: case Kind::vneg: case Kind::vsat0: case Kind::vsat1:
    case Kind::vocp: case Kind::vsgn:
        map_elements(c, w, n, [kind](float s) { return unary_op(kind, s); });
        return Outcome::done;
    case Kind::vzero: case Kind::vone: case Kind::vidt: fill(c, kind, w, n); return Outcome::done;
    case Kind::viim: case Kind::vfim: immediate(c, kind, w); return Outcome::done;
    default: return matrix(c, kind, w, n);
    }
}

// One handler for each kind and size. K and N are compile-time constants, so the switches in the
// inlined groups can fold down to the one case that applies. Conversions get a placeholder, which
// handlers() replaces.
template <uint16_t K, uint32_t N>
struct LocalOp {
    static Outcome run(CpuContext& c, uint32_t w) {
        if constexpr (is_conversion(K)) {
            return Outcome::not_implemented;
        } else {
            const Outcome outcome = transfer(c, static_cast<Kind>(K), w);
            return outcome != Outcome::not_implemented ? outcome : arithmetic(c, static_cast<Kind>(K), w, N);
        }
    }
};

// Handlers by kind: the conversion group's where it has one, this file's otherwise.
const HandlerTable& handlers() {
    // Built once, on the first call. The first index is the kind less kFirstVfpuKind, the second
    // the vector size less one.
    static const HandlerTable table = [] {
        HandlerTable t = make_handler_table<LocalOp>();
        const HandlerTable& conversions = conversion_handlers();
        for (uint16_t k = 0; k < kVfpuKindCount; ++k) {
            if (is_conversion(static_cast<uint16_t>(kFirstVfpuKind + k))) t[k] = conversions[k];
        }
        return t;
    }();
    return table;
}

// The handler of each instruction word met so far, in a direct-mapped cache, so that a word
// is decoded once rather than every time it runs. Guest code runs only on the main thread (its
// threads are fibers of it), so one cache serves all; a thread-local one would put 64 KiB of
// thread-local storage on every host thread, more than small-stack library threads can hold.
struct CachedWord {
    uint32_t word = 0;
    // Null marks an entry that was never filled. The test is needed because the word 0 would
    // otherwise match an empty entry.
    Handler handler = nullptr;
};
constexpr uint32_t kCacheBits = 12;
std::array<CachedWord, 1u << kCacheBits> g_cache;

// A real function instead of null, so that words of other kinds are cached too and the caller need
// not check.
Outcome not_a_vfpu_kind(CpuContext&, uint32_t) { return Outcome::not_implemented; }

[[gnu::noinline]] Handler refill(CachedWord& entry, uint32_t word) {
    const uint16_t kind = decode_word(word);
    entry.word = word;
    // The range test must come before the subtraction, since a lower kind would wrap to an index
    // far outside the table.
    entry.handler = kind >= kFirstVfpuKind && kind < kKindCount
                        ? handlers()[kind - kFirstVfpuKind][size_of(word) - 1]
                        : not_a_vfpu_kind;
    return entry.handler;
}

inline Handler handler_of(uint32_t word) {
    // The top 12 bits of the wrapped product are the index, so it stays below 4096 without a mask;
    // the word 1 lands in entry 0x9E3. Words that share an entry evict each other. A handler
    // depends on the word and not on its address, so rewritten guest code needs no invalidation.
    CachedWord& entry = g_cache[(word * 0x9E3779B1u) >> (32 - kCacheBits)];
    if (entry.word != word || entry.handler == nullptr) [[unlikely]] return refill(entry, word);
    return entry.handler;
}

}  // namespace
}  // namespace vfpu

void vfpu_not_implemented(const CpuContext& context, uint32_t word) {
    std::string mnemonic(mnemonic_of(decode_word(word)));
    char reason[96];
    // snprintf cuts a reason that is too long for the buffer.
    std::snprintf(reason, sizeof reason, "VFPU instruction %s (0x%08X) not implemented",
                  mnemonic.c_str(), word);
    trap(context, current_vfpu_address(), reason);
}

#ifdef TESSARA_COUNT_INSTRUCTIONS
namespace {
uint64_t g_vfpu_executed = 0;
}
uint64_t vfpu_executed_count() { return g_vfpu_executed; }
#else
uint64_t vfpu_executed_count() { return 0; }
#endif

bool vfpu_try_execute(CpuContext& context, uint32_t word) {
    using namespace vfpu;
#ifdef TESSARA_COUNT_INSTRUCTIONS
    // Counted before the handler runs, so words that turn out not to be implemented are included.
    ++g_vfpu_executed;
#endif
    const Outcome outcome = handler_of(word)(context, word);
    // Prefixes apply to one instruction, so a completed operation uses them up. After
    // not_implemented they remain, and the caller decides how to go on.
    if (outcome == Outcome::done) reset_prefixes(context);
    return outcome != Outcome::not_implemented;
}

void vfpu_execute(CpuContext& context, uint32_t word) {
    if (!vfpu_try_execute(context, word)) vfpu_not_implemented(context, word);
}

// The mask keeps `reg` within the 128 registers.
uint8_t vfpu_vector_index(uint32_t reg, uint32_t n, uint32_t k) {
    return vfpu::detail::vector_index(reg & 0x7F, n, k);
}
uint8_t vfpu_matrix_index(uint32_t reg, uint32_t n, uint32_t i, uint32_t j) {
    return vfpu::detail::matrix_index(reg & 0x7F, n, i, j);
}

}  // namespace psp
