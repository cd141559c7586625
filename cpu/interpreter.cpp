/*
 * Runs decoded guest code by jumping from handler to handler through tables of label addresses.
 * run_guest puts a sentinel in ra and enters execute, which follows the records of the code window
 * until a jump through a register reaches that sentinel. Branches first choose where to continue,
 * then run their delay slot through a second table whose handlers resume at that place. Import
 * stubs leave through call_hle, and anything that cannot run ends in trap, which aborts the
 * process. The interrupt word and the VFPU address are globals, shared by whatever contexts run
 * here.
 */
#include "cpu/interpreter.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/decoder.h"
#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "cpu/semantics.h"
#include "cpu/vfpu.h"

namespace psp {

namespace {

// Not part of CpuContext: mfic reads this word and mtic replaces it, whichever context is running.
uint32_t g_interrupt_control = 1;
uint32_t g_vfpu_address = 0;

// Only a build made for counting pays for the counter (the benchmark's counting copy).
#ifdef TESSARA_COUNT_INSTRUCTIONS
uint64_t g_executed = 0;
// Counted at each table jump, so a delay slot that runs counts as one and a skipped one does not.
// The HLE and return records count too.
#define COUNT_ONE() (++g_executed)
#else
#define COUNT_ONE() ((void)0)
#endif

// A record outside the window that a register jump to the return sentinel continues at.
constexpr uint16_t kKindReturn = kKindOutside + 1;
// This record is not an element of the window's array, so address_of must not be applied to it;
// op_return uses neither the record nor its address.
constexpr DecodedInstruction kReturnRecord{kKindReturn, 0, 0, 0, 0, 0};

// Expects a format with one 32-bit unsigned conversion; longer text is cut to fit the buffer.
// Marked cold so that the formatting stays out of the way of the dispatch loop.
[[noreturn, gnu::cold]] void trap_text(const CpuContext& c, uint32_t address, const char* format,
                                       uint32_t value) {
    char reason[96];
    std::snprintf(reason, sizeof reason, format, value);
    trap(c, address, reason);
}

[[noreturn, gnu::cold]] void trap_cannot_run(const CpuContext& c, uint32_t address,
                                             uint32_t word) {
    trap_text(c, address, "cannot run instruction 0x%08X", word);
}

[[noreturn, gnu::cold]] void trap_outside(const CpuContext& c, uint32_t address) {
    // Straight-line code does not update c.pc, so the value shown is what the last branch,
    // register jump or run_guest left there. That tells where the run came from, while `address`
    // tells where it ended.
    trap_text(c, address, "ran out of the game's code (last jump to 0x%08X)", c.pc);
}

[[noreturn, gnu::cold]] void trap_syscall(CpuContext& c, uint32_t address, uint32_t code) {
    // c.pc may still hold an earlier branch, so it is moved to the trapping instruction first.
    c.pc = address;
    trap_text(c, address, "syscall 0x%05X outside an import stub", code);
}

[[noreturn, gnu::cold]] void trap_cop0(CpuContext& c, uint32_t address, uint32_t word) {
    c.pc = address;
    trap_text(c, address, "COP0 instruction 0x%08X in user code", word);
}

// A control-flow kind in a delay slot; its record no longer holds the word, guest memory does.
[[noreturn, gnu::cold]] void trap_in_delay_slot(const CpuContext& c, uint32_t address) {
    trap_cannot_run(c, address, read32(address));
}

// Turns a guest address into a record index, or w.count if it is misaligned or outside. An address
// below the base wraps to a huge unsigned offset and fails the same range test. With base 0x1000
// and 10 records, 0x1008 gives 2, while 0x100A and 0x0FFC both give 10. Since execute dispatches
// on the result, the array needs a record at index count as well.
uint32_t window_index(const CodeWindow& w, uint32_t address) {
    uint32_t offset = (address & kAddressMask) - w.base;
    if ((offset & 3) != 0 || offset / 4 >= w.count) return w.count;
    return offset / 4;
}

// memcpy allows an address of any alignment, and the value comes out in the host's byte order. The
// mask is applied to the first byte's address, folding mirrored addresses onto the same memory.
uint32_t load32(const uint8_t* mem, uint32_t a) {
    uint32_t v;
    std::memcpy(&v, mem + (a & kAddressMask), 4);
    return v;
}
uint16_t load16(const uint8_t* mem, uint32_t a) {
    uint16_t v;
    std::memcpy(&v, mem + (a & kAddressMask), 2);
    return v;
}
void store32(uint8_t* mem, uint32_t a, uint32_t v) { std::memcpy(mem + (a & kAddressMask), &v, 4); }
void store16(uint8_t* mem, uint32_t a, uint16_t v) { std::memcpy(mem + (a & kAddressMask), &v, 2); }

// Reinterprets the bits with no numeric conversion. The FPU registers hold integers this way too:
// after trunc_w_s, the word 1 is stored as the float with bits 0x00000001, not as 1.0f.
uint32_t float_bits(float f) { return std::bit_cast<uint32_t>(f); }
float bits_float(uint32_t v) { return std::bit_cast<float>(v); }

// Pairs a kind with the address of its handler label. Such addresses can be taken just inside
// execute, so it fills these lists and hands them to build_tables.
struct HandlerSlot {
    uint16_t kind;
    void* label;
};

// Both arrays are indexed directly by a record's kind, with no range check in the dispatch, so a
// record must not hold a kind above kKindReturn.
struct DispatchTables {
    void* main[kKindReturn + 1];
    void* delay_slot[kKindReturn + 1];
};

// Kinds with a handler that may also sit in a delay slot.
// clang-format off
#define TESSARA_ORDINARY_KINDS(X)                                                             \
    X(nop) X(sll) X(srl) X(sra) X(rotr) X(sllv) X(srlv) X(srav) X(rotrv) X(movz) X(movn)      \
    X(syscall) X(break_) X(mfhi) X(mthi) X(mflo) X(mtlo) X(clz) X(clo) X(mult) X(multu)       \
    X(div) X(divu) X(madd) X(maddu) X(msub) X(msubu) X(add) X(addu) X(sub) X(subu) X(and_)    \
    X(or_) X(xor_) X(nor) X(slt) X(sltu) X(max) X(min) X(addi) X(addiu) X(slti) X(sltiu)      \
    X(andi) X(ori) X(xori) X(lui) X(halt) X(mfic) X(mtic) X(ext) X(ins) X(wsbh) X(wsbw)       \
    X(seb) X(seh) X(bitrev) X(lb) X(lh) X(lwl) X(lw) X(lbu) X(lhu) X(lwr) X(ll) X(sb) X(sh)   \
    X(swl) X(sw) X(swr) X(sc) X(mfc0) X(mtc0) X(cfc0) X(ctc0) X(eret) X(lwc1) X(swc1)         \
    X(mfc1) X(mtc1) X(cfc1) X(ctc1) X(add_s) X(sub_s) X(mul_s) X(div_s) X(sqrt_s) X(abs_s)    \
    X(mov_s) X(neg_s) X(round_w_s) X(trunc_w_s) X(ceil_w_s) X(floor_w_s) X(cvt_w_s)           \
    X(cvt_s_w) X(c_cond_s) X(vfpu_generic)
// Kinds that change the flow of control: never in a delay slot.
#define TESSARA_CONTROL_KINDS(X)                                                              \
    X(jr) X(jalr) X(bltz) X(bgez) X(bltzl) X(bgezl) X(bltzal) X(bgezal) X(bltzall) X(bgezall) \
    X(j) X(jal) X(beq) X(bne) X(blez) X(bgtz) X(beql) X(bnel) X(blezl) X(bgtzl) X(bc1f)      \
    X(bc1t) X(bc1fl) X(bc1tl) X(bvf) X(bvt) X(bvfl) X(bvtl)
// clang-format on

#define TESSARA_KIND_OF(name) kind_index(Kind::name),
// These arrays serve the compile-time check below. The same lists also produce the label tables in
// execute, so a kind added to a list needs a handler there or its label is missing.
constexpr uint16_t kOrdinaryKinds[] = {TESSARA_ORDINARY_KINDS(TESSARA_KIND_OF)};
constexpr uint16_t kControlKinds[] = {TESSARA_CONTROL_KINDS(TESSARA_KIND_OF)};
#undef TESSARA_KIND_OF

// Every kind that a decoded record can hold has exactly one handler: all table rows but invalid,
// sync and cache (decoded away) and the VFPU rows (carried by kind 232), except the VFPU branches.
constexpr bool handlers_cover_decoded_kinds() {
    // One element more than there are table rows, for vfpu_generic, which the row loop below does
    // not visit and the final return checks by itself.
    bool seen[kKindCount + 1] = {};
    for (uint16_t k : kOrdinaryKinds) {
        // Rejects a kind listed twice and a control-flow kind in the ordinary list, which would
        // give it a delay-slot handler. The bound is tested before the flags are read, because
        // vfpu_generic has no row to look up.
        if (seen[k] || (k < kKindCount && (kind_flags(k) & kind_flag::control) != 0)) return false;
        seen[k] = true;
    }
    for (uint16_t k : kControlKinds) {
        if (seen[k] || (kind_flags(k) & kind_flag::control) == 0) return false;
        seen[k] = true;
    }
    for (uint16_t k = 0; k < kKindCount; ++k) {
        bool vfpu_row = (kind_flags(k) & kind_flag::vfpu) != 0 &&
                        (kind_flags(k) & kind_flag::relative_branch) == 0;
        bool decoded_away = k == kind_index(Kind::invalid) || k == kind_index(Kind::sync) ||
                            k == kind_index(Kind::cache) || vfpu_row;
        // The two must be opposites. Both false means a kind with no handler; both true means a
        // handler for a kind that is decoded away.
        if (seen[k] == decoded_away) return false;
    }
    return seen[kKindVfpuGeneric];
}
// A gap in the lists stops the build here rather than showing up as a trap while a guest runs.
static_assert(handlers_cover_decoded_kinds());

DispatchTables build_tables(const HandlerSlot* ordinary, const HandlerSlot* ordinary_in_slot,
                            size_t ordinary_count, const HandlerSlot* control,
                            size_t control_count, const HandlerSlot* specials,
                            size_t special_count, void* undecodable, void* forbidden_in_slot) {
    DispatchTables t{};
    // The defaults go in first and listed kinds overwrite them. What stays in the delay-slot
    // table, such as branches and HLE records, leads to the trap for a forbidden slot.
    for (auto& entry : t.main) entry = undecodable;
    for (auto& entry : t.delay_slot) entry = forbidden_in_slot;
    for (size_t i = 0; i < ordinary_count; ++i) {
        t.main[ordinary[i].kind] = ordinary[i].label;
        // One index serves both lists, so they must name the kinds in the same order; expanding
        // both from one macro guarantees it.
        t.delay_slot[ordinary[i].kind] = ordinary_in_slot[i].label;
    }
    for (size_t i = 0; i < control_count; ++i) t.main[control[i].kind] = control[i].label;
    for (size_t i = 0; i < special_count; ++i) t.main[specials[i].kind] = specials[i].label;
    // Running past the end is the same trap wherever it happens.
    t.delay_slot[kKindOutside] = t.main[kKindOutside];
    return t;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"

// The dispatch loop. Every handler ends in its own table jump; a branch runs its delay slot
// through the delay-slot table, whose handlers continue at `next` instead of the following
// record, so the delay slot costs nothing extra on the common path.
void execute(CpuContext& c, uint32_t start) {
    // Pointer, base and count are read once per run, so the window must keep its storage and size
    // until this call returns.
    const CodeWindow& window = code_window();
    const DecodedInstruction* const code = window.records.data();
    const uint32_t base = window.base;
    const uint32_t count = window.count;
    uint8_t* const mem = guest_base();
    uint32_t* const r = c.gpr.data();
    float* const f = c.fpr.data();

#define TESSARA_MAIN_SLOT(name) {kind_index(Kind::name), &&op_##name},
#define TESSARA_DELAY_SLOT(name) {kind_index(Kind::name), &&ds_##name},
    static const HandlerSlot ordinary[] = {TESSARA_ORDINARY_KINDS(TESSARA_MAIN_SLOT)};
    static const HandlerSlot ordinary_in_slot[] = {TESSARA_ORDINARY_KINDS(TESSARA_DELAY_SLOT)};
    static const HandlerSlot control[] = {TESSARA_CONTROL_KINDS(TESSARA_MAIN_SLOT)};
#undef TESSARA_MAIN_SLOT
#undef TESSARA_DELAY_SLOT
    static const HandlerSlot specials[] = {{kKindHleCall, &&op_hle_call},
                                           {kKindUndecodable, &&op_undecodable},
                                           {kKindOutside, &&op_outside},
                                           {kKindReturn, &&op_return}};
    // Built on the first call and reused afterwards. The label addresses belong to this function
    // and cannot be jumped to from another one.
    static const DispatchTables tables =
        build_tables(ordinary, ordinary_in_slot, std::size(ordinary), control,
                     std::size(control), specials, std::size(specials), &&op_undecodable,
                     &&ds_forbidden);

    const DecodedInstruction* ip = code + window_index(window, start);
    // Set by a branch or register jump before its delay slot runs, and read by the ds_ handler
    // that finishes the slot. It means nothing at other times.
    const DecodedInstruction* next = nullptr;

    // The inverse of window_index: record 3 lies at base + 12. Records do not carry their own
    // address, so links, traps and the VFPU address come from here.
    auto address_of = [&](const DecodedInstruction* record) {
        return base + static_cast<uint32_t>(record - code) * 4;
    };
    auto register_jump = [&](uint32_t target) -> const DecodedInstruction* {
        // The sentinel must be tested before the window lookup, which would send it to the record
        // for addresses outside. c.pc is left alone in this case.
        if (target == kReturnSentinel) return &kReturnRecord;
        c.pc = target;
        uint32_t offset = (target & kAddressMask) - base;
        return code + ((offset & 3) != 0 || offset / 4 >= count ? count : offset / 4);
    };

#define DISPATCH()      \
    do {                \
        COUNT_ONE();    \
        goto* tables.main[ip->kind]; \
    } while (0)
// Steps onto the record after the branch and leaves `next` untouched, so the choice already made
// survives whatever the slot does to the registers.
#define RUN_DELAY_SLOT() \
    do {                 \
        ++ip;            \
        COUNT_ONE();     \
        goto* tables.delay_slot[ip->kind]; \
    } while (0)
// Emits the body twice: op_ goes on with the following record, ds_ with `next`. ip still points at
// the instruction itself while a body runs, so address_of(ip) is right in both copies. The
// variadic parameter lets a body contain commas.
#define ORDINARY(name, ...)                           \
    op_##name : {                                     \
        [[maybe_unused]] const DecodedInstruction& d = *ip; \
        __VA_ARGS__                                   \
    }                                                 \
    ++ip;                                             \
    DISPATCH();                                       \
    ds_##name : {                                     \
        [[maybe_unused]] const DecodedInstruction& d = *ip; \
        __VA_ARGS__                                   \
    }                                                 \
    ip = next;                                        \
    DISPATCH();
// A branch or j/jal: `links` sets ra after the condition has been read; a `likely` branch that
// is not taken skips its delay slot.
#define BRANCH(name, links, likely, condition)        \
    op_##name : {                                     \
        const DecodedInstruction& d = *ip;            \
        const bool taken = (condition);               \
        const uint32_t here = address_of(ip);         \
        c.pc = here;                                  \
        if (links) r[31] = here + 8;                  \
        if (likely && !taken) {                       \
            ip += 2;                                  \
            DISPATCH();                               \
        }                                             \
        next = taken ? code + d.extra : ip + 2;       \
    }                                                 \
    RUN_DELAY_SLOT();
// These shorthands read `d`, so they work just inside a handler that has bound it to the current
// record.
#define RS (r[d.rs])
#define RT (r[d.rt])
#define RD (r[d.rd])
// Unsigned addition wraps, so a negative offset held in two's complement works: 0x100 + 0xFFFFFFFC
// gives 0xFC.
#define ADDRESS (r[d.rs] + d.extra)
// FPU instructions use the same record fields for other roles: the destination sits in sa and the
// first source in rd.
#define FD (f[d.sa])
#define FS (f[d.rd])
#define FT (f[d.rt])

