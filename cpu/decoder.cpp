/*
 * Turns the instruction words of a guest code range into an array of ready-to-run records.
 * predecode_module_code reads each word from guest memory and passes it to decode_record, which
 * gets the kind from decode_word and then unpacks operands, turns branch targets into record
 * indexes and replaces some effect-free instructions with nop. Import stubs are written over the
 * decoded records afterwards, and the finished window replaces the shared g_window that
 * code_window hands out. The records are a snapshot: code written to guest memory later is not
 * seen until the range is decoded again.
 */
#include "cpu/decoder.h"

#include <array>
#include <initializer_list>
#include <utility>

#include "cpu/guest_memory.h"

namespace psp {

namespace {

// Many decoders add a field value to K of a group's first kind, so such groups must stay
// consecutive and in encoding order in Kind.
constexpr uint16_t K(Kind kind) { return kind_index(kind); }
// Being 0, it is also what value-initialised table slots hold, so encodings without an entry
// decode as invalid.
constexpr uint16_t kInvalid = 0;

constexpr uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
constexpr uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
constexpr uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
constexpr uint32_t sa_of(uint32_t w) { return (w >> 6) & 31; }
constexpr uint32_t function_of(uint32_t w) { return w & 63; }
// 0xFFFC becomes 0xFFFFFFFC, that is -4. The result stays unsigned so that later address sums wrap
// instead of overflowing.
constexpr uint32_t sign_extend16(uint32_t w) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w & 0xFFFF)));
}

// Opcode 0 by function field; 2 and 6 are refined by rs and sa.
constexpr std::array<uint16_t, 64> kSpecial = [] {
    std::array<uint16_t, 64> t{};
    t[0] = K(Kind::sll), t[2] = K(Kind::srl), t[3] = K(Kind::sra), t[4] = K(Kind::sllv);
    t[6] = K(Kind::srlv), t[7] = K(Kind::srav), t[8] = K(Kind::jr), t[9] = K(Kind::jalr);
    t[10] = K(Kind::movz), t[11] = K(Kind::movn), t[12] = K(Kind::syscall);
    t[13] = K(Kind::break_), t[15] = K(Kind::sync), t[16] = K(Kind::mfhi);
    t[17] = K(Kind::mthi), t[18] = K(Kind::mflo), t[19] = K(Kind::mtlo), t[22] = K(Kind::clz);
    t[23] = K(Kind::clo), t[24] = K(Kind::mult), t[25] = K(Kind::multu), t[26] = K(Kind::div);
    t[27] = K(Kind::divu), t[28] = K(Kind::madd), t[29] = K(Kind::maddu);
    t[32] = K(Kind::add), t[33] = K(Kind::addu), t[34] = K(Kind::sub), t[35] = K(Kind::subu);
    t[36] = K(Kind::and_), t[37] = K(Kind::or_), t[38] = K(Kind::xor_), t[39] = K(Kind::nor);
    t[42] = K(Kind::slt), t[43] = K(Kind::sltu), t[44] = K(Kind::max), t[45] = K(Kind::min);
    t[46] = K(Kind::msub), t[47] = K(Kind::msubu);
    return t;
}();

uint16_t decode_special(uint32_t w) {
    switch (function_of(w)) {
    case 0:
        // The all-zero word is formally a shift of r0 by 0, the usual MIPS nop. Any other word
        // with function 0 is a real sll.
        return w == 0 ? K(Kind::nop) : K(Kind::sll);
    case 2:
        return rs_of(w) == 0 ? K(Kind::srl) : rs_of(w) == 1 ? K(Kind::rotr) : kInvalid;
    case 6:
        return sa_of(w) == 0 ? K(Kind::srlv) : sa_of(w) == 1 ? K(Kind::rotrv) : kInvalid;
    default:
        return kSpecial[function_of(w)];
    }
}

uint16_t decode_regimm(uint32_t w) {
    switch (rt_of(w)) {
    case 0: return K(Kind::bltz);
    case 1: return K(Kind::bgez);
    case 2: return K(Kind::bltzl);
    case 3: return K(Kind::bgezl);
    case 16: return K(Kind::bltzal);
    case 17: return K(Kind::bgezal);
    case 18: return K(Kind::bltzall);
    case 19: return K(Kind::bgezall);
    default: return kInvalid;
    }
}

uint16_t decode_cop0(uint32_t w) {
    switch (rs_of(w)) {
    case 0: return K(Kind::mfc0);
    case 2: return K(Kind::cfc0);
    case 4: return K(Kind::mtc0);
    case 6: return K(Kind::ctc0);
    case 16: return function_of(w) == 24 ? K(Kind::eret) : kInvalid;
    default: return kInvalid;
    }
}

