#pragma once
// Event flags: a 32-bit pattern that threads wait on for any or all of their bits.

#include <cstdint>

#include "kernel/object.h"

namespace psp::hle {

// Each waiter keeps its wanted bits (wait count), its wait mode and its result pointer.
struct EventFlag final : Waitable {
    uint32_t attributes = 0;
    uint32_t initial_pattern = 0;
    uint32_t pattern = 0;
};

inline constexpr uint32_t kEventFlagMultipleWaiters = 0x200;
// Wait mode bits.
inline constexpr uint32_t kEventWaitOr = 0x01;  // clear: all wanted bits must be set
inline constexpr uint32_t kEventWaitClearAll = 0x10;
inline constexpr uint32_t kEventWaitClearWanted = 0x20;

void register_event_flag_functions();

}  // namespace psp::hle
