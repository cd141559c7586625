#pragma once
// One table per HLE family: the PSP name and the handler of every function it offers.

#include <cstddef>
#include <cstdint>
#include <span>

#include "cpu/cpu_context.h"
#include "cpu/hle.h"

namespace psp::hle {

struct HleFunction {
    const char* name;
    HleHandler handler;
};

// Longest guest strings read: object names and paths or console text.
inline constexpr size_t kObjectNameLimit = 31;
inline constexpr size_t kTextLimit = 1024;

// Argument `index` (0 = a0 ... 7 = t3) and the result of an HLE call.
inline uint32_t arg(const CpuContext& c, int index) {
    return c.gpr[reg::a0 + index];
}
inline void result(CpuContext& c, uint32_t value) {
    c.gpr[reg::v0] = value;
}

inline void register_table(std::span<const HleFunction> functions) {
    for (const HleFunction& function : functions) register_hle(function.name, function.handler);
}

}  // namespace psp::hle