uint16_t decode_cop1(uint32_t w) {
    uint32_t f = function_of(w);
    switch (rs_of(w)) {
    case 0: return K(Kind::mfc1);
    case 2: return K(Kind::cfc1);
    case 4: return K(Kind::mtc1);
    case 6: return K(Kind::ctc1);
    case 8: return rt_of(w) < 4 ? static_cast<uint16_t>(K(Kind::bc1f) + rt_of(w)) : kInvalid;
    case 16:
        if (f < 8) return static_cast<uint16_t>(K(Kind::add_s) + f);
        // The subtraction makes the offset start at 0 for function 12, so 13 gives the kind right
        // after round_w_s.
        if (f >= 12 && f < 16) return static_cast<uint16_t>(K(Kind::round_w_s) + f - 12);
        if (f == 36) return K(Kind::cvt_w_s);
        // The sixteen compares share one kind. decode_record keeps the low four function bits as
        // the condition, so function 50 is stored as condition 2.
        if (f >= 48) return K(Kind::c_cond_s);
        return kInvalid;
    case 20: return f == 32 ? K(Kind::cvt_s_w) : kInvalid;
    default: return kInvalid;
    }
}

uint16_t decode_special2(uint32_t w) {
    switch (function_of(w)) {
    case 0: return K(Kind::halt);
    case 36: return K(Kind::mfic);
    case 38: return K(Kind::mtic);
    default: return kInvalid;
    }
}

uint16_t decode_special3(uint32_t w) {
    switch (function_of(w)) {
    case 0: return K(Kind::ext);
    case 4: return K(Kind::ins);
    case 32:
        switch (sa_of(w)) {
        case 2: return K(Kind::wsbh);
        case 3: return K(Kind::wsbw);
        case 16: return K(Kind::seb);
        case 20: return K(Kind::bitrev);
        case 24: return K(Kind::seh);
        default: return kInvalid;
        }
    default: return kInvalid;
    }
}

// ---- VFPU ----------------------------------------------------------------------------------

constexpr uint32_t vfpu_sub(uint32_t w) { return (w >> 23) & 7; }

// Opcode 0x34, rows 0-2, by rt.
constexpr std::array<std::array<uint16_t, 32>, 3> kVfpuUnary = [] {
    std::array<std::array<uint16_t, 32>, 3> t{};
    auto& r0 = t[0];
    // Each run of rt values maps to a run of kinds. Gaps such as 8 to 15 in this row stay 0 and
    // decode as invalid.
    for (uint16_t i = 0; i < 8; ++i) r0[i] = static_cast<uint16_t>(K(Kind::vmov) + i);
    for (uint16_t i = 0; i < 8; ++i) r0[16 + i] = static_cast<uint16_t>(K(Kind::vrcp) + i);
    r0[24] = K(Kind::vnrcp), r0[26] = K(Kind::vnsin), r0[28] = K(Kind::vrexp2);
    auto& r1 = t[1];
    for (uint16_t i = 0; i < 4; ++i) r1[i] = static_cast<uint16_t>(K(Kind::vrnds) + i);
    r1[18] = K(Kind::vf2h), r1[19] = K(Kind::vh2f), r1[22] = K(Kind::vsbz);
    r1[23] = K(Kind::vlgb);
    for (uint16_t i = 0; i < 8; ++i) r1[24 + i] = static_cast<uint16_t>(K(Kind::vuc2i) + i);
    auto& r2 = t[2];
    for (uint16_t i = 0; i < 11; ++i) r2[i] = static_cast<uint16_t>(K(Kind::vsrt1) + i);
    r2[16] = K(Kind::vmfvc), r2[17] = K(Kind::vmtvc), r2[25] = K(Kind::vt4444);
    r2[26] = K(Kind::vt5551), r2[27] = K(Kind::vt5650);
    return t;
}();

// rs selects the group. Below 3 it is a table row and rt selects the operation; from 24 up its low
// three bits are ignored, so all eight values give vwbn. 22 and 23 are invalid.
uint16_t decode_vfpu_unary(uint32_t w) {
    uint32_t rs = rs_of(w);
    if (rs < 3) return kVfpuUnary[rs][rt_of(w)];
    if (rs == 3) return K(Kind::vcst);
    if (rs >= 16 && rs < 20) return static_cast<uint16_t>(K(Kind::vf2in) + rs - 16);
    if (rs == 20) return K(Kind::vi2f);
    if (rs == 21) return (w & (1u << 20)) == 0 ? K(Kind::vcmov) : kInvalid;
    if (rs >= 24) return K(Kind::vwbn);
    return kInvalid;
}