    // Starts the chain. There is no enclosing loop: the function ends at op_return, or the process
    // ends in a trap.
    DISPATCH();

    // ---- integer arithmetic and logic ----
    ORDINARY(nop, )
    ORDINARY(sll, RD = RT << d.sa;)
    ORDINARY(srl, RD = RT >> d.sa;)
    ORDINARY(sra, RD = static_cast<uint32_t>(static_cast<int32_t>(RT) >> d.sa);)
    ORDINARY(rotr, RD = std::rotr(RT, d.sa);)
    ORDINARY(sllv, RD = RT << (RS & 31);)
    ORDINARY(srlv, RD = RT >> (RS & 31);)
    ORDINARY(srav, RD = static_cast<uint32_t>(static_cast<int32_t>(RT) >> (RS & 31));)
    ORDINARY(rotrv, RD = std::rotr(RT, static_cast<int>(RS & 31));)
    ORDINARY(movz, if (RT == 0) RD = RS;)
    ORDINARY(movn, if (RT != 0) RD = RS;)
    ORDINARY(mfhi, RD = c.hi;)
    ORDINARY(mthi, c.hi = RS;)
    ORDINARY(mflo, RD = c.lo;)
    ORDINARY(mtlo, c.lo = RS;)
    ORDINARY(clz, RD = static_cast<uint32_t>(std::countl_zero(RS));)
    ORDINARY(clo, RD = static_cast<uint32_t>(std::countl_one(RS));)
    ORDINARY(mult, set_hilo(c, signed_product(RS, RT));)
    ORDINARY(multu, set_hilo(c, unsigned_product(RS, RT));)
    ORDINARY(div, divide_signed(c, RS, RT);)
    ORDINARY(divu, divide_unsigned(c, RS, RT);)
    ORDINARY(madd, set_hilo(c, get_hilo(c) + signed_product(RS, RT));)
    ORDINARY(maddu, set_hilo(c, get_hilo(c) + unsigned_product(RS, RT));)
    ORDINARY(msub, set_hilo(c, get_hilo(c) - signed_product(RS, RT));)
    ORDINARY(msubu, set_hilo(c, get_hilo(c) - unsigned_product(RS, RT));)
    ORDINARY(add, RD = RS + RT;)
    ORDINARY(addu, RD = RS + RT;)
    ORDINARY(sub, RD = RS - RT;)
    ORDINARY(subu, RD = RS - RT;)
    ORDINARY(and_, RD = RS & RT;)
    ORDINARY(or_, RD = RS | RT;)
    ORDINARY(xor_, RD = RS ^ RT;)
    ORDINARY(nor, RD = ~(RS | RT);)
    ORDINARY(slt, RD = static_cast<int32_t>(RS) < static_cast<int32_t>(RT);)
    ORDINARY(sltu, RD = RS < RT;)
    ORDINARY(max, RD = static_cast<int32_t>(RS) > static_cast<int32_t>(RT) ? RS : RT;)
    ORDINARY(min, RD = static_cast<int32_t>(RS) < static_cast<int32_t>(RT) ? RS : RT;)
    ORDINARY(addi, RT = RS + d.extra;)
    ORDINARY(addiu, RT = RS + d.extra;)
    ORDINARY(slti, RT = static_cast<int32_t>(RS) < static_cast<int32_t>(d.extra);)
    ORDINARY(sltiu, RT = RS < d.extra;)
    ORDINARY(andi, RT = RS & d.extra;)
    ORDINARY(ori, RT = RS | d.extra;)
    ORDINARY(xori, RT = RS ^ d.extra;)
    ORDINARY(lui, RT = d.extra;)
    ORDINARY(mfic, RT = g_interrupt_control;)
    ORDINARY(mtic, g_interrupt_control = RT;)
    ORDINARY(ext, RT = (RS >> d.sa) & d.extra;)
    ORDINARY(ins, RT = (RT & ~d.extra) | ((RS << d.sa) & d.extra);)
    ORDINARY(wsbh, RD = ((RT & 0x00FF00FFu) << 8) | ((RT >> 8) & 0x00FF00FFu);)
    ORDINARY(wsbw, RD = __builtin_bswap32(RT);)
    ORDINARY(seb, RD = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(RT)));)
    ORDINARY(seh, RD = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(RT)));)
    ORDINARY(bitrev, RD = reverse_bits(RT);)

    // ---- loads and stores ----
    ORDINARY(lb, RT = static_cast<uint32_t>(static_cast<int8_t>(mem[ADDRESS & kAddressMask]));)
    ORDINARY(lh, RT = static_cast<uint32_t>(static_cast<int16_t>(load16(mem, ADDRESS)));)
    ORDINARY(lwl, {
        const uint32_t a = ADDRESS;
        RT = load_word_left(load32(mem, a & ~3u), RT, a);
    })
    ORDINARY(lw, RT = load32(mem, ADDRESS);)
    ORDINARY(lbu, RT = mem[ADDRESS & kAddressMask];)
    ORDINARY(lhu, RT = load16(mem, ADDRESS);)
    ORDINARY(lwr, {
        const uint32_t a = ADDRESS;
        RT = load_word_right(load32(mem, a & ~3u), RT, a);
    })
    ORDINARY(ll, RT = load32(mem, ADDRESS);)
    ORDINARY(sb, mem[ADDRESS & kAddressMask] = static_cast<uint8_t>(RT);)
    ORDINARY(sh, store16(mem, ADDRESS, static_cast<uint16_t>(RT));)
    ORDINARY(swl, {
        const uint32_t a = ADDRESS;
        store32(mem, a & ~3u, store_word_left(load32(mem, a & ~3u), RT, a));
    })
    ORDINARY(sw, store32(mem, ADDRESS, RT);)
    ORDINARY(swr, {
        const uint32_t a = ADDRESS;
        store32(mem, a & ~3u, store_word_right(load32(mem, a & ~3u), RT, a));
    })
    ORDINARY(sc, {
        store32(mem, ADDRESS, RT);
        RT = 1;
    })

    // ---- FPU ----
    ORDINARY(lwc1, FT = bits_float(load32(mem, ADDRESS));)
    ORDINARY(swc1, store32(mem, ADDRESS, float_bits(FT));)
    ORDINARY(mfc1, RT = float_bits(FS);)
    ORDINARY(mtc1, FS = bits_float(RT);)
    ORDINARY(cfc1, RT = d.rd == 31 ? read_fcr31(c) : d.rd == 0 ? kFpuImplementation : 0;)
    ORDINARY(ctc1, if (d.rd == 31) write_fcr31(c, RT);)
    ORDINARY(add_s, FD = FS + FT;)
    ORDINARY(sub_s, FD = FS - FT;)
    ORDINARY(mul_s, FD = FS * FT;)
    ORDINARY(div_s, FD = FS / FT;)
    ORDINARY(sqrt_s, FD = std::sqrt(FS);)
    ORDINARY(abs_s, FD = std::fabs(FS);)
    ORDINARY(mov_s, FD = FS;)
    ORDINARY(neg_s, FD = -FS;)
    ORDINARY(round_w_s, FD = bits_float(float_to_word(FS, Rounding::nearest));)
    ORDINARY(trunc_w_s, FD = bits_float(float_to_word(FS, Rounding::toward_zero));)
    ORDINARY(ceil_w_s, FD = bits_float(float_to_word(FS, Rounding::up));)
    ORDINARY(floor_w_s, FD = bits_float(float_to_word(FS, Rounding::down));)
    ORDINARY(cvt_w_s, FD = bits_float(float_to_word(FS, static_cast<Rounding>(c.fcr31 & 3)));)
    ORDINARY(cvt_s_w, FD = static_cast<float>(static_cast<int32_t>(float_bits(FS)));)
    ORDINARY(c_cond_s, c.fpu_condition = fpu_compare(FS, FT, d.extra);)

    // ---- VFPU ----
    ORDINARY(vfpu_generic, {
        g_vfpu_address = address_of(ip);
        vfpu_execute(c, d.extra);
    })

    // ---- traps ----
    ORDINARY(syscall, trap_syscall(c, address_of(ip), d.extra);)
    ORDINARY(break_, trap(c, address_of(ip), "break");)
    ORDINARY(halt, trap(c, address_of(ip), "halt");)
    ORDINARY(mfc0, trap_cop0(c, address_of(ip), d.extra);)
    ORDINARY(mtc0, trap_cop0(c, address_of(ip), d.extra);)
    ORDINARY(cfc0, trap_cop0(c, address_of(ip), d.extra);)
    ORDINARY(ctc0, trap_cop0(c, address_of(ip), d.extra);)
    ORDINARY(eret, trap_cannot_run(c, address_of(ip), d.extra);)

    // ---- branches and jumps ----
    BRANCH(bltz, false, false, static_cast<int32_t>(RS) < 0)
    BRANCH(bgez, false, false, static_cast<int32_t>(RS) >= 0)
    BRANCH(bltzl, false, true, static_cast<int32_t>(RS) < 0)
    BRANCH(bgezl, false, true, static_cast<int32_t>(RS) >= 0)
    BRANCH(bltzal, true, false, static_cast<int32_t>(RS) < 0)
    BRANCH(bgezal, true, false, static_cast<int32_t>(RS) >= 0)
    BRANCH(bltzall, true, true, static_cast<int32_t>(RS) < 0)
    BRANCH(bgezall, true, true, static_cast<int32_t>(RS) >= 0)
    BRANCH(j, false, false, true)
    BRANCH(jal, true, false, true)
    BRANCH(beq, false, false, RS == RT)
    BRANCH(bne, false, false, RS != RT)
    BRANCH(blez, false, false, static_cast<int32_t>(RS) <= 0)
    BRANCH(bgtz, false, false, static_cast<int32_t>(RS) > 0)
    BRANCH(beql, false, true, RS == RT)
    BRANCH(bnel, false, true, RS != RT)
    BRANCH(blezl, false, true, static_cast<int32_t>(RS) <= 0)
    BRANCH(bgtzl, false, true, static_cast<int32_t>(RS) > 0)
    BRANCH(bc1f, false, false, !c.fpu_condition)
    BRANCH(bc1t, false, false, c.fpu_condition)
    BRANCH(bc1fl, false, true, !c.fpu_condition)
    BRANCH(bc1tl, false, true, c.fpu_condition)
    BRANCH(bvf, false, false, ((c.vfpu_control[3] >> d.sa) & 1) == 0)
    BRANCH(bvt, false, false, ((c.vfpu_control[3] >> d.sa) & 1) != 0)
    BRANCH(bvfl, false, true, ((c.vfpu_control[3] >> d.sa) & 1) == 0)
    BRANCH(bvtl, false, true, ((c.vfpu_control[3] >> d.sa) & 1) != 0)

