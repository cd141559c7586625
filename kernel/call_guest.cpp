/*
 * Runs guest code from host code on a context of its own, so the context of an interrupted guest
 * thread is not used. The stacks for these runs share one block that is reserved once and
 * remembered in the kernel. The kernel's nesting depth picks the slice a call uses, and is raised
 * just before the run and lowered right after it.
 */
#include "kernel/call_guest.h"

#include <cinttypes>
#include <cstdio>
#include <optional>

#include "cpu/cpu_context.h"
#include "cpu/interpreter.h"
#include "kernel/kernel.h"

namespace psp::hle {

// Tried again at every call until it succeeds; a handler must never run on a stack outside
// guest memory.
bool reserve_interrupt_stacks(Kernel& k) {
    if (k.interrupt_stack_base != 0) return true;
    const MemBlock* area = k.alloc_block(kInterruptStacksSize, true, "interrupt stacks",
                                         std::nullopt, kBlockGranularity);
    if (!area) return false;
    k.interrupt_stack_base = area->address;
    return true;
}

uint32_t call_guest(uint32_t address, uint32_t a0, uint32_t a1, uint32_t a2) {
    Kernel& k = kernel();
    if (!is_runnable(address)) {
        std::fprintf(stderr, "[kernel] guest callback 0x%08" PRIX32 " is not a known function\n",
                     address);
        return 0;
    }
    if (!reserve_interrupt_stacks(k)) {
        std::fprintf(stderr,
                     "[kernel] no room for the interrupt stacks: guest callback 0x%08" PRIX32
                     " not run\n",
                     address);
        return 0;
    }
    if (k.callback_depth >= kMaxGuestCallDepth) kernel_fatal("guest callbacks nested too deeply");

    CpuContext context;
    context.gpr[reg::a0] = a0;
    context.gpr[reg::a1] = a1;
    context.gpr[reg::a2] = a2;
    context.gpr[reg::gp] = k.callback_gp;
    // The stack grows down from 64 bytes below the top of its slice, so each deeper call starts
    // 0x10000 lower: depth 0 gets base + 0x3FFC0, depth 1 gets base + 0x2FFC0. The depth must be
    // read here before it is raised.
    context.gpr[reg::sp] =
        k.interrupt_stack_base + kInterruptStacksSize - 64 - k.callback_depth * kInterruptStackSize;
    context.gpr[reg::ra] = 0;
    ++k.callback_depth;
    run_guest(context, address);
    --k.callback_depth;
    return context.gpr[reg::v0];
}

}  // namespace psp::hle
