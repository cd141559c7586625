#pragma once
// The decoder: instruction words to kinds, and the decoded code window that the interpreter
// walks. The game's code is decoded once, after loading; guest code that rewrites itself is
// not decoded again.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "cpu/kind_table.h"

namespace psp {

struct DecodedInstruction {
    uint16_t kind;  // a row of the kind table or one of the special kinds 232-235
    uint8_t rs;     // bits 21-25
    uint8_t rt;     // bits 16-20
    uint8_t rd;     // bits 11-15
    uint8_t sa;     // bits 6-10; the condition-code index for the VFPU branches
    uint32_t extra;  // by kind: immediate, target index, mask, NID or instruction word
};
static_assert(sizeof(DecodedInstruction) == 12);

// An import stub that becomes a direct call of the HLE function with this NID.
struct HleStub {
    uint32_t address;
    uint32_t nid;
};

struct CodeWindow {
    uint32_t base = 0;   // load address with the top three bits cleared
    uint32_t count = 0;  // instruction words
    // count + 2 records; the last two are of kind 235 so that falling or skipping past the end
    // lands on a trap instead of outside the array.
    std::vector<DecodedInstruction> records{{kKindOutside, 0, 0, 0, 0, 0},
                                            {kKindOutside, 0, 0, 0, 0, 0}};
};

// The kind of an instruction word; 0 when the word is not a valid instruction.
uint16_t decode_word(uint32_t word);
// The mnemonic of a kind, including names for the special kinds.
std::string_view mnemonic_of(uint16_t kind);

// The record for one word at `address` inside a window of `count` words from `base`, before
// import stubs are applied.
DecodedInstruction decode_record(uint32_t word, uint32_t address, uint32_t base, uint32_t count);

// Decodes [start, start + size) of guest memory into the process's code window, with the given
// import stubs turned into HLE calls. False (and the window unchanged) when the range does not
// lie inside one region of guest memory. The window is meant to be built once, by the boot;
// building it again while guest code runs would pull the records from under it.
bool predecode_module_code(uint32_t start, uint32_t size, std::span<const HleStub> stubs);

const CodeWindow& code_window();

}  // namespace psp