op_jr : {
    // Read before the delay slot runs, so a slot that changes the register does not move the
    // destination.
    const uint32_t target = r[ip->rs];
    next = register_jump(target);
}
    RUN_DELAY_SLOT();
op_jalr : {
    // The target is read before the link is written, so jalr ra, ra jumps to the old ra.
    const uint32_t target = r[ip->rs];
    // The link skips the delay slot: a jalr at 0x1000 stores 0x1008.
    r[ip->rd] = address_of(ip) + 8;
    next = register_jump(target);
}
    RUN_DELAY_SLOT();

    // ---- special records ----
op_hle_call:
    // The record's extra field holds the NID. A handler can end the run by putting the return
    // sentinel in ra, because the jump below then finds the return record. No delay slot is run
    // for a stub.
    call_hle(c, ip->extra);
    // The stub returns at once, to whatever ra holds after the call.
    ip = register_jump(r[31]);
    DISPATCH();
op_undecodable:
    // For an undecodable record, the extra field carries the instruction word for the message.
    trap_cannot_run(c, address_of(ip), ip->extra);
op_outside:
    trap_outside(c, address_of(ip));
ds_forbidden:
    // ip has already moved on to the slot, so the reported address is that of the slot, not of the
    // branch before it.
    trap_in_delay_slot(c, address_of(ip));