// The tests depend on their order. rs 0-3 is vmmul, so the clear bit 25 test sees just 4-15 for
// vtfm; then 16-19 is vmscl, 20-23 vcrsp and 29-31 vrot. 28 is split further by rt, and 24-27
// falls through to invalid.
uint16_t decode_vfpu_matrix(uint32_t w) {
    uint32_t rs = rs_of(w);
    if (rs < 4) return K(Kind::vmmul);
    if ((w & (1u << 25)) == 0) return K(Kind::vtfm);
    if (rs < 20) return K(Kind::vmscl);
    if (rs < 24) return K(Kind::vcrsp);
    if (rs > 28) return K(Kind::vrot);
    if (rs == 28) {
        switch (rt_of(w)) {
        case 0: return K(Kind::vmmov);
        case 3: return K(Kind::vmidt);
        case 6: return K(Kind::vmzero);
        case 7: return K(Kind::vmone);
        default: return kInvalid;
        }
    }
    return kInvalid;
}

uint16_t decode_vfpu_transfer(uint32_t w) {
    // Bit 7 separates the control registers from the ordinary VFPU registers in both transfer
    // directions.
    bool control = (w & 0x80) != 0;
    switch (rs_of(w)) {
    case 3: return control ? K(Kind::mfvc) : K(Kind::mfv);
    case 7: return control ? K(Kind::mtvc) : K(Kind::mtv);
    case 8: return static_cast<uint16_t>(K(Kind::bvf) + ((w >> 16) & 3));
    default: return kInvalid;
    }
}

// Linear search for small sparse groups; an index that is not listed gives kInvalid.
uint16_t pick(uint32_t index, std::initializer_list<std::pair<uint32_t, Kind>> choices) {
    for (auto [value, kind] : choices) {
        if (value == index) return K(kind);
    }
    return kInvalid;
}

uint16_t decode_vfpu(uint32_t w) {
    switch (w >> 26) {
    case 0x12: return decode_vfpu_transfer(w);
    case 0x18:
        return pick(vfpu_sub(w),
                    {{0, Kind::vadd}, {1, Kind::vsub}, {2, Kind::vsbn}, {7, Kind::vdiv}});
    case 0x19:
        return pick(vfpu_sub(w), {{0, Kind::vmul}, {1, Kind::vdot}, {2, Kind::vscl},
                                  {4, Kind::vhdp}, {5, Kind::vcrs}, {6, Kind::vdet}});
    case 0x1B:
        return pick(vfpu_sub(w), {{0, Kind::vcmp}, {2, Kind::vmin}, {3, Kind::vmax},
                                  {5, Kind::vscmp}, {6, Kind::vsge}, {7, Kind::vslt}});
    case 0x32: return K(Kind::lv_s);
    case 0x34: return decode_vfpu_unary(w);
    case 0x35: return (w & 2) == 0 ? K(Kind::lvl_q) : K(Kind::lvr_q);
    case 0x36: return K(Kind::lv_q);
    case 0x37: {
        // The prefix kinds appear twice because the lowest sub bit, bit 23, does not select among
        // them. It does tell viim from vfim.
        constexpr std::array<Kind, 8> by_sub{Kind::vpfxs, Kind::vpfxs, Kind::vpfxt, Kind::vpfxt,
                                             Kind::vpfxd, Kind::vpfxd, Kind::viim,  Kind::vfim};
        return K(by_sub[vfpu_sub(w)]);
    }
    case 0x3A: return K(Kind::sv_s);
    case 0x3C: return decode_vfpu_matrix(w);
    case 0x3D: return (w & 2) == 0 ? K(Kind::svl_q) : K(Kind::svr_q);
    case 0x3E: return K(Kind::sv_q);
    case 0x3F:
        // These are matched as whole words, so a difference in any bit makes the instruction
        // invalid.
        return w == 0xFFFF0000 ? K(Kind::vnop)
               : w == 0xFFFF0320 ? K(Kind::vsync)
               : w == 0xFFFF040D ? K(Kind::vflush)
                                 : kInvalid;
    default: return kInvalid;
    }
}

// ---- decoded records -----------------------------------------------------------------------

