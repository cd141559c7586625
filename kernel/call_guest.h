#pragma once
// Running a guest function to completion from host code: interrupt handlers, the graphics
// engine's signal and finish handlers, the movie refill callback.

#include <cstdint>

namespace psp::hle {

// The area of the nested calls' stacks, one per nesting level, taken from the high end of user
// memory at boot, before the game allocates anything, so that a game that takes most of user
// memory keeps its handlers.
inline constexpr uint32_t kInterruptStacksSize = 0x40000;
inline constexpr uint32_t kInterruptStackSize = 0x10000;
inline constexpr uint32_t kMaxGuestCallDepth = kInterruptStacksSize / kInterruptStackSize;

// Runs the guest function at `address` with a0-a2 on a fresh context and returns its v0. Works
// from the scheduler or inside an HLE function of a guest thread, whose own context stays
// untouched. While a call runs, nothing switches threads and blocking calls are fatal. An
// address that is not guest code, or no room for the stacks, runs nothing and gives 0 with a
// line on standard error; a fifth nested call is fatal.
uint32_t call_guest(uint32_t address, uint32_t a0, uint32_t a1, uint32_t a2);

class Kernel;
// Reserves the area once ("interrupt stacks"); true when it is reserved. The boot calls it; a
// kernel that was not booted that way reserves it at its first call_guest.
bool reserve_interrupt_stacks(Kernel& kernel);

}  // namespace psp::hle
