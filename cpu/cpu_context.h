#pragma once
// A guest thread's registers.

#include <array>
#include <cstdint>

namespace psp {

// The FPU control registers as the console has them: fcr0 (read only) names the FPU's
// implementation and revision, and fcr31 holds this at the start of every thread.
inline constexpr uint32_t kFpuImplementation = 0x00003351;
inline constexpr uint32_t kInitialFcr31 = 0x00000E00;

struct CpuContext {
    std::array<uint32_t, 32> gpr{};  // r0 always reads 0
    uint32_t hi = 0;
    uint32_t lo = 0;
    std::array<float, 32> fpr{};
    // Bits 0-1: the rounding mode. A console thread starts with 0x00000E00; the other bits
    // are kept as written though nothing here acts on them.
    uint32_t fcr31 = kInitialFcr31;
    bool fpu_condition = false;  // the guest sees it as fcr31 bit 23
    std::array<float, 128> vfpr{};
    // 0 source prefix, 1 target prefix, 2 destination prefix, 3 condition codes.
    std::array<uint32_t, 16> vfpu_control{0xE4, 0xE4, 0, 0x3F};
    uint32_t pc = 0;  // address of the instruction that last set it
};

namespace detail {
inline CpuContext* active_context = nullptr;
}  // namespace detail

// The context of the guest code running now (null outside guest code), for fault reports and
// for HLE functions that need the caller's registers without being handed them.
inline CpuContext* active_context() { return detail::active_context; }
inline void set_active_context(CpuContext* context) { detail::active_context = context; }

// Register numbers of the calling convention.
namespace reg {
inline constexpr int zero = 0, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7;
inline constexpr int t0 = 8, t1 = 9, t2 = 10, t3 = 11;
inline constexpr int gp = 28, sp = 29, fp = 30, ra = 31;
}  // namespace reg

}  // namespace psp
