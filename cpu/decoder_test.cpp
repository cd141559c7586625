/*
 * Checks the decoder from single words up to a whole code window. The DecodeWord tests hold a
 * word's kind against a table, and the DecodeRecord tests hand words straight to decode_record and
 * look at rewritten kinds, operand fields and the extra value. The Predecode tests build the
 * window from guest memory with predecode_module_code and read it back through code_window. Guest
 * memory and the window belong to the process and outlast a test, so a test that depends on their
 * contents sets them up first.
 */
#include "cpu/decoder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cpu/guest_code_test_support.h"

namespace psp {
namespace {

using namespace test_asm;
using test_support::kCode;
using test_support::load_code;

// An expected kind of invalid is a row like the others, so the tables state which words must be
// refused as well as which are accepted.
struct WordCase {
    uint32_t word;
    Kind kind;
};

// Neighbouring rows differ in the field that decides the kind. With function 2 that is rs: 0 gives
// srl, 1 gives rotr and 2 is invalid; with function 6 the same choice sits in sa. The destination
// plays no part at this level: sll into r0 is still sll here, and only decode_record turns it into
// a nop.
TEST(DecodeWord, SelectsKindsByTheirFields) {
    const WordCase cases[] = {
        {0x00000000, Kind::nop},
        {special(0, 0, t0, t1, 4), Kind::sll},
        {special(0, 0, t0, zero, 0), Kind::sll},  // not the all-zero word
        {special(2, 0, t0, t1, 4), Kind::srl},
        {special(2, 1, t0, t1, 4), Kind::rotr},
        {special(2, 2, t0, t1, 4), Kind::invalid},
        {special(6, t2, t0, t1, 0), Kind::srlv},
        {special(6, t2, t0, t1, 1), Kind::rotrv},
        {special(6, t2, t0, t1, 2), Kind::invalid},
        {special(8, ra, 0, 0), Kind::jr},
        {special(9, t0, 0, ra), Kind::jalr},
        {syscall(0xFFFFF), Kind::syscall},
        {special(13, 0, 0, 0), Kind::break_},
        {special(14, 0, 0, 0), Kind::invalid},
        {special(15, 0, 0, 0), Kind::sync},
        {special(22, t0, 0, t1), Kind::clz},
        {special(28, t0, t1, 0), Kind::madd},
        {special(44, t0, t1, t2), Kind::max},
        {special(45, t0, t1, t2), Kind::min},
        {special(46, t0, t1, 0), Kind::msub},
        {special(47, t0, t1, 0), Kind::msubu},
        {special(48, t0, t1, t2), Kind::invalid},
        {regimm(0, t0, 1), Kind::bltz},
        {regimm(3, t0, 1), Kind::bgezl},
        {regimm(16, t0, 1), Kind::bltzal},
        {regimm(19, t0, 1), Kind::bgezall},
        {regimm(4, t0, 1), Kind::invalid},
        {j(0), Kind::j},
        {jal(0), Kind::jal},
        {immediate(7, t0, 0, 1), Kind::bgtz},
        {immediate(8, t0, t1, 1), Kind::addi},
        {immediate(15, 0, t1, 1), Kind::lui},
        {(16u << 26) | (4u << 21), Kind::mtc0},
        {(16u << 26) | (6u << 21), Kind::ctc0},
        {0x42000018, Kind::eret},
        {0x42000019, Kind::invalid},
        {mfc1(t0, 1), Kind::mfc1},
        {ctc1(t0, 31), Kind::ctc1},
        {(17u << 26) | (8u << 21) | (3u << 16), Kind::bc1tl},
        {(17u << 26) | (8u << 21) | (4u << 16), Kind::invalid},
        {cop1(16, 1, 2, 3, 0), Kind::add_s},
        {cop1(16, 0, 2, 3, 7), Kind::neg_s},
        {cop1(16, 0, 2, 3, 8), Kind::invalid},
        {cop1(16, 0, 2, 3, 12), Kind::round_w_s},
        {cop1(16, 0, 2, 3, 15), Kind::floor_w_s},
        {cop1(16, 0, 2, 3, 36), Kind::cvt_w_s},
        {cop1(16, 1, 2, 0, 48), Kind::c_cond_s},
        {cop1(16, 1, 2, 0, 63), Kind::c_cond_s},
        {cop1(20, 0, 2, 3, 32), Kind::cvt_s_w},
        {cop1(20, 0, 2, 3, 33), Kind::invalid},
        {cop1(17, 0, 2, 3, 0), Kind::invalid},  // double precision does not exist
        {immediate(20, t0, t1, 1), Kind::beql},
        {immediate(23, t0, 0, 1), Kind::bgtzl},
        {28u << 26, Kind::halt},
        {(28u << 26) | 36, Kind::mfic},
        {(28u << 26) | 38, Kind::mtic},
        {(28u << 26) | 2, Kind::invalid},  // MIPS32 mul is not an Allegrex instruction
        {ext(t0, t1, 0, 1), Kind::ext},
        {ins(t0, t1, 0, 1), Kind::ins},
        {(31u << 26) | (2u << 6) | 32, Kind::wsbh},
        {(31u << 26) | (3u << 6) | 32, Kind::wsbw},
        {(31u << 26) | (16u << 6) | 32, Kind::seb},
        {(31u << 26) | (20u << 6) | 32, Kind::bitrev},
        {(31u << 26) | (24u << 6) | 32, Kind::seh},
        {(31u << 26) | (17u << 6) | 32, Kind::invalid},
        {immediate(32, t0, t1, 0), Kind::lb},
        {immediate(34, t0, t1, 0), Kind::lwl},
        {immediate(38, t0, t1, 0), Kind::lwr},
        {immediate(39, t0, t1, 0), Kind::invalid},
        {immediate(42, t0, t1, 0), Kind::swl},
        {immediate(44, t0, t1, 0), Kind::invalid},
        {immediate(46, t0, t1, 0), Kind::swr},
        {immediate(47, t0, t1, 0), Kind::cache},
        {immediate(48, t0, t1, 0), Kind::ll},
        {immediate(49, t0, t1, 0), Kind::lwc1},
        {immediate(56, t0, t1, 0), Kind::sc},
        {immediate(57, t0, t1, 0), Kind::swc1},
        {immediate(53, t0, t1, 0), Kind::lvl_q},  // ldc1's opcode is the VFPU's here
    };
    // EXPECT lets the loop go on after a mismatch, so one run lists each wrong word in hex beside
    // the mnemonic it should have had.
    for (const WordCase& c : cases) {
        EXPECT_EQ(decode_word(c.word), kind_index(c.kind))
            << std::hex << c.word << " expected " << mnemonic_of(kind_index(c.kind));
    }
}

// For the arithmetic opcodes, bits 23-25 choose the operation: 0x60000000 has 0 there and is vadd,
// 0x60800000 has 1 and is vsub, 0x63800000 has 7 and is vdiv, while 0x61800000 has 3 and is
// invalid. Pairs with one kind, such as 0xDC000000 and 0xDC800000 for vpfxs, pin down bits that
// must not affect the choice.
TEST(DecodeWord, VfpuOpcodes) {
    const WordCase cases[] = {
        {0x48600000, Kind::mfv},    {0x48600080, Kind::mfvc},  {0x48E00000, Kind::mtv},
        {0x48E00080, Kind::mtvc},   {0x49000000, Kind::bvf},   {0x49010000, Kind::bvt},
        {0x49020000, Kind::bvfl},   {0x491F0000, Kind::bvtl},  {0x48000000, Kind::invalid},
        {0x60000000, Kind::vadd},   {0x60800000, Kind::vsub},  {0x61000000, Kind::vsbn},
        {0x63800000, Kind::vdiv},   {0x61800000, Kind::invalid},
        {0x64000000, Kind::vmul},   {0x64800000, Kind::vdot},  {0x65000000, Kind::vscl},
        {0x65800000, Kind::invalid}, {0x66000000, Kind::vhdp}, {0x66800000, Kind::vcrs},
        {0x67000000, Kind::vdet},   {0x67800000, Kind::invalid},
        {0x6C000000, Kind::vcmp},   {0x6C800000, Kind::invalid}, {0x6D000000, Kind::vmin},
        {0x6D800000, Kind::vmax},   {0x6E800000, Kind::vscmp}, {0x6F000000, Kind::vsge},
        {0x6F800000, Kind::vslt},   {0xC8000000, Kind::lv_s},  {0xE8000000, Kind::sv_s},
        {0xD8000000, Kind::lv_q},   {0xF8000000, Kind::sv_q},  {0xD4000000, Kind::lvl_q},
        {0xD4000002, Kind::lvr_q},  {0xF4000000, Kind::svl_q}, {0xF4000002, Kind::svr_q},
        {0xDC000000, Kind::vpfxs},  {0xDC800000, Kind::vpfxs}, {0xDD000000, Kind::vpfxt},
        {0xDE000000, Kind::vpfxd},  {0xDF000000, Kind::viim},  {0xDF800000, Kind::vfim},
        {0xF0000000, Kind::vmmul},  {0xF0600000, Kind::vmmul}, {0xF0800000, Kind::vtfm},
        {0xF1E00000, Kind::vtfm},   {0xF2000000, Kind::vmscl}, {0xF2600000, Kind::vmscl},
        {0xF2800000, Kind::vcrsp},  {0xF3000000, Kind::invalid}, {0xF3800000, Kind::vmmov},
        {0xF3830000, Kind::vmidt},  {0xF3860000, Kind::vmzero}, {0xF3870000, Kind::vmone},
        {0xF3810000, Kind::invalid}, {0xF3A00000, Kind::vrot}, {0xF3E00000, Kind::vrot},
        {0xFFFF0000, Kind::vnop},   {0xFFFF0320, Kind::vsync}, {0xFFFF040D, Kind::vflush},
        {0xFFFF0001, Kind::invalid},
        // Opcode 0x34 by rs and rt.
        {0xD0000000, Kind::vmov},   {0xD0070000, Kind::vone},  {0xD0080000, Kind::invalid},
        {0xD0100000, Kind::vrcp},   {0xD0170000, Kind::vasin}, {0xD0180000, Kind::vnrcp},
        {0xD0190000, Kind::invalid}, {0xD01A0000, Kind::vnsin}, {0xD01C0000, Kind::vrexp2},
        {0xD0200000, Kind::vrnds},  {0xD0230000, Kind::vrndf2}, {0xD0320000, Kind::vf2h},
        {0xD0330000, Kind::vh2f},   {0xD0360000, Kind::vsbz},  {0xD0370000, Kind::vlgb},
        {0xD0380000, Kind::vuc2i},  {0xD03F0000, Kind::vi2s},  {0xD0400000, Kind::vsrt1},
        {0xD0440000, Kind::vocp},   {0xD04A0000, Kind::vsgn},  {0xD04B0000, Kind::invalid},
        {0xD0500000, Kind::vmfvc},  {0xD0510000, Kind::vmtvc}, {0xD0590000, Kind::vt4444},
        {0xD05B0000, Kind::vt5650}, {0xD0600000, Kind::vcst},  {0xD0800000, Kind::invalid},
        {0xD2000000, Kind::vf2in},  {0xD2600000, Kind::vf2id}, {0xD2800000, Kind::vi2f},
        {0xD2A00000, Kind::vcmov},  {0xD2B00000, Kind::invalid}, {0xD3000000, Kind::vwbn},
        {0xD3E00000, Kind::vwbn},
    };
    for (const WordCase& c : cases) {
        EXPECT_EQ(decode_word(c.word), kind_index(c.kind))
            << std::hex << c.word << " expected " << mnemonic_of(kind_index(c.kind));
    }
}

TEST(DecodeWord, EveryDecodedKindIsARowOfTheTable) {
    // A sweep over the fields that select kinds: each result is a row and every row but
    // "invalid" is reachable from some word.
    std::set<uint16_t> seen;
    // A failed ASSERT returns from the lambda only: the sweep continues, and the out-of-range kind
    // stays out of the set.
    auto decode = [&seen](uint32_t word) {
        uint16_t kind = decode_word(word);
        ASSERT_LT(kind, kKindCount) << std::hex << word;
        seen.insert(kind);
    };
    for (uint32_t opcode = 0; opcode < 64; ++opcode) {
        for (uint32_t rs = 0; rs < 32; ++rs) {
            for (uint32_t rt = 0; rt < 32; ++rt) {
                // Some VFPU kinds hang on a single low bit: 2 turns lvl.q into lvr.q and svl.q
                // into svr.q, and 0x80 turns mfv into mfvc and mtv into mtvc.
                for (uint32_t low : {0u, 2u, 0x80u}) decode((opcode << 26) | (rs << 21) | (rt << 16) | low);
            }
            for (uint32_t fn = 0; fn < 64; ++fn) {
                // Values of sa that select a kind: 1 makes srlv into rotrv, and under opcode 31
                // with function 32 the values 2, 3, 16, 20 and 24 give wsbh, wsbw, seb, bitrev and
                // seh. A new kind chosen by another sa value has to be added here, or the count
                // below falls short.
                for (uint32_t sa : {0u, 1u, 2u, 3u, 16u, 20u, 24u}) {
                    decode((opcode << 26) | (rs << 21) | (1u << 16) | (sa << 6) | fn);
                }
            }
        }
    }
    // vsync and vflush need the low halves 0x0320 and 0x040D together with rs and rt of 31. The
    // first loop uses only three low values and the second keeps rt at 1, so neither produces
    // these words.
    for (uint32_t word : {0xFFFF0000u, 0xFFFF0320u, 0xFFFF040Du}) seen.insert(decode_word(word));
    // The set drops duplicates, so its size is the number of distinct kinds reached. Row 0,
    // invalid, counts too, which means the sweep must also contain words that do not decode.
    EXPECT_EQ(seen.size(), kKindCount);
}

TEST(Mnemonics, NameRowsAndSpecialKinds) {
    EXPECT_EQ(mnemonic_of(kind_index(Kind::invalid)), "invalid");
    // The sixteen compare conditions share one kind, with the condition kept in the record's extra
    // value, so the mnemonic can only show a placeholder for it.
    EXPECT_EQ(mnemonic_of(kind_index(Kind::c_cond_s)), "c.?.s");
    EXPECT_EQ(mnemonic_of(kind_index(Kind::lv_s)), "lv.s");
    EXPECT_EQ(mnemonic_of(kind_index(Kind::bvtl)), "bvtl");
    EXPECT_EQ(mnemonic_of(kind_index(Kind::vflush)), "vflush");
    // string_view compares text and not addresses, so two rows with the same spelling collapse
    // into one entry and make the count too small.
    std::set<std::string_view> names;
    for (uint16_t k = 0; k < kKindCount; ++k) names.insert(mnemonic_of(k));
    EXPECT_EQ(names.size(), kKindCount) << "mnemonics are unique";
    // This takes the special kinds to follow the rows directly, with kKindOutside as the last one.
    // A kind numbered after it would not be covered.
    for (uint16_t k = kKindCount; k <= kKindOutside; ++k) EXPECT_FALSE(mnemonic_of(k).empty());
}

// ---- records ----

DecodedInstruction record_at(uint32_t word, uint32_t index = 4, uint32_t count = 16) {
    // Index 4 of 16 leaves room for branches in both directions: the default address is kCode +
    // 16, and targets from index 0 to 15 lie inside the window. The word goes in as an argument,
    // so no guest code has to be loaded.
    return decode_record(word, kCode + 4 * index, kCode, count);
}

// A result sent to r0 is lost, so the record can be a nop and the handler for the real kind need
// not guard r0. This includes loads: lw into r0 is dropped with its memory access. The words cover
// shifts, moves, immediates, bit-field operations and coprocessor reads, since the destination is
// rd in some formats and rt in others.
TEST(DecodeRecord, WritesToR0BecomeNops) {
    const uint32_t to_r0[] = {
        special(0, 0, t0, zero, 3),   special(7, t1, t0, zero),      special(10, t0, t1, zero),
        special(16, 0, 0, zero),      special(23, t0, 0, zero),      addu(zero, t0, t1),
        special(45, t0, t1, zero),    (31u << 26) | (t0 << 16) | (20u << 6) | 32,
        addiu(zero, t0, 1),           lui(zero, 1),                  ori(zero, t0, 1),
        (28u << 26) | 36,             ext(zero, t0, 0, 4),           ins(zero, t0, 0, 4),
        lw(zero, 0, t0),              immediate(34, t0, zero, 0),    immediate(48, t0, zero, 0),
        mfc1(zero, 1),                cfc1(zero, 31),
    };
    for (uint32_t word : to_r0) {
        EXPECT_EQ(record_at(word).kind, kind_index(Kind::nop)) << std::hex << word;
    }
    // Same instructions with a real destination keep their kind; instructions that also do
    // something else are never dropped.
    EXPECT_EQ(record_at(addu(t2, t0, t1)).kind, kind_index(Kind::addu));
    EXPECT_EQ(record_at(lw(t2, 0, t0)).kind, kind_index(Kind::lw));
    EXPECT_EQ(record_at(sw(zero, 0, t0)).kind, kind_index(Kind::sw));
    // Zero register fields are not enough to drop an instruction. mult writes HI and LO, and mtc1
    // writes a floating-point register, with r0 only as a source.
    EXPECT_EQ(record_at(special(24, zero, zero, 0)).kind, kind_index(Kind::mult));
    EXPECT_EQ(record_at(mtc1(zero, 1)).kind, kind_index(Kind::mtc1));
    // sc both stores rt and writes its success flag to rt. With rt as r0 only the flag is lost, so
    // the record becomes a plain store.
    EXPECT_EQ(record_at(immediate(56, t0, zero, 0)).kind, kind_index(Kind::sw));  // sc into r0
    // With r0 as the link register only the return address is dropped; the jump has to stay, which
    // leaves jr.
    EXPECT_EQ(record_at(jalr(zero, t0)).kind, kind_index(Kind::jr));
    EXPECT_EQ(record_at(jalr(ra, t0)).kind, kind_index(Kind::jalr));
}

// The extra value is worked out at decode time so that it is ready for use. For ext it is a mask
// of the field's width at bit 0, for ins a mask in place: position 4 and size 8 give 0xFF shifted
// left by 4, or 0xFF0. Size 32 is the edge case, because shifting a 32-bit one by 32 is undefined
// in C++.
TEST(DecodeRecord, FieldsAndExtraByKind) {
    struct ExtraCase {
        const char* name;
        uint32_t word;
        Kind kind;
        uint32_t extra;
    };
    const ExtraCase cases[] = {
        {"immediate sign-extended", addiu(t0, t1, -2), Kind::addiu, 0xFFFFFFFE},
        {"load offset sign-extended", lw(t0, -0x8000, t1), Kind::lw, 0xFFFF8000},
        {"andi zero-extended", immediate(12, t1, t0, -1), Kind::andi, 0xFFFF},
        {"ori zero-extended", ori(t0, t1, 0x8001), Kind::ori, 0x8001},
        {"xori zero-extended", immediate(14, t1, t0, -1), Kind::xori, 0xFFFF},
        {"lui shifted", lui(t0, 0x8765), Kind::lui, 0x87650000},
        {"syscall code", syscall(0xABCDE), Kind::syscall, 0xABCDE},
        {"cop0 word", (16u << 26) | (t0 << 16), Kind::mfc0, (16u << 26) | (t0 << 16)},
        {"eret word", 0x42000018, Kind::eret, 0x42000018},
        {"compare condition", c_s(0xE, 1, 2), Kind::c_cond_s, 0xE},
        {"ext one bit", ext(t0, t1, 7, 1), Kind::ext, 0x1},
        {"ext 31 bits", ext(t0, t1, 1, 31), Kind::ext, 0x7FFFFFFF},
        {"ext 32 bits", ext(t0, t1, 0, 32), Kind::ext, 0xFFFFFFFF},
        {"ins middle", ins(t0, t1, 4, 8), Kind::ins, 0x00000FF0},
        {"ins top bit", ins(t0, t1, 31, 1), Kind::ins, 0x80000000},
        {"ins whole word", ins(t0, t1, 0, 32), Kind::ins, 0xFFFFFFFF},
        {"sync is a nop", special(15, 0, 0, 0), Kind::nop, 0},
        {"cache is a nop", immediate(47, t0, 1, 0), Kind::nop, 0},
    };
    for (const ExtraCase& c : cases) {
        DecodedInstruction d = record_at(c.word);
        EXPECT_EQ(d.kind, kind_index(c.kind)) << c.name;
        // Nothing is promised about the extra value of a nop, so the zero in those rows is only a
        // filler.
        if (c.kind != Kind::nop) {
            EXPECT_EQ(d.extra, c.extra) << c.name;
        }
    }
    // Four different values would expose swapped fields. OR-ing 31 into bits 21-25 replaces the 1
    // in rs and fills all five bits, so a mask that is too narrow shows as well.
    DecodedInstruction d = record_at(special(33, 1, 2, 3, 4) | (31u << 21));
    EXPECT_EQ(d.rs, 31);
    EXPECT_EQ(d.rt, 2);
    EXPECT_EQ(d.rd, 3);
    EXPECT_EQ(d.sa, 4);
}

// A branch counts from its delay slot, so the target index is 4 + 1 + offset: offset 3 gives 8 and
// offset -5 gives 0. Offset -6 would give -1 and offset 11 gives 16; both become 16, the window's
// count, which is the index of the first end marker. A target outside therefore traps when it is
// reached, not when it is decoded.
TEST(DecodeRecord, BranchTargetsAreIndexes) {
    // Window of 16 words from kCode; the branch sits at index 4.
    struct TargetCase {
        const char* name;
        uint32_t word;
        uint32_t index;
    };
    const TargetCase cases[] = {
        {"forward", beq(t0, t1, 3), 8},
        {"backward", bne(t0, t1, -5), 0},
        {"before the window", bne(t0, t1, -6), 16},
        {"last word", beq(t0, t1, 10), 15},
        {"past the end", beq(t0, t1, 11), 16},
        {"j inside", j(kCode + 40), 10},
        {"jal", jal(kCode + 8), 2},
        {"j outside", j(0x08000000), 16},
        {"bc1f", (17u << 26) | (8u << 21) | 1, 6},
        {"regimm", regimm(17, t0, -1), 4},
    };
    for (const TargetCase& c : cases) {
        EXPECT_EQ(record_at(c.word).extra, c.index) << c.name;
    }
    // A j keeps the top four bits of the delay slot's address.
    EXPECT_EQ(decode_record(j(kCode + 8), 0x88804000, kCode, 16).extra, 2u);
}

TEST(DecodeRecord, VfpuWordsCarryTheWord) {
    const uint32_t vadd = 0x60012345;
    DecodedInstruction d = record_at(vadd);
    EXPECT_EQ(d.kind, kKindVfpuGeneric);
    EXPECT_EQ(d.extra, vadd);
    // Bits 11-15 and 6-10 of this word hold 4 and 13, so the zeros show that rd and sa are cleared
    // for generic VFPU words and operands must be taken from the word in extra.
    EXPECT_EQ(d.rd, 0);
    EXPECT_EQ(d.sa, 0);

    // bvtl with condition code 5 and offset 2.
    const uint32_t bvtl = (18u << 26) | (8u << 21) | (5u << 18) | (3u << 16) | 2;
    d = record_at(bvtl);
    EXPECT_EQ(d.kind, kind_index(Kind::bvtl));
    EXPECT_EQ(d.sa, 5);
    EXPECT_EQ(d.extra, 7u);

    // decode_word gives invalid for this word. The record uses a separate kind and keeps the word,
    // so that it is still known when the instruction is reached.
    d = record_at(0x61800000);  // a VFPU opcode with an unknown sub-operation
    EXPECT_EQ(d.kind, kKindUndecodable);
    EXPECT_EQ(d.extra, 0x61800000u);
}

TEST(DecodeRecord, UndecodableKeepsTheWord) {
    // The last word is an ins whose end bit has been lowered from 5 to 3, below its start bit 5,
    // so its field would have a negative width. Opcode and function are those of ins, but no mask
    // can be formed.
    const uint32_t words[] = {0x7C000001, 0xFC000000 | 0x123, ins(t0, t1, 5, 1) - (2u << 11)};
    for (uint32_t word : words) {
        DecodedInstruction d = record_at(word);
        EXPECT_EQ(d.kind, kKindUndecodable) << std::hex << word;
        EXPECT_EQ(d.extra, word);
    }
}

// The first stub lands on index 4. The one at kCode + 18 is not word-aligned and must not replace
// it, though 18 / 4 also rounds to 4. kCode + 24 is index 6, just past the six words, and kCode -
// 4 lies before the base; taking either would overwrite an end marker or write outside the array.
TEST(Predecode, BuildsWindowWithStubsAndEndMarkers) {
    const uint32_t stub_nid = 0xCAFEF00D;
    load_code({nop, addiu(t0, t0, 1), jr(ra), nop, jr(ra), nop},
              {{kCode + 16, stub_nid}, {kCode + 18, 1}, {kCode + 24, 2}, {kCode - 4, 3},
               {(kCode + 4) | 0x80000000, 0x11}});
    const CodeWindow& window = code_window();
    EXPECT_EQ(window.base, kCode);
    EXPECT_EQ(window.count, 6u);
    ASSERT_EQ(window.records.size(), 8u);
    EXPECT_EQ(window.records[4].kind, kKindHleCall);
    EXPECT_EQ(window.records[4].extra, stub_nid);
    EXPECT_EQ(window.records[1].kind, kKindHleCall) << "stub addresses are masked";
    EXPECT_EQ(window.records[1].extra, 0x11u);
    // Words without a stub keep their ordinary decoding, here a jr that sits between two stubbed
    // entries.
    EXPECT_EQ(window.records[2].kind, kind_index(Kind::jr));
    EXPECT_EQ(window.records[5].kind, kind_index(Kind::nop));
    EXPECT_EQ(window.records[6].kind, kKindOutside);
    EXPECT_EQ(window.records[7].kind, kKindOutside);
    // Guest memory itself is not changed.
    EXPECT_EQ(read32(kCode + 16), jr(ra));
}

TEST(Predecode, KernelAddressesMapToTheSameWindow) {
    // write32 adds the address to the host base, which is null until the reservation succeeds, so
    // this has to come first.
    ASSERT_TRUE(reserve_guest_memory());
    write32(kCode, addiu(t0, t0, 1));
    // At index 1 an offset of -2 leads to 1 + 1 - 2 = 0, the window's first word. That holds only
    // if the branch address and the base are compared with the same top bits cleared.
    write32(kCode + 4, beq(zero, zero, -2));
    ASSERT_TRUE(predecode_module_code(kCode | 0x80000000, 8, {}));
    EXPECT_EQ(code_window().base, kCode);
    EXPECT_EQ(code_window().records[1].extra, 0u);
}

TEST(Predecode, SizeIsRoundedDownToWholeWords) {
    ASSERT_TRUE(reserve_guest_memory());
    // 11 bytes hold two whole words; the other three bytes are ignored. Two end markers bring the
    // records to four.
    ASSERT_TRUE(predecode_module_code(kCode, 11, {}));
    EXPECT_EQ(code_window().count, 2u);
    EXPECT_EQ(code_window().records.size(), 4u);
}

// The first range crosses the end of main memory at 0x0C000000 and the second starts below every
// region. In the third, start plus size wraps to 0x07FFFFFC in 32 bits, so it is refused only if
// the sum is not formed that way. The window loaded beforehand gives the last two checks something
// to compare with.
TEST(Predecode, RefusesRangesOutsideGuestMemory) {
    load_code({nop, nop});
    EXPECT_FALSE(predecode_module_code(0x0BFFFFF0, 0x20, {}));
    EXPECT_FALSE(predecode_module_code(0x00000000, 0x10, {}));
    EXPECT_FALSE(predecode_module_code(0x08000000, 0xFFFFFFFC, {}));
    EXPECT_EQ(code_window().base, kCode) << "the window stays as it was";
    EXPECT_EQ(code_window().count, 2u);
}

}  // namespace
}  // namespace psp
