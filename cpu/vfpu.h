#pragma once
// The VFPU: the interpreter hands every VFPU instruction except the four branches to this.

#include <cstdint>

#include "cpu/cpu_context.h"

namespace psp {

// Elements of CpuContext::vfpu_control; control register number 128 + i is element i.
namespace vfpu_control {
inline constexpr int source_prefix = 0;
inline constexpr int target_prefix = 1;
inline constexpr int destination_prefix = 2;
inline constexpr int condition_codes = 3;
inline constexpr int random_state = 8;
inline constexpr uint32_t first_number = 128;
inline constexpr uint32_t count = 16;
// A prefix that leaves operands as they are, and the destination prefix that writes plainly.
inline constexpr uint32_t identity_prefix = 0xE4;
inline constexpr uint32_t plain_destination = 0;
}  // namespace vfpu_control

// Carries out one VFPU instruction word on the context.
void vfpu_execute(CpuContext& context, uint32_t word);

// vfpu_execute without the trap: false, with nothing changed, for a word without an
// implementation.
bool vfpu_try_execute(CpuContext& context, uint32_t word);

// The trap for a VFPU instruction without an implementation.
[[noreturn]] void vfpu_not_implemented(const CpuContext& context, uint32_t word);

// Register-file index of element k of the vector operand `reg` (7-bit field) of size n (1-4),
// and of element [i][j] of the matrix operand `reg` of size n.
uint8_t vfpu_vector_index(uint32_t reg, uint32_t n, uint32_t k);
uint8_t vfpu_matrix_index(uint32_t reg, uint32_t n, uint32_t i, uint32_t j);

// VFPU instructions carried out so far; counted only in a build with TESSARA_COUNT_INSTRUCTIONS
// (the benchmark's counting copy), 0 otherwise.
uint64_t vfpu_executed_count();

// Half-precision conversions of vf2h, vh2f and vfim.
uint16_t vfpu_float_to_half(float value);
float vfpu_half_to_float(uint16_t half);

}  // namespace psp
