#pragma once
// The VFPU: the interpreter hands every VFPU instruction except the four branches to this.

#include <cstdint>

#include "cpu/cpu_context.h"

namespace psp {

// Carries out one VFPU instruction word on the context.
void vfpu_execute(CpuContext& context, uint32_t word);

// The trap for a VFPU instruction without an implementation.
[[noreturn]] void vfpu_not_implemented(const CpuContext& context, uint32_t word);

}  // namespace psp