// Kinds whose only effect is to write rd, or rt; with r0 as that register they do nothing.
constexpr std::array<bool, kKindCount> writes_only(bool rd_destination) {
    std::array<bool, kKindCount> t{};
    auto mark = [&t](uint16_t first, uint16_t last) {
        for (uint16_t k = first; k <= last; ++k) t[k] = true;
    };
    if (rd_destination) {
        // The ranges are literal kind numbers with both ends included. Inserting or reordering
        // entries in Kind shifts them, and a wrong mark would turn an instruction that has an
        // effect into a nop.
        mark(2, 9), mark(12, 13), mark(17, 17), mark(19, 19), mark(21, 22), mark(31, 42);
        mark(74, 78);
    } else {
        mark(61, 68), mark(70, 70), mark(72, 73), mark(79, 86), mark(101, 101);
        mark(103, 103);
    }
    return t;
}
constexpr auto kWritesOnlyRd = writes_only(true);
constexpr auto kWritesOnlyRt = writes_only(false);

// Shifting a 32-bit value by 32 is undefined, so the full width is handled apart. ext reaches it
// when its size field is 31.
uint32_t low_bits_mask(uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

// Gives the record index of a branch target, or count when it is misaligned or outside the window.
// A target below base wraps to a huge offset and so fails the same range test; base + 8 gives 2 if
// the window has more than two records.
uint32_t target_index(uint32_t target, uint32_t base, uint32_t count) {
    uint32_t offset = (target & kAddressMask) - base;
    if ((offset & 3) != 0 || offset / 4 >= count) return count;
    return offset / 4;
}

// Replaced as a whole by a successful predecode, so indexes and pointers into the previous records
// no longer apply.
CodeWindow g_window;

}  // namespace

// Picks the kind from the top six bits, going to a helper where an opcode covers several
// instructions. Unlisted opcodes give kInvalid.
uint16_t decode_word(uint32_t w) {
    uint32_t opcode = w >> 26;
    switch (opcode) {
    case 0: return decode_special(w);
    case 1: return decode_regimm(w);
    case 2: return K(Kind::j);
    case 3: return K(Kind::jal);
    case 4: case 5: case 6: case 7:
        return static_cast<uint16_t>(K(Kind::beq) + opcode - 4);
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15:
        return static_cast<uint16_t>(K(Kind::addi) + opcode - 8);
    case 16: return decode_cop0(w);
    case 17: return decode_cop1(w);
    case 20: case 21: case 22: case 23:
        return static_cast<uint16_t>(K(Kind::beql) + opcode - 20);
    case 28: return decode_special2(w);
    case 31: return decode_special3(w);
    case 32: case 33: case 34: case 35: case 36: case 37: case 38:
        return static_cast<uint16_t>(K(Kind::lb) + opcode - 32);
    case 40: return K(Kind::sb);
    case 41: return K(Kind::sh);
    case 42: return K(Kind::swl);
    case 43: return K(Kind::sw);
    case 46: return K(Kind::swr);
    case 47: return K(Kind::cache);
    case 48: return K(Kind::ll);
    case 49: return K(Kind::lwc1);
    case 56: return K(Kind::sc);
    case 57: return K(Kind::swc1);
    case 18: case 24: case 25: case 27: case 50: case 52: case 53: case 54: case 55: case 58:
    case 60: case 61: case 62: case 63:
        return decode_vfpu(w);
    default: return kInvalid;
    }
}

// Kinds past the table are labels that exist just in records; decode_word does not return them.
std::string_view mnemonic_of(uint16_t kind) {
    if (kind < kKindCount) return kKindTable[kind].mnemonic;
    switch (kind) {
    case kKindVfpuGeneric: return "(vfpu)";
    case kKindHleCall: return "(hle call)";
    case kKindUndecodable: return "(undecodable)";
    case kKindOutside: return "(outside the code)";
    default: return "(unknown kind)";
    }
}

