#pragma once
// The interrupt-enable flag and the sub-interrupt handler table, whose vertical-blank handlers
// run at every vertical blank while interrupts are enabled.

#include <cstdint>
#include <vector>

namespace psp::hle {

class Kernel;

inline constexpr uint32_t kVblankInterrupt = 30;

struct SubInterruptHandler {
    uint32_t interrupt = 0;
    uint32_t sub = 0;
    uint32_t handler = 0;
    uint32_t argument = 0;
    bool enabled = false;  // registering leaves a handler disabled
};

// The table in key order (interrupt number, then sub number).
std::vector<SubInterruptHandler> sub_interrupt_handlers();

// Runs the enabled vertical-blank handlers in sub-number order, unless interrupts are disabled
// (a tick missed then is not remembered). The walk is over a copy, so a handler that registers
// or releases handlers changes the next tick, not this one.
void dispatch_vblank_handlers();

// Starts the table afresh for this kernel and hooks the dispatch into its vertical blank.
void attach_interrupts(Kernel& kernel);

// Registers the interrupt functions and attaches the table to the session's kernel.
void register_interrupt_functions();

}  // namespace psp::hle
