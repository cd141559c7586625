// Fuzz target: any sequence of VFPU words on any register contents runs without a crash or
// undefined behaviour; words without an implementation are skipped (they would trap).
// Input: a 32-bit seed for the register contents, then the instruction words.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "cpu/cpu_context.h"
#include "cpu/guest_memory.h"
#include "cpu/vfpu.h"

namespace {

// Register contents worth meeting: signed zeros, denormals, infinities, NaNs, extremes.
constexpr std::array<uint32_t, 16> kInteresting{
    0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x00000001, 0x807FFFFF, 0x7F800000, 0xFF800000,
    0x7FC00000, 0xFFC00001, 0x7F7FFFFF, 0x4F000000, 0xCF000000, 0x3F000000, 0x7FFFFFFF, 0x12345678};

// Loads and stores of every word land inside main memory: the base is in the middle and
// offsets reach 32 KiB either way. (A base outside the regions is the interpreter's guest
// fault, reported by the crash handling, and not this target's business.)
constexpr uint32_t kBase = 0x09000000;

bool is_memory_opcode(uint32_t opcode) {
    return opcode == 0x32 || opcode == 0x3A || opcode == 0x35 || opcode == 0x3D || opcode == 0x36 ||
           opcode == 0x3E;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || !psp::reserve_guest_memory()) return 0;
    uint32_t seed;
    std::memcpy(&seed, data, 4);
    psp::CpuContext context;
    for (size_t i = 0; i < context.vfpr.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const uint32_t bits = (seed >> 28) < 10 ? kInteresting[(seed >> 24) & 15] : seed;
        context.vfpr[i] = std::bit_cast<float>(bits);
    }
    for (size_t offset = 4; offset + 4 <= size; offset += 4) {
        uint32_t word;
        std::memcpy(&word, data + offset, 4);
        // r0 cannot hold the base, so loads and stores from it take r1 instead.
        if (is_memory_opcode(word >> 26) && ((word >> 21) & 31) == 0) word |= 1u << 21;
        // mfv and mfvc write general registers; every word starts from the safe base again.
        context.gpr.fill(kBase);
        context.gpr[0] = 0;
        psp::vfpu_try_execute(context, word);
    }
    return 0;
}