// extra starts as the sign-extended immediate and is replaced where a kind needs something else.
// Cases that end in break go on to the r0 test at the bottom, while those that return skip it, so
// the choice matters when adding a kind.
DecodedInstruction decode_record(uint32_t w, uint32_t address, uint32_t base, uint32_t count) {
    uint16_t kind = decode_word(w);
    DecodedInstruction d{kind,
                         static_cast<uint8_t>(rs_of(w)),
                         static_cast<uint8_t>(rt_of(w)),
                         static_cast<uint8_t>(rd_of(w)),
                         static_cast<uint8_t>(sa_of(w)),
                         sign_extend16(w)};
    uint16_t flags = kind_flags(kind);
    if ((flags & (kind_flag::relative_branch | kind_flag::absolute_jump)) != 0) {
        // A jump keeps the top four bits of the delay slot's address: field 0x02201000 gives
        // 0x08804000 in region 0. A branch counts words from the delay slot, so an offset of -1
        // leads back to the branch itself.
        uint32_t target = (flags & kind_flag::absolute_jump) != 0
                              ? ((address + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2)
                              : address + 4 + (d.extra << 2);
        d.extra = target_index(target, base, count);
        // VFPU branches must be finished here, before the generic VFPU case below would overwrite
        // extra and lose the target. sa carries the number of the condition bit to test.
        if ((flags & kind_flag::vfpu) != 0) d.sa = static_cast<uint8_t>((w >> 18) & 7);
        return d;
    }
    if ((flags & kind_flag::vfpu) != 0) {
        // Other VFPU instructions share one record kind and keep the whole word in extra, so the
        // exact operation has to be worked out from that word again.
        d.kind = kKindVfpuGeneric;
        d.rd = 0;
        d.sa = 0;
        d.extra = w;
        return d;
    }
    switch (static_cast<Kind>(kind)) {
    case Kind::invalid:
        d.kind = kKindUndecodable;
        d.extra = w;
        return d;
    case Kind::syscall:
        d.extra = (w >> 6) & 0xFFFFF;
        return d;
    case Kind::mfc0: case Kind::mtc0: case Kind::cfc0: case Kind::ctc0: case Kind::eret:
        d.extra = w;
        return d;
    case Kind::c_cond_s:
        d.extra = w & 15;
        return d;
    case Kind::andi: case Kind::ori: case Kind::xori:
        // Logical immediates are zero-extended: 0x8000 must stay 0x00008000, not become
        // 0xFFFF8000.
        d.extra = w & 0xFFFF;
        break;
    case Kind::lui:
        d.extra = w << 16;
        break;
    case Kind::ext:
        // For ext, rd holds the field width minus one, so 7 gives the mask 0xFF. The bit position
        // stays in sa.
        d.extra = low_bits_mask(d.rd + 1u);
        break;
    case Kind::ins:
        // For ins, rd is the highest bit and sa the lowest, so rd below sa describes no field.
        // With rd 15 and sa 8 the mask is 0xFF shifted left by 8, or 0xFF00.
        if (d.rd < d.sa) {
            d.kind = kKindUndecodable;
            d.extra = w;
            return d;
        }
        d.extra = low_bits_mask(d.rd - d.sa + 1u) << d.sa;
        break;
    case Kind::sync: case Kind::cache:
        d.kind = K(Kind::nop);
        return d;
    case Kind::jalr:
        // Without a link register it is a plain register jump.
        if (d.rd == 0) d.kind = K(Kind::jr);
        return d;
    case Kind::sc:
        // The store still happens; only the success flag would have gone to r0.
        if (d.rt == 0) d.kind = K(Kind::sw);
        return d;
    default:
        break;
    }
    // Tests the kind as first decoded. Dropping the instruction here spares its handler from
    // guarding r0, which must keep reading 0.
    if (kind < kKindCount && ((kWritesOnlyRd[kind] && d.rd == 0) ||
                              (kWritesOnlyRt[kind] && d.rt == 0))) {
        d.kind = K(Kind::nop);
    }
    return d;
}

bool predecode_module_code(uint32_t start, uint32_t size, std::span<const HleStub> stubs) {
    // Below four bytes no word is read, so the range needs no check and the window ends up empty.
    // A failure returns before g_window is touched, leaving the previous code in place.
    if (size >= 4 && !guest_range_valid(start, size)) return false;
    CodeWindow window;
    window.base = start & kAddressMask;
    window.count = size / 4;
    // Two extra records follow the code. Index count is where bad branch targets lead, and the
    // second lets the record after it be read without leaving the array. One to three trailing
    // bytes are ignored: a size of 10 gives two instructions.
    window.records.resize(static_cast<size_t>(window.count) + 2);
    for (uint32_t i = 0; i < window.count; ++i) {
        uint32_t address = start + 4 * i;
        window.records[i] = decode_record(read32(address), address, window.base, window.count);
    }
    // Stubs go in after decoding so that they win over the words in memory. The nid travels in
    // extra, misaligned or outside addresses are skipped, and the last of several stubs at one
    // address stays.
    for (const HleStub& stub : stubs) {
        uint32_t offset = (stub.address & kAddressMask) - window.base;
        if ((offset & 3) == 0 && offset / 4 < window.count) {
            window.records[offset / 4] = {kKindHleCall, 0, 0, 0, 0, stub.nid};
        }
    }
    window.records[window.count] = {kKindOutside, 0, 0, 0, 0, 0};
    window.records[window.count + 1] = {kKindOutside, 0, 0, 0, 0, 0};
    g_window = std::move(window);
    return true;
}

// The reference is to the shared window itself, so its contents change with the next successful
// predecode.
const CodeWindow& code_window() { return g_window; }

}  // namespace psp