op_return:
    // Registers stay as the guest left them, so a caller can read the result from v0.
    return;

#undef DISPATCH
#undef COUNT_ONE
#undef RUN_DELAY_SLOT
#undef ORDINARY
#undef BRANCH
#undef RS
#undef RT
#undef RD
#undef ADDRESS
#undef FD
#undef FS
#undef FT
}

#pragma GCC diagnostic pop

// Makes a context the active one for the length of a run and puts the former one back. Runs can
// nest, as when a host handler calls a guest function, and the outer context must be active again
// afterwards. Copying is disabled because a second destructor would restore it at the wrong
// moment.
class ActiveContextScope {
public:
    explicit ActiveContextScope(CpuContext* context) : previous_(active_context()) {
        set_active_context(context);
    }
    ~ActiveContextScope() { set_active_context(previous_); }
    ActiveContextScope(const ActiveContextScope&) = delete;
    ActiveContextScope& operator=(const ActiveContextScope&) = delete;

private:
    CpuContext* previous_;
};

}  // namespace

void trap(const CpuContext& context, uint32_t address, std::string_view reason) {
    // A string_view need not end in a null byte, so its length is passed along with the pointer.
    std::fprintf(stderr, "[trap] pc=0x%08X: %.*s (ra=0x%08X sp=0x%08X)\n", address,
                 static_cast<int>(reason.size()), reason.data(), context.gpr[reg::ra],
                 context.gpr[reg::sp]);
    // abort need not flush stdio buffers, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

// Set just before each vfpu_execute call and not cleared, so between such instructions it still
// names the last one.
uint32_t current_vfpu_address() { return g_vfpu_address; }

// The counter runs on across calls and is not reset here, so one run is measured as the difference
// of two readings. Without the counting macro the answer is 0.
uint64_t executed_instruction_count() {
#ifdef TESSARA_COUNT_INSTRUCTIONS
    return g_executed;
#else
    return 0;
#endif
}
uint32_t interrupt_control_word() { return g_interrupt_control; }

// True means that the address maps to a record in the window, not that its instruction can be
// executed; the record may still be an undecodable one.
bool is_runnable(uint32_t address) {
    const CodeWindow& window = code_window();
    return window_index(window, address) < window.count;
}

void run_guest(CpuContext& context, uint32_t address) {
    ActiveContextScope scope(&context);
    // A nested run would otherwise lose the return address of the guest code that led to it. ra is
    // the one register put back; v0, sp and the rest stay as the guest function left them.
    const uint32_t saved_ra = context.gpr[reg::ra];
    // Handlers write their destination without testing for register 0, so it stays zero as long as
    // the records do not name it as one.
    context.gpr[reg::zero] = 0;
    context.pc = address;
    // The guest function's final jump through ra then leads to the return record, which ends
    // execute.
    context.gpr[reg::ra] = kReturnSentinel;
    execute(context, address);
    context.gpr[reg::ra] = saved_ra;
}

void call_guest_function(CpuContext& context, uint32_t address) {
    // Checking first lets the trap name the bad target together with the caller's c.pc. run_guest
    // would overwrite c.pc and then stop as if the code had run out. The trap does not return, so
    // the run below is not reached.
    if (!is_runnable(address)) {
        trap_text(context, context.pc, "indirect call to unknown address 0x%08X", address);
    }
    run_guest(context, address);
}

}  // namespace psp
