#pragma once
// The Allegrex interpreter: runs guest code from the decoded code window (cpu/decoder.h).

#include <cstdint>
#include <string_view>

#include "cpu/cpu_context.h"

namespace psp {

// ra value that marks a return to the host; no guest code lies at this address.
inline constexpr uint32_t kReturnSentinel = 16;

// Runs guest code at `address` until it returns to the host (a register jump to the sentinel
// that is put into ra). The context is the active one for the duration; calls nest.
void run_guest(CpuContext& context, uint32_t address);
// run_guest when the address is runnable, otherwise a trap.
void call_guest_function(CpuContext& context, uint32_t address);
// The address is a whole instruction of the decoded window.
bool is_runnable(uint32_t address);

// Writes "[trap] pc=...: <reason> (ra=... sp=...)" to standard error and ends the program
// through abort, which the crash handling turns into its report.
[[noreturn]] void trap(const CpuContext& context, uint32_t address, std::string_view reason);

// The address of the VFPU instruction being carried out, for vfpu_execute's own traps.
uint32_t current_vfpu_address();

// Records executed so far; counted only in a build with TESSARA_COUNT_INSTRUCTIONS (the
// benchmark's counting copy), 0 otherwise.
uint64_t executed_instruction_count();

// The process-wide interrupt-control word of mfic/mtic (initially 1).
uint32_t interrupt_control_word();

}  // namespace psp
